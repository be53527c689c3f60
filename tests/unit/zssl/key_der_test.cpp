// The PKCS#8 reader of ZSSL.dll: what it takes, and that no cut or altered input reads
// past its end or yields a key.
#include "key_der.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using bytes = std::vector<std::uint8_t>;

// Encodes one DER element as tag, length and body. Bodies under 128 bytes use a single length
// byte; longer ones use 0x82 and two bytes, high byte first, so 300 becomes 82 01 2C. Bodies must
// stay below 65536 bytes.
bytes tlv(std::uint8_t tag, const bytes& body) {
  bytes out{tag};
  if (body.size() < 0x80) {
    out.push_back(static_cast<std::uint8_t>(body.size()));
  } else {
    out.push_back(0x82);
    out.push_back(static_cast<std::uint8_t>(body.size() >> 8));
    out.push_back(static_cast<std::uint8_t>(body.size()));
  }
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

bytes cat(std::initializer_list<bytes> parts) {
  bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

const bytes kRsaOid = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x01};

// The defaults give the accepted form, so a test can spoil one part at a time.
bytes pkcs8(const bytes& inner, bytes version = {0}, const bytes& oid = kRsaOid) {
  return tlv(0x30, cat({tlv(0x02, version), tlv(0x30, cat({tlv(0x06, oid), tlv(0x05, {})})),
                        tlv(0x04, inner)}));
}

TEST(KeyDer, FindsTheRsaKeyOfShortAndLongForms) {
  // 5 keeps every length in one byte; 300 forces the long form on both the key and the outer
  // sequence.
  for (std::size_t n : {5u, 300u}) {
    const bytes inner(n, 0x5a);
    const bytes der = pkcs8(inner);
    const auto key = zssl::rsa_key_from_pkcs8(der);
    ASSERT_TRUE(key) << n;
    EXPECT_EQ(bytes(key->begin(), key->end()), inner);
  }
}

TEST(KeyDer, RefusesOtherKeysAndMalformedInput) {
  const bytes ec_oid = {0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01};
  // The pkcs8 rows each change one part of a valid key. The last rows are raw bytes with bad
  // headers: one claims nearly 4 GB with a single byte left.
  const struct {
    const char* name;
    bytes der;
  } cases[] = {
      {"empty", {}},
      {"version 1", pkcs8({1, 2, 3}, {1})},
      {"EC key", pkcs8({1, 2, 3}, {0}, ec_oid)},
      {"empty key", pkcs8({})},
      {"not a sequence", {0x31, 0x00}},
      {"length beyond the input", {0x30, 0x84, 0xff, 0xff, 0xff, 0xf0, 0x02}},
      {"five length bytes", {0x30, 0x85, 0, 0, 0, 0, 1, 0}},
      {"zero length bytes", {0x30, 0x80, 0x00, 0x00}},
  };
  for (const auto& c : cases) EXPECT_FALSE(zssl::rsa_key_from_pkcs8(c.der)) << c.name;
}

TEST(KeyDer, EveryCutOfAValidKeyIsRefused) {
  const bytes der = pkcs8(bytes(200, 0x11));
  // Stops before the full size, since the whole key is valid.
  for (std::size_t n = 0; n < der.size(); ++n) {
    // A copy, so the bytes after the cut are not in the reader's buffer.
    const bytes cut(der.begin(), der.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_FALSE(zssl::rsa_key_from_pkcs8(cut)) << n;
  }
}

}  // namespace
