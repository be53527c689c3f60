#include "iconfile/icon_file.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

namespace zncore {
namespace {

constexpr std::size_t kGroupHeader = 6;
// A group entry is two bytes shorter than a file entry: it ends in a 16-bit resource id where the
// file has a 32-bit offset.
constexpr std::size_t kGroupEntry = 14;
constexpr std::size_t kFileHeader = 6;
constexpr std::size_t kFileEntry = 16;
constexpr std::size_t kBitmapHeader = 40;  // BITMAPINFOHEADER
constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a};

// Little-endian and byte by byte, so the pointer needs no alignment; the caller must have checked
// the length.
std::uint16_t get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t get32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

bool is_png(std::span<const std::uint8_t> data) {
  return data.size() >= sizeof(kPngSignature) &&
         std::memcmp(data.data(), kPngSignature, sizeof(kPngSignature)) == 0;
}

}  // namespace

bool parse_icon_group(std::span<const std::uint8_t> group, std::vector<IconGroupEntry>& out) {
  if (group.size() < kGroupHeader) return false;
  const std::uint8_t* p = group.data();
  const std::uint16_t type = get16(p + 2);
  const std::uint16_t count = get16(p + 4);
  // The count is compared with the entries that fit: a group of 34 bytes holds (34 - 6) / 14 = 2,
  // so a count of 3 is refused.
  if (type != 1 || count == 0 || (group.size() - kGroupHeader) / kGroupEntry < count) return false;
  std::vector<IconGroupEntry> entries(count);
  for (std::uint16_t i = 0; i < count; ++i) {
    const std::uint8_t* e = p + kGroupHeader + i * kGroupEntry;
    IconGroupEntry& entry = entries[i];
    entry.width = e[0];
    entry.height = e[1];
    entry.colors = e[2];
    entry.planes = get16(e + 4);
    entry.bit_count = get16(e + 6);
    entry.bytes = get32(e + 8);
    entry.id = get16(e + 12);
  }
  out = std::move(entries);
  return true;
}

bool build_icon_file(std::span<const IconImage> images, std::vector<std::uint8_t>& out) {
  if (images.empty() || images.size() > std::numeric_limits<std::uint16_t>::max()) return false;
  // Summed in 64 bits so that it cannot wrap before the 32-bit limit is checked.
  std::uint64_t total = kFileHeader + kFileEntry * images.size();
  for (const IconImage& image : images) {
    if (!is_png(image.data)) {
      // The directory loop reads this header up to byte 15 and the last loop overwrites bytes 20
      // to 23, so shorter data must stop here.
      if (image.data.size() < kBitmapHeader) return false;
      const std::uint32_t header_size = get32(image.data.data());
      if (header_size < kBitmapHeader || header_size > image.data.size()) return false;
    }
    total += image.data.size();
  }
  if (total > std::numeric_limits<std::uint32_t>::max()) return false;

  std::vector<std::uint8_t> file;
  file.reserve(static_cast<std::size_t>(total));
  put16(file, 0);
  put16(file, 1);
  put16(file, static_cast<std::uint16_t>(images.size()));
  // Image data starts right behind the directory: with two images at 6 + 2 * 16 = 38.
  std::uint32_t offset = static_cast<std::uint32_t>(kFileHeader + kFileEntry * images.size());
  for (const IconImage& image : images) {
    const std::uint32_t size = static_cast<std::uint32_t>(image.data.size());
    std::uint8_t width, height, colors;
    std::uint16_t planes, bit_count;
    if (is_png(image.data)) {
      width = image.entry.width;
      height = image.entry.height;
      colors = image.entry.colors;
      planes = image.entry.planes;
      bit_count = image.entry.bit_count;
    } else {
      const std::uint8_t* h = image.data.data();
      // byte fields: 256 wraps to 0, which is how icon files spell 256
      width = static_cast<std::uint8_t>(get32(h + 4));
      height = static_cast<std::uint8_t>(get32(h + 8) / 2);
      planes = get16(h + 12);
      bit_count = get16(h + 14);
      const std::uint32_t depth = static_cast<std::uint32_t>(planes) * bit_count;
      // One plane of 4 bits gives 16 colours; from 8 bits up the count no longer fits the byte and
      // 0 is written.
      colors = depth < 8 ? static_cast<std::uint8_t>(1u << depth) : 0;
    }
    file.push_back(width);
    file.push_back(height);
    file.push_back(colors);
    file.push_back(0);
    put16(file, planes);
    put16(file, bit_count);
    put32(file, size);
    put32(file, offset);
    offset += size;
  }
  // Must run in the same order as the directory loop, whose offsets assume it.
  for (const IconImage& image : images) {
    const std::size_t start = file.size();
    file.insert(file.end(), image.data.begin(), image.data.end());
    if (!is_png(image.data)) std::fill_n(file.begin() + start + 20, 4, 0);  // biSizeImage
  }
  out = std::move(file);
  return true;
}

bool read_icon_file(std::span<const std::uint8_t> file, IconFileImages& out) {
  if (file.size() < kFileHeader) return false;
  const std::uint8_t* p = file.data();
  const std::uint16_t count = get16(p + 4);
  if (get16(p) != 0 || get16(p + 2) != 1 || count == 0 || (file.size() - kFileHeader) / kFileEntry < count)
    return false;
  IconFileImages read;
  read.group.reserve(kGroupHeader + kGroupEntry * count);
  put16(read.group, 0);
  put16(read.group, 1);
  put16(read.group, count);
  read.images.reserve(count);
  for (std::uint16_t i = 0; i < count; ++i) {
    const std::uint8_t* e = p + kFileHeader + i * kFileEntry;
    const std::uint32_t size = get32(e + 8);
    const std::uint32_t offset = get32(e + 12);
    if (size == 0 || offset > file.size() || size > file.size() - offset) return false;
    read.group.insert(read.group.end(), e, e + 12);  // sizes, colours, planes, depth, bytes
    put16(read.group, static_cast<std::uint16_t>(i + 1));
    read.images.push_back(file.subspan(offset, size));
  }
  out = std::move(read);
  return true;
}

}  // namespace zncore
