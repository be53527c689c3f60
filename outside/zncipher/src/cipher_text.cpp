/*
 * Checks key text, pads and unpads byte blocks, and converts IV and blocks to hexadecimal text and
 * back. When enciphering, pad runs before the cipher and format_cipher_text after it; when
 * deciphering, parse_cipher_text runs before and unpad after. The functions share no state, and
 * bad input gives nullopt or false.
 */
#include "cipher_text.h"

#include "cipher/hex.h"

#include <algorithm>
#include <cstring>

namespace zncipher {

std::optional<std::array<std::uint8_t, kKeyBytes>> parse_key(const char* key) {
  if (!key) return std::nullopt;
  std::array<std::uint8_t, kKeyBytes> out{};
  std::size_t i = 0;
  for (; key[i]; ++i) {
    const auto c = static_cast<unsigned char>(key[i]);
    // The index test stops at a 33rd character, before `out` would be written past its end.
    if (i == kKeyBytes || c < 0x20 || c > 0x7e) return std::nullopt;
    out[i] = c;
  }
  if (i != kKeyBytes) return std::nullopt;
  return out;
}

std::vector<std::uint8_t> pad(std::span<const std::uint8_t> plain) {
  const std::size_t n = kBlockBytes - plain.size() % kBlockBytes;  // 1..16, never 0
  std::vector<std::uint8_t> out(plain.begin(), plain.end());
  // 20 bytes gain twelve bytes of value 12; 32 bytes gain a whole block of 16s.
  out.insert(out.end(), n, static_cast<std::uint8_t>(n));
  return out;
}

bool unpad(std::vector<std::uint8_t>& data) {
  if (data.empty() || data.size() % kBlockBytes != 0) return false;
  const std::uint8_t n = data.back();
  // With at least 16 bytes present, this bound keeps `end() - n` inside the data.
  if (n == 0 || n > kBlockBytes) return false;
  if (!std::all_of(data.end() - n, data.end(), [n](std::uint8_t b) { return b == n; }))
    return false;
  data.resize(data.size() - n);
  return true;
}

std::string format_cipher_text(std::span<const std::uint8_t, kBlockBytes> iv,
                               std::span<const std::uint8_t> blocks) {
  std::vector<std::uint8_t> all(iv.begin(), iv.end());
  all.insert(all.end(), blocks.begin(), blocks.end());
  return zncore::hex_encode(all);
}

std::optional<cipher_parts> parse_cipher_text(std::string_view text) {
  // 2 digits per byte; an IV and at least one whole block
  if (text.size() < 4 * kBlockBytes || text.size() % (2 * kBlockBytes) != 0) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  if (!zncore::hex_decode(text, bytes)) return std::nullopt;
  cipher_parts parts;
  std::memcpy(parts.iv.data(), bytes.data(), kBlockBytes);
  parts.blocks.assign(bytes.begin() + kBlockBytes, bytes.end());
  return parts;
}

}  // namespace zncipher
