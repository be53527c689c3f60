// The ZNr cipher: plain bytes XOR a table entry chosen by a short random key that travels
// inside the cipher text. Byte form: K, K key bytes (each 0..31), then the N scrambled bytes.
#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace zncore {

inline constexpr std::size_t kZnrKeyRange = 32;  // key bytes are 0..31
extern const std::array<std::uint8_t, kZnrKeyRange> kZnrTable;

// False when the key is empty, longer than 255 bytes or holds a byte of 32 or more.
bool znr_encrypt(std::span<const std::uint8_t> plain, std::span<const std::uint8_t> key,
                 std::vector<std::uint8_t>& out);

// False for a text that is not a cipher text: key length 0, shorter than 1 + K,
// or a key byte of 32 or more.
bool znr_decrypt(std::span<const std::uint8_t> cipher, std::vector<std::uint8_t>& plain);

}  // namespace zncore
