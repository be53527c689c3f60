// The connector's text forms: the blocks carry UTF-16 as std::u16string, Windows takes wide
// text, and the log and the tunnel take the ANSI code page.
#pragma once
#include "win/handles/handles.h"  // brings <winsock2.h> before <windows.h>

#include <string>

namespace znconnector {

inline std::wstring wide(const std::u16string& s) { return std::wstring(s.begin(), s.end()); }
inline std::u16string u16(const std::wstring& w) { return std::u16string(w.begin(), w.end()); }

inline std::string ansi(const std::wstring& w) {
  if (w.empty()) return {};
  const int n = ::WideCharToMultiByte(CP_ACP, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) ::WideCharToMultiByte(CP_ACP, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}
inline std::string ansi(const std::u16string& s) { return ansi(wide(s)); }

inline std::wstring from_ansi(const std::string& s) {
  if (s.empty()) return {};
  const int n = ::MultiByteToWideChar(CP_ACP, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) ::MultiByteToWideChar(CP_ACP, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

}  // namespace znconnector
