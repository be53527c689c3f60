/*
 * Stores program files that arrive from the server and carries out the update they belong to.
 * expect() sets the list and the countdown; file() writes each file and reports through its return
 * value when the countdown ends, leaving the next step to the caller. finish_connector_update()
 * then walks the same list, so it depends on the last expect().
 */
#include "net/program_update.h"

#include "log/znlog.h"
#include "net/received_files.h"
#include "win/handles/handles.h"

namespace znclient::net {

void program_update::expect(std::vector<std::wstring> files, std::wstring version) {
  files_ = std::move(files);
  version_ = std::move(version);
  // Counted from files_, since the parameter has been moved from by now.
  pending_ = static_cast<std::uint32_t>(files_.size());
  cancelled_ = false;
}

program_update::received program_update::file(std::string_view name, std::span<const std::uint8_t> contents) {
  if (cancelled_) return received::dropped;
  const std::string stored = name == "connector_vista.exe" ? std::string("connector.exe") : std::string(name);
  if (!write_received_file(folder_, stored, contents, subfolders::allowed)) return received::refused;
  znlog::log("OnTaskRecvd|program file|%s|%u bytes", stored.c_str(), static_cast<unsigned>(contents.size()));
  if (stored == kUpdaterFile) return received::updater;
  // a file nobody waits for (no update was asked for) announces nothing
  if (pending_ == 0) return received::written;
  // With two files expected, the first write returns written (2 to 1) and the second all_there (1
  // to 0). Refused files and the updater return earlier and leave the count alone.
  return --pending_ == 0 ? received::all_there : received::written;
}

bool program_update::finish_connector_update() {
  for (const std::wstring& name : files_) {
    const std::wstring path = folder_ + L"\\" + name;
    if (::GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) continue;  // old copy absent
    ::DeleteFileW(path.c_str());
    // MoveFileW does not overwrite an existing target, so the old copy is deleted first. Files
    // moved before a failure stay in place.
    if (!::MoveFileW((path + L".tmp").c_str(), path.c_str())) {
      znlog::log_syserr(L"finish_connector_update|MoveFile fails");
      return false;
    }
  }
  return true;
}

bool program_update::start_updater(const std::string& address, std::uint16_t port, int kind) const {
  const std::wstring exe = folder_ + L"\\ZNSmartUpdate.exe";
  // the address is the one this client connected to: digits and dots only
  for (char c : address)
    if (!(c >= '0' && c <= '9') && c != '.') {
      znlog::log("start_updater|address refused");
      return false;
    }
  std::wstring line = L"ZNSmartUpdate.exe " + std::wstring(address.begin(), address.end()) + L" " +
                      std::to_wstring(port) + L" " + std::to_wstring(kind);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // CreateProcessW may modify the command line buffer, so it gets the writable line.data().
  // Closing both handles afterwards does not end the started process.
  if (!::CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, folder_.c_str(), &si, &pi)) {
    znlog::log_syserr(L"start_updater|CreateProcess fails");
    return false;
  }
  znwin::unique_handle process(pi.hProcess), thread(pi.hThread);
  return true;
}

}  // namespace znclient::net
