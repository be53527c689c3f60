// Any bytes through the ZNl decoder (it takes stored and command-line values), and the
// round trip for 7-bit texts.
#include <cstdlib>
#include <vector>

#include "cipher/znl.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> in(data, data + size), out(size), back(size);
  zncore::znl_decrypt(in, out);

  bool seven_bit = true;
  for (auto b : in) seven_bit = seven_bit && b >= 1 && b <= 126;
  if (seven_bit) {
    zncore::znl_encrypt(in, out);
    zncore::znl_decrypt(out, back);
    if (back != in) std::abort();
  }
  return 0;
}
