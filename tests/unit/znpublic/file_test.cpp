// CZNFileOperation on real folders in the temporary folder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZNPublic.h"
#include "win/handles/handles.h"

namespace {

// Gives each test a folder of its own, named from the process id and tick count, with
// sub\inner.txt already inside. TearDown deletes by a fixed list of names, so a test that creates
// a file under another name must add it there, or the folder is not empty and stays behind.
class FileOperationTest : public testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH];
    ASSERT_GT(::GetTempPathW(MAX_PATH, temp), 0u);
    dir_ = std::wstring(temp) + L"znfile-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
           std::to_wstring(::GetTickCount());
    // CreateDirectoryW fails on an existing folder, so a name clash ends the test here instead of
    // mixing its files with another run's.
    ASSERT_TRUE(::CreateDirectoryW(dir_.c_str(), nullptr));
    ASSERT_TRUE(::CreateDirectoryW((dir_ + L"\\sub").c_str(), nullptr));
    touch(L"sub\\inner.txt");
  }
  // Files go first, then sub, then the outer folder, because RemoveDirectoryW takes only empty
  // folders. Results are ignored, since a test may have created just some of these names.
  void TearDown() override {
    // clears read-only on the way
    for (const wchar_t* name : {L"a.txt", L"ro.txt", L"keep.txt", L"sub\\inner.txt", L"copy.txt"})
      CZNFileOperation::DeleteFileW((dir_ + L"\\" + name).c_str());
    ::RemoveDirectoryW((dir_ + L"\\sub").c_str());
    ::RemoveDirectoryW(dir_.c_str());
  }
  std::wstring path(const wchar_t* name) const { return dir_ + L"\\" + name; }
  void touch(const wchar_t* name, DWORD attributes = FILE_ATTRIBUTE_NORMAL,
             const char* text = "x") {
    // CREATE_ALWAYS empties an existing file, but opening one that is read-only for writing fails.
    // A test that touches ro.txt twice therefore needs it deleted in between.
    znwin::unique_file f(::CreateFileW(path(name).c_str(), GENERIC_WRITE, 0, nullptr,
                                       CREATE_ALWAYS, attributes, nullptr));
    ASSERT_TRUE(f);
    // The text goes out without its terminator, so "new" makes a file of 3 bytes.
    DWORD written = 0;
    ::WriteFile(f.get(), text, static_cast<DWORD>(strlen(text)), &written, nullptr);
  }
  bool exists(const wchar_t* name) const {
    // Attributes exist for folders too, so this is true for either kind of entry.
    return ::GetFileAttributesW(path(name).c_str()) != INVALID_FILE_ATTRIBUTES;
  }

  std::wstring dir_;
};

TEST(FileOperationPathTest, CutPathExAndGetFileName) {
  const struct {
    const wchar_t* path;
    const wchar_t* folder;
    const wchar_t* name;
  } cases[] = {
      {L"C:\\a\\b.txt", L"C:\\a", L"b.txt"},
      {L"b.txt", L"", L"b.txt"},
      {L"C:\\a\\", L"C:\\a", L""},
      {L"\\b", L"", L"b"},
  };
  for (const auto& c : cases) {
    // CutPathEx shortens the text in place, so each case needs a writable copy. Without a
    // backslash nothing is left of the folder, and the whole text is the name.
    wchar_t buffer[64];
    wcscpy(buffer, c.path);
    CZNFileOperation::CutPathEx(buffer);
    EXPECT_STREQ(buffer, c.folder) << c.path;
    EXPECT_STREQ(CZNFileOperation::GetFileName(c.path), c.name) << c.path;
  }
}

TEST(FileOperationPathTest, GetModuleFilePathIsTheProgramsFolder) {
  wchar_t program[MAX_PATH];
  ASSERT_GT(::GetModuleFileNameW(nullptr, program, MAX_PATH), 0u);
  *wcsrchr(program, L'\\') = L'\0';
  wchar_t folder[MAX_PATH];
  // The expected text was cut at the last backslash, so the folder must come back without a
  // trailing one.
  ASSERT_TRUE(CZNFileOperation::GetModuleFilePath(folder));
  EXPECT_STREQ(folder, program);
}

TEST_F(FileOperationTest, IsFileExistOnlyForFilesThatOpen) {
  touch(L"a.txt");
  EXPECT_TRUE(CZNFileOperation::IsFileExist(path(L"a.txt").c_str()));
  EXPECT_FALSE(CZNFileOperation::IsFileExist(path(L"none.txt").c_str()));
  EXPECT_FALSE(CZNFileOperation::IsFileExist(dir_.c_str())) << "a folder";
}

TEST_F(FileOperationTest, DeleteAndCopyHandleReadOnlyFiles) {
  touch(L"ro.txt", FILE_ATTRIBUTE_READONLY);
  EXPECT_TRUE(CZNFileOperation::DeleteFileW(path(L"ro.txt").c_str()));
  EXPECT_FALSE(exists(L"ro.txt"));

  touch(L"a.txt", FILE_ATTRIBUTE_NORMAL, "new");
  // The target starts with 14 bytes and the source has 3. A final size of 3 shows that no tail of
  // the old content survives.
  touch(L"copy.txt", FILE_ATTRIBUTE_NORMAL, "old-and-longer");
  ASSERT_TRUE(CZNFileOperation::CopyFileW(path(L"a.txt").c_str(), path(L"copy.txt").c_str()));
  WIN32_FILE_ATTRIBUTE_DATA data;
  ASSERT_TRUE(::GetFileAttributesExW(path(L"copy.txt").c_str(), GetFileExInfoStandard, &data));
  EXPECT_EQ(data.nFileSizeLow, 3u) << "overwritten";
}

TEST_F(FileOperationTest, DeleteDirFileKeepsSubfoldersAndTheKeptName) {
  // The folder is given without and then with a trailing backslash. The second round creates a.txt
  // and ro.txt again, which works because the first round removed them.
  for (const std::wstring& folder : {dir_, dir_ + L"\\"}) {
    touch(L"a.txt");
    touch(L"ro.txt", FILE_ATTRIBUTE_READONLY);
    touch(L"keep.txt");
    EXPECT_TRUE(CZNFileOperation::DeleteDirFile(folder.c_str(), L"keep.txt")) << folder;
    EXPECT_FALSE(exists(L"a.txt"));
    EXPECT_FALSE(exists(L"ro.txt"));
    EXPECT_TRUE(exists(L"keep.txt"));
    EXPECT_TRUE(exists(L"sub\\inner.txt"));
  }
  // With no name to keep, keep.txt goes as well.
  EXPECT_TRUE(CZNFileOperation::DeleteDirFile(dir_.c_str(), nullptr));
  EXPECT_FALSE(exists(L"keep.txt"));
  EXPECT_FALSE(CZNFileOperation::DeleteDirFile(path(L"missing").c_str(), nullptr));
}

// Answers the callback gives, file by file; the last one repeats.
struct Script {
  std::vector<DWORD> answers;
  std::vector<std::wstring> seen;
};

DWORD CALLBACK scripted(const WIN32_FIND_DATAW* data, void* user) {
  auto* script = static_cast<Script*>(user);
  script->seen.push_back(data->cFileName);
  // The index follows the number of calls and stops at the last answer. With {0, 7} the first call
  // gives 0 and later ones 7. An empty list would make the subtraction wrap, so answers needs at
  // least one entry.
  const std::size_t i = std::min(script->seen.size(), script->answers.size()) - 1;
  return script->answers[i];
}

TEST_F(FileOperationTest, EnumDirFileStopsAsTheCallbackSays) {
  touch(L"a.txt");
  touch(L"keep.txt");
  const struct {
    std::vector<DWORD> answers;
    BOOL result;
    DWORD error;
    std::size_t calls;
  } cases[] = {
      {{5}, FALSE, 5, 1},   // any other value is the error
      {{1}, TRUE, 0, 1},    // stop with success
      {{0}, TRUE, 0, 2},    // every file, not the subfolder
      {{0, 7}, FALSE, 7, 2},
  };
  for (const auto& c : cases) {
    Script script{c.answers, {}};
    // Starting from 99 shows that the error is written on success too, where 0 is expected.
    DWORD error = 99;
    EXPECT_EQ(CZNFileOperation::EnumDirFile(dir_.c_str(), scripted, &script, &error), c.result);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(script.seen.size(), c.calls);
  }
  Script script{{0}, {}};
  DWORD error = 0;
  EXPECT_FALSE(CZNFileOperation::EnumDirFile(path(L"missing").c_str(), scripted, &script, &error));
  EXPECT_EQ(error, 10u);
}

}  // namespace
