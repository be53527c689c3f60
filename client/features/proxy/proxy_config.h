// The client's proxy setting: "STProxy" in Config.ini ("Type", "Addr", "Port", "Delay") and
// the user name and protected password under HKEY_CURRENT_USER\Software\vant; the
// system proxy of the Internet settings; and whether the connection code must go through a
// proxy at all.
//
// The password is held in clear only in memory: the registry keeps it protected for the
// current user (features/secrets; an old ZNl value is still read), empty when the password
// is empty, and nothing here logs it. Storing checks the address and port
// first (core/proxy) and writes nothing when they are refused, so the dialog can show its
// alert and stay open.
#pragma once
#include "win/handles/handles.h"

#include <cstdint>
#include <string>

#include "proxy/proxy_setting.h"

namespace znclient::proxy {

inline constexpr wchar_t kProxySection[] = L"STProxy";
inline constexpr wchar_t kUserKey[] = L"Software\\vant";
inline constexpr wchar_t kInternetSettingsKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
inline constexpr int kDefaultDelayMs = 20000;

// "Type" values.
enum proxy_type : int { kNoProxy = 0, kSocks5 = 1, kHttp = 2, kSystemProxy = 3 };

struct proxy_setting {
  int type = kNoProxy;
  std::wstring address;  // "Addr"
  std::wstring port;     // "Port", as typed
  int delay_ms = kDefaultDelayMs;
  std::wstring user;      // "ProxyUser"
  std::wstring password;  // clear; "ProxyPwd" holds the ZNl text form
};

// Everything above from `ini_path` (Config.ini) and the registry; the password deciphered.
proxy_setting load_proxy_setting(const std::wstring& ini_path);
int load_proxy_type(const std::wstring& ini_path);

// The dialog maps each refusal to its alert.
using store_result = zncore::proxy::setting_error;  // none: stored

// Types 0 and 3 write "Type" only. Types 1 and 2 are checked (address, port, and for SOCKS 5
// a password whenever a user name is given); when accepted "Addr" (trimmed),
// "Port" (as typed), "ProxyUser", "ProxyPwd" (enciphered) and then "Type" are written.
// "Delay" is never written.
store_result store_proxy_setting(const std::wstring& ini_path, const proxy_setting& s);

// "ProxyServer" read into a proxy; a text with entries for other protocols only is logged.
zncore::proxy::system_proxy read_system_proxy_setting();
// "ProxyEnable" non-zero; false when missing.
bool system_proxy_enabled();

// The connection code goes through a proxy for types 1 and 2, and for type 3 while the
// system's proxy is enabled; otherwise it connects directly.
bool proxy_required(const std::wstring& ini_path);

// HKEY_CURRENT_USER\Software\vant text values (REG_SZ, terminator included); a missing
// key or value reads as `def`.
bool write_user_value(const wchar_t* name, const std::wstring& value);
std::wstring read_user_value(const wchar_t* name, const std::wstring& def = {});

}  // namespace znclient::proxy
