// The screen image of remote assistance: which headers and rectangles are taken, and where
// the pixels of a rectangle land in the bottom-up image.
#include "assistance/screen_image.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

namespace as = zncore::assistance;

namespace {

void put32(std::vector<std::uint8_t>& v, std::size_t at, std::uint32_t x) {
  for (int i = 0; i < 4; ++i) v[at + i] = static_cast<std::uint8_t>(x >> (8 * i));
}
void put16(std::vector<std::uint8_t>& v, std::size_t at, std::uint16_t x) {
  v[at] = static_cast<std::uint8_t>(x), v[at + 1] = static_cast<std::uint8_t>(x >> 8);
}

struct hdr {
  std::uint32_t size = 40;
  std::int32_t width = 8, height = 6;
  std::uint16_t planes = 1, bits = 24;
  std::uint32_t compression = 0, size_image = 0, used = 0;
  std::size_t extra = 0;  // bytes after the 40 (masks, colour table)
};

std::vector<std::uint8_t> header(const hdr& h) {
  std::vector<std::uint8_t> v(40 + h.extra, 0);
  put32(v, 0, h.size);
  put32(v, 4, static_cast<std::uint32_t>(h.width));
  put32(v, 8, static_cast<std::uint32_t>(h.height));
  put16(v, 12, h.planes);
  put16(v, 14, h.bits);
  put32(v, 16, h.compression);
  put32(v, 20, h.size_image);
  put32(v, 32, h.used);
  return v;
}

std::vector<std::uint8_t> deflate_bytes(const std::vector<std::uint8_t>& plain) {
  uLongf n = compressBound(static_cast<uLong>(plain.size()));
  std::vector<std::uint8_t> out(n);
  EXPECT_EQ(compress(out.data(), &n, plain.data(), static_cast<uLong>(plain.size())), Z_OK);
  out.resize(n);
  return out;
}

// A rectangle's pixels, top row first: each pixel's bytes name its display column and row.
std::vector<std::uint8_t> rect_pixels(std::uint32_t left, std::uint32_t top, std::uint32_t w, std::uint32_t h,
                                      unsigned bytes) {
  std::vector<std::uint8_t> v;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      for (unsigned b = 0; b < bytes; ++b)
        v.push_back(static_cast<std::uint8_t>(b == 0 ? left + x : b == 1 ? top + y : 0xA0 + b));
  return v;
}

}  // namespace

TEST(ImageHeader, SoundHeadersAreTaken) {
  struct {
    const char* what;
    hdr h;
    std::uint32_t stride;
  } cases[] = {
      {"24 bits, rows padded to four bytes", {.width = 5, .height = 3}, 16},
      {"24 bits with the pixel size given", {.width = 5, .height = 3, .size_image = 48}, 16},
      {"32 bits", {.width = 7, .height = 2, .bits = 32}, 28},
      {"16 bits with bit fields after the header", {.width = 3, .height = 2, .bits = 16, .compression = 3, .extra = 12}, 8},
      {"8 bits with a full colour table", {.width = 3, .height = 2, .bits = 8, .extra = 1024}, 4},
      {"8 bits with two colours", {.width = 3, .height = 2, .bits = 8, .used = 2, .extra = 8}, 4},
      {"a longer info header", {.size = 124, .width = 2, .height = 2, .bits = 32, .extra = 84}, 8},
  };
  for (const auto& c : cases) {
    std::string why;
    const auto f = as::read_image_header(header(c.h), &why);
    ASSERT_TRUE(f) << c.what << ": " << why;
    EXPECT_EQ(f->stride, c.stride) << c.what;
    EXPECT_EQ(f->image_bytes, c.stride * static_cast<std::uint32_t>(c.h.height)) << c.what;
    EXPECT_EQ(f->header_length, 40 + c.h.extra) << c.what;
  }
}

TEST(ImageHeader, HostileHeadersAreRefusedBeforeAnyAllocation) {
  struct {
    const char* what;
    hdr h;
  } cases[] = {
      {"pixel size larger than the image", {.size_image = 0x7FFFFFFF}},
      {"pixel size smaller than the image", {.width = 8, .height = 6, .size_image = 10}},
      {"huge width", {.width = 0x7FFFFFFF, .height = 1}},
      {"width times height beyond the bound", {.width = 8192, .height = 8192, .bits = 32}},
      {"zero width", {.width = 0}},
      {"top-down rows", {.height = -6}},
      {"4 bits per pixel", {.bits = 4}},
      {"odd bits per pixel", {.bits = 12}},
      {"two planes", {.planes = 2}},
      {"run-length compressed", {.bits = 8, .compression = 1, .extra = 1024}},
      {"bit fields on 24 bits", {.compression = 3, .extra = 12}},
      {"bit fields without their masks", {.bits = 32, .compression = 3}},
      {"colour table missing", {.bits = 8}},
      {"colour table longer than the header", {.bits = 32, .used = 200, .extra = 16}},
      {"more than 256 colours", {.bits = 8, .used = 0xFFFFFFFF, .extra = 1024}},
      {"info size beyond the header", {.size = 0x10000}},
      {"info size below 40", {.size = 12}},
  };
  for (const auto& c : cases) {
    std::string why;
    EXPECT_FALSE(as::screen_image::start(header(c.h), &why)) << c.what;
    EXPECT_FALSE(why.empty()) << c.what;
  }
  const auto h = header({});
  EXPECT_FALSE(as::read_image_header(std::span(h).first(39)));
  std::vector<std::uint8_t> too_long = header({.bits = 32});
  too_long.resize(as::kMaxHeaderBytes + 1);
  EXPECT_FALSE(as::read_image_header(too_long));
}

TEST(ScreenImage, UpdatesLandTopDownInTheBottomUpImage) {
  for (std::uint16_t bits : {24, 32}) {
    const unsigned bytes = bits / 8u;
    auto image = as::screen_image::start(header({.width = 9, .height = 7, .bits = bits}));
    ASSERT_TRUE(image);
    EXPECT_EQ(std::memcmp(image->header(), header({.width = 9, .height = 7, .bits = bits}).data(), 40), 0);
    // one at the top edge, one at the bottom right corner, one in the middle
    const as::update_rect rects[] = {{0, 0, 9, 2}, {5, 6, 3, 2}, {3, 2, 4, 1}};
    for (const auto& r : rects)
      ASSERT_EQ(image->apply(r, deflate_bytes(rect_pixels(r.left, r.top, r.width, r.height, bytes))),
                as::update_result::applied);
    for (std::int32_t y = 0; y < 7; ++y)
      for (std::int32_t x = 0; x < 9; ++x) {
        const auto p = image->pixel(x, y);
        ASSERT_EQ(p.size(), bytes);
        const bool covered = y < 2 || (y >= 5 && x >= 6) || (y == 3 && x >= 2 && x < 6);
        if (covered) {
          EXPECT_EQ(p[0], x) << x << "," << y;
          EXPECT_EQ(p[1], y) << x << "," << y;
        } else {
          EXPECT_EQ(p[0] | p[1], 0) << x << "," << y;
        }
      }
    // display row 0 is the last stored row
    const auto f = image->format();
    EXPECT_EQ(image->pixels()[static_cast<std::size_t>(f.height - 1) * f.stride + 4 * bytes], 4);
  }
}

TEST(ScreenImage, BadUpdatesLeaveTheImageAlone) {
  auto image = as::screen_image::start(header({.width = 8, .height = 6, .bits = 32}));
  ASSERT_TRUE(image);
  const as::update_rect whole{0, 0, 8, 6};
  ASSERT_EQ(image->apply(whole, deflate_bytes(rect_pixels(0, 0, 8, 6, 4))), as::update_result::applied);
  const std::vector<std::uint8_t> before(image->pixels(), image->pixels() + image->format().image_bytes);

  const auto ok2x2 = deflate_bytes(std::vector<std::uint8_t>(16, 0xEE));
  struct {
    const char* what;
    as::update_rect r;
    std::vector<std::uint8_t> data;
    as::update_result expected;
  } cases[] = {
      {"one row too many for its data", {0, 0, 2, 3}, ok2x2, as::update_result::bad_data},
      {"one row too few for its data", {0, 0, 2, 1}, ok2x2, as::update_result::bad_data},
      {"not zlib at all", {0, 0, 2, 2}, std::vector<std::uint8_t>(16, 0xEE), as::update_result::bad_data},
      {"a stream cut short", {0, 0, 2, 2}, std::vector<std::uint8_t>(ok2x2.begin(), ok2x2.end() - 3),
       as::update_result::bad_data},
      {"nothing", {0, 0, 2, 2}, {}, as::update_result::bad_data},
      {"past the right edge", {0, 7, 2, 2}, ok2x2, as::update_result::bad_rectangle},
      {"past the bottom edge", {5, 0, 2, 2}, ok2x2, as::update_result::bad_rectangle},
      {"left wraps around", {0, 0xFFFFFFFF, 2, 2}, ok2x2, as::update_result::bad_rectangle},
      {"top wraps around", {0xFFFFFFFE, 0, 2, 2}, ok2x2, as::update_result::bad_rectangle},
      {"huge width", {0, 0, 0x40000000, 2}, ok2x2, as::update_result::bad_rectangle},
      {"zero width", {0, 0, 0, 2}, ok2x2, as::update_result::bad_rectangle},
      {"zero height repaints", {0, 0, 2, 0}, ok2x2, as::update_result::repaint},
      {"negative height repaints", {0, 0, 2, 0x80000000}, ok2x2, as::update_result::repaint},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(image->apply(c.r, c.data), c.expected) << c.what;
    EXPECT_TRUE(std::equal(before.begin(), before.end(), image->pixels())) << c.what;
  }
  // a stream that inflates to far more than the rectangle is refused without growing
  const auto bomb = deflate_bytes(std::vector<std::uint8_t>(1 << 20, 0));
  EXPECT_EQ(image->apply({0, 0, 2, 2}, bomb), as::update_result::bad_data);
}
