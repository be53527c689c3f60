// Any bytes as an icon file from the server: no crash, and what is read stays inside the
// file, with a directory that counts every image under ids 1 to n.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "iconfile/icon_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> file(data, size);
  zncore::IconFileImages read;
  if (!zncore::read_icon_file(file, read)) return 0;
  const std::size_t n = read.images.size();
  if (n == 0 || read.group.size() != 6 + 14 * n || static_cast<std::size_t>(read.group[4] | read.group[5] << 8) != n) std::abort();
  for (std::size_t i = 0; i < n; ++i) {
    const auto& image = read.images[i];
    if (image.empty() || image.data() < data || image.data() + image.size() > data + size) std::abort();
    const std::uint8_t* e = read.group.data() + 6 + 14 * i;
    if (static_cast<std::size_t>(e[12] | e[13] << 8) != i + 1) std::abort();
  }
  return 0;
}
