// Stand-in session plug-in: there is no remote session here, so every entry point writes one
// line naming itself and its arguments to the call record, which the tests read. The record
// is "clipper-calls.txt" beside the DLL, or the file named by ZN_CLIPPER_LOG; lines are
// UTF-8, appended and flushed one at a time, so a test sees each call as soon as it returns.
//
// Scripting, from "clipper.ini" beside the DLL (or ZN_CLIPPER_INI), section [Script]:
//   PostOnLoad=N         post message N (0, 0) to the connector when it hands its window over
//   PostOnStartupApp=N   post message N (0, 0) to the connector after each StartupApp
// The numbers are absolute (WM_USER+4 is 1028). That is how a test plays the session: the
// application shown (WM_USER+4), the virtual channel ready (WM_USER+16).
//   AnnounceOnLoad=1     announce this module again (WM_USER+10, its module handle, 0)
//   AnnounceCopy=PATH    load another copy of the plug-in (PATH beside this one) and announce
//                        that copy instead, as the session's control would; the copy never
//                        gets the connector's window and records its ReconnectToTS as
//                        "ReconnectToTS|announced copy" (set ZN_CLIPPER_LOG and ZN_CLIPPER_INI
//                        so that both copies share the record and the script)
//
// Objects posted once the connector handed its window over, in this order (Clipper.h):
//   LanguagesOnLoad=0409:English:1;0804:Chinese:0   WM_USER+14 with the list (lParam 1)
//   ActiveLanguageOnLoad=0x0804                      WM_USER+14 with the active language
//   ReportOnLoad=133:0100ff                          WM_USER+39, type and fields in hex;
//                ReportOnLoad=132:*40000 gives 40000 bytes 00 01 02 ...
// Each object is recorded when the connector gives it back ("Release|...").
//
// The remote session, as the stand-in control and the tests play it:
//   ChannelValue=N          the value posted with WM_USER+16 when the session's channel opens
//                           (the stand-in control calls ClipperChannelOpened after its logon)
//   ShowOnStartupApp=1      post WM_USER+4 after each StartupApp (the application shows)
//   ShowOnChannel=1         post WM_USER+4 when the channel opens (the session started it)
//   Windows=ID|TITLE|STYLE|EXE;...   remote windows announced (WM_USER+11) right after the
//                           application shows
//   EmptySession=1          what Get_IsEmptySession answers
//   LogoffDisconnects=R     LogoffSession ends the session: the stand-in control in the
//                           connector's window is asked to report a disconnection with reason R
// A hidden window of class "ZNClipperScript" takes the tests' requests by posted message:
//   WM_APP+1 (id)           announce the window's end (WM_USER+12)
//   WM_APP+2 (id)           rename it to "RenamedTitle" of [Script] (WM_USER+13)
//   WM_APP+3 (id, style)    restyle it (WM_USER+17)
//   WM_APP+4                the session wants to end (WM_USER+8)
//   WM_APP+5                the application shows (WM_USER+4) and its windows are announced
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Clipper.h"

namespace {

HMODULE g_self = nullptr;
HWND g_connector = nullptr;
std::mutex g_lock;

std::wstring beside_me(const wchar_t* name) {
  wchar_t path[MAX_PATH] = {};
  const DWORD n = ::GetModuleFileNameW(g_self, path, MAX_PATH);
  std::wstring p(path, n);
  const std::size_t slash = p.find_last_of(L'\\');
  return (slash == std::wstring::npos ? std::wstring() : p.substr(0, slash + 1)) + name;
}

std::wstring from_env(const wchar_t* var, const wchar_t* fallback) {
  wchar_t buf[MAX_PATH] = {};
  const DWORD n = ::GetEnvironmentVariableW(var, buf, MAX_PATH);
  if (n > 0 && n < MAX_PATH) return buf;
  return beside_me(fallback);
}

std::string utf8(const std::wstring& w) {
  if (w.empty()) return {};
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                      nullptr, nullptr);
  std::string s(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0)
    ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr,
                          nullptr);
  return s;
}

std::wstring text(const wchar_t* t) { return t ? t : L"(null)"; }

void record(const std::wstring& line) {
  std::lock_guard<std::mutex> hold(g_lock);
  FILE* f = _wfopen(from_env(L"ZN_CLIPPER_LOG", L"clipper-calls.txt").c_str(), L"ab");
  if (!f) return;
  const std::string s = utf8(line) + "\n";
  std::fwrite(s.data(), 1, s.size(), f);
  std::fclose(f);
}

void post_scripted(const wchar_t* key) {
  const UINT msg = ::GetPrivateProfileIntW(L"Script", key, 0,
                                           from_env(L"ZN_CLIPPER_INI", L"clipper.ini").c_str());
  if (msg != 0 && g_connector) ::PostMessageW(g_connector, msg, 0, 0);
}

std::wstring num(unsigned long long v) { return std::to_wstring(v); }
std::wstring snum(long long v) { return std::to_wstring(v); }

std::wstring script_text(const wchar_t* key) {
  wchar_t buf[4096] = {};
  ::GetPrivateProfileStringW(L"Script", key, L"", buf, 4096,
                             from_env(L"ZN_CLIPPER_INI", L"clipper.ini").c_str());
  return buf;
}

std::vector<std::wstring> split(const std::wstring& s, wchar_t sep) {
  std::vector<std::wstring> out;
  std::size_t from = 0;
  for (;;) {
    const std::size_t at = s.find(sep, from);
    out.push_back(s.substr(from, at == std::wstring::npos ? std::wstring::npos : at - from));
    if (at == std::wstring::npos) return out;
    from = at + 1;
  }
}

// The objects handed to the connector and not yet given back, by their address.
struct LanguageObject {
  ClipperLanguageReport head{};
  std::vector<std::wstring> names;
  std::vector<ClipperInputLanguage> entries;
};
struct ReportObject {
  ClipperReport head{};
  std::vector<unsigned char> fields;
};
std::map<const void*, std::unique_ptr<LanguageObject>> g_languages;
std::map<const void*, std::unique_ptr<ReportObject>> g_reports;

struct WindowObject {
  ClipperWindowRecord head{};
  std::wstring title, exe;
};
std::map<const void*, std::unique_ptr<WindowObject>> g_windows;
HWND g_script_window = nullptr;

void __stdcall release_languages(ClipperLanguageReport* self) {
  std::unique_ptr<LanguageObject> held;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    const auto it = g_languages.find(self);
    if (it == g_languages.end()) return;
    held = std::move(it->second);
    g_languages.erase(it);
  }
  record(L"Release|languages|" + num(held->head.count) + L"|" + num(held->head.active));
}

void __stdcall release_report(ClipperReport* self) {
  std::unique_ptr<ReportObject> held;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    const auto it = g_reports.find(self);
    if (it == g_reports.end()) return;
    held = std::move(it->second);
    g_reports.erase(it);
  }
  record(L"Release|report|" + num(held->head.type) + L"|" + num(held->head.field_bytes));
}

void post_languages(const std::wstring& list, const std::wstring& active) {
  if (!list.empty()) {
    auto o = std::make_unique<LanguageObject>();
    for (const std::wstring& item : split(list, L';')) {
      const std::vector<std::wstring> parts = split(item, L':');
      if (parts.size() != 3) continue;
      o->names.push_back(parts[1]);
      o->entries.push_back({std::wcstoul(parts[0].c_str(), nullptr, 16), nullptr,
                            static_cast<unsigned char>(std::wcstoul(parts[2].c_str(), nullptr, 10))});
    }
    for (std::size_t i = 0; i < o->entries.size(); ++i) o->entries[i].name = o->names[i].c_str();
    o->head = {sizeof(ClipperLanguageReport), CLIPPER_OBJECT_TAG, &release_languages, 0,
               static_cast<unsigned long>(o->entries.size()), o->entries.data()};
    ClipperLanguageReport* p = &o->head;
    {
      std::lock_guard<std::mutex> hold(g_lock);
      g_languages[p] = std::move(o);
    }
    ::PostMessageW(g_connector, WM_USER + 14, reinterpret_cast<WPARAM>(p), 1);
  }
  if (!active.empty()) {
    auto o = std::make_unique<LanguageObject>();
    o->head = {sizeof(ClipperLanguageReport), CLIPPER_OBJECT_TAG, &release_languages,
               std::wcstoul(active.c_str(), nullptr, 0), 0, nullptr};
    ClipperLanguageReport* p = &o->head;
    {
      std::lock_guard<std::mutex> hold(g_lock);
      g_languages[p] = std::move(o);
    }
    ::PostMessageW(g_connector, WM_USER + 14, reinterpret_cast<WPARAM>(p), 0);
  }
}

void post_report(const std::wstring& script) {
  const std::size_t colon = script.find(L':');
  if (colon == std::wstring::npos) return;
  auto o = std::make_unique<ReportObject>();
  const std::wstring body = script.substr(colon + 1);
  if (!body.empty() && body[0] == L'*') {
    const unsigned long n = std::wcstoul(body.c_str() + 1, nullptr, 10);
    for (unsigned long i = 0; i < n; ++i) o->fields.push_back(static_cast<unsigned char>(i));
  } else {
    for (std::size_t i = 0; i + 1 < body.size(); i += 2)
      o->fields.push_back(static_cast<unsigned char>(std::wcstoul(body.substr(i, 2).c_str(), nullptr, 16)));
  }
  o->head = {sizeof(ClipperReport), CLIPPER_OBJECT_TAG, &release_report,
             static_cast<unsigned short>(std::wcstoul(script.substr(0, colon).c_str(), nullptr, 10)),
             static_cast<unsigned long>(o->fields.size()), o->fields.data()};
  ClipperReport* p = &o->head;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    g_reports[p] = std::move(o);
  }
  ::PostMessageW(g_connector, WM_USER + 39, reinterpret_cast<WPARAM>(p), 0);
}

void __stdcall release_window(ClipperWindowRecord* self) {
  std::unique_ptr<WindowObject> held;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    const auto it = g_windows.find(self);
    if (it == g_windows.end()) return;
    held = std::move(it->second);
    g_windows.erase(it);
  }
  record(L"Release|window|" + num(held->head.window_id));
}

void post_window(UINT msg, unsigned long id, const std::wstring& title, unsigned long style, const std::wstring& exe) {
  if (!g_connector) return;
  auto o = std::make_unique<WindowObject>();
  o->title = title;
  o->exe = exe;
  o->head = {sizeof(ClipperWindowRecord), CLIPPER_OBJECT_TAG, &release_window, id, o->title.c_str(), style,
             o->exe.c_str()};
  ClipperWindowRecord* p = &o->head;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    g_windows[p] = std::move(o);
  }
  ::PostMessageW(g_connector, msg, reinterpret_cast<WPARAM>(p), 0);
}

void show_application() {
  if (!g_connector) return;
  ::PostMessageW(g_connector, WM_USER + 4, 0, 0);
  const std::wstring list = script_text(L"Windows");
  if (list.empty()) return;
  for (const std::wstring& item : split(list, L';')) {
    const std::vector<std::wstring> parts = split(item, L'|');
    if (parts.size() != 4) continue;
    post_window(WM_USER + 11, std::wcstoul(parts[0].c_str(), nullptr, 0), parts[1],
                std::wcstoul(parts[2].c_str(), nullptr, 0), parts[3]);
  }
}

int script_int(const wchar_t* key, int fallback) {
  return static_cast<int>(
      ::GetPrivateProfileIntW(L"Script", key, fallback, from_env(L"ZN_CLIPPER_INI", L"clipper.ini").c_str()));
}

LRESULT CALLBACK script_proc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_APP + 1:
      record(L"Script|destroy|" + num(wp));
      post_window(WM_USER + 12, static_cast<unsigned long>(wp), L"", 0, L"");
      return 0;
    case WM_APP + 2:
      record(L"Script|rename|" + num(wp));
      post_window(WM_USER + 13, static_cast<unsigned long>(wp), script_text(L"RenamedTitle"), 0, L"");
      return 0;
    case WM_APP + 3:
      record(L"Script|restyle|" + num(wp) + L"|" + num(static_cast<unsigned long>(lp)));
      post_window(WM_USER + 17, static_cast<unsigned long>(wp), L"", static_cast<unsigned long>(lp), L"");
      return 0;
    case WM_APP + 4:
      record(L"Script|end");
      if (g_connector) ::PostMessageW(g_connector, WM_USER + 8, 0, 0);
      return 0;
    case WM_APP + 5:
      record(L"Script|show");
      show_application();
      return 0;
    default:
      return ::DefWindowProcW(w, msg, wp, lp);
  }
}

// On the connector's thread, which pumps its messages.
void make_script_window() {
  if (g_script_window) return;
  WNDCLASSW wc{};
  wc.lpfnWndProc = script_proc;
  wc.hInstance = g_self;
  wc.lpszClassName = L"ZNClipperScript";
  ::RegisterClassW(&wc);
  g_script_window = ::CreateWindowExW(0, L"ZNClipperScript", L"clipper", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                      g_self, nullptr);
}

}  // namespace

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) g_self = instance;
  return TRUE;
}

extern "C" {

__declspec(dllexport) void __stdcall SetConnectorHandle(HWND window) {
  g_connector = window;
  record(L"SetConnectorHandle|" + num(reinterpret_cast<UINT_PTR>(window)));
  if (g_connector) make_script_window();
  post_scripted(L"PostOnLoad");
  if (g_connector && script_int(L"AnnounceOnLoad", 0) != 0)
    ::PostMessageW(g_connector, WM_USER + 10, reinterpret_cast<WPARAM>(g_self), 0);
  const std::wstring copy = script_text(L"AnnounceCopy");
  if (g_connector && !copy.empty())
    if (HMODULE other = ::LoadLibraryW(beside_me(copy.c_str()).c_str()))
      ::PostMessageW(g_connector, WM_USER + 10, reinterpret_cast<WPARAM>(other), 0);
  if (g_connector) {
    post_languages(script_text(L"LanguagesOnLoad"), script_text(L"ActiveLanguageOnLoad"));
    const std::wstring report = script_text(L"ReportOnLoad");
    if (!report.empty()) post_report(report);
  }
}

__declspec(dllexport) void __stdcall SetBrowserHandle(HWND window) {
  record(L"SetBrowserHandle|" + num(reinterpret_cast<UINT_PTR>(window)));
}

__declspec(dllexport) void __stdcall StartupApp(int app_type, const wchar_t* full_name,
                                                const wchar_t* parameter, const wchar_t* working_dir,
                                                const wchar_t* platform_user, unsigned long value,
                                                const wchar_t* mac_address, long flags, int width,
                                                int height) {
  record(L"StartupApp|" + snum(app_type) + L"|" + text(full_name) + L"|" + text(parameter) + L"|" +
         text(working_dir) + L"|" + text(platform_user) + L"|" + num(value) + L"|" +
         text(mac_address) + L"|" + snum(flags) + L"|" + snum(width) + L"|" + snum(height));
  post_scripted(L"PostOnStartupApp");
  if (script_int(L"ShowOnStartupApp", 0) != 0) show_application();
}

// Called by the stand-in control once its session is logged on: the channel is open.
__declspec(dllexport) void __stdcall ClipperChannelOpened() {
  record(L"ChannelOpened");
  if (!g_connector) return;
  ::PostMessageW(g_connector, WM_USER + 16, static_cast<WPARAM>(script_int(L"ChannelValue", 0)), 0);
  if (script_int(L"ShowOnChannel", 0) != 0) show_application();
}

__declspec(dllexport) void __stdcall ReconnectToTS() {
  record(g_connector ? L"ReconnectToTS" : L"ReconnectToTS|announced copy");
}
__declspec(dllexport) void __stdcall DisconnectSession() { record(L"DisconnectSession"); }
__declspec(dllexport) void __stdcall LogoffSession() {
  record(L"LogoffSession");
  const int reason = script_int(L"LogoffDisconnects", 0);
  if (reason == 0 || !g_connector) return;
  if (HWND control = ::FindWindowExW(g_connector, nullptr, L"ZNRdpControl", nullptr))
    ::PostMessageW(control, ::RegisterWindowMessageW(L"ZNRdpControlFire"), 4, static_cast<LPARAM>(reason));
}

__declspec(dllexport) int __stdcall Get_IsEmptySession(HWND dialog) {
  record(L"Get_IsEmptySession|" + num(reinterpret_cast<UINT_PTR>(dialog)));
  return script_int(L"EmptySession", 0);
}

__declspec(dllexport) void __stdcall SendMsgToFocusWnd(unsigned long message, unsigned long wparam,
                                                       unsigned long lparam, const wchar_t* t,
                                                       unsigned short v1, unsigned short v2,
                                                       unsigned short v3) {
  record(L"SendMsgToFocusWnd|" + num(message) + L"|" + num(wparam) + L"|" + num(lparam) + L"|" +
         text(t) + L"|" + num(v1) + L"|" + num(v2) + L"|" + num(v3));
}

__declspec(dllexport) void __stdcall SendMsgToFocusWnd2(unsigned long, unsigned long, unsigned long) {
  record(L"SendMsgToFocusWnd2");
}

__declspec(dllexport) void __stdcall SendImeStr(const wchar_t* t) { record(L"SendImeStr|" + text(t)); }
__declspec(dllexport) void __stdcall SendCommand(unsigned long v) { record(L"SendCommand|" + num(v)); }
__declspec(dllexport) void __stdcall SendSysCommand(unsigned long id, unsigned long command) {
  record(L"SendSysCommand|" + num(id) + L"|" + num(command));
}
__declspec(dllexport) void __stdcall SetInputLanguage(unsigned long v) { record(L"SetInputLanguage|" + num(v)); }
__declspec(dllexport) void __stdcall ShowInputDialog() { record(L"ShowInputDialog"); }
__declspec(dllexport) void __stdcall ShowLangBar() { record(L"ShowLangBar"); }
__declspec(dllexport) void __stdcall ShowVpMonitor() { record(L"ShowVpMonitor"); }
__declspec(dllexport) void __stdcall AddPrinterDriver_Custom() { record(L"AddPrinterDriver_Custom"); }
__declspec(dllexport) void __stdcall AvoidMisprintSet(unsigned long v) { record(L"AvoidMisprintSet|" + num(v)); }

}  // extern "C"
