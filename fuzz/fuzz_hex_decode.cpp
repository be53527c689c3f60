// Any text into the hex decoder: no crash, and whatever decodes encodes back to the same text.
#include <cstdlib>
#include <string_view>

#include "cipher/hex.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::uint8_t> bytes;
  if (zncore::hex_decode(text, bytes) && zncore::hex_encode(bytes) != text) std::abort();
  return 0;
}
