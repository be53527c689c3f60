// Saved secrets: what is written, what reads back, and values that cannot be read.
#include <gtest/gtest.h>

#include "features/secrets/secret_store.h"
#include "win/handles/handles.h"

#include <wincrypt.h>

#include "ZNPublic.h"

using namespace znclient::secrets;

namespace {

TEST(SecretStore, round_trips_in_the_protected_form_without_the_clear_text) {
  // Covers plain text, non-ASCII text with spaces, a long secret and a single character. That
  // character is q, which is no hexadecimal digit, so the search for the clear text cannot hit a
  // digit of the blob by chance.
  for (const std::wstring& clear : {std::wstring(L"s3cret"), std::wstring(L"\u5bc6\u7801 with spaces"),
                                   std::wstring(200, L'x'), std::wstring(L"q")}) {
    const std::optional<std::wstring> stored = protect(clear);
    ASSERT_TRUE(stored);
    EXPECT_TRUE(is_protected(*stored));
    EXPECT_EQ(stored->find(clear), std::wstring::npos);
    EXPECT_NE(*stored, CZNDEncrypt::ZNl_Encrypt_str(clear));
    const revealed r = reveal(*stored);
    EXPECT_TRUE(r.readable);
    EXPECT_FALSE(r.old_form);
    EXPECT_EQ(r.text, clear);
  }
}

TEST(SecretStore, empty_secret_is_stored_empty_and_reads_empty) {
  // Compares against a present but empty string: a result without a value would fail.
  EXPECT_EQ(protect(L""), std::wstring());
  const revealed r = reveal(L"");
  EXPECT_TRUE(r.readable);
  EXPECT_FALSE(r.old_form);
  EXPECT_EQ(r.text, L"");
}

TEST(SecretStore, old_znl_value_is_read_and_marked_for_rewriting) {
  // old_form is what tells the caller that the value was readable but should be stored again in
  // the protected form.
  const revealed r = reveal(CZNDEncrypt::ZNl_Encrypt_str(L"legacy pw"));
  EXPECT_TRUE(r.readable);
  EXPECT_TRUE(r.old_form);
  EXPECT_EQ(r.text, L"legacy pw");
}

// What a value copied from another user's registry (or another machine) looks like here:
// a well-formed blob the system will not unprotect for us.
std::wstring foreign_blob() {
  const wchar_t clear[] = L"not yours";
  DATA_BLOB in{sizeof clear, reinterpret_cast<BYTE*>(const_cast<wchar_t*>(clear))};
  char other[] = "another program's entropy";
  // The entropy leaves out its terminator. Unprotecting needs the same entropy again, which is
  // what makes this blob foreign even for the same user.
  DATA_BLOB extra{sizeof other - 1, reinterpret_cast<BYTE*>(other)};
  DATA_BLOB out{};
  if (!::CryptProtectData(&in, nullptr, &extra, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) return {};
  std::wstring hex;
  for (DWORD i = 0; i < out.cbData; ++i) {
    // Two digits and the terminator; byte 0x0A becomes "0A", so the digit count stays even.
    wchar_t two[3];
    swprintf(two, 3, L"%02X", out.pbData[i]);
    hex += two;
  }
  ::LocalFree(out.pbData);
  return kProtectedPrefix + hex;
}

TEST(SecretStore, values_this_user_cannot_read_give_an_empty_secret) {
  const std::wstring good = *protect(L"s3cret");
  std::wstring flipped = good;
  // Swaps one digit for another valid one, so the text still parses as hexadecimal and only the
  // third byte from the end differs.
  flipped[flipped.size() - 5] = flipped[flipped.size() - 5] == L'0' ? L'1' : L'0';
  const std::wstring foreign = foreign_blob();
  // An empty string would read back as a readable empty secret, so the test stops here if no blob
  // could be made.
  ASSERT_FALSE(foreign.empty());
  struct {
    const char* name;
    std::wstring stored;
  } cases[] = {
      {"blob of another user or program", foreign},
      {"blob with a changed byte", flipped},
      {"blob cut short", good.substr(0, good.size() - 10)},
      {"odd number of digits", good.substr(0, good.size() - 1)},
      {"not hexadecimal", std::wstring(kProtectedPrefix) + L"zz00"},
      {"prefix only", kProtectedPrefix},
      {"old form that deciphers to nothing", L"ZZZZ"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const revealed r = reveal(c.stored);
    EXPECT_FALSE(r.readable);
    EXPECT_EQ(r.text, L"");
  }
}

}  // namespace
