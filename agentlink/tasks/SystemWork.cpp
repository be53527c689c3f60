/*
 * Reads and changes machine-level state through Win32: host name and version, Terminal Server
 * settings, single sign-on flags, printers and service accounts. A setting's type code picks its
 * store: RegistryOf maps a code to a registry value, while codes 6 and 8 go to the Config.ini
 * beside the module that holds this code. The single sign-on flags go to the Config.ini beside the
 * running program, which can be a different folder. The functions share no changing state, so they
 * need no call order. Printer and service data of unknown size is fetched in two calls, the first
 * to learn the size.
 */
#include "SystemWork.h"

#include <winspool.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "LibraryLog.h"
#include "win/handles/handles.h"

namespace znagent {
namespace {

constexpr char kTsKey[] = "SYSTEM\\CurrentControlSet\\Control\\Terminal Server";
constexpr char kWsKey[] = "SYSTEM\\CurrentControlSet\\Control\\Terminal Server\\WinStations\\ZNP";

struct RegistrySetting {
  const char* key;
  const char* value;
};

// Types 0..5 and 7 live in the registry; 6 and 8 in the library's Config.ini.
const RegistrySetting* RegistryOf(long type) {
  // The type code is the array index, so the order of the rows is part of the interface: type 3
  // gives kSettings[3], MaxConnectionTime. The table is static because callers receive a pointer
  // into it.
  static const RegistrySetting kSettings[] = {
      {kTsKey, "fSingleSessionPerUser"}, {kWsKey, "PortNumber"},
      {kWsKey, "MinEncryptionLevel"},    {kWsKey, "MaxConnectionTime"},
      {kWsKey, "MaxDisconnectionTime"},  {kWsKey, "MaxIdleTime"},
  };
  static const RegistrySetting kDenyConnections = {kTsKey, "fDenyTSConnections"};
  if (type >= 0 && type <= 5) return &kSettings[type];
  if (type == 7) return &kDenyConnections;
  return nullptr;
}

// The folder of the module that holds this code (AgentLink.dll, or the program it is linked
// into), with its trailing backslash.
std::string LibraryDirectory() {
  // Looking the module up by the address of this very function finds the DLL even when another
  // program has loaded it. The reference count is left unchanged, so there is no handle to free
  // afterwards.
  HMODULE self = nullptr;
  if (!::GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCSTR>(&LibraryDirectory), &self))
    return {};
  char path[MAX_PATH];
  DWORD n = ::GetModuleFileNameA(self, path, sizeof path);
  // A result as large as the buffer means the path was cut off, so it counts as a failure like 0
  // does.
  if (n == 0 || n >= sizeof path) return {};
  std::string p(path, n);
  // Keeps everything through the last backslash: "C:\App\AgentLink.dll" becomes "C:\App\", and a
  // file name can be appended directly.
  return p.substr(0, p.find_last_of('\\') + 1);
}

std::string ProgramDirectory() {
  char path[MAX_PATH];
  DWORD n = ::GetModuleFileNameA(nullptr, path, sizeof path);
  if (n == 0 || n >= sizeof path) return {};
  std::string p(path, n);
  return p.substr(0, p.find_last_of('\\') + 1);
}

bool WriteProfileNumber(const std::string& file, const char* section, const char* key, long v) {
  char text[24];
  std::snprintf(text, sizeof text, "%ld", v);
  return ::WritePrivateProfileStringA(section, key, text, file.c_str()) != 0;
}

// Lets unique_ptr own service manager and service handles, so each early return in the two account
// functions closes what was opened.
struct ServiceHandleCloser {
  void operator()(SC_HANDLE h) const {
    if (h) ::CloseServiceHandle(h);
  }
};
using unique_service = std::unique_ptr<std::remove_pointer_t<SC_HANDLE>, ServiceHandleCloser>;

}  // namespace

bool ReadHostName(std::string& name) {
  char buffer[256];
  DWORD size = sizeof buffer;
  if (!::GetComputerNameExA(ComputerNameDnsHostname, buffer, &size)) return false;
  // On success the size excludes the terminating null, so it is the exact length of the name. On
  // failure the caller's string stays as it was.
  name.assign(buffer, size);
  return true;
}

// The platform is tested first because the same numbers mean different systems: 4.0 gives 2 on the
// Windows 9x platform but 6 on NT. From NT 5.2 upward everything shares code 9, so 5.2, 6.1 and
// 10.0 are not told apart.
int HostVersionCode(DWORD platform, DWORD major, DWORD minor) {
  if (platform == VER_PLATFORM_WIN32s) return 1;
  if (platform == VER_PLATFORM_WIN32_WINDOWS) {
    if (major == 4 && minor == 0) return 2;
    if (major == 4 && minor == 10) return 3;
    if (major == 4 && minor == 90) return 4;
    return 0;
  }
  if (platform == VER_PLATFORM_WIN32_NT) {
    if (major == 3 && minor == 51) return 5;
    if (major == 4 && minor == 0) return 6;
    if (major == 5 && minor == 0) return 7;
    if (major == 5 && minor == 1) return 8;
    if ((major == 5 && minor >= 2) || major > 5) return 9;
  }
  return 0;
}

bool ReadHostVersion(int& code) {
  code = 0;
  OSVERSIONINFOA info{};
  // The call checks this size to learn which structure it was given, so it must be set beforehand.
  info.dwOSVersionInfoSize = sizeof info;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  if (!::GetVersionExA(&info)) return false;
#pragma GCC diagnostic pop
  code = HostVersionCode(info.dwPlatformId, info.dwMajorVersion, info.dwMinorVersion);
  return true;
}

// Fails on a null pointer, an unknown type, or a registry value that is absent or not four bytes
// long, and then leaves the caller's value alone. The two Config.ini types succeed even when the
// entry is missing and yield their defaults, 0 for type 6 and 1 for type 8.
bool ReadSysSetting(long type, long* value) {
  if (!value) return false;
  if (type == 6 || type == 8) {
    const std::string file = LibraryDirectory() + "Config.ini";
    *value = type == 6 ? ::GetPrivateProfileIntA("Base", "ReconnEnabled", 0, file.c_str())
                       : ::GetPrivateProfileIntA("PrintManage", "VpEnabled", 1, file.c_str());
    return true;
  }
  const RegistrySetting* where = RegistryOf(type);
  if (!where) return false;
  znwin::unique_hkey key;
  if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, where->key, 0, KEY_READ, key.put()) != ERROR_SUCCESS)
    return false;
  DWORD data = 0, size = sizeof data, kind = 0;
  if (::RegQueryValueExA(key.get(), where->value, nullptr, &kind, reinterpret_cast<BYTE*>(&data),
                         &size) != ERROR_SUCCESS ||
      size != sizeof data)
    return false;
  // "deny connections" is read as "connections allowed"
  *value = type == 7 ? !data : static_cast<long>(data);
  return true;
}

bool WriteSysSetting(long type, long value) {
  LibraryLog("SetSysSetting type=%d, value=%d", static_cast<int>(type), static_cast<int>(value));
  if (type == 6 || type == 8) {
    const std::string file = LibraryDirectory() + "Config.ini";
    return type == 6 ? WriteProfileNumber(file, "Base", "ReconnEnabled", value)
                     : WriteProfileNumber(file, "PrintManage", "VpEnabled", value);
  }
  const RegistrySetting* where = RegistryOf(type);
  if (!where) return false;
  znwin::unique_hkey key;
  if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, where->key, 0, KEY_READ | KEY_WRITE, key.put()) !=
      ERROR_SUCCESS)
    return false;
  // Mirrors the inversion in ReadSysSetting: writing 1 (connections allowed) stores 0 in
  // fDenyTSConnections, and writing 0 stores 1. Changing one side alone would make a value read
  // back reversed.
  const DWORD data = type == 7 ? !value : static_cast<DWORD>(value);
  return ::RegSetValueExA(key.get(), where->value, 0, REG_DWORD,
                          reinterpret_cast<const BYTE*>(&data), sizeof data) == ERROR_SUCCESS;
}

bool WriteSsoFlag(const char* key, int enable) {
  const std::string dir = ProgramDirectory();
  // An empty folder must stop here, because the profile functions look for a bare file name in the
  // Windows directory.
  if (dir.empty()) return false;
  return ::WritePrivateProfileStringA("Base", key, enable ? "1" : "0",
                                      (dir + "Config.ini").c_str()) != 0;
}

int PrinterSessionId(const std::string& name) {
  // Compared as raw bytes, so the match depends neither on the source file's encoding nor on the
  // locale.
  static const unsigned char kSessionGb[] = {0xBB, 0xE1, 0xBB, 0xB0};
  const bool english = name.size() >= 7 && ::_strnicmp(name.c_str(), "session", 7) == 0;
  const bool chinese = name.size() >= 4 && std::memcmp(name.data(), kSessionGb, 4) == 0;
  if (!english && !chinese) return 0;
  // The first run of digits anywhere in the name counts once the prefix has matched. "Session 7 -
  // Laser 400" gives 7, "session printer" has no digit and gives 0, and "Laser 400" was already
  // turned away for lack of the prefix.
  const std::size_t digit = name.find_first_of("0123456789");
  return digit == std::string::npos ? 0 : std::atoi(name.c_str() + digit);
}

bool ListPrinters(std::vector<ZNPrinterA>& printers) {
  // The caller's list is replaced, as the agent's answer replaces it.
  const DWORD flags = PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS;
  // The first call passes no buffer and only fills in the number of bytes needed.
  DWORD needed = 0, count = 0;
  ::EnumPrintersA(flags, nullptr, 2, nullptr, 0, &needed, &count);
  if (needed == 0) {  // no printers
    printers.clear();
    return true;
  }
  std::unique_ptr<BYTE[]> buffer(new (std::nothrow) BYTE[needed]);
  if (!buffer) {
    LibraryLog("EnumeratePrinter : new [%ld] bytes failed", static_cast<long>(needed));
    return false;
  }
  // Built apart from the caller's list and moved over at the end, so a failed allocation above
  // leaves that list untouched.
  std::vector<ZNPrinterA> list;
  if (::EnumPrintersA(flags, nullptr, 2, buffer.get(), needed, &needed, &count)) {
    // The names the records point to lie in this same buffer, behind the records, so it has to
    // outlive the loop.
    const auto* info = reinterpret_cast<const PRINTER_INFO_2A*>(buffer.get());
    for (DWORD i = 0; i < count; ++i) {
      ZNPrinterA p;
      p.printerName = info[i].pPrinterName ? info[i].pPrinterName : "";
      p.sessionId = PrinterSessionId(p.printerName);
      list.push_back(std::move(p));
    }
  }
  printers = std::move(list);
  return true;
}

bool ReadServiceAccount(const std::string& service, std::string& account, DWORD& error) {
  unique_service manager(::OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
  // When the manager cannot be opened the handle stays null too, so one test covers both failures.
  // Being declared later, the service handle is closed before the manager.
  unique_service handle(manager ? ::OpenServiceA(manager.get(), service.c_str(),
                                                 SERVICE_QUERY_CONFIG)
                                : nullptr);
  if (!handle) {
    error = ::GetLastError();
    return false;
  }
  DWORD needed = 0;
  ::QueryServiceConfigA(handle.get(), nullptr, 0, &needed);
  // The sizing call is expected to fail but to report a size; no size means a real error such as
  // missing access.
  if (needed == 0) {
    error = ::GetLastError();
    return false;
  }
  // The structure is followed by the strings it points to, hence a byte buffer of the reported
  // size instead of a plain QUERY_SERVICE_CONFIGA.
  std::unique_ptr<BYTE[]> buffer(new (std::nothrow) BYTE[needed]());
  if (!buffer) {
    error = ERROR_NOT_ENOUGH_MEMORY;
    return false;
  }
  auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGA*>(buffer.get());
  const bool ok = ::QueryServiceConfigA(handle.get(), config, needed, &needed) != 0;
  error = ok ? 0 : ::GetLastError();
  if (ok && config->lpServiceStartName) account = config->lpServiceStartName;
  return ok;
}

bool ChangeServiceAccount(const std::string& service, const std::string& account,
                          const std::string& password, DWORD& error) {
  unique_service manager(::OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
  unique_service handle(manager ? ::OpenServiceA(manager.get(), service.c_str(),
                                                 SERVICE_CHANGE_CONFIG)
                                : nullptr);
  if (!handle) {
    error = ::GetLastError();
    return false;
  }
  // SERVICE_NO_CHANGE keeps the service type, start type and error control, and the null pointers
  // keep the program path, load order group and dependencies.
  const bool ok = ::ChangeServiceConfigA(handle.get(), SERVICE_NO_CHANGE, SERVICE_NO_CHANGE,
                                         SERVICE_NO_CHANGE, nullptr, nullptr, nullptr, nullptr,
                                         account.c_str(), password.c_str(), service.c_str()) != 0;
  error = ok ? 0 : ::GetLastError();
  return ok;
}

}  // namespace znagent
