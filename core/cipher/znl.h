// The ZNl cipher: a reversible byte scramble that keeps saved passwords and command-line
// values out of plain sight. It is not meant to resist an attacker. Cipher text has as many
// bytes as the plain text; 7-bit plain bytes 1..126 round-trip exactly.
#pragma once
#include <cstdint>
#include <span>

namespace zncore {

// Seed byte used for one-byte texts; shared by every program that reads or writes ZNl.
inline constexpr std::uint8_t kZnlSeed = 0x2b;

// `out` must have plain.size() bytes; nothing is written for an empty input.
void znl_encrypt(std::span<const std::uint8_t> plain, std::span<std::uint8_t> out);
void znl_decrypt(std::span<const std::uint8_t> cipher, std::span<std::uint8_t> out);

}  // namespace zncore
