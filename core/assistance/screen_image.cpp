/*
 * Checks a bitmap header, sizes one buffer from it, and inflates screen rectangles into that
 * buffer. read_image_header works out the stride and pixel size, start allocates header plus
 * pixels from those numbers, and apply and pixel then compute their offsets from the stored format
 * without checking it again. The bounds set in read_image_header are therefore what keep the later
 * pointer arithmetic inside the buffer.
 */
#include "assistance/screen_image.h"

#include <zlib.h>

#include <cstring>
#include <new>

namespace zncore::assistance {

namespace {

// Built byte by byte, so the pointer needs no alignment and the host's byte order does not matter.
std::uint32_t le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

constexpr std::uint32_t kRgb = 0, kBitFields = 3;

std::optional<image_format> refuse(std::string* why, const char* text) {
  if (why) *why = text;
  return std::nullopt;
}

}  // namespace

std::optional<image_format> read_image_header(std::span<const std::uint8_t> h, std::string* why) {
  if (h.size() < kInfoHeaderBytes) return refuse(why, "header shorter than a bitmap info header");
  if (h.size() > kMaxHeaderBytes) return refuse(why, "header longer than the bound");
  const std::uint32_t info_size = le32(&h[0]);
  const auto width = static_cast<std::int32_t>(le32(&h[4]));
  // Read as signed so that a top-down bitmap, which has a negative height, fails the range check
  // below: 0xFFFFFFFF becomes -1.
  const auto height = static_cast<std::int32_t>(le32(&h[8]));
  const std::uint16_t planes = le16(&h[12]);
  const std::uint16_t bits = le16(&h[14]);
  const std::uint32_t compression = le32(&h[16]);
  const std::uint32_t size_image = le32(&h[20]);
  const std::uint32_t colours_used = le32(&h[32]);
  if (info_size < kInfoHeaderBytes || info_size > h.size()) return refuse(why, "info header size out of range");
  if (planes != 1) return refuse(why, "planes not 1");
  if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return refuse(why, "bits per pixel not 8, 16, 24 or 32");
  if (compression != kRgb && !(compression == kBitFields && (bits == 16 || bits == 32)))
    return refuse(why, "compressed pixel format");
  if (width < 1 || width > kMaxSide || height < 1 || height > kMaxSide)
    return refuse(why, "width or height out of range (rows must run bottom-up)");

  // masks (bit fields in a 40-byte header) and the colour table must lie inside the header
  std::uint64_t table = 0;
  if (bits == 8) {
    if (colours_used > 256) return refuse(why, "colour table longer than 256 entries");
    // At 8 bits a count of 0 means the full table, so a 40-byte info header then needs at least 40
    // + 256 * 4 = 1064 bytes.
    table = colours_used ? colours_used : 256;
  } else {
    if (colours_used > 256) return refuse(why, "colour table longer than 256 entries");
    table = colours_used;
  }
  // The three masks follow a 40-byte header as separate words; longer headers hold them within
  // info_size, so they must not be counted twice.
  const std::uint64_t masks = compression == kBitFields && info_size == kInfoHeaderBytes ? 12 : 0;
  if (info_size + masks + table * 4 > h.size()) return refuse(why, "colour table beyond the header");

  // Rounds the row up to whole 32-bit words: 5 pixels at 24 bits are 120 bits, (120 + 31) / 32 = 4
  // words, so 16 bytes for 15 of pixels.
  const std::uint64_t stride = ((static_cast<std::uint64_t>(width) * bits + 31) / 32) * 4;
  const std::uint64_t bytes = stride * static_cast<std::uint64_t>(height);
  // This bound also makes the 32-bit casts below lossless. 8192 by 8192 fits exactly at 8 bits and
  // is refused at 16.
  if (bytes > kMaxImageBytes) return refuse(why, "image larger than the bound");
  if (size_image != 0 && size_image != bytes)
    return refuse(why, "pixel size does not match width, height and bits per pixel");

  image_format f;
  // The whole span counts, not just info_size, so masks and colour table stay in front of the
  // pixels.
  f.header_length = static_cast<std::uint32_t>(h.size());
  f.width = width;
  f.height = height;
  f.bits_per_pixel = bits;
  f.stride = static_cast<std::uint32_t>(stride);
  f.image_bytes = static_cast<std::uint32_t>(bytes);
  return f;
}

const char* update_result_text(update_result r) {
  switch (r) {
    case update_result::applied: return "applied";
    case update_result::repaint: return "repaint only";
    case update_result::bad_rectangle: return "rectangle outside the image";
    case update_result::bad_data: return "pixels not one zlib stream of the rectangle's size";
  }
  return "?";
}

std::optional<screen_image> screen_image::start(std::span<const std::uint8_t> header, std::string* why) {
  const std::optional<image_format> f = read_image_header(header, why);
  if (!f) return std::nullopt;
  screen_image image;
  image.format_ = *f;
  try {
    image.buffer_.assign(static_cast<std::size_t>(f->header_length) + f->image_bytes, 0);
  } catch (const std::bad_alloc&) {
    if (why) *why = "out of memory";
    return std::nullopt;
  }
  std::memcpy(image.buffer_.data(), header.data(), header.size());
  return image;
}

update_result screen_image::apply(const update_rect& r, std::span<const std::uint8_t> compressed) {
  // Tested before the rectangle and the data, so neither is looked at here. A height with the top
  // bit set is negative and also ends as a repaint.
  if (static_cast<std::int32_t>(r.height) < 1) return update_result::repaint;
  const std::uint64_t w = format_.width, h = format_.height;
  // The sums are 64-bit because left 0xFFFFFFFF plus width 2 would wrap to 1 in 32 bits and pass.
  if (r.width < 1 || std::uint64_t{r.left} + r.width > w || std::uint64_t{r.top} + r.height > h)
    return update_result::bad_rectangle;
  const std::uint32_t pixel_bytes = format_.bits_per_pixel / 8u;
  const std::size_t row_bytes = static_cast<std::size_t>(r.width) * pixel_bytes;
  const std::size_t expected = row_bytes * r.height;  // at most the image's bytes
  try {
    // A 10 by 2 rectangle at 32 bits expects 80 bytes and gets room for 81: a stream of 81 fails
    // the length test, a longer one fails in uncompress.
    work_.resize(expected + 1);  // one more: an over-long stream shows as not fitting
  } catch (const std::bad_alloc&) {
    return update_result::bad_data;
  }
  // Goes in as the room available and comes back as the number of bytes produced.
  uLongf out = static_cast<uLongf>(work_.size());
  const int z = ::uncompress(work_.data(), &out, compressed.data(), static_cast<uLong>(compressed.size()));
  // Inflating into work_ first means a bad stream leaves the image untouched.
  if (z != Z_OK || out != expected) return update_result::bad_data;

  // row j of the rectangle is display row top + j, stored bottom-up
  std::uint8_t* px = pixels();
  for (std::uint32_t j = 0; j < r.height; ++j) {
    // With height 600 and top 10, the first row goes to stored row 589 and the next to 588.
    const std::size_t stored = static_cast<std::size_t>(format_.height) - 1 - (r.top + j);
    // The source rows are packed at row_bytes while the image rows are stride apart, so each row
    // is copied separately.
    std::memcpy(px + stored * format_.stride + static_cast<std::size_t>(r.left) * pixel_bytes,
                work_.data() + j * row_bytes, row_bytes);
  }
  return update_result::applied;
}

// The span points into the image's own buffer, so it must not outlive the image, and a later apply
// changes what it shows. Coordinates outside the image give an empty span.
std::span<const std::uint8_t> screen_image::pixel(std::int32_t x, std::int32_t y) const {
  if (x < 0 || y < 0 || x >= format_.width || y >= format_.height) return {};
  const std::size_t pixel_bytes = format_.bits_per_pixel / 8u;
  const std::size_t stored = static_cast<std::size_t>(format_.height) - 1 - static_cast<std::size_t>(y);
  return {pixels() + stored * format_.stride + static_cast<std::size_t>(x) * pixel_bytes, pixel_bytes};
}

}  // namespace zncore::assistance
