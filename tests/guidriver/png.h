// PNG writer for screenshots: 8-bit RGB, no filtering, one IDAT. Portable (zlib only).
#pragma once
#include <cstdint>
#include <vector>

namespace guidriver {

// `rgb` holds `height` rows top-down, each width * 3 bytes; empty result when the sizes
// disagree or compression fails.
std::vector<uint8_t> EncodePng(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgb);

}  // namespace guidriver
