// Any bytes as an icon group followed by its images: no crash, and a built file always has a
// directory whose offsets and sizes stay inside it.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "iconfile/icon_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> input(data, size);
  std::vector<zncore::IconGroupEntry> entries;
  const std::size_t group_size = size ? data[0] : 0;
  if (group_size > size - (size ? 1 : 0)) return 0;
  if (!zncore::parse_icon_group(input.subspan(size ? 1 : 0, group_size), entries)) return 0;
  // images: the rest cut into pieces of the sizes the entries claim
  std::span<const std::uint8_t> rest = input.subspan((size ? 1 : 0) + group_size);
  std::vector<zncore::IconImage> images;
  for (const auto& entry : entries) {
    const std::size_t n = entry.bytes % 4096 > rest.size() ? rest.size() : entry.bytes % 4096;
    images.push_back({entry, rest.first(n)});
    rest = rest.subspan(n);
  }
  std::vector<std::uint8_t> file;
  if (!zncore::build_icon_file(images, file)) return 0;
  const std::size_t count = file[4] | file[5] << 8;
  if (count != images.size() || file.size() < 6 + 16 * count) std::abort();
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* e = file.data() + 6 + 16 * i;
    const std::uint64_t bytes = e[8] | e[9] << 8 | e[10] << 16 | std::uint64_t(e[11]) << 24;
    const std::uint64_t offset = e[12] | e[13] << 8 | e[14] << 16 | std::uint64_t(e[15]) << 24;
    if (offset + bytes > file.size()) std::abort();
  }
  return 0;
}
