// Any bytes into the ZNr decoder: no crash; a valid cipher text re-enciphers to itself.
#include <cstdlib>
#include <span>
#include <vector>

#include "cipher/znr.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> in(data, size);
  std::vector<std::uint8_t> plain, again;
  if (!zncore::znr_decrypt(in, plain)) return 0;
  if (!zncore::znr_encrypt(plain, in.subspan(1, in[0]), again)) std::abort();
  if (!std::equal(again.begin(), again.end(), in.begin(), in.end())) std::abort();
  return 0;
}
