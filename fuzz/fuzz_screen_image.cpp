// The screen viewer's decoders on any bytes: the first two bytes give the length of an image
// header (127's bytes after its target), the rest is a run of updates (128's fields after the
// target: top, left, width, height, then a 16-bit length of compressed pixels and those
// bytes). A refused header or update must leave no trace; an applied update must land
// inside the image.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "assistance/screen_image.h"

namespace as = zncore::assistance;

namespace {

std::uint32_t le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  std::size_t header = data[0] | data[1] << 8;
  std::size_t off = 2;
  if (header > size - off) header = size - off;
  const std::span<const std::uint8_t> h(data + off, header);
  off += header;
  auto image = as::screen_image::start(h);
  if (!image) return 0;
  const as::image_format f = image->format();
  if (std::memcmp(image->header(), h.data(), h.size()) != 0) std::abort();
  if (static_cast<std::uint64_t>(f.stride) * f.height != f.image_bytes || f.image_bytes > as::kMaxImageBytes) std::abort();
  while (off + 18 <= size) {
    as::update_rect r{le32(data + off), le32(data + off + 4), le32(data + off + 8), le32(data + off + 12)};
    std::size_t n = data[off + 16] | data[off + 17] << 8;
    off += 18;
    if (n > size - off) n = size - off;
    const std::vector<std::uint8_t> before(image->pixels(), image->pixels() + f.image_bytes);
    const as::update_result res = image->apply(r, {data + off, n});
    off += n;
    if (res != as::update_result::applied &&
        std::memcmp(before.data(), image->pixels(), f.image_bytes) != 0)
      std::abort();
    if (res == as::update_result::applied &&
        (std::uint64_t{r.left} + r.width > static_cast<std::uint64_t>(f.width) ||
         std::uint64_t{r.top} + r.height > static_cast<std::uint64_t>(f.height)))
      std::abort();
  }
  return 0;
}
