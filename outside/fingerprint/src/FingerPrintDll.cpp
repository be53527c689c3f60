// Stand-in fingerprint library. There is no reader here, so a script beside the DLL says what
// each call returns, and every call is written to the call record the tests read.
//
// "FingerPrintDll.ini" beside the DLL, section [Script]; the n-th call of a function (from 1)
// takes the key with ".n" appended when the script has it, else the plain key:
//   Register=A|B|C;A|B|C   the samples GetRegisterFPData returns (empty: none)
//   RegisterResult=0       what GetRegisterFPData returns
//   Auth=TEXT              the data GetAuthenFPData returns (empty: no finger taken)
// "FingerPrintDll-calls.txt" beside the DLL gets "Loaded" when a process loads the library and one UTF-8 line per call; sample and finger
// data only by their sizes.
#include <windows.h>

#include <cstdio>
#include <string>

#include "FingerPrintDll.h"

namespace {

HMODULE g_self = nullptr;
int g_register_calls = 0;
int g_auth_calls = 0;

std::wstring beside_me(const wchar_t* name) {
  wchar_t path[MAX_PATH] = {};
  const DWORD n = ::GetModuleFileNameW(g_self, path, MAX_PATH);
  std::wstring p(path, n);
  const std::size_t slash = p.find_last_of(L'\\');
  return (slash == std::wstring::npos ? std::wstring() : p.substr(0, slash + 1)) + name;
}

// The script's value for the n-th call, or `fallback` when neither key is there.
std::string script_value(const char* key, int n, const char* fallback) {
  const std::wstring ini = beside_me(L"FingerPrintDll.ini");
  char path[MAX_PATH] = {};
  ::WideCharToMultiByte(CP_ACP, 0, ini.c_str(), -1, path, MAX_PATH, nullptr, nullptr);
  char buf[4096] = {};
  const std::string numbered = std::string(key) + "." + std::to_string(n);
  ::GetPrivateProfileStringA("Script", numbered.c_str(), "\x01", buf, sizeof buf, path);
  if (std::string(buf) != "\x01") return buf;
  ::GetPrivateProfileStringA("Script", key, fallback, buf, sizeof buf, path);
  return buf;
}

std::string utf8(const wchar_t* w) {
  if (!w || !*w) return {};
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
  if (!s.empty() && s.back() == '\0') s.pop_back();
  return s;
}

void record(const std::string& line) {
  FILE* f = _wfopen(beside_me(L"FingerPrintDll-calls.txt").c_str(), L"ab");
  if (!f) return;
  std::fputs(line.c_str(), f);
  std::fputs("\n", f);
  std::fclose(f);
}

std::string field(const std::string& s, std::size_t& pos, char sep) {
  const std::size_t end = s.find(sep, pos);
  std::string out = s.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
  pos = end == std::string::npos ? s.size() : end + 1;
  return out;
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    g_self = instance;
    record("Loaded");  // so a test can tell the library was never loaded
  }
  return TRUE;
}

extern "C" int __stdcall GetRegisterFPData(const wchar_t* user, const char* registered, int reserved,
                                           std::vector<std::string>& a, std::vector<std::uint32_t>& b,
                                           std::vector<std::string>& c) {
  const int n = ++g_register_calls;
  const bool came_empty = a.empty() && b.empty() && c.empty();
  const std::string samples = script_value("Register", n, "");
  std::size_t pos = 0;
  while (pos < samples.size()) {
    std::string one = field(samples, pos, ';');
    std::size_t p = 0;
    a.push_back(field(one, p, '|'));
    b.push_back(static_cast<std::uint32_t>(std::strtoul(field(one, p, '|').c_str(), nullptr, 10)));
    c.push_back(field(one, p, '|'));
  }
  const int result = static_cast<int>(std::strtol(script_value("RegisterResult", n, "0").c_str(), nullptr, 10));
  record("GetRegisterFPData|user=" + utf8(user) + "|registered=" + (registered ? registered : "(null)") +
         "|reserved=" + std::to_string(reserved) + "|empty=" + (came_empty ? "1" : "0") +
         "|samples=" + std::to_string(a.size()) + "|result=" + std::to_string(result));
  return result;
}

extern "C" void __stdcall GetAuthenFPData(std::string& data) {
  const int n = ++g_auth_calls;
  data = script_value("Auth", n, "");
  record("GetAuthenFPData|bytes=" + std::to_string(data.size()));
}
