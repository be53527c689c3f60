// The USB-key check of logon way 1, run before the logon request leaves: UKRLib.dll is loaded
// from the program's own folder for each check and released after it.
#pragma once
#include <string>

namespace znclient::logondevices {

// 1 when the key confirms the user; otherwise 10 (library not loadable), 20 (VerifyOel
// missing), 30 (no key components) or 0 (VerifyUk missing or refusing). `user` and
// `password` are in the ANSI code page.
int verify_usb_key(const std::wstring& program_folder, const std::string& user, const std::string& password);

}  // namespace znclient::logondevices
