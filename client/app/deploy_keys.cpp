#include "win/handles/handles.h"

#include "deploy_keys.h"

namespace znclient {
namespace {

constexpr std::size_t kKeyChars = 32;

std::string read_key(const std::wstring& config_ini, const wchar_t* name) {
  // Room for one character too many, so an over-long value is seen and refused.
  wchar_t buf[kKeyChars + 2];
  const DWORD n = ::GetPrivateProfileStringW(kSecuritySection, name, L"", buf, kKeyChars + 2,
                                             config_ini.c_str());
  if (n != kKeyChars) return {};
  std::string key;
  for (std::size_t i = 0; i < kKeyChars; ++i) {
    if (buf[i] < 0x20 || buf[i] > 0x7e) return {};
    key += static_cast<char>(buf[i]);
  }
  return key;
}

}  // namespace

std::string platform_password_key(const std::wstring& config_ini) {
  return read_key(config_ini, kPlatformKeyName);
}

std::string web_password_key(const std::wstring& config_ini) {
  return read_key(config_ini, kWebKeyName);
}

}  // namespace znclient
