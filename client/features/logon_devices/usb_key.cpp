#include "logon_devices/usb_key.h"

#include <winsock2.h>
#include <windows.h>

#include "UKRLib.h"
#include "log/znlog.h"
#include "win/handles/handles.h"

namespace znclient::logondevices {

int verify_usb_key(const std::wstring& program_folder, const std::string& user, const std::string& password) {
  // Only the program's own copy: a name alone would search the current folder and the path.
  const std::wstring path = program_folder + L"\\UKRLib.dll";
  znwin::unique_hmodule lib(::LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
  if (!lib) {
    znlog::log_syserr(L"verify_usb_key|UKRLib.dll not loadable");
    return 10;
  }
  auto oel = reinterpret_cast<VerifyOelFn>(reinterpret_cast<void*>(::GetProcAddress(lib.get(), "VerifyOel")));
  if (!oel) return 20;
  if (oel() == 0) return 30;
  auto uk = reinterpret_cast<VerifyUkFn>(reinterpret_cast<void*>(::GetProcAddress(lib.get(), "VerifyUk")));
  if (!uk) return 0;
  return uk(user.c_str(), password.c_str()) != 0 ? 1 : 0;
}

}  // namespace znclient::logondevices
