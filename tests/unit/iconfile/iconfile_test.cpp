// Icon groups and icon files from untrusted resource bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

#include "iconfile/icon_file.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

void put16(Bytes& b, unsigned v) {
  b.push_back(v & 0xff);
  b.push_back((v >> 8) & 0xff);
}
void put32(Bytes& b, std::uint32_t v) {
  put16(b, v & 0xffff);
  put16(b, v >> 16);
}
// The shift binds tighter than the |, so the second byte becomes the high one. Nothing checks the
// range: at + 1 must lie inside b.
std::uint16_t get16(const Bytes& b, std::size_t at) { return b[at] | b[at + 1] << 8; }
std::uint32_t get32(const Bytes& b, std::size_t at) {
  return get16(b, at) | static_cast<std::uint32_t>(get16(b, at + 2)) << 16;
}

// count goes into the header while entries is the number of records really written, so the two can
// disagree: group(1, 3, 2) claims three images but holds 6 + 2 * 14 = 34 bytes. Record i has width
// 16 * (i + 1), byte size 1000 + i and id 100 + i, which tells neighbours apart.
Bytes group(unsigned type, unsigned count, unsigned entries) {
  Bytes b;
  put16(b, 0);
  put16(b, type);
  put16(b, count);
  for (unsigned i = 0; i < entries; ++i) {
    b.insert(b.end(), {static_cast<std::uint8_t>(16 * (i + 1)), 16, 0, 0});
    put16(b, 1);
    put16(b, 32);
    put32(b, 1000 + i);
    put16(b, 100 + i);
  }
  return b;
}

// A bitmap image: header with the doubled height, then `extra` bytes of pixels.
Bytes bitmap(std::int32_t width, std::int32_t height, unsigned planes, unsigned bits,
             std::size_t extra = 8) {
  Bytes b;
  put32(b, 40);
  put32(b, static_cast<std::uint32_t>(width));
  put32(b, static_cast<std::uint32_t>(height * 2));
  put16(b, planes);
  put16(b, bits);
  put32(b, 0);
  put32(b, 0xdeadbeef);  // image size, to be cleared
  for (int i = 0; i < 4; ++i) put32(b, 0);
  // Counting from 1 makes the last of the default 8 bytes an 8, so comparing it with file.back()
  // can't pass on zero padding.
  for (std::size_t i = 0; i < extra; ++i) b.push_back(static_cast<std::uint8_t>(i + 1));
  return b;
}

TEST(IconGroupTest, ParsesEveryEntry) {
  std::vector<zncore::IconGroupEntry> entries;
  ASSERT_TRUE(zncore::parse_icon_group(group(1, 2, 2), entries));
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].width, 32);
  EXPECT_EQ(entries[1].bit_count, 32);
  EXPECT_EQ(entries[1].bytes, 1001u);
  EXPECT_EQ(entries[1].id, 101);
}

TEST(IconGroupTest, RejectsWhatDoesNotHold) {
  const struct {
    const char* name;
    Bytes bytes;
  } cases[] = {
      {"empty", {}},
      {"short header", {0, 0, 1, 0}},
      {"count beyond the data", group(1, 3, 2)},
      {"cursor group", group(2, 1, 1)},
      {"no image", group(1, 0, 0)},
  };
  for (const auto& c : cases) {
    // One entry in advance, so that clearing or appending during a failed parse shows as a changed
    // size.
    std::vector<zncore::IconGroupEntry> entries(1);
    EXPECT_FALSE(zncore::parse_icon_group(c.bytes, entries)) << c.name;
    EXPECT_EQ(entries.size(), 1u) << c.name << ": untouched";
  }
}

TEST(IconFileTest, EntriesComeFromTheBitmapHeaders) {
  const struct {
    unsigned planes, bits;
    // Expected colour count, 2 to the power planes * bits: 2 planes of 2 bits give 16, while from
    // 8 bits on the byte holds 0.
    std::uint8_t colors;
  } depths[] = {{1, 1, 2}, {1, 4, 16}, {1, 8, 0}, {1, 32, 0}, {2, 2, 16}};
  for (const auto& d : depths) {
    const Bytes image = bitmap(256, 48, d.planes, d.bits);
    // The group entry is left at its defaults, so the width of 256 must come from the bitmap
    // header.
    zncore::IconImage images[] = {{{}, image}};
    Bytes file;
    ASSERT_TRUE(zncore::build_icon_file(images, file));
    ASSERT_EQ(file.size(), 6 + 16 + image.size());
    EXPECT_EQ(file[6], 0) << "width 256 is written as 0";
    EXPECT_EQ(file[7], 48) << "half the bitmap height";
    EXPECT_EQ(file[8], d.colors) << d.planes << "x" << d.bits;
    EXPECT_EQ(file[9], 0);
    EXPECT_EQ(get16(file, 10), d.planes);
    EXPECT_EQ(get16(file, 12), d.bits);
    EXPECT_EQ(get32(file, 14), image.size());
    EXPECT_EQ(get32(file, 18), 22u);
    // The image starts at 22, and its size field lies 20 bytes into the header, where bitmap() put
    // 0xdeadbeef.
    EXPECT_EQ(get32(file, 22 + 20), 0u) << "image size cleared";
    EXPECT_EQ(file.back(), image.back());
  }
}

TEST(IconFileTest, ImagesFollowInOrderAndPngStaysAsItIs) {
  const Bytes first = bitmap(16, 16, 1, 4, 3);
  Bytes png = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a};
  png.resize(40, 0x55);
  // A PNG has no bitmap header, so its directory values come from this entry.
  zncore::IconGroupEntry png_entry;
  png_entry.width = 48;
  png_entry.height = 48;
  png_entry.planes = 1;
  png_entry.bit_count = 32;
  zncore::IconImage images[] = {{{}, first}, {png_entry, png}};
  Bytes file;
  ASSERT_TRUE(zncore::build_icon_file(images, file));
  EXPECT_EQ(get16(file, 4), 2);
  EXPECT_EQ(get32(file, 18), 38u);
  // The second entry starts at 22 and its offset field at 34. The directory ends at 6 + 2 * 16 =
  // 38 and the first image takes 43 bytes, so the PNG starts at 81.
  EXPECT_EQ(get32(file, 16 + 18), 38u + first.size());
  EXPECT_EQ(file[22], 48);
  EXPECT_EQ(file[23], 48);
  EXPECT_EQ(get16(file, 16 + 12), 32);
  EXPECT_TRUE(std::equal(png.begin(), png.end(), file.end() - png.size()));
}

TEST(IconFileTest, RejectsImagesTooShortForTheirHeader) {
  Bytes longer_header = bitmap(16, 16, 1, 4);
  longer_header[0] = 200;  // header claims more than the image holds
  // 39 bytes is one short of the 40-byte header; the second image claims 200 header bytes but has
  // 48 in all.
  const Bytes cases[] = {Bytes(39, 0), longer_header, Bytes{}};
  for (const Bytes& image : cases) {
    zncore::IconImage images[] = {{{}, image}};
    Bytes file{1};
    EXPECT_FALSE(zncore::build_icon_file(images, file));
    EXPECT_EQ(file.size(), 1u);
  }
  Bytes file;
  EXPECT_FALSE(zncore::build_icon_file({}, file)) << "no image";
}

// An icon file as the server sends it: header, one 16-byte entry per image, then the bytes;
// each entry names (size, offset) as given.
Bytes icon_file(std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> entries, std::size_t total,
                unsigned type = 1) {
  Bytes b;
  put16(b, 0);
  put16(b, type);
  put16(b, static_cast<unsigned>(entries.size()));
  unsigned n = 0;
  for (const auto& [size, offset] : entries) {
    b.insert(b.end(), {static_cast<std::uint8_t>(16 << n), static_cast<std::uint8_t>(16 << n), 0, 0});
    put16(b, 1);
    put16(b, 32);
    put32(b, size);
    put32(b, offset);
    ++n;
  }
  while (b.size() < total) b.push_back(static_cast<std::uint8_t>(b.size()));
  return b;
}

TEST(IconFileReadTest, GivesTheImagesAndTheirDirectoryInResourceForm) {
  const Bytes file = icon_file({{10, 38}, {4, 48}}, 52);
  zncore::IconFileImages got;
  ASSERT_TRUE(zncore::read_icon_file(file, got));
  ASSERT_EQ(got.images.size(), 2u);
  EXPECT_EQ(got.images[0].data(), file.data() + 38);
  EXPECT_EQ(got.images[0].size(), 10u);
  EXPECT_EQ(got.images[1].data(), file.data() + 48);
  EXPECT_EQ(got.images[1].size(), 4u);
  // the group the system's image choice reads: same entries, ids 1 and 2
  ASSERT_EQ(got.group.size(), 6u + 2 * 14);
  EXPECT_EQ(get16(got.group, 2), 1u);
  EXPECT_EQ(get16(got.group, 4), 2u);
  for (unsigned i = 0; i < 2; ++i) {
    const std::size_t e = 6 + 14 * i;
    EXPECT_EQ(got.group[e], 16u << i);
    EXPECT_EQ(get16(got.group, e + 6), 32u) << "depth";
    EXPECT_EQ(get32(got.group, e + 8), i == 0 ? 10u : 4u) << "bytes";
    EXPECT_EQ(get16(got.group, e + 12), i + 1) << "id";
  }
  // the whole rest of the file is one image
  ASSERT_TRUE(zncore::read_icon_file(icon_file({{30, 22}}, 52), got));
  EXPECT_EQ(got.images[0].size(), 30u);
}

TEST(IconFileReadTest, RejectsWhatDoesNotHold) {
  const struct {
    const char* name;
    Bytes bytes;
  } cases[] = {
      {"empty", {}},
      {"short header", {0, 0, 1, 0, 1}},
      {"cursor file", icon_file({{4, 22}}, 40, 2)},
      {"no image", icon_file({}, 40)},
      {"count beyond the directory", [] {
         Bytes b = icon_file({{4, 22}}, 22);
         b[4] = 2;
         return b;
       }()},
      {"image past the end", icon_file({{20, 22}}, 41)},
      {"offset past the end", icon_file({{1, 41}}, 41)},
      {"empty image", icon_file({{0, 22}}, 41)},
      {"offset and size wrap around", icon_file({{0x20, 0xFFFFFFF0u}}, 64)},
      {"second image bad", icon_file({{4, 38}, {100, 42}}, 60)},
  };
  for (const auto& c : cases) {
    zncore::IconFileImages got;
    got.group = {7};
    EXPECT_FALSE(zncore::read_icon_file(c.bytes, got)) << c.name;
    EXPECT_EQ(got.group.size(), 1u) << c.name << ": untouched";
  }
}

}  // namespace
