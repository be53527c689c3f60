// The two cipher keys are deployment settings, never constants in the program. They live in
// the program folder's Config.ini:
//
//   [Security]
//   PlatformKey=<32 ASCII characters>   shared with the platform server (passwords to and
//                                       from the server, session passwords)
//   WebKey=<32 ASCII characters>        shared with the platform's web page (web-start
//                                       passwords)
//
// A missing key, or one that is not exactly 32 printable ASCII characters, reads as empty;
// the cipher calls then fail and give empty results.
#pragma once
#include <string>

namespace znclient {

inline constexpr wchar_t kSecuritySection[] = L"Security";
inline constexpr wchar_t kPlatformKeyName[] = L"PlatformKey";
inline constexpr wchar_t kWebKeyName[] = L"WebKey";

std::string platform_password_key(const std::wstring& config_ini);
std::string web_password_key(const std::wstring& config_ini);

}  // namespace znclient
