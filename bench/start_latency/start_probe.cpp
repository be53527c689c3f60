// start_probe: the baseline of start_latency, the bare start of a program that reaches a
// server.
//
//   start_probe launch CONTROL_PORT PORT   connects to 127.0.0.1:CONTROL_PORT; for each byte
//                                          read there, starts "start_probe connect PORT" with
//                                          CreateProcess and waits for it; ends when the
//                                          benchmark closes the connection
//   start_probe connect PORT               connects to 127.0.0.1:PORT, sends one byte, ends
#include <winsock2.h>
#include <windows.h>

#include <cwchar>
#include <string>

namespace {

SOCKET connect_to(int port) {
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return s;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<u_short>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::closesocket(s);
    return INVALID_SOCKET;
  }
  return s;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  WSADATA wsa;
  if (::WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return 2;
  if (argc == 3 && std::wcscmp(argv[1], L"connect") == 0) {
    SOCKET s = connect_to(_wtoi(argv[2]));
    if (s == INVALID_SOCKET) return 1;
    const char one = 3;  // a TPKT's first byte
    const int sent = ::send(s, &one, 1, 0);
    ::shutdown(s, SD_SEND);
    ::closesocket(s);
    return sent == 1 ? 0 : 1;
  }
  if (argc != 4 || std::wcscmp(argv[1], L"launch") != 0) return 2;
  SOCKET control = connect_to(_wtoi(argv[2]));
  if (control == INVALID_SOCKET) return 1;
  wchar_t self[MAX_PATH];
  ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  char go;
  while (::recv(control, &go, 1, 0) == 1) {
    std::wstring line = L"start_probe connect " + std::wstring(argv[3]);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // as the browser starts a connector: no inherited handles, no flags, our environment
    if (!::CreateProcessW(self, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return 1;
    ::WaitForSingleObject(pi.hProcess, 60000);
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
    const char done = 1;
    ::send(control, &done, 1, 0);
  }
  ::closesocket(control);
  return 0;
}
