/*
 * Decides by searching the disk whether a path is a file or a folder. Folder paths leave with a
 * trailing backslash, and a path that matches nothing leaves empty, so callers must test the path
 * too.
 */
#include "features/filetransfer/file_transfer.h"

namespace znclient::filetransfer {

namespace ft = zncore::filetransfer;

bool resolve_choice(std::wstring& path, ft::kind& what) {
  auto matches = [](const std::wstring& pattern) {
    WIN32_FIND_DATAW data;
    HANDLE find = ::FindFirstFileW(pattern.c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return false;
    ::FindClose(find);
    return true;
  };
  if (path.empty()) return true;
  if (path.back() == L'\\') {
    if (!matches(path + L"*")) {
      path.clear();
      return false;
    }
    what = ft::kind::folder;
    return true;
  }
  // "C:\docs" becomes "C:\docs\" if this search finds an entry; a file has nothing below it.
  if (matches(path + L"\\*.*")) {
    what = ft::kind::folder;
    path += L'\\';
  } else {
    what = ft::kind::file;
  }
  if (!matches(what == ft::kind::folder ? path + L"*" : path)) path.clear();
  return true;
}

}  // namespace znclient::filetransfer
