/*
 * Asks RtlGetVersion in ntdll for the system version and answers 0.0 if the function is missing or
 * reports anything but 0, its success status.
 */
#include "app/windows_version.h"

namespace znclient {

WindowsVersion windows_version() {
  // RtlGetVersion tells the truth whatever the manifest says
  using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof info;
  if (HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll")) {
    auto fn = reinterpret_cast<RtlGetVersionFn>(
        reinterpret_cast<void*>(::GetProcAddress(ntdll, "RtlGetVersion")));
    if (fn && fn(&info) == 0) return {info.dwMajorVersion, info.dwMinorVersion};
  }
  return {};
}

}  // namespace znclient
