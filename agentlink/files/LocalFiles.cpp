// Local file work of the file tasks. Only system calls and the checked icon reader of the core.
#include "LocalFiles.h"

#include <winnetwk.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "win/handles/handles.h"
#include "win/resources/icon_resource.h"

namespace znagent::files {

namespace {

// A failed FindFirstFile returns INVALID_HANDLE_VALUE rather than null, and a search handle must
// be closed with FindClose, so the wrapper needs traits of its own.
struct FindTraits {
  static HANDLE invalid() noexcept { return INVALID_HANDLE_VALUE; }
  static void close(HANDLE h) noexcept { ::FindClose(h); }
};
using unique_find = znwin::unique_any<HANDLE, FindTraits>;

struct EnumTraits {
  static HANDLE invalid() noexcept { return nullptr; }
  static void close(HANDLE h) noexcept { ::WNetCloseEnum(h); }
};
using unique_netenum = znwin::unique_any<HANDLE, EnumTraits>;

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// A directory search also returns the directory itself and its parent; unless they are skipped, a
// recursive LocalCopy would descend into them again and again.
bool IsDots(const char* name) {
  return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

bool Exists(DWORD code) { return code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS; }

// Zero means success to the callers here, so a failed call that left no system code must still
// yield a nonzero one.
DWORD LastErrorOr(DWORD fallback) {
  DWORD e = ::GetLastError();
  return e ? e : fallback;
}

// The order matters: the parent must exist before the copy, and CopyFile refuses to overwrite a
// read-only or hidden target, so its attributes are cleared first.
DWORD CopyOneFile(const std::string& source, const std::string& target) {
  if (DWORD e = CreateParentDirectory(target)) return e;
  ClearAttributes(target);
  if (!::CopyFileA(source.c_str(), target.c_str(), FALSE)) return LastErrorOr(ERROR_GEN_FAILURE);
  // Not every system's copy keeps the read-only bit; the copy must end as the source is.
  const DWORD attributes = ::GetFileAttributesA(source.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) ::SetFileAttributesA(target.c_str(), attributes);
  return 0;
}

}  // namespace

// "C:\" and "a" give "C:\a"; an empty `dir` gives the bare name, which stays relative instead of
// becoming a path from the root.
std::string JoinPath(const std::string& dir, const std::string& name) {
  if (dir.empty() || IsSeparator(dir.back())) return dir + name;
  return dir + "\\" + name;
}

// Tries the full path first and climbs only when a parent is missing. With only "C:\a" present,
// "C:\a\b\c" fails, the recursion creates "C:\a\b", and the second attempt creates "c".
DWORD CreateDirectoryTree(const std::string& path) {
  std::string p = path;
  // "C:\a\" is "C:\a"; a drive root keeps its separator.
  while (p.size() > 1 && IsSeparator(p.back()) && !(p.size() == 3 && p[1] == ':')) p.pop_back();
  if (p.empty()) return ERROR_PATH_NOT_FOUND;
  // A drive or share root cannot be created, and creating it reports no "exists".
  const DWORD attributes = ::GetFileAttributesA(p.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return 0;
  if (::CreateDirectoryA(p.c_str(), nullptr)) return 0;
  DWORD e = ::GetLastError();
  // Another process may create the directory between the attribute test and this call; that counts
  // as success.
  if (Exists(e)) return 0;
  if (e != ERROR_PATH_NOT_FOUND) return e;
  const std::size_t cut = p.find_last_of("\\/");
  // A bare name or "\name" has no parent left to create, so the recursion ends here.
  if (cut == std::string::npos || cut == 0) return e;
  std::string parent = p.substr(0, cut);
  if (parent.size() == 2 && parent[1] == ':') return e;  // the drive itself is missing
  if (DWORD pe = CreateDirectoryTree(parent)) return pe;
  if (::CreateDirectoryA(p.c_str(), nullptr)) return 0;
  e = ::GetLastError();
  return Exists(e) ? 0 : e;
}

// A bare name, "\name" and "C:\name" need no parent and return 0; for the last one the cut leaves
// just "C:".
DWORD CreateParentDirectory(const std::string& path) {
  const std::size_t cut = path.find_last_of("\\/");
  if (cut == std::string::npos || cut == 0) return 0;
  std::string parent = path.substr(0, cut);
  if (parent.size() == 2 && parent[1] == ':') return 0;
  if (::GetFileAttributesA(parent.c_str()) != INVALID_FILE_ATTRIBUTES) return 0;
  return CreateDirectoryTree(parent);
}

void ClearAttributes(const std::string& path) {
  if (::GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES)
    ::SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
}

// Merges into an existing target directory and stops at the first error; what was copied up to
// then stays. For a single file, `target` is the full name of the copy, not a folder.
DWORD LocalCopy(const std::string& source, const std::string& target, int recursive) {
  const DWORD attributes = ::GetFileAttributesA(source.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return LastErrorOr(ERROR_FILE_NOT_FOUND);
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return CopyOneFile(source, target);

  const DWORD targetAttributes = ::GetFileAttributesA(target.c_str());
  if (targetAttributes == INVALID_FILE_ATTRIBUTES) {
    if (DWORD e = CreateDirectoryTree(target)) return e;
  } else if (!(targetAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return ERROR_DIRECTORY;
  }
  WIN32_FIND_DATAA found;
  unique_find find(::FindFirstFileA(JoinPath(source, "*.*").c_str(), &found));
  if (!find) return LastErrorOr(ERROR_PATH_NOT_FOUND);
  do {
    if (IsDots(found.cFileName)) continue;
    const std::string from = JoinPath(source, found.cFileName);
    const std::string to = JoinPath(target, found.cFileName);
    DWORD e = 0;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      // Without `recursive` a subdirectory is passed over entirely; not even an empty one is
      // created in the target.
      if (recursive) e = LocalCopy(from, to, recursive);
    } else {
      e = CopyOneFile(from, to);
    }
    if (e) return e;
  } while (::FindNextFileA(find.get(), &found));
  return 0;
}

bool DirList(const std::string& pattern, std::vector<FileAttrA>& out) {
  out.clear();
  if (pattern.empty()) {
    const DWORD drives = ::GetLogicalDrives();
    for (char letter = 'C'; letter <= 'Z'; ++letter) {
      // Bit 0 stands for A:, so 'C' tests bit 2, the value 4.
      if (!(drives & (1u << (letter - 'A')))) continue;
      char root[4] = {letter, ':', '\\', '\0'};
      // Mapped network drives are not DRIVE_FIXED; they come from the enumeration below and so are
      // not listed twice.
      if (::GetDriveTypeA(root) == DRIVE_FIXED) out.push_back({root, 1});
    }
    unique_netenum enumeration;
    HANDLE h = nullptr;
    if (::WNetOpenEnumA(RESOURCE_CONNECTED, RESOURCETYPE_DISK, 0, nullptr, &h) == NO_ERROR) {
      enumeration.reset(h);
      std::vector<unsigned char> buffer(16 * 1024);
      for (;;) {
        // -1 asks for as many entries as fit. The call overwrites both count and size, so they are
        // set anew on each pass.
        DWORD count = static_cast<DWORD>(-1);
        DWORD size = static_cast<DWORD>(buffer.size());
        DWORD r = ::WNetEnumResourceA(enumeration.get(), &count, buffer.data(), &size);
        if (r == ERROR_MORE_DATA) {
          // `size` now holds the space needed; at least doubling (16384 to 32768) makes sure the
          // retry has more room.
          buffer.resize(std::max<std::size_t>(size, buffer.size() * 2));
          continue;
        }
        // The normal end of the list also arrives here as a code other than NO_ERROR; the names
        // gathered so far are kept.
        if (r != NO_ERROR) break;
        // The strings these records point to lie in the same buffer, so names must be copied out
        // before the next call refills it. Connections without a local name are skipped.
        const auto* resources = reinterpret_cast<const NETRESOURCEA*>(buffer.data());
        for (DWORD i = 0; i < count; ++i)
          if (resources[i].lpLocalName && *resources[i].lpLocalName)
            out.push_back({resources[i].lpLocalName, 1});
      }
    }
    return true;
  }

  WIN32_FIND_DATAA found;
  // The pattern goes to the system as it is: "C:\a\*" lists the contents, while "C:\a" finds only
  // the entry "a" itself.
  unique_find find(::FindFirstFileA(pattern.c_str(), &found));
  if (!find) return false;
  do {
    if (IsDots(found.cFileName)) continue;
    out.push_back({found.cFileName, (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? 1 : 0});
  } while (::FindNextFileA(find.get(), &found));
  std::stable_sort(out.begin(), out.end(), [](const FileAttrA& a, const FileAttrA& b) {
    return ::_stricmp(a.name.c_str(), b.name.c_str()) < 0;
  });
  return true;
}

// Results keep the order of `paths`, one per path: {1, 1} for a directory, {1, 0} for a file, {0,
// 0} when the attributes cannot be read for whatever reason.
std::vector<ExistAttr> TestPaths(const std::vector<std::string>& paths) {
  std::vector<ExistAttr> out;
  out.reserve(paths.size());
  for (const auto& path : paths) {
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
      out.push_back({0, 0});
    else
      out.push_back({1, (attributes & FILE_ATTRIBUTE_DIRECTORY) ? 1 : 0});
  }
  return out;
}

DWORD ExtractIcon(const std::string& program, const std::string& iconFile) {
  // As data: none of the program's code runs, and its resources are read with bounds.
  znwin::unique_hmodule image(::LoadLibraryExA(program.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
  if (!image) return LastErrorOr(ERROR_FILE_NOT_FOUND);
  std::vector<std::uint8_t> file;
  // The icon is built in memory before the output is opened, because CREATE_ALWAYS empties an
  // existing file; a program without a readable icon leaves the old file untouched.
  if (const DWORD error = znwin::first_icon_file(image.get(), file)) return error;

  znwin::unique_file out(::CreateFileA(iconFile.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!out) return LastErrorOr(ERROR_CANNOT_MAKE);
  DWORD written = 0;
  if (!::WriteFile(out.get(), file.data(), static_cast<DWORD>(file.size()), &written, nullptr) ||
      written != file.size())
    return LastErrorOr(ERROR_WRITE_FAULT);
  return 0;
}

std::string ProgramDirectory() {
  std::string path(MAX_PATH, '\0');
  for (;;) {
    DWORD n = ::GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    // A truncated path returns the full buffer size, so only a smaller count is a complete path;
    // otherwise the buffer doubles and the call is repeated.
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);
  }
  // "C:\p\a.exe" has its last backslash at index 4, so 5 characters remain: "C:\p\". With no
  // backslash, npos + 1 wraps to 0 and the result is empty.
  return path.substr(0, path.find_last_of('\\') + 1);
}

}  // namespace znagent::files
