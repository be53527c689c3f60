// Lower-case hexadecimal text form used by the legacy ciphers: two digits per byte, high
// nibble first, no separators. Only '0'-'9' and 'a'-'f' are digits.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zncore {

std::string hex_encode(std::span<const std::uint8_t> bytes);

// False (and `out` untouched) for an odd number of digits or any character that is not a
// lower-case hexadecimal digit.
bool hex_decode(std::string_view digits, std::vector<std::uint8_t>& out);

}  // namespace zncore
