#include "cipher/znl.h"

namespace zncore {

namespace {
std::uint8_t fold(int sum) {
  int v = sum & 0xff;
  if (v > 127) v -= 127;
  return static_cast<std::uint8_t>(v);
}
}  // namespace

void znl_encrypt(std::span<const std::uint8_t> plain, std::span<std::uint8_t> out) {
  const std::size_t n = plain.size();
  if (n == 0 || out.size() < n) return;
  if (n == 1) {
    out[0] = fold(kZnlSeed + plain[0]);
    return;
  }
  for (std::size_t i = 0; i + 1 < n; ++i) out[i] = fold(plain[i] + plain[i + 1]);
  out[n - 1] = fold(out[0] + plain[n - 1]);
}

void znl_decrypt(std::span<const std::uint8_t> cipher, std::span<std::uint8_t> out) {
  const std::size_t n = cipher.size();
  if (n == 0 || out.size() < n) return;
  // Works from the end: the last byte was made from the first cipher byte.
  int a = cipher[0];
  for (std::size_t i = n - 1; i >= 1; --i) {
    a = cipher[i] - a;
    if (a < 0) a += 127;
    out[i] = static_cast<std::uint8_t>(a);
  }
  int t = cipher[0] - a;
  if (t == 0) t = cipher[0] - kZnlSeed;  // the one-byte text
  if (t < 0) t += 127;
  out[0] = static_cast<std::uint8_t>(t);
}

}  // namespace zncore
