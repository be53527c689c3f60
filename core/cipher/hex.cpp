/*
 * Converts bytes to hex text and back, with decoding built on a per-character lookup that reports
 * a bad character as -1.
 */
#include "cipher/hex.h"

namespace zncore {

namespace {
int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}
}  // namespace

// Emits the high nibble first, so 0x2b becomes "2b".
std::string hex_encode(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    text.push_back(kDigits[b >> 4]);
    text.push_back(kDigits[b & 0x0f]);
  }
  return text;
}

bool hex_decode(std::string_view digits, std::vector<std::uint8_t>& out) {
  if (digits.size() % 2 != 0) return false;
  // Decodes into a local vector, so a bad digit halfway leaves the caller's data intact.
  std::vector<std::uint8_t> bytes(digits.size() / 2);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    int hi = digit_value(digits[2 * i]);
    int lo = digit_value(digits[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    bytes[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  out = std::move(bytes);
  return true;
}

}  // namespace zncore
