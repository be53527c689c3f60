/*
 * Clears the way for a new browser run. prepare_environment first adjusts settings that only old
 * Windows versions need, then deletes leftover files, and last ends an earlier client of the same
 * folder. It ignores the results of these steps, so a failure in one does not stop the next or the
 * start-up. File and process searches keep their handles in owners that close them on each return
 * path. WinsockSession stands apart and pairs the start of Windows Sockets with its cleanup.
 */
#include "app/environment.h"

#include <tlhelp32.h>

#include <cwctype>

#include "log/znlog.h"
#include "win/compat/compat.h"

namespace znclient {

namespace {

// The length test keeps name + n - 4 from pointing before the string: "a.tmp" has five characters
// and is compared from index 1, while "tmp" is turned down at once.
bool ends_with_tmp(const wchar_t* name) {
  const size_t n = wcslen(name);
  return n >= 4 && _wcsicmp(name + n - 4, L".tmp") == 0;
}

bool is_dot_entry(const wchar_t* name) {
  return wcscmp(name, L".") == 0 || wcscmp(name, L"..") == 0;
}

// Owns a search handle. Such a handle signals failure with INVALID_HANDLE_VALUE, not null, and
// must be closed with FindClose, not CloseHandle.
class unique_find {
 public:
  explicit unique_find(HANDLE h) : h_(h) {}
  ~unique_find() {
    if (h_ != INVALID_HANDLE_VALUE) ::FindClose(h_);
  }
  unique_find(const unique_find&) = delete;
  unique_find& operator=(const unique_find&) = delete;
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

void dock_language_bar_floating() {
  znwin::unique_hkey key;
  if (::RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Microsoft\\CTF\\LangBar", 0,
                      KEY_QUERY_VALUE | KEY_SET_VALUE, key.put()) != ERROR_SUCCESS)
    return;
  DWORD value = 0, size = sizeof value, type = 0;
  // Only a DWORD that is exactly 4 is rewritten, to 0. A missing value, another type or another
  // number stays as it is.
  if (::RegQueryValueExW(key.get(), L"ShowStatus", nullptr, &type,
                         reinterpret_cast<BYTE*>(&value), &size) == ERROR_SUCCESS &&
      type == REG_DWORD && value == 4) {
    value = 0;
    ::RegSetValueExW(key.get(), L"ShowStatus", 0, REG_DWORD,
                     reinterpret_cast<const BYTE*>(&value), sizeof value);
  }
}

void register_mstscax(const std::wstring& program_folder) {
  znwin::unique_hmodule lib(::LoadLibraryW((program_folder + L"\\mstscax.dll").c_str()));
  if (!lib) {
    znlog::log("to register the mstscax.dll|LoadLibrary fail");
    return;
  }
  using RegisterFn = HRESULT(WINAPI*)();
  // The function lives in the loaded library, so lib must stay in scope until the call has
  // returned.
  auto reg = reinterpret_cast<RegisterFn>(
      reinterpret_cast<void*>(::GetProcAddress(lib.get(), "DllRegisterServer")));
  if (!reg) {
    znlog::log("to register the mstscax.dll|GetProcAddress fail");
    return;
  }
  znlog::log("to register the mstscax.dll|%d", static_cast<int>(reg()));
}

}  // namespace

int delete_tmp_files(const std::wstring& folder) {
  WIN32_FIND_DATAW fd;
  unique_find find(::FindFirstFileW((folder + L"\\*").c_str(), &fd));
  if (find.get() == INVALID_HANDLE_VALUE) return 0;
  int count = 0;
  do {
    // Without this skip the recursion below would enter "." and walk the same folder again.
    if (is_dot_entry(fd.cFileName)) continue;
    const std::wstring path = folder + L"\\" + fd.cFileName;
    if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      // a link to elsewhere is not ours to walk
      if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) count += delete_tmp_files(path);
    } else if (ends_with_tmp(fd.cFileName) && ::DeleteFileW(path.c_str())) {
      // Only files really deleted are counted; one that is in use is passed over and the walk goes
      // on.
      ++count;
    }
  } while (::FindNextFileW(find.get(), &fd));
  return count;
}

int delete_files_in(const std::wstring& folder) {
  WIN32_FIND_DATAW fd;
  unique_find find(::FindFirstFileW((folder + L"\\*").c_str(), &fd));
  if (find.get() == INVALID_HANDLE_VALUE) return 0;
  int count = 0;
  do {
    if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    if (::DeleteFileW((folder + L"\\" + fd.cFileName).c_str())) ++count;
  } while (::FindNextFileW(find.get(), &fd));
  return count;
}

namespace {
// Calls f for each process in a snapshot until f returns false. dwSize must be filled in first, or
// Process32FirstW fails.
template <typename F>
void for_each_process(F&& f) {
  znwin::unique_file snap(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snap) return;
  PROCESSENTRY32W pe{};
  pe.dwSize = sizeof pe;
  for (BOOL ok = ::Process32FirstW(snap.get(), &pe); ok; ok = ::Process32NextW(snap.get(), &pe))
    if (!f(pe)) break;
}

bool terminate_process(DWORD pid) {
  znwin::unique_handle p(::OpenProcess(PROCESS_TERMINATE, FALSE, pid));
  return p && ::TerminateProcess(p.get(), 0);
}
}  // namespace

DWORD end_other_process(const std::wstring& exe_path) {
  const DWORD self = ::GetCurrentProcessId();
  DWORD ended = 0;
  for_each_process([&](const PROCESSENTRY32W& pe) {
    if (pe.th32ProcessID == self) return true;
    const std::optional<std::wstring> image = znwin::process_image_path(pe.th32ProcessID);
    // The full path is compared, so a client.exe in another folder is left running. A process
    // whose path cannot be read is passed over.
    if (!image || _wcsicmp(image->c_str(), exe_path.c_str()) != 0) return true;
    if (terminate_process(pe.th32ProcessID)) ended = pe.th32ProcessID;
    // The walk ends here even if the process could not be ended; the result is then 0.
    return false;  // only the first one found
  });
  return ended;
}

int end_processes_named(const wchar_t* exe_name) {
  const DWORD self = ::GetCurrentProcessId();
  int count = 0;
  for_each_process([&](const PROCESSENTRY32W& pe) {
    // Here the bare file name decides, so processes from any folder match.
    if (pe.th32ProcessID != self && _wcsicmp(pe.szExeFile, exe_name) == 0 &&
        terminate_process(pe.th32ProcessID))
      ++count;
    return true;
  });
  return count;
}

void prepare_environment(const std::wstring& program_folder, int debug) {
  const WindowsVersion v = windows_version();
  if (v.major == 5 && (v.minor == 1 || v.minor == 2)) dock_language_bar_floating();
  // An unknown version reads as 0.0 and therefore takes this branch too.
  if (v.major < 6) register_mstscax(program_folder);

  // The whole tree is searched only if this file exists. Its own name ends in ".tmp", so the
  // search removes it as well and later starts skip the walk.
  const std::wstring marker = program_folder + L"\\client.exe.tmp";
  if (::GetFileAttributesW(marker.c_str()) != INVALID_FILE_ATTRIBUTES)
    delete_tmp_files(program_folder);
  delete_files_in(program_folder + L"\\tempdoc");

  // With debug 2, the load test, several clients of one folder run side by side and must not end
  // each other.
  if (debug != 2) {
    if (DWORD prev = end_other_process(program_folder + L"\\client.exe"))
      znlog::log("close_prev_client|prev proc id:%d|curr proc id:%d", static_cast<int>(prev),
                 static_cast<int>(::GetCurrentProcessId()));
  }
}

WinsockSession::WinsockSession() {
  WSADATA data;
  started_ = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

WinsockSession::~WinsockSession() {
  // WSACleanup must match a successful WSAStartup, hence the flag.
  if (started_) ::WSACleanup();
}

}  // namespace znclient
