// Growable buffer reader on any block, as a receiver of WM_COPYDATA would run it: the
// first byte is a script of reads, the rest the block. Reads stay inside the block, a
// failed read leaves the buffer failed, and strings never outgrow the block.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "buffers/byte_buffer.h"

using namespace zncore;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t script = data[0];
  byte_buffer in = byte_buffer::copy_of(std::span(data + 1, size - 1));
  if (script & 0x80) in.read_trailer();
  for (int i = 0; i < 64; ++i) {
    const std::size_t before = in.remaining();
    switch ((script + i * (script | 1)) % 5) {
      case 0: in.read8(); break;
      case 1: in.read16(); break;
      case 2: in.read32(); break;
      case 3:
        if (in.read_u16string().size() * 2 > size) std::abort();
        break;
      case 4: {
        std::uint8_t buf[16];
        in.read_bytes(buf, sizeof buf);
        break;
      }
    }
    if (in.remaining() > before || in.used_length() > size) std::abort();
    if (in.failed()) break;
  }
  return 0;
}
