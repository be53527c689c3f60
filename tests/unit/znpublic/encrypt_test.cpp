// CZNDEncrypt: byte/text encodings, the two ciphers and their text forms. Characters here
// are 7-bit, so the results do not depend on the ANSI code page (see codepage_test.cpp).
#include <gtest/gtest.h>

#include <cwchar>
#include <string>
#include <vector>

#include "ZNPublic.h"
#include "win/handles/handles.h"

namespace {

using Bytes = std::vector<BYTE>;

// A buffer handed out by the library: its elements, then freed with LocalFree.
template <typename T>
std::vector<T> take(T* p, int count) {
  // Takes ownership before the copy is made, so the buffer is freed when the count is zero and
  // also if the copy throws.
  znwin::unique_hlocal owner(p);
  return count > 0 && p ? std::vector<T>(p, p + count) : std::vector<T>();
}

// A marker that is not null and is not dereferenced. Calls that hand out nothing must leave the
// caller's pointer alone, and a null written by mistake would show up too.
BYTE* const kUntouched = reinterpret_cast<BYTE*>(0x1234);
wchar_t* const kUntouchedText = reinterpret_cast<wchar_t*>(0x1234);

TEST(ZNDEncryptHex, EncodesLowerCaseWithTerminator) {
  const Bytes bytes{0x00, 0xab};
  wchar_t* text = nullptr;
  const int n = CZNDEncrypt::ByteToHexStr(bytes.data(), &text, 2);
  // Two digits for each of the two bytes plus the terminator, which the count includes.
  EXPECT_EQ(n, 5);
  EXPECT_EQ(take(text, n), (std::vector<wchar_t>{L'0', L'0', L'a', L'b', L'\0'}));
}

TEST(ZNDEncryptHex, DecodesOnlyEvenLowerCaseDigits) {
  BYTE* out = nullptr;
  const int n = CZNDEncrypt::HexStrToByte(L"00ab", &out);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(take(out, n), (Bytes{0x00, 0xab}));

  // U+FF10 is a full-width zero that best-fit code-page conversion would turn into '0'
  for (const wchar_t* bad : {L"00AB", L"0", L"abc", L"0g", L"", L" 0", L"\uff10\uff10"}) {
    BYTE* kept = kUntouched;
    EXPECT_EQ(CZNDEncrypt::HexStrToByte(bad, &kept), 0) << testing::PrintToString(std::wstring(bad));
    EXPECT_EQ(kept, kUntouched) << "handed out a buffer for a bad text";
  }
}

TEST(ZNDEncryptText, StrToByteAndBack) {
  BYTE* bytes = nullptr;
  const int n = CZNDEncrypt::StrToByte(L"Pass 1", &bytes);
  // Six characters give six bytes: unlike the text results, the byte count has no terminator in
  // it.
  EXPECT_EQ(n, 6);
  EXPECT_EQ(take(bytes, n), (Bytes{'P', 'a', 's', 's', ' ', '1'}));

  const Bytes withZero{'a', 'b', 0, 'c'};
  wchar_t* text = nullptr;
  // Four bytes go in, but the result is a, b and the terminator; the c after the zero is dropped.
  const int chars = CZNDEncrypt::ByteToStr(withZero.data(), &text, 4);
  EXPECT_EQ(chars, 3) << "a zero byte ends the text; the count includes the terminator";
  EXPECT_EQ(take(text, chars), (std::vector<wchar_t>{L'a', L'b', L'\0'}));
}

TEST(ZNDEncryptText, NoCountOrNoTextHandsOutNothing) {
  const Bytes some{1, 2, 3};
  // The last value is the smallest int, written as a subtraction because 2147483648 itself does
  // not fit an int. It catches size arithmetic that overflows before the check.
  for (int count : {0, -1, -2147483647 - 1}) {
    BYTE* b = kUntouched;
    wchar_t* t = kUntouchedText;
    EXPECT_EQ(CZNDEncrypt::GetKey(&b, count), 0);
    EXPECT_EQ(CZNDEncrypt::ByteToStr(some.data(), &t, count), 0);
    EXPECT_EQ(CZNDEncrypt::ByteToHexStr(some.data(), &t, count), 0);
    EXPECT_EQ(CZNDEncrypt::ZNl_Encrypt(some.data(), &b, count), 0);
    EXPECT_EQ(CZNDEncrypt::ZNl_Decrypt(some.data(), &b, count), 0);
    // ZNr_Encrypt takes a text count and a key count, so each is tried as the bad one while the
    // other is a valid 3.
    EXPECT_EQ(CZNDEncrypt::ZNr_Encrypt(some.data(), &b, some.data(), count, 3), 0);
    EXPECT_EQ(CZNDEncrypt::ZNr_Encrypt(some.data(), &b, some.data(), 3, count), 0);
    EXPECT_EQ(CZNDEncrypt::ZNr_Decrypt(some.data(), &b, count), 0);
    // One check covers all the calls above, since not one of them may write to the shared pointer.
    EXPECT_EQ(b, kUntouched) << "count " << count;
    EXPECT_EQ(t, kUntouchedText) << "count " << count;
  }
  BYTE* b = kUntouched;
  EXPECT_EQ(CZNDEncrypt::StrToByte(L"", &b), 0);
  EXPECT_EQ(b, kUntouched);
  EXPECT_EQ(CZNDEncrypt::ZNl_Encrypt_str(L""), L"");
  EXPECT_EQ(CZNDEncrypt::ZNl_Decrypt_str(L""), L"");
  EXPECT_EQ(CZNDEncrypt::ZNr_Encrypt_str(L"", 8), L"");
}

TEST(ZNDEncryptKey, BytesBelow32) {
  BYTE* key = nullptr;
  // 255 is the longest key the ZNr text form accepts.
  const int n = CZNDEncrypt::GetKey(&key, 255);
  ASSERT_EQ(n, 255);
  const Bytes bytes = take(key, n);
  // ZNr_Encrypt refuses key bytes of 32 and above, so a generated key must stay below that to be
  // usable.
  for (BYTE b : bytes) ASSERT_LT(b, 32);
}

TEST(ZNDEncryptZnl, KnownAnswer) {
  // A fixed result: three characters become the bytes 44 46 28. A round trip alone would miss a
  // change made to both directions alike.
  EXPECT_EQ(CZNDEncrypt::ZNl_Encrypt_str(L"abc"), L"444628");
  EXPECT_EQ(CZNDEncrypt::ZNl_Decrypt_str(L"444628"), L"abc");
  EXPECT_EQ(CZNDEncrypt::ZNl_Decrypt_str(L"44462"), L"") << "odd digit count";
  EXPECT_EQ(CZNDEncrypt::ZNl_Decrypt_str(L"44462A"), L"") << "upper-case digit";
}

TEST(ZNDEncryptZnl, SevenBitTextsRoundTripAtEveryLength) {
  // Characters 1..126 in a fixed pseudo-random order, both ends of the range included.
  std::wstring pool;
  unsigned x = 12345;
  for (int i = 0; i < 300; ++i) {
    // Unsigned overflow wraps by definition, so every run tests the same characters.
    x = x * 1103515245u + 12345u;
    // The remainder is 0 to 125, which gives 1 to 126. Zero is left out because it would end the
    // text, and 127 because it does not survive the round trip.
    pool.push_back(static_cast<wchar_t>(1 + (x >> 16) % 126));
  }
  pool[0] = 126;
  pool[1] = 1;
  for (std::size_t length = 1; length <= pool.size(); ++length) {
    // Takes the tail of the pool, so each length starts with a different character; pool[0] takes
    // part only at the full 300.
    const std::wstring text = pool.substr(pool.size() - length);
    const std::wstring hex = CZNDEncrypt::ZNl_Encrypt_str(text);
    ASSERT_EQ(hex.size(), 2 * length) << "length " << length;
    ASSERT_EQ(CZNDEncrypt::ZNl_Decrypt_str(hex), text) << "length " << length;
  }
  // Puts both ends of the range at the end of a text as well, after they were tried at its start.
  const std::wstring all = pool + L"~\x01";
  EXPECT_EQ(CZNDEncrypt::ZNl_Decrypt_str(CZNDEncrypt::ZNl_Encrypt_str(all)), all);
}

TEST(ZNDEncryptZnl, Del127DoesNotRoundTrip) {
  // The last text is split into two literals because a, b and c are hex digits and would otherwise
  // be read as part of the \x escape.
  for (const wchar_t* text : {L"\x7f", L"a\x7f", L"\x7f" L"abc"}) {
    const std::wstring hex = CZNDEncrypt::ZNl_Encrypt_str(text);
    EXPECT_FALSE(hex.empty());
    EXPECT_NE(CZNDEncrypt::ZNl_Decrypt_str(hex), text) << testing::PrintToString(std::wstring(text));
  }
}

// Splits a ZNr hex text into its key length byte, key and body.
struct ZnrParts {
  // Stays -1 when the text cannot be split, which no real length byte can equal.
  int keyLength = -1;
  Bytes key;
  Bytes body;
};
ZnrParts parse_znr(const std::wstring& hex) {
  BYTE* raw = nullptr;
  const Bytes bytes = take(raw, CZNDEncrypt::HexStrToByte(hex.c_str(), &raw));
  ZnrParts parts;
  // There must be room for the length byte and the whole key: a first byte of 8 needs at least 9
  // bytes. An empty body is accepted.
  if (bytes.empty() || bytes.size() < 1u + bytes[0]) return parts;
  parts.keyLength = bytes[0];
  parts.key.assign(bytes.begin() + 1, bytes.begin() + 1 + bytes[0]);
  parts.body.assign(bytes.begin() + 1 + bytes[0], bytes.end());
  return parts;
}

TEST(ZNDEncryptZnr, TextFormCarriesItsKey) {
  const std::wstring hex = CZNDEncrypt::ZNr_Encrypt_str(L"abc", 8);
  // One length byte, eight key bytes and three text bytes make 12 bytes, or 24 digits.
  ASSERT_EQ(hex.size(), 24u) << testing::PrintToString(hex);
  EXPECT_EQ(hex.substr(0, 2), L"08");
  const ZnrParts parts = parse_znr(hex);
  EXPECT_EQ(parts.keyLength, 8);
  ASSERT_EQ(parts.key.size(), 8u);
  for (BYTE k : parts.key) EXPECT_LT(k, 32);
  EXPECT_EQ(parts.body.size(), 3u);
}

TEST(ZNDEncryptZnr, KeyLengthOutsideOneTo255GivesEmptyText) {
  // The length is stored in a single byte, so 256 cannot be written, and a length of 0 or less
  // would leave no key.
  for (int keyLength : {0, -1, 256}) EXPECT_EQ(CZNDEncrypt::ZNr_Encrypt_str(L"abc", keyLength), L"") << keyLength;
}

TEST(ZNDEncryptZnr, TextRoundTrips) {
  struct Case {
    const wchar_t* text;
    int keyLength;
  };
  const std::wstring longText(500, L'q');
  // The pairs include a key much longer than its text (255 for one character) and a text much
  // longer than its key (500 for 7), where the key has to repeat.
  for (const Case& c : {Case{L"abc", 8}, Case{L"a", 1}, Case{L"P@ss w0rd!~", 3},
                        Case{L"x", 255}, Case{longText.c_str(), 7}}) {
    const std::wstring hex = CZNDEncrypt::ZNr_Encrypt_str(c.text, c.keyLength);
    EXPECT_EQ(hex.size(), 2 * (1 + c.keyLength + std::wcslen(c.text)));
    EXPECT_EQ(CZNDEncrypt::ZNr_Decrypt_str(hex), c.text) << "key length " << c.keyLength;
  }
}

TEST(ZNDEncryptZnr, ByteFormLayoutAndLengths) {
  const Bytes plain{'a', 'b', 'c', 'd', 'e'};
  // 0 and 31 are the two ends of the allowed range for key bytes.
  const Bytes key{0, 31};
  BYTE* cipher = nullptr;
  const int n = CZNDEncrypt::ZNr_Encrypt(plain.data(), &cipher, key.data(), 5, 2);
  ASSERT_EQ(n, 1 + 2 + 5);
  const Bytes c = take(cipher, n);
  EXPECT_EQ(c[0], 2);
  EXPECT_EQ(c[1], 0);
  EXPECT_EQ(c[2], 31);
  // the same key byte scrambles with the same table entry
  EXPECT_EQ(c[3] ^ 'a', c[5] ^ 'c');
  EXPECT_EQ(c[4] ^ 'b', c[6] ^ 'd');

  BYTE* back = nullptr;
  const int m = CZNDEncrypt::ZNr_Decrypt(c.data(), &back, n);
  EXPECT_EQ(m, 5);
  EXPECT_EQ(take(back, m), plain);

  // 32 is the first value above the range, and one such byte makes the whole call fail without
  // handing out a buffer.
  const Bytes badKey{0, 32};
  BYTE* none = kUntouched;
  EXPECT_EQ(CZNDEncrypt::ZNr_Encrypt(plain.data(), &none, badKey.data(), 5, 2), 0);
  EXPECT_EQ(none, kUntouched);
}

// In "05000102" the first byte asks for five key bytes and three follow; in "0120ff" the key byte
// is 0x20, which is 32; "020102" ends right after its two key bytes.
TEST(ZNDEncryptZnr, NonCipherTextsDecryptToEmpty) {
  // key length 0; shorter than its key; key byte of 32; no body; not hex
  for (const wchar_t* hex : {L"00aa", L"05000102", L"0120ff", L"020102", L"zz", L""})
    EXPECT_EQ(CZNDEncrypt::ZNr_Decrypt_str(hex), L"") << testing::PrintToString(std::wstring(hex));
}

}  // namespace
