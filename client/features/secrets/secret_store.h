// Saved secrets (the logon password "Pwd", the proxy password "ProxyPwd") as registry text.
//
// New values are protected for the current Windows user with the system's data protection
// (CryptProtectData, current-user scope) and written as "dpapi1:" followed by the blob in
// hexadecimal. Values saved by earlier versions are the bare ZNl hexadecimal text; they are
// still read, and the next save writes the protected form. Another user (or another machine)
// cannot unprotect a value: it reads as "not available", never as a wrong password.
// Nothing here logs a secret; failures log only what failed.
#pragma once
#include <optional>
#include <string>

namespace znclient::secrets {

inline constexpr wchar_t kProtectedPrefix[] = L"dpapi1:";

// The stored text for `clear`: empty for an empty secret; nullopt when the system refused
// to protect it (the caller stores nothing secret then).
std::optional<std::wstring> protect(const std::wstring& clear);

struct revealed {
  std::wstring text;        // the secret, empty when there is none or it cannot be read
  bool readable = true;     // false: a value is stored but this user cannot read it
  bool old_form = false;    // a ZNl value, to be rewritten in the protected form
};
revealed reveal(const std::wstring& stored);

// True when `stored` is in the protected form.
bool is_protected(const std::wstring& stored);

}  // namespace znclient::secrets
