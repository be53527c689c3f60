// The RSA key inside a PKCS#8 key file (DER), read with bounds on every length. Portable:
// no system calls, so any bytes are safe to hand it.
#pragma once
#include <cstdint>
#include <optional>
#include <span>

namespace zssl {

// The PKCS#1 RSAPrivateKey held by an unencrypted PKCS#8 PrivateKeyInfo whose algorithm
// is rsaEncryption, as a view into `der`; nothing for any other input.
std::optional<std::span<const std::uint8_t>> rsa_key_from_pkcs8(std::span<const std::uint8_t> der);

}  // namespace zssl
