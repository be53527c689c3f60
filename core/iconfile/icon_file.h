// Icon files from a program's icon resources: reads an icon-group resource (the directory a
// program stores for one icon) and writes the standard icon file for its images. Both read
// bytes of an arbitrary program file, so every length is checked before it is used.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

namespace zncore {

// One entry of an icon group: what the program claims about an image, and the resource id of
// the image itself.
struct IconGroupEntry {
  std::uint8_t width = 0;
  std::uint8_t height = 0;
  std::uint8_t colors = 0;
  std::uint16_t planes = 0;
  std::uint16_t bit_count = 0;
  std::uint32_t bytes = 0;
  std::uint16_t id = 0;
};

// False (and `out` untouched) unless the group has type 1, at least one image and room for
// every entry it counts.
bool parse_icon_group(std::span<const std::uint8_t> group, std::vector<IconGroupEntry>& out);

struct IconImage {
  IconGroupEntry entry;
  std::span<const std::uint8_t> data;
};

// The icon file: 6-byte header, one 16-byte directory entry per image, then the images in
// order. A bitmap image's entry is taken from its own header (height is half the bitmap's,
// which holds the mask too) and its image-size field is written as 0. A PNG image (Vista
// icons) is copied unchanged with the group entry's sizes. False (and `out` untouched) when
// an image is too short for its header or the file would not fit 32-bit offsets.
bool build_icon_file(std::span<const IconImage> images, std::vector<std::uint8_t>& out);

// An icon file read back: its images and, for the system's choice of the image that fits a
// size, the same directory in the resource form (6-byte header, 14-byte entries whose id is
// the image's index plus 1). The file's bytes are the server's: every image must lie inside
// them.
struct IconFileImages {
  std::vector<std::uint8_t> group;
  std::vector<std::span<const std::uint8_t>> images;  // into the file's bytes
};

// False (and `out` untouched) unless the file has type 1, at least one image and every entry
// names a non-empty run of bytes inside the file.
bool read_icon_file(std::span<const std::uint8_t> file, IconFileImages& out);

}  // namespace zncore
