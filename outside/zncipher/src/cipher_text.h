// The portable half of the cipher: key check, PKCS#7 padding and the text form
// (lower-case hex of IV || blocks). No system calls, so it reads any input safely.
#pragma once
#include "aes_bcrypt.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zncipher {

// The 32 key bytes when `key` is exactly 32 printable ASCII characters.
std::optional<std::array<std::uint8_t, kKeyBytes>> parse_key(const char* key);

std::vector<std::uint8_t> pad(std::span<const std::uint8_t> plain);
// False when the last block does not end in valid PKCS#7 padding.
bool unpad(std::vector<std::uint8_t>& data);

struct cipher_parts {
  std::array<std::uint8_t, kBlockBytes> iv;
  std::vector<std::uint8_t> blocks;  // at least one block
};

std::string format_cipher_text(std::span<const std::uint8_t, kBlockBytes> iv,
                               std::span<const std::uint8_t> blocks);
std::optional<cipher_parts> parse_cipher_text(std::string_view text);

}  // namespace zncipher
