/*
 * Turns names received from the server into paths below a given folder, stores received bytes
 * there and finds which catalogue icons are absent from disk. write_received_file and
 * missing_icons both take their path from confined_path, so an icon name is judged alike whether
 * it is looked for or stored with subfolders::refused. An empty path is the one sign of refusal
 * and must be tested before the disk is touched.
 */
#include "net/received_files.h"

#include <algorithm>

#include "filestream/file_stream.h"
#include "log/znlog.h"
#include "win/handles/handles.h"

namespace znclient::net {

namespace {

std::wstring widen(std::string_view s) {
  if (s.empty()) return {};
  // The explicit length leaves no terminator in the count. A failed conversion gives 0 and so an
  // empty string, which confined_path refuses.
  const int n = ::MultiByteToWideChar(CP_ACP, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_ACP, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

bool exists(const std::wstring& path) { return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Creates `dir` and the folders above it that are missing.
bool make_folders(const std::wstring& dir) {
  // Ends the recursion. For C:\a\b\c with only C:\a present, the call for C:\a returns here, then
  // b and c are created on the way back.
  if (dir.empty() || exists(dir)) return true;
  const auto slash = dir.find_last_of(L'\\');
  if (slash != std::wstring::npos && slash > 0 && !make_folders(dir.substr(0, slash))) return false;
  return ::CreateDirectoryW(dir.c_str(), nullptr) || ::GetLastError() == ERROR_ALREADY_EXISTS;
}

}  // namespace

std::wstring confined_path(const std::wstring& folder, std::string_view name, subfolders sub) {
  std::vector<std::string> parts;
  const auto e = zncore::filestream::SplitReceivedName(name, {}, parts);
  if (e != zncore::filestream::NameError::None || parts.empty()) return {};
  if (sub == subfolders::refused && parts.size() != 1) return {};
  std::wstring path = folder;
  for (const std::string& p : parts) {
    const std::wstring w = widen(p);
    // a byte sequence the code page cannot map must not turn into a separator or a dot
    if (w.empty() || w.find_first_of(L"\\/:") != std::wstring::npos || w == L"." || w == L"..") return {};
    path += L'\\' + w;
  }
  return path;
}

bool write_received_file(const std::wstring& folder, std::string_view name,
                         std::span<const std::uint8_t> bytes, subfolders sub) {
  const std::wstring path = confined_path(folder, name, sub);
  if (path.empty()) {
    znlog::log("write_received_file|name refused|%s", std::string(name).c_str());
    return false;
  }
  if (!make_folders(path.substr(0, path.find_last_of(L'\\')))) {
    znlog::log_syserr(L"write_received_file|folder cannot be made");
    return false;
  }
  const std::wstring part = path + L".part.tmp";
  {
    znwin::unique_file f(::CreateFileW(part.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f) {
      znlog::log_syserr(L"write_received_file|CreateFile fails");
      return false;
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
      // At most 1 MiB a call, so the cast to DWORD cannot truncate: 2,500,000 bytes go as
      // 1,048,576, 1,048,576 and 402,848 when each write is complete.
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
      DWORD wrote = 0;
      if (!::WriteFile(f.get(), bytes.data() + done, chunk, &wrote, nullptr) || wrote == 0) {
        znlog::log_syserr(L"write_received_file|WriteFile fails");
        // The handle shares nothing, so the file must be closed before it can be deleted.
        f.reset();
        ::DeleteFileW(part.c_str());
        return false;
      }
      done += wrote;
    }
  }
  // The block above has closed the handle; while open without sharing it would stop this move.
  if (!::MoveFileExW(part.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    znlog::log_syserr(L"write_received_file|MoveFileEx fails");
    ::DeleteFileW(part.c_str());
    return false;
  }
  return true;
}

std::vector<std::string> missing_icons(const zncore::protocol::catalogue& c, const std::wstring& icon_folder) {
  std::vector<std::string> out;
  auto consider = [&](const std::string& name) {
    // Searching the list built so far drops repeats and keeps catalogue order; a name already on
    // disk is looked up again each time it occurs.
    if (name.empty() || std::find(out.begin(), out.end(), name) != out.end()) return;
    const std::wstring path = confined_path(icon_folder, name, subfolders::refused);
    if (path.empty()) {
      znlog::log("missing_icons|name refused|%s", name.c_str());
      return;
    }
    if (!exists(path)) out.push_back(name);
  };
  for (const auto& e : c.entries) {
    if (e.tag == zncore::protocol::kSectionApplication || e.tag == zncore::protocol::kSectionFile) consider(e.icon_file);
    if (e.tag == zncore::protocol::kSectionGroup)
      for (const auto& a : e.apps) consider(a.icon_file);
  }
  return out;
}

}  // namespace znclient::net
