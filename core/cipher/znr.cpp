/*
 * Scrambles bytes by XOR with table entries picked by a repeating key, and undoes it with the key
 * read from the cipher text itself. Both directions check the key before any table lookup.
 */
#include "cipher/znr.h"

namespace zncore {

const std::array<std::uint8_t, kZnrKeyRange> kZnrTable = {
    0x5a, 0x3c, 0x91, 0xe7, 0x2d, 0xb4, 0x68, 0x0f, 0xc3, 0x7e, 0x19, 0xa6, 0x44, 0xd8, 0x8b, 0x33,
    0xf1, 0x26, 0x9d, 0x57, 0xbe, 0x0a, 0x72, 0xec, 0x4f, 0x95, 0x1b, 0xc9, 0x60, 0xad, 0x38, 0xd2,
};

namespace {
// The length must fit the single leading byte, and a key byte indexes the table directly.
bool key_ok(std::span<const std::uint8_t> key) {
  if (key.empty() || key.size() > 255) return false;
  for (std::uint8_t k : key)
    if (k >= kZnrKeyRange) return false;
  return true;
}
}  // namespace

bool znr_encrypt(std::span<const std::uint8_t> plain, std::span<const std::uint8_t> key,
                 std::vector<std::uint8_t>& out) {
  if (!key_ok(key)) return false;
  const std::size_t k = key.size();
  std::vector<std::uint8_t> c(1 + k + plain.size());
  c[0] = static_cast<std::uint8_t>(k);
  for (std::size_t i = 0; i < k; ++i) c[1 + i] = key[i];
  // The key repeats: with K = 3 the plain byte at index 4 uses key[1] and lands at c[8].
  for (std::size_t i = 0; i < plain.size(); ++i) c[1 + k + i] = plain[i] ^ kZnrTable[key[i % k]];
  out = std::move(c);
  return true;
}

bool znr_decrypt(std::span<const std::uint8_t> cipher, std::vector<std::uint8_t>& plain) {
  if (cipher.empty()) return false;
  const std::size_t k = cipher[0];
  // A text of exactly 1 + K bytes passes and decrypts to an empty result.
  if (k == 0 || cipher.size() < 1 + k) return false;
  auto key = cipher.subspan(1, k);
  if (!key_ok(key)) return false;
  auto body = cipher.subspan(1 + k);
  std::vector<std::uint8_t> p(body.size());
  for (std::size_t i = 0; i < body.size(); ++i) p[i] = body[i] ^ kZnrTable[key[i % k]];
  plain = std::move(p);
  return true;
}

}  // namespace zncore
