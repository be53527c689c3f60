// The exported interface of ZNCipher.dll as the platform's other parties rely on it.
#include "win/handles/handles.h"

#include "ZNCipher.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Exercises the exported encrypt, decrypt and free functions through two helpers that check the
// call contract on the way. The decrypt helper demands a block even when the call fails, copies it
// with its added zero, and frees it through the library. The tests then cover lengths around the
// block size, a fixed cipher text, wrong keys, malformed text and bad arguments.
const char kKey[] = "0123456789abcdef0123456789abcdef";
// Differs from kKey only in the case of its last character, so it is well formed and letter case
// has to count.
const char kOtherKey[] = "0123456789abcdef0123456789abcdeF";

struct Decrypted {
  int rc = 0;
  std::vector<unsigned char> bytes;  // including the zero the library adds
  // Starts below zero so that a call which never sets the length fails the check in decrypt.
  int len = -1;
};

// Checks the block contract on every call: always a block, zero after the plain bytes.
Decrypted decrypt(const char* key, const std::string& cipher) {
  unsigned char* block = nullptr;
  Decrypted d;
  d.rc = GeneralSymmetryDecrypt(key, cipher, &block, &d.len);
  std::unique_ptr<unsigned char, decltype(&FreeDllMemory)> owned(block, &FreeDllMemory);
  EXPECT_NE(block, nullptr);
  EXPECT_GE(d.len, 0);
  if (block && d.len >= 0) {
    // Reads one byte past the reported length, because the added zero is not counted in it.
    d.bytes.assign(block, block + d.len + 1);
    EXPECT_EQ(d.bytes.back(), 0);
    EXPECT_EQ(::LocalSize(block), static_cast<SIZE_T>(d.len + 1));  // it is a local-heap block
  }
  return d;
}

std::string encrypt(const char* key, const std::vector<unsigned char>& plain) {
  // Old content shows that the call replaces the output and does not append to it.
  std::string out = "stale";
  EXPECT_EQ(GeneralSymmetryEncrypt(key, plain.data(), static_cast<int>(plain.size()), out),
            ZNCIPHER_OK);
  return out;
}

TEST(ZNCipher, RoundTripsAnyLengthIncludingTheTerminatingZero) {
  for (std::size_t n : {0u, 1u, 8u, 15u, 16u, 17u, 100u, 1000u}) {
    SCOPED_TRACE(n);
    std::vector<unsigned char> plain(n);
    for (std::size_t i = 0; i < n; ++i) plain[i] = static_cast<unsigned char>(i * 7 + 1);
    if (n) plain.back() = 0;  // a text with its zero, as the client enciphers it
    // The text has 32 digits of IV and 32 for each block. Fifteen bytes fit one padded block and
    // give 64 characters; sixteen need a whole block of padding and give 96.
    const std::string cipher = encrypt(kKey, plain);
    // lower-case hex of IV + padded blocks
    EXPECT_EQ(cipher.size(), 32 + 32 * (n / 16 + 1));
    EXPECT_EQ(cipher.find_first_not_of("0123456789abcdef"), std::string::npos);
    const Decrypted d = decrypt(kKey, cipher);
    EXPECT_EQ(d.rc, ZNCIPHER_OK);
    // Stops on a wrong length, since the comparison below reads n bytes from the result.
    ASSERT_EQ(d.len, static_cast<int>(n));
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), d.bytes.begin()));
  }
}

TEST(ZNCipher, EveryEncryptionUsesAFreshIv) {
  const std::vector<unsigned char> plain{'p', 'w', 0};
  // With a fixed IV, the same key and plain text would give the same cipher text twice.
  EXPECT_NE(encrypt(kKey, plain), encrypt(kKey, plain));
}

// Made with an independent AES implementation: the text form is exactly hex(IV || blocks)
// with PKCS#7 padding, so the server and the web page can produce it too.
TEST(ZNCipher, ReadsTheDocumentedTextForm) {
  const Decrypted d =
      decrypt(kKey, "000102030405060708090a0b0c0d0e0f17c10ad54cc809994fe9b66da2e73697");
  EXPECT_EQ(d.rc, ZNCIPHER_OK);
  ASSERT_EQ(d.len, 7);
  // Compares eight bytes: six letters, the zero that was enciphered and the zero the library
  // added.
  EXPECT_EQ(std::memcmp(d.bytes.data(), "secret\0", 8), 0);
}

TEST(ZNCipher, WrongKeyFailsOrGivesGarbageNeverThePlainText) {
  const std::vector<unsigned char> plain{'s', 'e', 'c', 'r', 'e', 't', 0};
  // Each round has a new IV and so new garbage. About one garbage block in 256 ends in valid
  // padding, so both outcomes are accepted, but never the original text.
  for (int i = 0; i < 50; ++i) {
    const Decrypted d = decrypt(kOtherKey, encrypt(kKey, plain));
    if (d.rc == ZNCIPHER_OK) {
      EXPECT_FALSE(d.len == 7 && std::equal(plain.begin(), plain.end(), d.bytes.begin()));
    } else {
      EXPECT_EQ(d.rc, ZNCIPHER_E_DECRYPT);
      EXPECT_EQ(d.len, 0);
    }
  }
}

TEST(ZNCipher, BadCipherTextGivesAnErrorAndAnEmptyText) {
  const std::string good = encrypt(kKey, {'a', 'b', 'c', 0});
  std::string flipped = good;
  flipped.back() = flipped.back() == '0' ? '1' : '0';  // last block altered: padding breaks
  // Several cases keep the valid length of 64 so that only the content can be at fault: the
  // upper-case text, the "zz" prefix and the embedded zero. The last one also shows that the whole
  // string is examined, not just the part before the zero.
  const struct {
    const char* name;
    std::string text;
    int rc;
  } cases[] = {
      {"empty", "", ZNCIPHER_E_FORMAT},
      {"iv only", good.substr(0, 32), ZNCIPHER_E_FORMAT},
      {"truncated", good.substr(0, good.size() - 2), ZNCIPHER_E_FORMAT},
      {"odd length", good + "0", ZNCIPHER_E_FORMAT},
      {"upper case", std::string(64, 'A'), ZNCIPHER_E_FORMAT},
      {"not hex", "zz" + good.substr(2), ZNCIPHER_E_FORMAT},
      {"embedded zero", good.substr(0, 40) + std::string(1, '\0') + good.substr(41),
       ZNCIPHER_E_FORMAT},
      {"printable garbage", std::string(200, '%'), ZNCIPHER_E_FORMAT},
      {"altered last block", flipped, ZNCIPHER_E_DECRYPT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Decrypted d = decrypt(kKey, c.text);
    EXPECT_EQ(d.rc, c.rc);
    EXPECT_EQ(d.len, 0);
  }
}

TEST(ZNCipher, UnusableArgumentsAreRefused) {
  const unsigned char plain[] = {'x', 0};
  std::string out = "stale";
  for (const char* key : {static_cast<const char*>(nullptr), "", "short",
                          "0123456789abcdef0123456789abcdef0"}) {
    EXPECT_EQ(GeneralSymmetryEncrypt(key, plain, 2, out), ZNCIPHER_E_KEY);
    EXPECT_TRUE(out.empty());
    // The helper's checks apply here too: a refused key still yields a block that the caller must
    // free.
    EXPECT_EQ(decrypt(key, encrypt(kKey, {'x', 0})).rc, ZNCIPHER_E_KEY);
  }
  EXPECT_EQ(GeneralSymmetryEncrypt(kKey, plain, -1, out), ZNCIPHER_E_ARGUMENT);
  EXPECT_EQ(GeneralSymmetryEncrypt(kKey, nullptr, 2, out), ZNCIPHER_E_ARGUMENT);
  int len = 0;
  // The cipher text is empty as well, so this result shows that the pointer is checked before the
  // text form.
  EXPECT_EQ(GeneralSymmetryDecrypt(kKey, "", nullptr, &len), ZNCIPHER_E_ARGUMENT);
  FreeDllMemory(nullptr);
}

}  // namespace
