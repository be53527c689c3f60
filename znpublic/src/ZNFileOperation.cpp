// CZNFileOperation: file and folder helpers shared by the platform's programs.
#include <cwchar>
#include <string>

#include "ZNPublic.h"
#include "win/handles/handles.h"

namespace {

// Search handles are closed with FindClose, not CloseHandle, and a failed FindFirstFileW gives
// INVALID_HANDLE_VALUE rather than null, so they need traits of their own.
struct find_traits {
  static HANDLE invalid() noexcept { return INVALID_HANDLE_VALUE; }
  static void close(HANDLE h) noexcept { ::FindClose(h); }
};
using unique_find = znwin::unique_any<HANDLE, find_traits>;

// Adds a backslash only where one is missing: both "C:\a" and "C:\a\" give "C:\a\", so a file name
// can be appended directly.
std::wstring with_backslash(const wchar_t* folder) {
  std::wstring path = folder;
  if (path.empty() || path.back() != L'\\') path += L'\\';
  return path;
}

bool is_file(const WIN32_FIND_DATAW& data) {
  return !(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && std::wcscmp(data.cFileName, L".") &&
         std::wcscmp(data.cFileName, L"..");
}

}  // namespace

CZNFileOperation::CZNFileOperation() = default;
CZNFileOperation::~CZNFileOperation() = default;
CZNFileOperation::CZNFileOperation(const CZNFileOperation&) = default;
CZNFileOperation& CZNFileOperation::operator=(const CZNFileOperation&) = default;

BOOL CZNFileOperation::DeleteFileW(const wchar_t* file) {
  if (!file) return FALSE;
  ::SetFileAttributesW(file, FILE_ATTRIBUTE_NORMAL);
  // The leading :: selects the system function; without it the name would resolve to this member
  // and call itself forever.
  return ::DeleteFileW(file);
}

BOOL CZNFileOperation::CopyFileW(const wchar_t* from, const wchar_t* to) {
  if (!from || !to) return FALSE;
  // FALSE lets the copy replace an existing target.
  return ::CopyFileW(from, to, FALSE);
}

// Tests by opening the file for reading, so TRUE means it could be opened. A folder gives FALSE,
// because opening one needs a flag that is not passed here.
BOOL CZNFileOperation::IsFileExist(const wchar_t* file) {
  if (!file) return FALSE;
  znwin::unique_file handle(::CreateFileW(file, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                          nullptr));
  return handle ? TRUE : FALSE;
}

// Deletes the files directly in the folder and leaves subfolders alone. `keep` is a bare file name
// compared with case; null keeps nothing. The first failed delete ends the run with FALSE, and
// files already deleted stay deleted.
BOOL CZNFileOperation::DeleteDirFile(const wchar_t* folder, const wchar_t* keep) {
  if (!folder) return FALSE;
  const std::wstring base = with_backslash(folder);
  WIN32_FIND_DATAW data;
  unique_find search(::FindFirstFileW((base + L"*").c_str(), &data));
  if (!search) return FALSE;
  do {
    // In a do-while loop, continue jumps to the condition, so the search still moves on to the
    // next entry.
    if (!is_file(data) || (keep && std::wcscmp(data.cFileName, keep) == 0)) continue;
    if (!CZNFileOperation::DeleteFileW((base + data.cFileName).c_str())) return FALSE;
  } while (::FindNextFileW(search.get(), &data));
  // FindNextFileW returns false both at the end and on failure; only the last error tells them
  // apart, so it is read before another system call, including the closing of the search, can
  // change it.
  return ::GetLastError() == ERROR_NO_MORE_FILES;
}

BOOL CZNFileOperation::EnumDirFile(const wchar_t* folder, EnumFileProc callback, void* userData,
                                   DWORD* error) {
  DWORD ignored = 0;
  // Binding to a local when the caller passes no error pointer lets the code below set the result
  // without null tests.
  DWORD& result = error ? *error : ignored;
  if (!folder || !callback) {
    result = 10;
    return FALSE;
  }
  WIN32_FIND_DATAW data;
  unique_find search(::FindFirstFileW((with_backslash(folder) + L"*").c_str(), &data));
  if (!search) {
    result = 10;
    return FALSE;
  }
  do {
    if (!is_file(data)) continue;
    const DWORD answer = callback(&data, userData);
    // The callback steers the loop: 0 goes on, 1 stops with TRUE and error 0, and another value
    // stops with FALSE and becomes the error, so 5 gives FALSE and *error 5.
    if (answer == 0) continue;
    result = answer == 1 ? 0 : answer;
    return answer == 1;
  } while (::FindNextFileW(search.get(), &data));
  const bool ended = ::GetLastError() == ERROR_NO_MORE_FILES;
  result = ended ? 0 : 13;
  return ended;
}

// Cuts in place at the last backslash, which goes too: "C:\a\b.txt" becomes "C:\a". A path without
// a backslash becomes empty.
void CZNFileOperation::CutPathEx(wchar_t* path) {
  if (!path) return;
  wchar_t* last = std::wcsrchr(path, L'\\');
  *(last ? last : path) = L'\0';
}

// Returns a pointer into the caller's string, valid only as long as that string; "C:\a\" gives an
// empty name.
const wchar_t* CZNFileOperation::GetFileName(const wchar_t* path) {
  if (!path) return nullptr;
  const wchar_t* last = std::wcsrchr(path, L'\\');
  return last ? last + 1 : path;
}

// The buffer must hold at least MAX_PATH characters. On success it holds the running program's
// folder without a trailing backslash.
BOOL CZNFileOperation::GetModuleFilePath(wchar_t* buffer) {
  if (!buffer) return FALSE;
  const DWORD n = ::GetModuleFileNameW(nullptr, buffer, MAX_PATH);
  // a cut path is not the program's folder (and older systems leave it unterminated)
  if (n == 0 || n >= MAX_PATH) {
    buffer[0] = L'\0';
    return FALSE;
  }
  CutPathEx(buffer);
  return TRUE;
}
