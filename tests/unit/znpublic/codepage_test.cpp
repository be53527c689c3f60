// Behaviour that depends on the ANSI code page. ctest runs this program twice with the
// locale that selects each code page; a run in the wrong code page fails rather than skips.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZNPublic.h"

namespace {

std::vector<BYTE> str_to_byte(const wchar_t* text) {
  BYTE* out = nullptr;
  const int n = CZNDEncrypt::StrToByte(text, &out);
  std::vector<BYTE> bytes(out, out + n);
  if (out) ::LocalFree(out);
  return bytes;
}

// Western European single-byte code page.
TEST(CodePage1252, IsActive) { ASSERT_EQ(::GetACP(), 1252u); }

TEST(CodePage1252, HighCharacterIsOneByte) {
  ASSERT_EQ(::GetACP(), 1252u);
  EXPECT_EQ(str_to_byte(L"caf\u00e9"), (std::vector<BYTE>{'c', 'a', 'f', 0xe9}));
  EXPECT_EQ(CZNString::WideToMultiByte(L"caf\u00e9"), "caf\xe9");
  EXPECT_EQ(CZNString::MultiByteToWide("caf\xe9"), L"caf\u00e9");
}

TEST(CodePage1252, HighCharacterDoesNotRoundTripThroughZnl) {
  ASSERT_EQ(::GetACP(), 1252u);
  for (const wchar_t* text : {L"\u00e9", L"caf\u00e9", L"\u00e9t\u00e9"}) {
    const std::wstring hex = CZNDEncrypt::ZNl_Encrypt_str(text);
    EXPECT_EQ(hex.size(), 2 * std::wstring(text).size()) << "one byte per character";
    EXPECT_NE(CZNDEncrypt::ZNl_Decrypt_str(hex), text);
  }
  // ZNr only XORs, so every single-byte character comes back
  const std::wstring text = L"caf\u00e9 \u00ff";
  EXPECT_EQ(CZNDEncrypt::ZNr_Decrypt_str(CZNDEncrypt::ZNr_Encrypt_str(text, 4)), text);
}

// Simplified Chinese double-byte code page.
TEST(CodePage936, IsActive) { ASSERT_EQ(::GetACP(), 936u); }

TEST(CodePage936, DoubleByteCharacterEmptiesBothZnlTextForms) {
  ASSERT_EQ(::GetACP(), 936u);
  for (const wchar_t* text : {L"\u4e2d", L"ab\u4e2d", L"\u4e2d\u6587"}) {
    EXPECT_EQ(CZNDEncrypt::ZNl_Encrypt_str(text), L"") << testing::PrintToString(std::wstring(text));
    EXPECT_EQ(CZNDEncrypt::ZNl_Decrypt_str(text), L"") << testing::PrintToString(std::wstring(text));
    EXPECT_EQ(CZNDEncrypt::ZNr_Encrypt_str(text, 4), L"");
    BYTE* out = nullptr;
    EXPECT_EQ(CZNDEncrypt::StrToByte(text, &out), 0);
    EXPECT_EQ(out, nullptr);
  }
  EXPECT_EQ(CZNDEncrypt::ZNl_Decrypt_str(CZNDEncrypt::ZNl_Encrypt_str(L"abc")), L"abc");
}

TEST(CodePage936, StringConversionsHandleTwoByteCharacters) {
  ASSERT_EQ(::GetACP(), 936u);
  const std::string gbk = "\xd6\xd0\xce\xc4";  // the two characters in GBK
  EXPECT_EQ(CZNString::WideToMultiByte(L"\u4e2d\u6587"), gbk);
  EXPECT_EQ(CZNString::MultiByteToWide(gbk), L"\u4e2d\u6587");

  const std::vector<BYTE> bytes(gbk.begin(), gbk.end());
  wchar_t* text = nullptr;
  const int n = CZNDEncrypt::ByteToStr(bytes.data(), &text, static_cast<int>(bytes.size()));
  EXPECT_EQ(n, 3);
  EXPECT_EQ(std::wstring(text ? text : L""), L"\u4e2d\u6587");
  if (text) ::LocalFree(text);
}

}  // namespace
