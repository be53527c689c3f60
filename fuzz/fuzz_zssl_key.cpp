// The PKCS#8 key reader of the ZSSL.dll stand-in: any bytes, no read outside them.
#include "key_der.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto key = zssl::rsa_key_from_pkcs8({data, size});
  if (key && (key->data() < data || key->data() + key->size() > data + size)) __builtin_trap();
  return 0;
}
