// AES-256-CBC over whole blocks through bcrypt.dll, plus the system's random generator.
// No padding here: the caller frames and pads (cipher_text.h), and the known-answer tests
// check this primitive alone.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace zncipher {

inline constexpr std::size_t kKeyBytes = 32;
inline constexpr std::size_t kBlockBytes = 16;

// `in` must be a whole number of blocks. False when the system refuses.
bool aes256_cbc(bool encrypt, std::span<const std::uint8_t, kKeyBytes> key,
                std::span<const std::uint8_t, kBlockBytes> iv, std::span<const std::uint8_t> in,
                std::vector<std::uint8_t>& out);

bool random_bytes(std::span<std::uint8_t> out);

}  // namespace zncipher
