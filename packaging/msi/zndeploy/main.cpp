// zndeploy.exe: the installer package's helper, installed into the program folder and run by
// the package's deferred actions (never by a user):
//
//   zndeploy config SERVER PORT CONNECTION LANGUAGE PLATFORMKEY WEBKEY
//       writes each given (non-empty) value into Config.ini beside the program, making the
//       file when there is none; a file the administrator edited keeps every value not given
//   zndeploy remove PRODUCTCODE UPGRADECODE
//       deletes Config.ini beside the program, unless another product of the same upgrade
//       code is installed: then this removal is an upgrade's removal of the older package
//       (Wine's installer does not tell it by UPGRADINGPRODUCTCODE), and the file stays
//
// It works on the folder it runs from, so no folder name crosses the command line (a
// quoted folder ending in a backslash would swallow its closing quote). The installer has
// no action for INI files that its building tool can write, hence this helper.
// Exit 0 done, 1 wrong usage, 2 a malformed value (nothing written), 3 the file failed.
#include <windows.h>
#include <msi.h>

#include <array>
#include <cstdlib>
#include <string>

#include "deployment/deploy_settings.h"

namespace {

std::string ascii(const wchar_t* w) {
  std::string out;
  // anything outside printable ASCII becomes a character every check refuses
  for (; *w; ++w) out.push_back(*w >= 0x20 && *w <= 0x7e ? static_cast<char>(*w) : '\x01');
  return out;
}

std::string program_folder() {
  char path[MAX_PATH * 2] = {};
  const DWORD n = ::GetModuleFileNameA(nullptr, path, sizeof path);
  if (n == 0 || n >= sizeof path) return {};
  std::string p(path, n);
  const auto slash = p.find_last_of('\\');
  return slash == std::string::npos ? std::string() : p.substr(0, slash);
}

const char kHeader[] =
    "; Config.ini of the client, made by the installer package with the site's settings\r\n"
    "; (properties SERVER, PORT, CONNECTION, LANGUAGE, PLATFORMKEY, WEBKEY). Values edited\r\n"
    "; here are kept when a newer package is installed over this one.\r\n";

bool make_file_if_missing(const std::string& path) {
  HANDLE h = ::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
  if (h == INVALID_HANDLE_VALUE) return ::GetLastError() == ERROR_FILE_EXISTS;
  DWORD written = 0;
  const BOOL ok = ::WriteFile(h, kHeader, sizeof kHeader - 1, &written, nullptr);
  ::CloseHandle(h);
  return ok && written == sizeof kHeader - 1;
}

int config(wchar_t** args) {
  std::array<std::string, zncore::deploy::kPropertyCount> values;
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = ascii(args[i]);
  const zncore::deploy::ConfigPlan plan = zncore::deploy::plan_config(values);
  if (!plan.ok) {
    ::OutputDebugStringA(("zndeploy: " + plan.error).c_str());
    return 2;
  }
  const std::string folder = program_folder();
  if (folder.empty()) return 3;
  const std::string path = folder + "\\Config.ini";
  if (!make_file_if_missing(path)) return 3;
  for (const auto& w : plan.writes)
    if (!::WritePrivateProfileStringA(w.section, w.key, w.value.c_str(), path.c_str())) return 3;
  ::WritePrivateProfileStringA(nullptr, nullptr, nullptr, path.c_str());  // flush the cache
  return 0;
}

// Another product than `self` registered under `upgrade`?
bool newer_product_installed(const wchar_t* self, const wchar_t* upgrade) {
  wchar_t code[39];
  for (DWORD i = 0; ::MsiEnumRelatedProductsW(upgrade, 0, i, code) == ERROR_SUCCESS; ++i)
    if (::lstrcmpiW(code, self) != 0) return true;
  return false;
}

int remove_config(const wchar_t* self, const wchar_t* upgrade) {
  if (newer_product_installed(self, upgrade)) return 0;
  const std::string folder = program_folder();
  if (folder.empty()) return 3;
  const std::string path = folder + "\\Config.ini";
  if (::DeleteFileA(path.c_str()) || ::GetLastError() == ERROR_FILE_NOT_FOUND) return 0;
  return 3;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  const int argc = __argc;
  wchar_t** argv = __wargv;
  if (argc == 2 + static_cast<int>(zncore::deploy::kPropertyCount) && std::wstring(argv[1]) == L"config")
    return config(argv + 2);
  if (argc == 4 && std::wstring(argv[1]) == L"remove") return remove_config(argv[2], argv[3]);
  return 1;
}
