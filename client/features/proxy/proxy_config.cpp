/*
 * Loads and stores the proxy setting, which is split between an ini file and per-user registry
 * values, and decides from it whether a connection needs a proxy. The password goes through the
 * secrets functions in both directions. Storing checks the values before the first write, while
 * loading does not check them, so a caller must be ready for a bad address or port.
 */
#include "features/proxy/proxy_config.h"
#include "features/secrets/secret_store.h"

#include <cwchar>

#include "ZNPublic.h"
#include "log/znlog.h"

namespace znclient::proxy {

namespace {

// Asks for the size first, then reads. A missing key, a missing value or a non-text type gives
// `def`; REG_EXPAND_SZ text comes back with its %names% unexpanded.
std::wstring read_string(HKEY root, const wchar_t* subkey, const wchar_t* name, const std::wstring& def) {
  znwin::unique_hkey key;
  if (::RegOpenKeyExW(root, subkey, 0, KEY_QUERY_VALUE, key.put()) != ERROR_SUCCESS) return def;
  DWORD type = 0, bytes = 0;
  if (::RegQueryValueExW(key.get(), name, nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ))
    return def;
  // Registry text may lack its terminator, so one extra zero is kept at the end. "ab" stored with
  // its terminator is 6 bytes: the buffer gets 4 characters and is cut to 2 below.
  std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
  if (::RegQueryValueExW(key.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &bytes) !=
      ERROR_SUCCESS)
    return def;
  value.resize(wcsnlen(value.c_str(), bytes / sizeof(wchar_t)));
  return value;
}

}  // namespace

bool write_user_value(const wchar_t* name, const std::wstring& value) {
  znwin::unique_hkey key;
  if (::RegCreateKeyExW(HKEY_CURRENT_USER, kUserKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, key.put(),
                        nullptr) != ERROR_SUCCESS)
    return false;
  // The size is in bytes and includes the terminator: "abc" gives 8.
  const DWORD bytes = static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t));
  return ::RegSetValueExW(key.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), bytes) ==
         ERROR_SUCCESS;
}

std::wstring read_user_value(const wchar_t* name, const std::wstring& def) {
  return read_string(HKEY_CURRENT_USER, kUserKey, name, def);
}

int load_proxy_type(const std::wstring& ini_path) {
  return CZNIni::GetInt(kProxySection, L"Type", kNoProxy, ini_path);
}

proxy_setting load_proxy_setting(const std::wstring& ini_path) {
  proxy_setting s;
  s.type = load_proxy_type(ini_path);
  s.address = CZNIni::GetString(kProxySection, L"Addr", L"", ini_path);
  s.port = CZNIni::GetString(kProxySection, L"Port", L"", ini_path);
  s.delay_ms = CZNIni::GetInt(kProxySection, L"Delay", kDefaultDelayMs, ini_path);
  s.user = read_user_value(L"ProxyUser");
  // Only the text is kept, so a password that cannot be read looks the same as no password.
  s.password = secrets::reveal(read_user_value(L"ProxyPwd")).text;
  return s;
}

store_result store_proxy_setting(const std::wstring& ini_path, const proxy_setting& s) {
  // Other types skip this block and leave the stored address, port and user as they are, so they
  // are still there when the user switches back.
  if (s.type == kSocks5 || s.type == kHttp) {
    const std::string address = CZNString::WideToMultiByte(s.address);
    const std::string port = CZNString::WideToMultiByte(s.port);
    store_result r = zncore::proxy::check_proxy_setting(address, port);
    if (r == store_result::none)
      r = zncore::proxy::check_proxy_credentials(s.type == kSocks5 ? zncore::proxy::proxy_kind::socks5
                                                                  : zncore::proxy::proxy_kind::http,
                                                 CZNString::WideToMultiByte(s.user),
                                                 CZNString::WideToMultiByte(s.password));
    if (r != store_result::none) return r;
    const std::string trimmed(zncore::proxy::trim_spaces(address));
    CZNIni::WriteString(kProxySection, L"Addr", CZNString::MultiByteToWide(trimmed), ini_path);
    CZNIni::WriteString(kProxySection, L"Port", s.port, ini_path);
    // User and password are written as a pair; an empty password replaces the old one, which would
    // otherwise stay beside a new user name.
    write_user_value(L"ProxyUser", s.user);
    // a password the system cannot protect is not stored at all
    write_user_value(L"ProxyPwd", secrets::protect(s.password).value_or(std::wstring()));
  }
  // Written last, so a refused setting leaves the previous type in force.
  CZNIni::WriteInt(kProxySection, L"Type", s.type, ini_path);
  return store_result::none;
}

zncore::proxy::system_proxy read_system_proxy_setting() {
  const std::wstring text = read_string(HKEY_CURRENT_USER, kInternetSettingsKey, L"ProxyServer", L"");
  zncore::proxy::system_proxy p = zncore::proxy::read_system_proxy(CZNString::WideToMultiByte(text));
  if (p.error == zncore::proxy::system_proxy_error::not_http_or_socks)
    znlog::log("%s", std::string(zncore::proxy::kNotHttpOrSocksLog).c_str());
  return p;
}

bool system_proxy_enabled() {
  DWORD value = 0;
  // Any result other than 1 counts as switched off.
  return CZNReg::ReadRegEx(HKEY_CURRENT_USER, kInternetSettingsKey, L"ProxyEnable", &value) == 1 && value != 0;
}

bool proxy_required(const std::wstring& ini_path) {
  const int type = load_proxy_type(ini_path);
  // The registry is read only for type 3, since && stops at the first false operand.
  return zncore::proxy::setting_uses_proxy(type, type == kSystemProxy && system_proxy_enabled());
}

}  // namespace znclient::proxy
