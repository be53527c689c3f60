// For tests/system/test_znproxy.py: opens one tunnel through ZNProxy.dll as the connector
// would, sends a Remote Desktop connection request (TPKT + X.224 CR with a negotiation
// request for SSL and HYBRID) through the tunnel's port and prints what came back.
//
//   znproxy-probe GATEWAY PORT INNER TS_PORT AGENT_PORT MAC [socks5 PROXY_PORT]
//
// With "socks5" the probe reaches the gateway itself through a SOCKS 5 proxy (no
// authentication, plain Winsock) after Connect_Remote and hands the socket over as the
// upstream, with any bytes that came after the proxy's reply. Output, one "key value" a line:
// "event N" (first tunnel event), "reply HEX" (the first TPKT back, when the tunnel opened),
// "closed N" (the event after the local side closed), "error TEXT" for a failure of the probe.
#include <winsock2.h>
#include <ws2tcpip.h>

#include "ZNProxy.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr DWORD kWaitMs = 30000;

HANDLE g_event_signal;
volatile LONG g_event_count = 0;
volatile LONG g_codes[8];

void __stdcall on_event(int code) {
  const LONG i = ::InterlockedIncrement(&g_event_count) - 1;
  if (i < 8) g_codes[i] = code;
  ::SetEvent(g_event_signal);
}

// The n-th event code (0-based), or -1 when none came in time.
int wait_event(LONG n) {
  const ULONGLONG until = ::GetTickCount64() + kWaitMs;
  while (g_event_count <= n) {
    const ULONGLONG now = ::GetTickCount64();
    if (now >= until) return -1;
    ::WaitForSingleObject(g_event_signal, static_cast<DWORD>(until - now));
  }
  return g_codes[n];
}

struct Socket {
  SOCKET s = INVALID_SOCKET;
  ~Socket() {
    if (s != INVALID_SOCKET) ::closesocket(s);
  }
  SOCKET release() {
    SOCKET v = s;
    s = INVALID_SOCKET;
    return v;
  }
};

bool connect_to(Socket& sock, const char* host, unsigned short port) {
  sock.s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  if (::inet_pton(AF_INET, host, &a.sin_addr) != 1) return false;
  DWORD ms = kWaitMs;
  ::setsockopt(sock.s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
  return ::connect(sock.s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

bool send_all(SOCKET s, const std::vector<unsigned char>& b) {
  return ::send(s, reinterpret_cast<const char*>(b.data()), static_cast<int>(b.size()), 0) ==
         static_cast<int>(b.size());
}

bool recv_n(SOCKET s, unsigned char* p, int n) {
  while (n > 0) {
    const int got = ::recv(s, reinterpret_cast<char*>(p), n, 0);
    if (got <= 0) return false;
    p += got;
    n -= got;
  }
  return true;
}

// SOCKS 5 without authentication, CONNECT to an IPv4 address. Bytes beyond the reply that
// arrived in the same receives go to `extra` (read one reply at a time here, so none do
// unless the gateway spoke first).
bool socks5_connect(Socket& sock, unsigned short proxy_port, const char* host,
                    unsigned short port, std::string& why) {
  if (!connect_to(sock, "127.0.0.1", proxy_port)) return why = "proxy connect", false;
  unsigned char r[10];
  if (!send_all(sock.s, {5, 1, 0}) || !recv_n(sock.s, r, 2) || r[0] != 5 || r[1] != 0)
    return why = "proxy method", false;
  in_addr addr{};
  ::inet_pton(AF_INET, host, &addr);
  const unsigned char* a = reinterpret_cast<const unsigned char*>(&addr);
  if (!send_all(sock.s, {5, 1, 0, 1, a[0], a[1], a[2], a[3],
                         static_cast<unsigned char>(port >> 8),
                         static_cast<unsigned char>(port & 0xFF)}) ||
      !recv_n(sock.s, r, 10) || r[0] != 5 || r[3] != 1)
    return why = "proxy reply", false;
  if (r[1] != 0) return why = "proxy refused " + std::to_string(r[1]), false;
  return true;
}

std::string hex(const unsigned char* p, std::size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7 && !(argc == 9 && std::strcmp(argv[7], "socks5") == 0)) {
    std::fprintf(stderr, "usage: znproxy-probe GATEWAY PORT INNER TS_PORT AGENT_PORT MAC "
                         "[socks5 PROXY_PORT]\n");
    return 2;
  }
  WSADATA wsa;
  ::WSAStartup(MAKEWORD(2, 2), &wsa);
  g_event_signal = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
  const bool via_proxy = argc == 9;

  CZNProxy proxy;
  std::wstring gateway(argv[1], argv[1] + std::strlen(argv[1]));
  proxy.SetMode(0);
  proxy.SetGatewayIp(gateway.c_str());
  proxy.SetGatewayPort(std::atoi(argv[2]));
  proxy.SetListenPort(0);
  proxy.SetTimeOut(30);
  if (!proxy.InitProxy() || !proxy.StartProxy()) {
    std::printf("error start\n");
    return 1;
  }
  ZNProxyUpstream upstream{::CreateEventW(nullptr, TRUE, FALSE, nullptr), INVALID_SOCKET, 0,
                           nullptr, 0};
  if (via_proxy) proxy.SetUpstream(&upstream);

  APPREQ_MSG req{};
  req.agent_port = std::strtoul(argv[5], nullptr, 10);
  req.server_port = std::strtoul(argv[4], nullptr, 10);
  std::strncpy(req.inner_server, argv[3], sizeof req.inner_server - 1);
  std::strncpy(req.mac_address, argv[6], sizeof req.mac_address - 1);
  req.notify = &on_event;
  if (!proxy.Connect_Remote(&req)) {
    std::printf("error connect_remote\n");
    return 1;
  }

  // The tunnel waits for the upstream meanwhile, as it does for the connector's.
  Socket up;
  if (via_proxy) {
    std::string why;
    if (socks5_connect(up, static_cast<unsigned short>(std::atoi(argv[8])), argv[1],
                       static_cast<unsigned short>(std::atoi(argv[2])), why)) {
      DWORD blocking = 0;
      ::setsockopt(up.s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&blocking),
                   sizeof blocking);
      upstream.socket = up.release();
    } else {
      std::printf("proxy %s\n", why.c_str());
      upstream.error = WSAECONNREFUSED;
    }
    ::SetEvent(upstream.ready);
  }

  const int first = wait_event(0);
  std::printf("event %d\n", first);
  if (first == ZNPROXY_READY) {
    Socket local;
    if (!connect_to(local, "127.0.0.1", proxy.GetListener()->GetPort())) {
      std::printf("error local connect\n");
    } else {
      // TPKT | X.224 connection request (no cookie) | negotiation request SSL | HYBRID
      const std::vector<unsigned char> cr = {3, 0, 0, 19, 14, 0xE0, 0, 0, 0, 0, 0,
                                             1, 0, 8, 0, 3, 0, 0, 0};
      unsigned char head[4];
      if (!send_all(local.s, cr) || !recv_n(local.s, head, 4)) {
        std::printf("error no reply\n");
      } else {
        const int len = (head[2] << 8) | head[3];
        std::vector<unsigned char> all(head, head + 4);
        if (head[0] == 3 && len > 4 && len <= 512) {
          all.resize(static_cast<std::size_t>(len));
          if (!recv_n(local.s, all.data() + 4, len - 4)) all.resize(4);
        }
        std::printf("reply %s\n", hex(all.data(), all.size()).c_str());
      }
    }
    ::closesocket(local.release());
    std::printf("closed %d\n", wait_event(1));
  }
  std::fflush(stdout);
  proxy.StopProxy();
  ::CloseHandle(upstream.ready);
  return 0;
}
