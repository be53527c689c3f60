// Start record decoders on any block, as the browser receives them with WM_COPYDATA: never
// read outside the block, and whatever decodes encodes back to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "startup/start_records.h"

using namespace zncore;

namespace {
bool same(const byte_buffer& b, std::span<const std::uint8_t> block) {
  return b.used_length() == block.size() &&
         (block.empty() || std::memcmp(b.data(), block.data(), block.size()) == 0);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> block(data, size);
  if (auto s = decode_shortcut_record(block)) {
    if (!same(encode_shortcut_record(*s), block)) std::abort();
  }
  if (auto w = decode_web_record(block)) {
    if (!same(encode_web_record(*w), block)) std::abort();
  }
  return 0;
}
