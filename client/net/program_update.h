// Program files the server sends (command 101) and what follows them: the updater started
// for the whole client, or a connector update finished by moving its ".tmp" files into place
// (command 102, then WM_USER+59) and the new version notice (WM_USER+42).
//
// UI thread only (the browser's dispatch). The connector launch tells it which files and
// which version a connector update brings (expect()); until then a program file is written
// and counted against nothing.
#pragma once
#include <winsock2.h>
#include <windows.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace znclient::net {

inline constexpr const char* kUpdaterFile = "ZNSmartUpdate.exe";

class program_update {
 public:
  explicit program_update(std::wstring program_folder) : folder_(std::move(program_folder)) {}

  // A connector update asked the server for `files` (names as stored, ".tmp" ones too) and
  // brings `version`.
  void expect(std::vector<std::wstring> files, std::wstring version);
  // The user cancelled the download: later files are dropped.
  void cancel() { cancelled_ = true; }

  enum class received {
    dropped,    // cancelled before, nothing written
    refused,    // the name or the write failed; logged, nothing half-written
    updater,    // the updater is in place: log off and start it
    written,    // a program file; more are pending, or none was asked for
    all_there,  // the last pending program file: WM_USER+42 with 1
  };
  // Command 101: `name` as received ("connector_vista.exe" is stored as "connector.exe").
  received file(std::string_view name, std::span<const std::uint8_t> contents);

  // WM_USER+59: for each expected file whose old copy exists, replace it by name + ".tmp";
  // stops at the first move that fails. False when one failed.
  bool finish_connector_update();

  // Starts the updater from the program folder with "<address> <port> <kind>".
  bool start_updater(const std::string& address, std::uint16_t port, int kind) const;

  const std::wstring& version() const { return version_; }
  std::uint32_t pending() const { return pending_; }

 private:
  std::wstring folder_;
  std::vector<std::wstring> files_;
  std::wstring version_;
  std::uint32_t pending_ = 0;
  bool cancelled_ = false;
};

}  // namespace znclient::net
