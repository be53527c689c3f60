// One connection with the socket kit, for the system test against real proxy servers:
//   asyncsock-probe <socks5|http|direct> <proxy-port> <target-host> <target-port> [user password]
// The proxy is on 127.0.0.1. The target is expected to send a banner line ending in '\n' at
// once and then echo. The probe waits (bounded) for the connect notification, takes the
// socket over, reads the banner from the handed-over bytes plus the socket, sends a line
// and reads its echo with overlapped I/O. Prints "key value" lines; exit 0 when it ran to a
// result, 2 when a wait ran out.
#include "win/asyncsock/async_socket.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

namespace {

constexpr DWORD kWaitMs = 20000;

class probe final : public znwin::async_socket {
 public:
  std::optional<int> result;
  znwin::handed_over_socket taken;

 protected:
  void on_connect(int error) override {
    result = error;
    if (error == 0) taken = hand_over();
  }
};

bool recv_exact_line(SOCKET s, std::string& line) {
  while (line.find('\n') == std::string::npos) {
    char buf[256];
    int n = ::recv(s, buf, sizeof buf, 0);
    if (n <= 0) return false;
    line.append(buf, static_cast<std::size_t>(n));
  }
  return true;
}

std::string overlapped_echo(SOCKET s, const std::string& text) {
  znwin::unique_handle ev(::WSACreateEvent());
  WSABUF wb{static_cast<ULONG>(text.size()), const_cast<char*>(text.data())};
  WSAOVERLAPPED ov{};
  ov.hEvent = ev.get();
  DWORD n = 0, flags = 0;
  if (::WSASend(s, &wb, 1, &n, 0, &ov, nullptr) != 0 && ::WSAGetLastError() != WSA_IO_PENDING) return "";
  if (!::WSAGetOverlappedResult(s, &ov, &n, TRUE, &flags)) return "";
  std::string got;
  while (got.size() < text.size()) {
    char buf[256];
    WSABUF rb{sizeof buf, buf};
    ov = WSAOVERLAPPED{};
    ov.hEvent = ev.get();
    ::WSAResetEvent(ev.get());
    flags = 0;
    if (::WSARecv(s, &rb, 1, &n, &flags, &ov, nullptr) != 0) {
      if (::WSAGetLastError() != WSA_IO_PENDING) return got;
      if (::WaitForSingleObject(ev.get(), kWaitMs) != WAIT_OBJECT_0) return got;
      if (!::WSAGetOverlappedResult(s, &ov, &n, FALSE, &flags)) return got;
    }
    if (n == 0) return got;
    got.append(buf, n);
  }
  return got;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 && argc != 7) {
    std::fprintf(stderr, "usage: asyncsock-probe <socks5|http|direct> <proxy-port> <host> <port> [user password]\n");
    return 64;
  }
  const std::string kind = argv[1];
  probe p;
  if (!p.create()) {
    std::printf("create %d\n", ::WSAGetLastError());
    return 1;
  }
  if (kind != "direct") {
    znwin::proxy_layer l;
    l.kind = kind == "http" ? zncore::proxy::proxy_kind::http : zncore::proxy::proxy_kind::socks5;
    l.host = "127.0.0.1";
    l.port = static_cast<std::uint16_t>(std::atoi(argv[2]));
    if (argc == 7) {
      l.user = argv[5];
      l.password = argv[6];
    }
    if (!p.set_proxy_layer(l)) {
      std::printf("layer %d\n", ::WSAGetLastError());
      return 1;
    }
  }
  if (p.connect(argv[3], static_cast<std::uint16_t>(std::atoi(argv[4]))) || ::WSAGetLastError() != WSAEWOULDBLOCK) {
    std::printf("connect-call %d\nreason %s\n", ::WSAGetLastError(), p.failure_reason().c_str());
    return 0;
  }
  const ULONGLONG end = ::GetTickCount64() + kWaitMs;
  while (!p.result) {
    const ULONGLONG now = ::GetTickCount64();
    if (now >= end) {
      std::printf("timeout connect\n");
      return 2;
    }
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(end - now), QS_ALLINPUT);
    MSG m;
    while (::PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&m);
  }
  std::printf("connect %d\nreason %s\n", *p.result, p.failure_reason().c_str());
  if (*p.result != 0) return 0;
  if (!p.taken.socket) {
    std::printf("handover failed %d\n", ::WSAGetLastError());
    return 0;
  }
  const SOCKET s = p.taken.socket.get();
  std::printf("handed-bytes %u\n", static_cast<unsigned>(p.taken.received.size()));
  // Bounds the blocking reads of the banner.
  DWORD timeout = kWaitMs;
  ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
  std::string banner(p.taken.received.begin(), p.taken.received.end());
  if (!recv_exact_line(s, banner)) {
    std::printf("banner incomplete\n");
    return 0;
  }
  std::printf("banner %s", banner.c_str());
  const std::string text = "through the kit " + std::to_string(::GetTickCount64()) + "\n";
  const std::string echo = overlapped_echo(s, text);
  std::printf("echo %s\n", echo == text ? "ok" : "bad");
  return 0;
}
