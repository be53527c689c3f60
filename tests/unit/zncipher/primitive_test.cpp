// The AES primitive against published vectors, and the text form and padding alone.
#include "aes_bcrypt.h"
#include "cipher/hex.h"
#include "cipher_text.h"

#include <gtest/gtest.h>

namespace {

using zncipher::kBlockBytes;
using zncipher::kKeyBytes;

// Tests the layers below the exported interface one at a time: the raw AES-256 CBC call, the
// padding, the key check and the parsing of the text form. Published vectors are turned from hex
// into bytes, run in both directions and compared again as hex. The remaining tests pair accepted
// inputs with ones that each break a rule.
std::vector<std::uint8_t> unhex(std::string_view s) {
  std::vector<std::uint8_t> out;
  EXPECT_TRUE(zncore::hex_decode(s, out)) << s;
  return out;
}

struct Vector {
  const char* name;
  const char* key;
  const char* iv;
  const char* plain;
  const char* cipher;
};

// FIPS-197 appendix C.3 (one block, zero IV) and SP 800-38A F.2.5/F.2.6 (CBC-AES256).
const Vector kVectors[] = {
    {"fips197_c3", "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
     "00000000000000000000000000000000", "00112233445566778899aabbccddeeff",
     "8ea2b7ca516745bfeafc49904b496089"},
    {"sp800_38a_f25", "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
     "000102030405060708090a0b0c0d0e0f",
     "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
     "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710",
     "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
     "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b"},
};

TEST(AesPrimitive, KnownAnswersBothWays) {
  for (const auto& v : kVectors) {
    SCOPED_TRACE(v.name);
    const auto key = unhex(v.key), iv = unhex(v.iv), plain = unhex(v.plain),
               cipher = unhex(v.cipher);
    // These spans have a fixed extent, so the count must equal it, and they only point into the
    // vectors above, which must outlive them.
    std::span<const std::uint8_t, kKeyBytes> k(key.data(), kKeyBytes);
    std::span<const std::uint8_t, kBlockBytes> i(iv.data(), kBlockBytes);
    std::vector<std::uint8_t> out;
    // The primitive adds no padding: the 16-byte vector gives exactly 16 bytes back.
    ASSERT_TRUE(zncipher::aes256_cbc(true, k, i, plain, out));
    EXPECT_EQ(zncore::hex_encode(out), v.cipher);
    // Reuses the vector that still holds the cipher text, so the call must replace its content.
    ASSERT_TRUE(zncipher::aes256_cbc(false, k, i, cipher, out));
    EXPECT_EQ(zncore::hex_encode(out), v.plain);
  }
}

TEST(AesPrimitive, RefusesPartialBlocks) {
  // Seventeen bytes are one block and one byte over.
  const std::vector<std::uint8_t> key(kKeyBytes), iv(kBlockBytes), in(17);
  std::vector<std::uint8_t> out{1, 2, 3};
  EXPECT_FALSE(zncipher::aes256_cbc(true, std::span<const std::uint8_t, kKeyBytes>(key.data(), kKeyBytes),
                                    std::span<const std::uint8_t, kBlockBytes>(iv.data(), kBlockBytes),
                                    in, out));
  // A refused call leaves the caller's output as it was.
  EXPECT_EQ(out.size(), 3u);
}

TEST(CipherText, PaddingAddsOneToSixteenBytesAndStripsBack) {
  for (std::size_t n : {0u, 1u, 15u, 16u, 17u, 31u, 32u}) {
    SCOPED_TRACE(n);
    std::vector<std::uint8_t> plain(n, 0x41);
    auto padded = zncipher::pad(plain);
    // Fifteen bytes grow to 16, but 16 grow to 32: a full block still gets padding, so that unpad
    // can always tell padding from text.
    EXPECT_EQ(padded.size(), (n / 16 + 1) * 16);
    ASSERT_TRUE(zncipher::unpad(padded));
    EXPECT_EQ(padded, plain);
  }
}

TEST(CipherText, UnpadRefusesMalformedPadding) {
  // The 15 bytes of value 1 end in a plausible pad byte, so only the length is wrong. In the last
  // case the final 4 claims indexes 12 to 15, but index 13 holds 3, so every pad byte has to be
  // compared.
  const struct {
    const char* name;
    std::vector<std::uint8_t> data;
  } cases[] = {
      {"empty", {}},
      {"partial block", std::vector<std::uint8_t>(15, 1)},
      {"zero pad byte", std::vector<std::uint8_t>(16, 0)},
      {"pad above 16", std::vector<std::uint8_t>(16, 17)},
      {"inconsistent", [] { std::vector<std::uint8_t> v(16, 4); v[13] = 3; return v; }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Unpad shortens its argument in place, and the table is const, so it works on a copy.
    auto d = c.data;
    EXPECT_FALSE(zncipher::unpad(d));
  }
}

TEST(CipherText, KeyMustBe32PrintableAsciiCharacters) {
  EXPECT_TRUE(zncipher::parse_key("0123456789abcdef0123456789abcdef"));
  // Space and tilde are the two ends of the printable ASCII range, and both are allowed.
  EXPECT_TRUE(zncipher::parse_key("0123456789abcdef 123456789abcde~"));
  // The wrong lengths are 0, 31 and 33; the last two keys have 32 bytes but hold a tab and a byte
  // above ASCII. The split literal keeps the final 1 out of the hex escape.
  for (const char* bad : {static_cast<const char*>(nullptr), "", "0123456789abcdef0123456789abcde",
                          "0123456789abcdef0123456789abcdef0", "0123456789abcdef0123456789abcd\t1",
                          "0123456789abcdef0123456789abcd\xe9" "1"}) {
    EXPECT_FALSE(zncipher::parse_key(bad)) << (bad ? bad : "(null)");
  }
}

TEST(CipherText, ParseNeedsIvAndWholeBlocksInLowerCaseHex) {
  const std::string iv(32, '0'), block(32, 'a');
  EXPECT_TRUE(zncipher::parse_cipher_text(iv + block));
  EXPECT_TRUE(zncipher::parse_cipher_text(iv + block + block));
  // In turn: nothing, an IV without a block, a block one byte short, an odd digit, upper case, and
  // a letter outside hex.
  for (const std::string& bad : {std::string(), iv, iv + block.substr(2), iv + block + "0",
                                 iv + std::string(32, 'A'), iv + std::string(31, 'a') + "g"}) {
    EXPECT_FALSE(zncipher::parse_cipher_text(bad)) << bad;
  }
}

}  // namespace
