// CZNReg against a private key under HKCU\Software\ZNTest, removed after each test.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ZNPublic.h"
#include "win/handles/handles.h"

namespace {

constexpr wchar_t kParent[] = L"Software\\ZNTest";

// Each test works on one key in two ways: CZNReg reaches it by subkey_, while key_ is an open
// handle for the plain registry calls that prepare or check values. That way a mistake shared by
// the reader and the writer still shows.
class ZNRegTest : public testing::Test {
 protected:
  void SetUp() override {
    subkey_ = std::wstring(kParent) + L"\\reg-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
              std::to_wstring(::GetTickCount());
    // RegCreateKeyExW also creates the missing parent, which TearDown tries to remove again.
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, subkey_.c_str(), 0, nullptr, 0,
                                KEY_READ | KEY_WRITE, nullptr, key_.put(), nullptr),
              ERROR_SUCCESS);
  }
  void TearDown() override {
    // Closes the handle before the key is deleted, since a deleted key lingers until its last
    // handle is closed.
    key_.reset();
    EXPECT_EQ(::RegDeleteTreeW(HKEY_CURRENT_USER, subkey_.c_str()), ERROR_SUCCESS);
    ::RegDeleteKeyW(HKEY_CURRENT_USER, kParent);  // only succeeds once no run uses it
  }

  bool key_exists(const std::wstring& path) {
    // Opening, unlike RegCreateKeyExW, does not bring the key into being, so the check cannot
    // change its own answer.
    znwin::unique_hkey k;
    return ::RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, k.put()) ==
           ERROR_SUCCESS;
  }

  std::wstring subkey_;
  znwin::unique_hkey key_;
};

TEST_F(ZNRegTest, TextIsStoredWithItsTerminatorAndReadAsUtf16) {
  for (const char* text : {"proxy.example:8080", ""}) {
    ASSERT_EQ(CZNReg::WriteRegEx(HKEY_CURRENT_USER, subkey_, L"ProxyServer", text), 1);
    // The first text has 18 characters, so 19 with the terminator: 38 bytes as stored and 19
    // through the narrow call. The empty text still takes one character, 2 bytes.
    const std::size_t chars = std::strlen(text) + 1;

    DWORD type = 0, size = 0;
    ASSERT_EQ(::RegQueryValueExW(key_.get(), L"ProxyServer", nullptr, &type, nullptr, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(size, chars * sizeof(wchar_t)) << "wide size of '" << text << "'";
    ASSERT_EQ(::RegQueryValueExA(key_.get(), "ProxyServer", nullptr, nullptr, nullptr, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(size, chars) << "narrow size of '" << text << "'";

    char buffer[260];
    // With no zero byte in the buffer beforehand, the terminator must come from the read itself.
    std::memset(buffer, 0x5a, sizeof(buffer));
    ASSERT_EQ(CZNReg::ReadRegEx(HKEY_CURRENT_USER, subkey_, L"ProxyServer", buffer), 1);
    const std::wstring expected(text, text + chars - 1);
    // The reader takes a char buffer but fills it with UTF-16, so the caller has to view it as
    // wide text.
    EXPECT_EQ(std::wstring(reinterpret_cast<const wchar_t*>(buffer)), expected);
  }
}

TEST_F(ZNRegTest, TextReaderReturnsDataAsStoredUpTo260Bytes) {
  struct Case {
    std::size_t chars;  // without terminator
    int expected;
  };
  // 129 characters and the terminator fill 260 bytes exactly
  for (const Case& c : {Case{129, 1}, Case{130, 0}, Case{3, 1}}) {
    // Neither byte of this character is zero and it is not ASCII, so a conversion to narrow text
    // on the way would change the data.
    std::wstring value(c.chars, L'\u4e2d');
    ASSERT_EQ(::RegSetValueExW(key_.get(), L"Text", 0, REG_SZ,
                               reinterpret_cast<const BYTE*>(value.c_str()),
                               static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    // Two bytes more than the reader's limit. The 130-character value needs 131 * 2 = 262 bytes,
    // so even a wrong full copy would stay inside the buffer and be seen as changed bytes.
    char buffer[262];
    std::memset(buffer, 0x5a, sizeof(buffer));
    EXPECT_EQ(CZNReg::ReadRegEx(HKEY_CURRENT_USER, subkey_, L"Text", buffer), c.expected)
        << c.chars << " characters";
    const std::size_t bytes = (c.chars + 1) * sizeof(wchar_t);
    if (c.expected == 1) {
      EXPECT_EQ(std::memcmp(buffer, value.c_str(), bytes), 0);
      // For 3 characters the data ends at byte 8, and the other 254 must keep their fill.
      for (std::size_t i = bytes; i < sizeof(buffer); ++i)
        ASSERT_EQ(buffer[i], 0x5a) << "wrote past the data at " << i;
    } else {
      for (char b : buffer) ASSERT_EQ(b, 0x5a) << "buffer touched by a failed read";
    }
  }
}

TEST_F(ZNRegTest, NumberRoundTripsAsDword) {
  // Four different bytes with the top bit set, so a lost byte, a swapped order or a narrowing
  // would show.
  const DWORD written = 0xdeadbeef;
  ASSERT_EQ(CZNReg::WriteRegEx(HKEY_CURRENT_USER, subkey_, L"ProxyEnable", written), 1);
  DWORD type = 0, size = 0;
  ASSERT_EQ(::RegQueryValueExW(key_.get(), L"ProxyEnable", nullptr, &type, nullptr, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
  EXPECT_EQ(size, 4u);

  DWORD read = 0;
  ASSERT_EQ(CZNReg::ReadRegEx(HKEY_CURRENT_USER, subkey_, L"ProxyEnable", &read), 1);
  EXPECT_EQ(read, written);
}

TEST_F(ZNRegTest, MissingKeyOrValueReadsNothing) {
  const DWORD one = 1;
  // The value exists in the real key, so the first case below can fail only because its subkey is
  // absent.
  ASSERT_EQ(::RegSetValueExW(key_.get(), L"Present", 0, REG_DWORD,
                             reinterpret_cast<const BYTE*>(&one), sizeof(one)),
            ERROR_SUCCESS);
  struct Case {
    std::wstring subkey;
    const wchar_t* name;
  };
  for (const Case& c : {Case{subkey_ + L"\\absent", L"Present"}, Case{subkey_, L"Absent"}}) {
    char buffer[260];
    std::memset(buffer, 0x5a, sizeof(buffer));
    EXPECT_EQ(CZNReg::ReadRegEx(HKEY_CURRENT_USER, c.subkey, c.name, buffer), 0);
    for (char b : buffer) ASSERT_EQ(b, 0x5a) << "text buffer touched for " << c.name;

    // A failed read must leave the caller's number alone, so a default set beforehand survives.
    DWORD number = 77;
    EXPECT_EQ(CZNReg::ReadRegEx(HKEY_CURRENT_USER, c.subkey, c.name, &number), 0);
    EXPECT_EQ(number, 77u);
  }
}

TEST_F(ZNRegTest, WritersNeverCreateKeys) {
  const std::wstring absent = subkey_ + L"\\absent";
  const DWORD number = 5;
  EXPECT_EQ(CZNReg::WriteRegEx(HKEY_CURRENT_USER, absent, L"Value", "text"), 0);
  EXPECT_EQ(CZNReg::WriteRegEx(HKEY_CURRENT_USER, absent, L"Value", number), 0);
  // The return value alone would not tell whether a key was created before the write failed.
  EXPECT_FALSE(key_exists(absent));
}

}  // namespace
