// The upload chooser decides file or folder from the path itself, on real folders.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "features/filetransfer/file_transfer.h"

namespace ft = zncore::filetransfer;
using znclient::filetransfer::resolve_choice;

namespace {

std::wstring Scratch() {
  wchar_t temp[MAX_PATH];
  ::GetTempPathW(MAX_PATH, temp);
  std::wstring dir = std::wstring(temp) + L"zn-choice-" + std::to_wstring(::GetCurrentProcessId());
  ::CreateDirectoryW(dir.c_str(), nullptr);
  ::CreateDirectoryW((dir + L"\\full").c_str(), nullptr);
  ::CreateDirectoryW((dir + L"\\empty").c_str(), nullptr);
  FILE* f = _wfopen((dir + L"\\full\\a.txt").c_str(), L"wb");
  std::fputs("a", f);
  std::fclose(f);
  return dir;
}

}  // namespace

TEST(FileChoice, KindFromThePath) {
  const std::wstring dir = Scratch();
  struct Case {
    std::wstring typed, path;
    ft::kind what;
    bool closes;
  };
  const Case cases[] = {
      {dir + L"\\full\\a.txt", dir + L"\\full\\a.txt", ft::kind::file, true},
      {dir + L"\\full", dir + L"\\full\\", ft::kind::folder, true},   // typed without "\"
      {dir + L"\\full\\", dir + L"\\full\\", ft::kind::folder, true},
      {dir + L"\\empty", dir + L"\\empty\\", ft::kind::folder, true},  // "." and ".." match
      {dir + L"\\none.txt", L"", ft::kind::file, true},                 // nothing: no path
      {dir + L"\\none\\", L"", ft::kind::file, false},                  // stays open, cleared
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.typed.begin(), c.typed.end()));
    std::wstring path = c.typed;
    ft::kind what = ft::kind::file;
    EXPECT_EQ(resolve_choice(path, what), c.closes);
    EXPECT_EQ(path, c.path);
    EXPECT_EQ(what, c.what);
  }
}
