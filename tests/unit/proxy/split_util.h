// Cutting a byte sequence into pieces for the readers that must take any split: every
// possible cut set for short inputs, every one- and two-cut set for longer ones.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

namespace proxy_test {

using bytes = std::vector<std::uint8_t>;

inline bytes to_bytes(std::string_view s) { return bytes(s.begin(), s.end()); }

inline bytes cat(std::initializer_list<bytes> parts) {
  bytes out;
  for (const bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

using pieces = std::vector<std::span<const std::uint8_t>>;

// Calls `fn` with the pieces of `in` for each split. Inputs up to 15 bytes get all 2^(n-1)
// splits; longer ones every single cut and every pair of cuts, plus one byte at a time.
inline void for_each_split(const bytes& in, const std::function<void(const pieces&)>& fn) {
  const std::size_t n = in.size();
  const std::span<const std::uint8_t> all(in);
  auto from_cuts = [&](const std::vector<std::size_t>& cuts) {
    pieces p;
    std::size_t at = 0;
    for (std::size_t c : cuts) {
      p.push_back(all.subspan(at, c - at));
      at = c;
    }
    p.push_back(all.subspan(at));
    fn(p);
  };
  if (n <= 15) {
    const std::size_t positions = n == 0 ? 0 : n - 1;
    for (std::uint32_t mask = 0; mask < (1u << positions); ++mask) {
      std::vector<std::size_t> cuts;
      for (std::size_t i = 0; i < positions; ++i)
        if (mask & (1u << i)) cuts.push_back(i + 1);
      from_cuts(cuts);
    }
    return;
  }
  from_cuts({});
  for (std::size_t a = 1; a < n; ++a) {
    from_cuts({a});
    for (std::size_t b = a + 1; b < n; ++b) from_cuts({a, b});
  }
  std::vector<std::size_t> every;
  for (std::size_t i = 1; i < n; ++i) every.push_back(i);
  from_cuts(every);
}

}  // namespace proxy_test
