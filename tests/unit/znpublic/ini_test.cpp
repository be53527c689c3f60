// CZNIni against real profile files in a private temporary folder.
#include <gtest/gtest.h>

#include <string>

#include "ZNPublic.h"

namespace {

// SetUp makes the folder but not file_, which first appears when a test writes to it. Tests that
// use other file names must leave none of them behind, because TearDown expects the folder to be
// empty after deleting file_.
class ZNIniTest : public testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH];
    ASSERT_GT(::GetTempPathW(MAX_PATH, temp), 0u);
    folder_ = std::wstring(temp) + L"zninitest-" + std::to_wstring(::GetCurrentProcessId()) +
              L"-" + std::to_wstring(::GetTickCount());
    ASSERT_TRUE(::CreateDirectoryW(folder_.c_str(), nullptr));
    // A full path matters, as the Windows profile functions look for a bare file name in the
    // Windows folder.
    file_ = folder_ + L"\\Config.ini";
  }
  void TearDown() override {
    ::DeleteFileW(file_.c_str());
    EXPECT_TRUE(::RemoveDirectoryW(folder_.c_str())) << "temporary folder left behind";
  }

  std::wstring folder_;
  std::wstring file_;
};

TEST_F(ZNIniTest, MissingFileSectionOrKeyGivesTheDefault) {
  const std::wstring missing = folder_ + L"\\absent.ini";
  EXPECT_EQ(CZNIni::GetString(L"ZNClient", L"Server", L"dflt", missing), L"dflt");
  EXPECT_EQ(CZNIni::GetInt(L"ZNClient", L"Port", 36988, missing), 36988);
  EXPECT_EQ(::GetFileAttributesW(missing.c_str()), INVALID_FILE_ATTRIBUTES) << "reads create nothing";

  // From here on the file and one section exist, so the next reads fail at the key, then at the
  // section, and no longer at the file.
  CZNIni::WriteString(L"ZNClient", L"Server", L"10.0.0.1", file_);
  EXPECT_EQ(CZNIni::GetString(L"ZNClient", L"Other", L"dflt", file_), L"dflt");
  EXPECT_EQ(CZNIni::GetString(L"STProxy", L"Server", L"dflt", file_), L"dflt");
  EXPECT_EQ(CZNIni::GetInt(L"ZNClient", L"Other", 7, file_), 7);
}

TEST_F(ZNIniTest, WrittenValuesReadBack) {
  CZNIni::WriteString(L"ZNClient", L"Server", L"host.example", file_);
  // 36988 is above 32767, so a value squeezed through a signed 16-bit number would not read back.
  CZNIni::WriteInt(L"ZNClient", L"Port", 36988, file_);
  CZNIni::WriteInt(L"ZNClient", L"Offset", -12, file_);

  EXPECT_EQ(CZNIni::GetString(L"ZNClient", L"Server", L"", file_), L"host.example");
  EXPECT_EQ(CZNIni::GetInt(L"ZNClient", L"Port", 0, file_), 36988);
  // integers are stored as decimal text
  EXPECT_EQ(CZNIni::GetString(L"ZNClient", L"Port", L"", file_), L"36988");
  EXPECT_EQ(CZNIni::GetString(L"ZNClient", L"Offset", L"", file_), L"-12");
}

TEST_F(ZNIniTest, LongValuesAreCutTo1023Characters) {
  struct Case {
    std::size_t length;
    std::size_t expected;
  };
  // 1022 and 1023 characters come back whole, while 1024 and 3000 both come back as the first
  // 1023. An overlong value is shortened, not replaced by the default.
  for (const Case& c : {Case{1022, 1022}, Case{1023, 1023}, Case{1024, 1023}, Case{3000, 1023}}) {
    std::wstring value;
    // Cycling through the alphabet makes a shifted piece differ from the expected one, which a
    // single repeated letter would hide.
    for (std::size_t i = 0; i < c.length; ++i) value.push_back(static_cast<wchar_t>(L'a' + i % 26));
    CZNIni::WriteString(L"Temp", L"Long", value, file_);
    EXPECT_EQ(CZNIni::GetString(L"Temp", L"Long", L"", file_), value.substr(0, c.expected))
        << "value of " << c.length << " characters";
  }
}

}  // namespace
