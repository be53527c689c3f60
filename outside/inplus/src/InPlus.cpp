// Stand-in skin engine. It keeps what it was told and marks skinned windows with the
// property "InPlus.Skinned"; it draws nothing. Tests steer it through an INI file: the one
// named by the environment variable ZN_INPLUS_INI, else "InPlus.ini" next to this DLL.
//
//   [Test]
//   FailInit=1 / FailLoad=1 / FailApply=1        the step returns 0
//   FaultInit / FaultLoad / FaultApply / FaultShutDown
//       =1 an access violation inside the call, =2 RaiseException(0xE0495001)
//   Log=<file>                                   one line per call appended: "<ordinal> <args>"
//
// Skin resource format (our own): "ZNSK", a version byte, then anything.
#include "win/handles/handles.h"

#include "InPlus.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

HMODULE g_self;
struct {
  HINSTANCE program = nullptr;
  std::string dialog_class;
  bool loaded = false;
  std::string applied_class;
} g_engine;

std::wstring settings_path() {
  wchar_t buf[MAX_PATH];
  DWORD n = ::GetEnvironmentVariableW(L"ZN_INPLUS_INI", buf, MAX_PATH);
  if (n > 0 && n < MAX_PATH) return buf;
  n = ::GetModuleFileNameW(g_self, buf, MAX_PATH);
  std::wstring path(buf, n < MAX_PATH ? n : 0);
  path.erase(path.find_last_of(L'\\') + 1);
  return path + L"InPlus.ini";
}

int setting(const wchar_t* key) {
  return static_cast<int>(::GetPrivateProfileIntW(L"Test", key, 0, settings_path().c_str()));
}

void log_call(const char* format, ...) __attribute__((format(printf, 1, 2)));
void log_call(const char* format, ...) {
  wchar_t file[MAX_PATH];
  if (!::GetPrivateProfileStringW(L"Test", L"Log", L"", file, MAX_PATH, settings_path().c_str()))
    return;
  char line[512];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(line, sizeof line - 2, format, args);
  va_end(args);
  if (n < 0) return;
  if (n > static_cast<int>(sizeof line) - 3) n = sizeof line - 3;
  line[n++] = '\r';
  line[n++] = '\n';
  znwin::unique_file f(::CreateFileW(file, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  DWORD written;
  if (f) ::WriteFile(f.get(), line, n, &written, nullptr);
}

// The failure a broken engine would show: a real access violation, or a raised one.
void maybe_fault(const wchar_t* key) {
  switch (setting(key)) {
    case 1: {
      volatile int* volatile nowhere = nullptr;
      *nowhere = 1;
      break;
    }
    case 2:
      ::RaiseException(0xE0495001, 0, 0, nullptr);
      break;
  }
}

const char* text(const char* s) { return s ? s : "(null)"; }

}  // namespace

extern "C" {

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    g_self = self;
    ::DisableThreadLibraryCalls(self);
  }
  return TRUE;
}

int __stdcall InPlusInitialise(HINSTANCE program, const char* dialog_class, int, int) {
  log_call("1 %s", text(dialog_class));
  maybe_fault(L"FaultInit");
  if (setting(L"FailInit") || !program || !dialog_class) return 0;
  g_engine.program = program;
  g_engine.dialog_class = dialog_class;
  return 1;
}

int __stdcall InPlusLoadSkin(HINSTANCE program, UINT resource_id, const char* type) {
  log_call("4 %u %s", resource_id, text(type));
  maybe_fault(L"FaultLoad");
  if (setting(L"FailLoad") || !g_engine.program || !type) return 0;
  HRSRC res = ::FindResourceA(program, MAKEINTRESOURCEA(resource_id), type);
  if (!res) return 0;
  HGLOBAL data = ::LoadResource(program, res);
  const void* bytes = data ? ::LockResource(data) : nullptr;
  if (!bytes || ::SizeofResource(program, res) < 5 || std::memcmp(bytes, "ZNSK", 4) != 0)
    return 0;
  g_engine.loaded = true;
  return 1;
}

int __stdcall InPlusApplyToClass(const char* window_class) {
  log_call("8 %s", text(window_class));
  maybe_fault(L"FaultApply");
  if (setting(L"FailApply") || !g_engine.loaded || !window_class) return 0;
  g_engine.applied_class = window_class;
  return 1;
}

void __stdcall InPlusShutDown() {
  log_call("2");
  maybe_fault(L"FaultShutDown");
  g_engine = {};
}

int __stdcall InPlusSkinWindow(HWND window) {
  log_call("7");
  if (g_engine.applied_class.empty() || !::IsWindow(window)) return 0;
  return ::SetPropW(window, L"InPlus.Skinned", reinterpret_cast<HANDLE>(1)) ? 1 : 0;
}

int __stdcall InPlusSetFrameClass(HWND window, const char* frame_class) {
  log_call("5 %s", text(frame_class));
  if (g_engine.applied_class.empty() || !::IsWindow(window)) return 0;
  return ::SetPropW(window, L"InPlus.Frame", reinterpret_cast<HANDLE>(1)) ? 1 : 0;
}

int __stdcall InPlusSkinDialog(HWND dialog, const char* dialog_class) {
  log_call("9 %s", text(dialog_class));
  if (g_engine.applied_class.empty() || !::IsWindow(dialog)) return 0;
  return ::SetPropW(dialog, L"InPlus.Skinned", reinterpret_cast<HANDLE>(1)) ? 1 : 0;
}

// The system menu does the tracking; the choice goes to the owner as the system would send it.
int __stdcall InPlusTrackPopupMenu(HMENU menu, UINT flags, int x, int y, HWND owner) {
  const int cmd = static_cast<int>(
      ::TrackPopupMenu(menu, flags | TPM_RETURNCMD | TPM_NONOTIFY, x, y, 0, owner, nullptr));
  log_call("13 %d", cmd);
  if (cmd) ::SendMessageW(owner, WM_COMMAND, MAKEWPARAM(cmd, 0), 0);
  return cmd;
}

}  // extern "C"
