/*
 * Finds the RSA key inside PKCS#8 bytes by walking its DER elements in order, without copying. One
 * helper takes an element off the front of a span and checks its length, and the exported function
 * uses it to pass the version and the algorithm and reach the key. The result is a view, so the
 * caller's bytes must outlive it.
 */
#include "key_der.h"

#include <algorithm>
#include <array>

namespace zssl {
namespace {

constexpr std::uint8_t kSequence = 0x30, kInteger = 0x02, kOctetString = 0x04, kOid = 0x06;
// 1.2.840.113549.1.1.1
constexpr std::array<std::uint8_t, 9> kRsaEncryption = {0x2a, 0x86, 0x48, 0x86, 0xf7,
                                                        0x0d, 0x01, 0x01, 0x01};

// Reads one DER element from the front of `in`: its tag and contents; `in` moves past it.
bool next(std::span<const std::uint8_t>& in, std::uint8_t& tag,
          std::span<const std::uint8_t>& contents) {
  if (in.size() < 2) return false;
  tag = in[0];
  std::size_t len = in[1];
  std::size_t head = 2;
  // Long form: the low seven bits count the length bytes that follow. 82 01 0A means two of them,
  // length 266 and a head of 4. A count of 0, the indefinite form, is not DER.
  if (len & 0x80) {
    const std::size_t count = len & 0x7f;
    if (count == 0 || count > 4 || in.size() < 2 + count) return false;
    len = 0;
    for (std::size_t i = 0; i < count; ++i) len = (len << 8) | in[2 + i];
    head += count;
  }
  // Subtracting instead of adding avoids overflow with a huge len; head is at most in.size() here.
  if (len > in.size() - head) return false;
  contents = in.subspan(head, len);
  in = in.subspan(head + len);
  return true;
}

}  // namespace

std::optional<std::span<const std::uint8_t>> rsa_key_from_pkcs8(std::span<const std::uint8_t> der) {
  std::uint8_t tag = 0;
  std::span<const std::uint8_t> info, field;
  if (!next(der, tag, info) || tag != kSequence) return std::nullopt;
  // version 0
  if (!next(info, tag, field) || tag != kInteger || field.size() != 1 || field[0] != 0)
    return std::nullopt;
  std::span<const std::uint8_t> algorithm, oid;
  if (!next(info, tag, algorithm) || tag != kSequence) return std::nullopt;
  if (!next(algorithm, tag, oid) || tag != kOid ||
      !std::equal(oid.begin(), oid.end(), kRsaEncryption.begin(), kRsaEncryption.end()))
    return std::nullopt;
  if (!next(info, tag, field) || tag != kOctetString || field.empty()) return std::nullopt;
  return field;
}

}  // namespace zssl
