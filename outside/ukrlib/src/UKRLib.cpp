// Stand-in USB-key library. There is no key here, so a script beside the DLL says what the
// key would answer, and every call is written to the call record the tests read.
//
// "UKRLib.ini" beside the DLL, section [Script]:
//   Components=1   what VerifyOel answers (default 1)
//   Key=1          a key is plugged in (default 1); without one VerifyUk refuses everyone
//   User=NAME      the user the key confirms, with
//   Password=TEXT  the password that goes with it
// "UKRLib-calls.txt" beside the DLL gets "Loaded" when a process loads the library and one UTF-8 line per call: the user and the password's
// length only, never its text.
//
// Built three times: complete, without VerifyOel (ZN_UKRLIB_NO_OEL) and without VerifyUk
// (ZN_UKRLIB_NO_UK), so the tests can put a library lacking either export in place.
#include <windows.h>

#include <cstdio>
#include <string>

#include "UKRLib.h"

namespace {

HMODULE g_self = nullptr;

std::wstring beside_me(const wchar_t* name) {
  wchar_t path[MAX_PATH] = {};
  const DWORD n = ::GetModuleFileNameW(g_self, path, MAX_PATH);
  std::wstring p(path, n);
  const std::size_t slash = p.find_last_of(L'\\');
  return (slash == std::wstring::npos ? std::wstring() : p.substr(0, slash + 1)) + name;
}

int script_int(const wchar_t* key, int fallback) {
  return static_cast<int>(::GetPrivateProfileIntW(L"Script", key, fallback, beside_me(L"UKRLib.ini").c_str()));
}

[[maybe_unused]] std::string script_text(const wchar_t* key) {
  char buf[512] = {};
  const std::wstring ini = beside_me(L"UKRLib.ini");
  char path[MAX_PATH] = {};
  ::WideCharToMultiByte(CP_ACP, 0, ini.c_str(), -1, path, MAX_PATH, nullptr, nullptr);
  char k[64] = {};
  ::WideCharToMultiByte(CP_ACP, 0, key, -1, k, 64, nullptr, nullptr);
  ::GetPrivateProfileStringA("Script", k, "", buf, sizeof buf, path);
  return buf;
}

// ANSI to UTF-8 for the record.
[[maybe_unused]] std::string utf8(const char* ansi) {
  if (!ansi || !*ansi) return {};
  const int wn = ::MultiByteToWideChar(CP_ACP, 0, ansi, -1, nullptr, 0);
  std::wstring w(static_cast<std::size_t>(wn), L'\0');
  ::MultiByteToWideChar(CP_ACP, 0, ansi, -1, w.data(), wn);
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, s.data(), n, nullptr, nullptr);
  if (!s.empty() && s.back() == '\0') s.pop_back();
  return s;
}

void record(const std::string& line) {
  FILE* f = _wfopen(beside_me(L"UKRLib-calls.txt").c_str(), L"ab");
  if (!f) return;
  std::fputs(line.c_str(), f);
  std::fputs("\n", f);
  std::fclose(f);
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    g_self = instance;
    record("Loaded");  // so a test can tell the library was never loaded
  }
  return TRUE;
}

#ifndef ZN_UKRLIB_NO_OEL
extern "C" int __stdcall VerifyOel(void) {
  const int answer = script_int(L"Components", 1);
  record("VerifyOel|" + std::to_string(answer));
  return answer;
}
#endif

#ifndef ZN_UKRLIB_NO_UK
extern "C" int __stdcall VerifyUk(const char* user, const char* password) {
  const std::string u = user ? user : "";
  const std::string p = password ? password : "";
  const int answer = script_int(L"Key", 1) != 0 && !u.empty() && u == script_text(L"User") &&
                             p == script_text(L"Password")
                         ? 1
                         : 0;
  record("VerifyUk|user=" + utf8(user) + "|password=<" + std::to_string(p.size()) + " bytes>|" +
         std::to_string(answer));
  return answer;
}
#endif
