// Byte-level behaviour of the legacy ciphers and their hexadecimal form.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "cipher/hex.h"
#include "cipher/znl.h"
#include "cipher/znr.h"

using namespace zncore;
using Bytes = std::vector<std::uint8_t>;

namespace {
Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

Bytes znl(const Bytes& in, bool encrypt) {
  Bytes out(in.size());
  // The output is given its size beforehand, as the cipher keeps the length and the result is
  // written in place.
  encrypt ? znl_encrypt(in, out) : znl_decrypt(in, out);
  return out;
}
}  // namespace

TEST(Hex, EncodesLowerCaseHighNibbleFirst) {
  EXPECT_EQ(hex_encode(Bytes{0x00, 0xab}), "00ab");
  EXPECT_EQ(hex_encode(Bytes{}), "");
  EXPECT_EQ(hex_encode(Bytes{0x0f, 0xf0, 0x7a}), "0ff07a");
}

TEST(Hex, DecodesOnlyWellFormedLowerCaseText) {
  // Starts with a stray byte to show that decoding replaces the old content instead of appending
  // to it.
  Bytes out{9};
  ASSERT_TRUE(hex_decode("00ab", out));
  EXPECT_EQ(out, (Bytes{0x00, 0xab}));

  struct Case { const char* text; };
  // Covers upper case, odd lengths, a letter past f, a blank and a sign. The last two have an even
  // length, so only a check of each character can refuse them.
  for (const Case& c : {Case{"00AB"}, Case{"0"}, Case{"abc"}, Case{"0g"}, Case{"0 "}, Case{"-1"}}) {
    Bytes kept{1, 2, 3};
    EXPECT_FALSE(hex_decode(c.text, kept)) << c.text;
    EXPECT_EQ(kept, (Bytes{1, 2, 3})) << "output touched for " << c.text;
  }
  ASSERT_TRUE(hex_decode("", out));
  EXPECT_TRUE(out.empty());
}

TEST(Hex, RoundTripsEveryByte) {
  Bytes all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
  Bytes back;
  ASSERT_TRUE(hex_decode(hex_encode(all), back));
  EXPECT_EQ(back, all);
}

TEST(Znl, KnownAnswer) {
  // A fixed answer is needed besides the round trips, which would still pass if both directions
  // changed in the same way.
  EXPECT_EQ(hex_encode(znl(bytes_of("abc"), true)), "444628");
  Bytes c;
  ASSERT_TRUE(hex_decode("444628", c));
  EXPECT_EQ(znl(c, false), bytes_of("abc"));
}

TEST(Znl, SevenBitTextsRoundTripForEveryLength) {
  std::mt19937 rng(12345);
  // The upper bound is 126 because 127 and above do not survive a round trip, as a later test pins
  // down.
  std::uniform_int_distribution<int> ch(1, 126);
  for (std::size_t len = 1; len <= 300; ++len) {
    for (int round = 0; round < 4; ++round) {
      Bytes plain(len);
      for (auto& b : plain) b = static_cast<std::uint8_t>(ch(rng));
      Bytes cipher = znl(plain, true);
      ASSERT_EQ(cipher.size(), plain.size());
      // The cipher text itself must stay within seven bits too.
      for (auto b : cipher) ASSERT_LE(b, 127);
      ASSERT_EQ(znl(cipher, false), plain) << "length " << len;
    }
  }
  // every single character, and the extremes in pairs
  for (int c = 1; c <= 126; ++c) {
    Bytes one{static_cast<std::uint8_t>(c)};
    EXPECT_EQ(znl(znl(one, true), false), one) << c;
    Bytes two{static_cast<std::uint8_t>(c), 126};
    EXPECT_EQ(znl(znl(two, true), false), two) << c;
  }
}

TEST(Znl, BytesOutsideSevenBitRangeDoNotSurvive) {
  for (std::uint8_t c : {std::uint8_t{127}, std::uint8_t{128}, std::uint8_t{200}, std::uint8_t{255}}) {
    // The byte sits between two ordinary letters, so it is tried inside a text and not only on its
    // own.
    Bytes plain{'a', c, 'b'};
    EXPECT_NE(znl(znl(plain, true), false), plain) << int(c);
  }
}

TEST(Znl, EmptyInputWritesNothing) {
  Bytes out;
  znl_encrypt(Bytes{}, out);
  znl_decrypt(Bytes{}, out);
  EXPECT_TRUE(out.empty());
}

TEST(Znr, LayoutAndRoundTrip) {
  // Key bytes are indexes into a table of 32 entries, so 0 and 31 try both ends of the allowed
  // range.
  const Bytes key{0, 31, 5, 7, 9, 11, 13, 17};
  Bytes cipher;
  ASSERT_TRUE(znr_encrypt(bytes_of("abc"), key, cipher));
  // One length byte, the 8 key bytes in the clear, then the 3 text bytes: 12 in all.
  ASSERT_EQ(cipher.size(), 1 + key.size() + 3);
  EXPECT_EQ(cipher[0], 8);
  EXPECT_EQ(Bytes(cipher.begin() + 1, cipher.begin() + 9), key);
  EXPECT_EQ(cipher[9], 'a' ^ kZnrTable[0]);
  // The second text byte is combined with the entry chosen by the second key byte, 31.
  EXPECT_EQ(cipher[10], 'b' ^ kZnrTable[31]);

  Bytes plain;
  ASSERT_TRUE(znr_decrypt(cipher, plain));
  EXPECT_EQ(plain, bytes_of("abc"));
}

TEST(Znr, KeyWrapsAroundLongTexts) {
  Bytes key{3, 4};
  Bytes text(1000);
  // Steps of 7 run through all 256 byte values, so the text is not limited to seven bits.
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<std::uint8_t>(i * 7);
  Bytes cipher, back;
  ASSERT_TRUE(znr_encrypt(text, key, cipher));
  // Skips the length byte and two key bytes to reach text byte 2. With a key of two bytes, 2 % 2 =
  // 0 brings the first key byte, 3, into use again.
  EXPECT_EQ(cipher[1 + 2 + 2], text[2] ^ kZnrTable[3]);
  ASSERT_TRUE(znr_decrypt(cipher, back));
  EXPECT_EQ(back, text);
}

TEST(Znr, RejectsWhatIsNotACipherText) {
  struct Case { Bytes cipher; const char* why; };
  const Case cases[] = {
      {{}, "empty"},
      {{0, 'a', 'b'}, "key length 0"},
      {{5, 1, 2}, "shorter than 1 + K"},
      {{2, 1, 32, 'x'}, "key byte of 32"},
      {{1, 255, 'x'}, "key byte of 255"},
  };
  for (const Case& c : cases) {
    Bytes plain{42};
    EXPECT_FALSE(znr_decrypt(c.cipher, plain)) << c.why;
    // A refused cipher text must leave the caller's output as it was.
    EXPECT_EQ(plain, Bytes{42}) << c.why;
  }
  Bytes empty_body;
  // A key with no text behind it is valid and gives an empty result, unlike a block too short for
  // its key.
  ASSERT_TRUE(znr_decrypt(Bytes{1, 4}, empty_body));
  EXPECT_TRUE(empty_body.empty());
}

TEST(Znr, RefusesUnusableKeys) {
  Bytes out;
  EXPECT_FALSE(znr_encrypt(bytes_of("x"), Bytes{}, out));
  EXPECT_FALSE(znr_encrypt(bytes_of("x"), Bytes{1, 40}, out));
  // The key length is stored in one byte, so 255 is the longest key that fits and 256 must be
  // refused.
  EXPECT_FALSE(znr_encrypt(bytes_of("x"), Bytes(256, 1), out));
  EXPECT_TRUE(znr_encrypt(bytes_of("x"), Bytes(255, 1), out));
  EXPECT_EQ(out[0], 255);
}
