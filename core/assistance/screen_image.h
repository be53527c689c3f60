// The assisted user's screen as the server relays it: the image start (127) gives a bitmap
// header with any colour table, the updates (128) give zlib-compressed rectangles of pixels,
// top row first, which land in the image's bottom-up rows.
//
// Every number here comes from the other side, so each is checked before memory follows it:
// the header's length and fields, the pixel size against width, height and bits per pixel,
// each rectangle against the image, and the inflated length against the rectangle. The
// buffers are sized from the checked image (never a multiple of a size the server claims);
// a bad start or update is refused with a reason and the image stays as it was.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zncore::assistance {

// A bitmap info header is 40 bytes; later versions are longer. With the longest colour table
// (256 entries) and three masks, no sound header comes near the bound.
inline constexpr std::uint32_t kInfoHeaderBytes = 40;
inline constexpr std::uint32_t kMaxHeaderBytes = 4096;
// The largest screen taken: 8192 pixels a side and 64 MiB of pixels.
inline constexpr std::int32_t kMaxSide = 8192;
inline constexpr std::uint32_t kMaxImageBytes = 64u * 1024 * 1024;

struct image_format {
  std::uint32_t header_length = 0;  // where the pixels start in the image buffer
  std::int32_t width = 0, height = 0;
  std::uint16_t bits_per_pixel = 0;
  std::uint32_t stride = 0;      // bytes per stored row (rows padded to 4 bytes)
  std::uint32_t image_bytes = 0;  // stride * height
};

// The format of an image header (all bytes of 127 after its target field); nullopt, with the
// reason in `why`, for one that is too short or long, not bottom-up, not 8, 16, 24 or 32 bits
// per pixel, not uncompressed (or bit fields), too large, whose colour table does not fit,
// or whose pixel size does not match its width, height and bits per pixel (0 is taken as
// "not given", as the format allows for uncompressed images).
std::optional<image_format> read_image_header(std::span<const std::uint8_t> header, std::string* why = nullptr);

enum class update_result {
  applied,         // the rectangle's pixels are in the image
  repaint,         // height below 1: nothing to copy, the window repaints
  bad_rectangle,   // not inside the image, or empty width
  bad_data,        // not one complete zlib stream, or not exactly the rectangle's size
};
const char* update_result_text(update_result r);

struct update_rect {
  std::uint32_t top = 0, left = 0, width = 0, height = 0;  // as the wire gives them
};

class screen_image {
 public:
  // The image of a start message; nullopt (reason in `why`) when the header is refused or
  // the memory cannot be had.
  static std::optional<screen_image> start(std::span<const std::uint8_t> header, std::string* why = nullptr);

  update_result apply(const update_rect& r, std::span<const std::uint8_t> compressed);

  const image_format& format() const noexcept { return format_; }
  // The header followed by the pixels (zero until updates arrive), as a device-independent
  // bitmap is drawn from.
  const std::uint8_t* header() const noexcept { return buffer_.data(); }
  const std::uint8_t* pixels() const noexcept { return buffer_.data() + format_.header_length; }
  std::uint8_t* pixels() noexcept { return buffer_.data() + format_.header_length; }
  // The pixel at display row y (0 = top), column x, as its bytes.
  std::span<const std::uint8_t> pixel(std::int32_t x, std::int32_t y) const;

 private:
  image_format format_;
  std::vector<std::uint8_t> buffer_;
  std::vector<std::uint8_t> work_;  // the inflated rectangle
};

}  // namespace zncore::assistance
