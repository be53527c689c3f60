// zssl-check.exe: drives ZSSL.dll and the client's security check for the system tests
// (tests/system/test_zssl.py), against the simulator's TLS endpoint.
//
//   zssl-check connect HOST PORT DIR     one ZSSL client with DIR\signedcert.crt and
//                                        DIR\cert.key; prints "result N" (Connect's answer)
//   zssl-check check RESULT HOST PORT    the client's check for a command 126 with this
//                                        result field, files and ZSSL.dll from this
//                                        program's folder; a hidden window takes the
//                                        browser's place; prints "passed wake=N" or
//                                        "failed wparam=W lparam=L wake=N"
//   zssl-check abandon HOST PORT         starts a check and destroys the window at once;
//                                        prints "joined" once the check thread has ended
//
// Both load ZSSL.dll at run time, so the program also runs in a folder without it.
#include "win/handles/handles.h"

#include "net/security_check.h"

#include "ZSSL.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace znclient::net;

namespace {

std::wstring program_folder() {
  wchar_t path[MAX_PATH];
  const DWORD n = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring p(path, n);
  return p.substr(0, p.find_last_of(L"\\/"));
}

std::wstring widen(const char* s) {
  std::wstring w;
  for (; *s; ++s) w += static_cast<wchar_t>(static_cast<unsigned char>(*s));
  return w;
}

int connect_once(const char* host, int port, const std::wstring& dir) {
  znwin::unique_hmodule lib(::LoadLibraryW((program_folder() + L"\\" + kZsslLibrary).c_str()));
  if (!lib) {
    std::printf("no library\n");
    return 2;
  }
  auto create = reinterpret_cast<ZSSLClient* (*)(int)>(reinterpret_cast<void*>(
      ::GetProcAddress(lib.get(), "_ZN11ZSSLFactory12CreateClientEi")));
  auto destroy = reinterpret_cast<void (*)(ZSSLClient*)>(reinterpret_cast<void*>(
      ::GetProcAddress(lib.get(), "_ZN11ZSSLFactory7DestroyEP10ZSSLClient")));
  if (!create || !destroy) {
    std::printf("no factory\n");
    return 2;
  }
  if (create(0) || create(2)) {
    std::printf("unexpected client for another mode\n");
    return 2;
  }
  ZSSLClient* c = create(1);
  const std::wstring cert = dir + L"\\signedcert.crt", key = dir + L"\\cert.key";
  int rc = c->LoadCertificateFile(cert.c_str());
  if (rc > 0) rc = c->LoadKeyFile(key.c_str());
  if (rc > 0) rc = c->SetIdentity("ZSSL");
  if (rc > 0) rc = c->Connect(host, port);
  std::printf("result %d\n", rc);
  if (rc > 0) std::printf("again %d\n", c->Connect(host, port));
  destroy(c);
  return 0;
}

std::atomic<int> g_wakes{0};
UINT g_msg = 0;
WPARAM g_wparam = 0;
LPARAM g_lparam = 0;

LRESULT CALLBACK browser_proc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_SECURITY_PASSED || m == WM_SECURITY_FAILED) {
    g_msg = m;
    g_wparam = wp;
    g_lparam = lp;
    return 0;
  }
  return ::DefWindowProcW(w, m, wp, lp);
}

znwin::unique_hwnd hidden_window() {
  WNDCLASSW wc{};
  wc.lpfnWndProc = browser_proc;
  wc.hInstance = ::GetModuleHandleW(nullptr);
  wc.lpszClassName = L"ZsslCheckBrowser";
  ::RegisterClassW(&wc);
  return znwin::unique_hwnd(::CreateWindowExW(0, wc.lpszClassName, L"", WS_OVERLAPPED, 0, 0,
                                              10, 10, nullptr, nullptr, wc.hInstance, nullptr));
}

int check(std::uint32_t result, const char* host, int port) {
  znwin::unique_hwnd w = hidden_window();
  security_check checks;
  checks.start(result, w.get(), {program_folder(), host, port}, [] { ++g_wakes; });
  // Bounded: ZSSL gives up within its own time-outs.
  const UINT_PTR timer = ::SetTimer(nullptr, 0, 60000, nullptr);
  MSG msg;
  while (g_msg == 0 && ::GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (msg.message == WM_TIMER && msg.wParam == timer) break;
    ::DispatchMessageW(&msg);
  }
  checks.join_all();
  if (g_msg == WM_SECURITY_PASSED)
    std::printf("passed wake=%d\n", g_wakes.load());
  else if (g_msg == WM_SECURITY_FAILED)
    std::printf("failed wparam=%u lparam=%ld wake=%d\n", static_cast<unsigned>(g_wparam),
                static_cast<long>(g_lparam), g_wakes.load());
  else
    std::printf("no answer\n");
  return 0;
}

int abandon(const char* host, int port) {
  {
    security_check checks;
    {
      znwin::unique_hwnd w = hidden_window();
      checks.start(1, w.get(), {program_folder(), host, port}, [] { ++g_wakes; });
    }  // the window is gone while the check still runs
  }    // and the check is waited for here
  std::printf("joined wake=%d\n", g_wakes.load());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string verb = argc > 1 ? argv[1] : "";
  if (verb == "connect" && argc == 5) return connect_once(argv[2], std::atoi(argv[3]), widen(argv[4]));
  if (verb == "check" && argc == 5)
    return check(static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10)), argv[3],
                 std::atoi(argv[4]));
  if (verb == "abandon" && argc == 4) return abandon(argv[2], std::atoi(argv[3]));
  std::fprintf(stderr, "usage: zssl-check connect HOST PORT DIR | check RESULT HOST PORT | "
                       "abandon HOST PORT\n");
  return 2;
}
