// The gateway tunnel behind ZNProxy.dll: a listening socket on 127.0.0.1, one worker thread
// that reaches the gateway, asks it for the inner server and relays one local connection.
//
// Threads: every exported call runs on the caller's (the connector's dialog) thread. The
// worker, started by Connect_Remote, owns the gateway and local sockets alone; the caller's
// thread only sets the stop event and joins it. Every wait of the worker is one
// WaitForMultipleObjects on the stop event and the socket's (or upstream's) event, bounded by
// the time-out, so StopProxy never waits longer than one pass of the loop. The request's
// event function is called on the worker only; the connector's one only posts messages, and
// any other must do no more, since StopProxy waits for the worker. Nothing is reported once
// StopProxy has begun.
//
// Request to the gateway (little-endian): "RDPT" | u16 44 | inner server, ANSI, NUL-padded to
// 16 | u16 terminal-server port | u16 agent port | network-card text NUL-padded to 18.
// Answer: u32, 0 open, 1 unknown inner server, 2 refused (any other value: refused). After
// an open answer the connection carries the inner server's bytes both ways.
#include "win/handles/handles.h"

#include <ws2tcpip.h>

#include "ZNProxy.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kDefaultTimeoutSeconds = 300;
constexpr std::size_t kRequestSize = 44;
constexpr std::size_t kRelayChunk = 64 * 1024;

// What the worker's waits can end with.
enum class wait_result { ready, stopped, timed_out, failed };

// Waits for `ev` (or stop) until `deadline` (GetTickCount64 value).
wait_result wait_event(HANDLE stop, HANDLE ev, ULONGLONG deadline) {
  const HANDLE both[2] = {stop, ev};
  const ULONGLONG now = ::GetTickCount64();
  const DWORD left = now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
  switch (::WaitForMultipleObjects(2, both, FALSE, left)) {
    case WAIT_OBJECT_0: return wait_result::stopped;
    case WAIT_OBJECT_0 + 1: return wait_result::ready;
    case WAIT_TIMEOUT: return wait_result::timed_out;
    default: return wait_result::failed;
  }
}

void put_u16(unsigned char* p, unsigned v) {
  p[0] = static_cast<unsigned char>(v & 0xFF);
  p[1] = static_cast<unsigned char>((v >> 8) & 0xFF);
}

// One socket with the event that WSAEventSelect signals for it (the socket is non-blocking
// from then on).
struct evsock {
  znwin::unique_socket s;
  znwin::unique_handle ev{::WSACreateEvent()};

  bool select(long events) {
    return ev && ::WSAEventSelect(s.get(), ev.get(), events) == 0;
  }
};

}  // namespace

struct CZNProxy::impl {
  // settings, written before Connect_Remote on the caller's thread
  int mode = 0;
  std::wstring gateway;
  int gateway_port = 0;
  int listen_port = 0;
  int timeout_s = kDefaultTimeoutSeconds;
  HWND window = nullptr;
  ZNProxyUpstream* upstream = nullptr;

  bool winsock = false;
  znwin::unique_socket listener;
  znwin::unique_handle stop{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  znwin::unique_handle thread;
  APPREQ_MSG request{};

  ~impl() {
    stop_worker();
    listener.reset();
    if (winsock) ::WSACleanup();
  }

  DWORD timeout_ms() const { return static_cast<DWORD>(timeout_s) * 1000u; }
  ULONGLONG deadline() const { return ::GetTickCount64() + timeout_ms(); }

  void stop_worker() {
    if (!thread) return;
    ::SetEvent(stop.get());
    ::WaitForSingleObject(thread.get(), INFINITE);
    thread.reset();
  }

  void report(int code) {
    // A stop in progress means the connector is going: nothing more to tell it.
    if (::WaitForSingleObject(stop.get(), 0) == WAIT_OBJECT_0) return;
    if (request.notify) request.notify(code);
  }

  static DWORD WINAPI worker_entry(void* self) {
    try {
      static_cast<impl*>(self)->run();
    } catch (...) {
      // No exception leaves the thread; the tunnel simply ends.
    }
    return 0;
  }

  void run();
  bool build_request(unsigned char (&out)[kRequestSize]) const;
  bool connect_gateway(evsock& gw, std::vector<unsigned char>& early, int& failure);
  bool connect_direct(evsock& gw);
  int read_answer(evsock& gw, std::vector<unsigned char>& early);
  bool send_all(evsock& gw, const unsigned char* p, std::size_t n);
  bool accept_local(evsock& local);
  void relay(evsock& local, evsock& gw, std::vector<unsigned char> early);
};

bool CZNProxy::impl::build_request(unsigned char (&out)[kRequestSize]) const {
  std::memset(out, 0, sizeof out);
  const std::size_t host_len = ::strnlen(request.inner_server, sizeof request.inner_server);
  // The field keeps a terminator; a longer or empty name cannot be asked for.
  if (host_len == 0 || host_len >= sizeof request.inner_server) return false;
  if (request.server_port == 0 || request.server_port > 0xFFFF) return false;
  if (request.agent_port > 0xFFFF) return false;
  std::memcpy(out, "RDPT", 4);
  put_u16(out + 4, kRequestSize);
  std::memcpy(out + 6, request.inner_server, host_len);
  put_u16(out + 22, request.server_port);
  put_u16(out + 24, request.agent_port);
  // The card text only identifies the user's machine: cut to what the field holds.
  const std::size_t mac_len = ::strnlen(request.mac_address, sizeof request.mac_address - 1);
  std::memcpy(out + 26, request.mac_address, mac_len);
  return true;
}

bool CZNProxy::impl::connect_direct(evsock& gw) {
  std::string host(::WideCharToMultiByte(CP_ACP, 0, gateway.c_str(), -1, nullptr, 0, nullptr,
                                         nullptr), '\0');
  if (host.empty() || !::WideCharToMultiByte(CP_ACP, 0, gateway.c_str(), -1, host.data(),
                                             static_cast<int>(host.size()), nullptr, nullptr))
    return false;
  host.resize(std::strlen(host.c_str()));
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(gateway_port);
  if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0 || !found) return false;
  struct free_info {
    addrinfo* p;
    ~free_info() { ::freeaddrinfo(p); }
  } owner{found};

  const ULONGLONG until = deadline();
  for (addrinfo* a = found; a; a = a->ai_next) {
    gw.s.reset(::socket(a->ai_family, a->ai_socktype, a->ai_protocol));
    if (!gw.s || !gw.select(FD_CONNECT)) continue;
    if (::connect(gw.s.get(), a->ai_addr, static_cast<int>(a->ai_addrlen)) == 0) return true;
    if (::WSAGetLastError() != WSAEWOULDBLOCK) continue;
    if (wait_event(stop.get(), gw.ev.get(), until) != wait_result::ready) return false;
    WSANETWORKEVENTS ne{};
    if (::WSAEnumNetworkEvents(gw.s.get(), gw.ev.get(), &ne) == 0 &&
        (ne.lNetworkEvents & FD_CONNECT) && ne.iErrorCode[FD_CONNECT_BIT] == 0)
      return true;
  }
  gw.s.reset();
  return false;
}

// The gateway connection, ours or the upstream's. `early` receives bytes the upstream had
// already read. On failure `failure` is the code to report (0: stopped, report nothing).
bool CZNProxy::impl::connect_gateway(evsock& gw, std::vector<unsigned char>& early,
                                     int& failure) {
  failure = ZNPROXY_WINSOCK_ERROR;
  if (!upstream) {
    if (connect_direct(gw)) return true;
    if (::WaitForSingleObject(stop.get(), 0) == WAIT_OBJECT_0) failure = 0;
    return false;
  }
  const wait_result w = wait_event(stop.get(), upstream->ready, deadline());
  if (w == wait_result::stopped) failure = 0;
  if (w != wait_result::ready) return false;
  if (upstream->error != 0 || upstream->socket == INVALID_SOCKET) {
    // The connector keeps a socket it reported as failed.
    return false;
  }
  gw.s.reset(upstream->socket);
  upstream->socket = INVALID_SOCKET;  // ours now: the connector must not close it too
  if (upstream->received && upstream->received_size)
    early.assign(upstream->received, upstream->received + upstream->received_size);
  return true;
}

bool CZNProxy::impl::send_all(evsock& gw, const unsigned char* p, std::size_t n) {
  const ULONGLONG until = deadline();
  while (n) {
    const int sent = ::send(gw.s.get(), reinterpret_cast<const char*>(p), static_cast<int>(n), 0);
    if (sent > 0) {
      p += sent;
      n -= static_cast<std::size_t>(sent);
      continue;
    }
    if (sent == SOCKET_ERROR && ::WSAGetLastError() == WSAEWOULDBLOCK &&
        wait_event(stop.get(), gw.ev.get(), until) == wait_result::ready) {
      WSANETWORKEVENTS ne{};
      ::WSAEnumNetworkEvents(gw.s.get(), gw.ev.get(), &ne);
      continue;
    }
    return false;
  }
  return true;
}

// The gateway's u32 answer, first from `early` (whose rest stays there), then from the
// socket: exactly four bytes, so what follows is left for the relay. -1: closed or no answer
// in time; -2: stopped.
int CZNProxy::impl::read_answer(evsock& gw, std::vector<unsigned char>& early) {
  unsigned char answer[4];
  std::size_t have = early.size() < 4 ? early.size() : 4;
  std::memcpy(answer, early.data(), have);
  early.erase(early.begin(), early.begin() + static_cast<std::ptrdiff_t>(have));
  const ULONGLONG until = deadline();
  while (have < 4) {
    const int got = ::recv(gw.s.get(), reinterpret_cast<char*>(answer + have),
                           static_cast<int>(4 - have), 0);
    if (got > 0) {
      have += static_cast<std::size_t>(got);
      continue;
    }
    if (got == 0 || ::WSAGetLastError() != WSAEWOULDBLOCK) return -1;
    const wait_result w = wait_event(stop.get(), gw.ev.get(), until);
    if (w == wait_result::stopped) return -2;
    if (w != wait_result::ready) return -1;
    WSANETWORKEVENTS ne{};
    ::WSAEnumNetworkEvents(gw.s.get(), gw.ev.get(), &ne);
  }
  const unsigned long v = answer[0] | (answer[1] << 8) | (answer[2] << 16) |
                          (static_cast<unsigned long>(answer[3]) << 24);
  return v > 2 ? 2 : static_cast<int>(v);
}

bool CZNProxy::impl::accept_local(evsock& local) {
  znwin::unique_handle ev(::WSACreateEvent());
  if (!ev || ::WSAEventSelect(listener.get(), ev.get(), FD_ACCEPT) != 0) return false;
  const ULONGLONG until = deadline();
  for (;;) {
    SOCKET s = ::accept(listener.get(), nullptr, nullptr);
    if (s != INVALID_SOCKET) {
      local.s.reset(s);
      break;
    }
    if (::WSAGetLastError() != WSAEWOULDBLOCK ||
        wait_event(stop.get(), ev.get(), until) != wait_result::ready)
      break;
    WSANETWORKEVENTS ne{};
    ::WSAEnumNetworkEvents(listener.get(), ev.get(), &ne);
  }
  ::WSAEventSelect(listener.get(), nullptr, 0);
  // The accepted socket inherited the listener's selection: give it its own.
  return local.s && local.select(FD_READ | FD_WRITE | FD_CLOSE);
}

// Both directions until either side closes, an error, the idle time-out or stop. `early`
// holds gateway bytes that came with the answer; they go to the local side first.
void CZNProxy::impl::relay(evsock& local, evsock& gw, std::vector<unsigned char> early) {
  struct direction {
    evsock* from;
    evsock* to;
    std::vector<unsigned char> buf;
    std::size_t off = 0;
    bool closed = false;
  };
  direction dirs[2] = {{&gw, &local, std::move(early)}, {&local, &gw, {}}};
  dirs[1].buf.reserve(kRelayChunk);
  const HANDLE events[3] = {stop.get(), local.ev.get(), gw.ev.get()};
  for (;;) {
    bool progress = false;
    for (direction& d : dirs) {
      // Move what is buffered, then read more, until this direction would block.
      for (;;) {
        if (d.off < d.buf.size()) {
          const int n = ::send(d.to->s.get(), reinterpret_cast<const char*>(d.buf.data() + d.off),
                               static_cast<int>(d.buf.size() - d.off), 0);
          if (n > 0) {
            d.off += static_cast<std::size_t>(n);
            progress = true;
            continue;
          }
          if (::WSAGetLastError() == WSAEWOULDBLOCK) break;
          return;
        }
        if (d.closed) break;
        d.buf.resize(kRelayChunk);
        d.off = 0;
        const int n = ::recv(d.from->s.get(), reinterpret_cast<char*>(d.buf.data()),
                             static_cast<int>(d.buf.size()), 0);
        if (n > 0) {
          d.buf.resize(static_cast<std::size_t>(n));
          progress = true;
          continue;
        }
        d.buf.clear();
        if (n == 0 || ::WSAGetLastError() != WSAEWOULDBLOCK) {
          d.closed = true;
          progress = true;
        }
        break;
      }
    }
    // Either side closing ends the relay once what it sent has been passed on.
    for (direction& d : dirs) {
      if (d.closed && d.off >= d.buf.size()) {
        ::shutdown(d.to->s.get(), SD_SEND);
        return;
      }
    }
    if (progress) continue;
    const DWORD w = ::WaitForMultipleObjects(3, events, FALSE, timeout_ms());
    if (w == WAIT_OBJECT_0 || w == WAIT_TIMEOUT || w == WAIT_FAILED) return;
    WSANETWORKEVENTS ne{};
    ::WSAEnumNetworkEvents(local.s.get(), local.ev.get(), &ne);
    ::WSAEnumNetworkEvents(gw.s.get(), gw.ev.get(), &ne);
  }
}

void CZNProxy::impl::run() {
  unsigned char req[kRequestSize];
  if (!build_request(req)) {
    report(ZNPROXY_BAD_HOST);
    return;
  }
  evsock gw;
  std::vector<unsigned char> early;
  int failure = 0;
  if (!connect_gateway(gw, early, failure)) {
    if (failure) report(failure);
    return;
  }
  if (!gw.select(FD_READ | FD_WRITE | FD_CLOSE) || !send_all(gw, req, sizeof req)) {
    report(ZNPROXY_WINSOCK_ERROR);
    return;
  }
  switch (read_answer(gw, early)) {
    case 0: break;
    case 1: report(ZNPROXY_BAD_HOST); return;
    case 2: report(ZNPROXY_REFUSED); return;
    case -2: return;
    default: report(ZNPROXY_WINSOCK_ERROR); return;
  }
  report(ZNPROXY_READY);
  evsock local;
  if (accept_local(local)) relay(local, gw, std::move(early));
  report(ZNPROXY_CLOSED);
}

CZNListener::~CZNListener() = default;

unsigned short CZNListener::GetPort() { return port_; }

CZNProxy::CZNProxy() : impl_(new impl) {}

CZNProxy::~CZNProxy() {
  StopProxy();
  delete impl_;
}

void CZNProxy::SetMode(int mode) { impl_->mode = mode; }

void CZNProxy::SetGatewayIp(const wchar_t* ip) { impl_->gateway = ip ? ip : L""; }

void CZNProxy::SetGatewayPort(int port) { impl_->gateway_port = port; }

void CZNProxy::SetListenPort(int port) { impl_->listen_port = port; }

void CZNProxy::SetTimeOut(int seconds) {
  // The setting may be missing or zero: keep a bound all the same.
  impl_->timeout_s = seconds > 0 && seconds <= 24 * 3600 ? seconds : kDefaultTimeoutSeconds;
}

int CZNProxy::InitProxy() {
  impl& m = *impl_;
  if (m.mode != 0 || m.gateway.empty() || m.gateway_port <= 0 || m.gateway_port > 0xFFFF ||
      m.listen_port < 0 || m.listen_port > 0xFFFF || !m.stop)
    return 0;
  if (!m.winsock) {
    WSADATA data;
    if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) return 0;
    m.winsock = true;
  }
  return 1;
}

int CZNProxy::StartProxy() {
  impl& m = *impl_;
  if (!m.winsock) return 0;
  if (m.listener) return 1;
  znwin::unique_socket s(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  if (!s) return 0;
  // A port another program listens on must fail here, not be shared.
  BOOL exclusive = TRUE;
  ::setsockopt(s.get(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
               reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<u_short>(m.listen_port));
  int len = sizeof a;
  if (::bind(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(s.get(), 1) != 0 ||
      ::getsockname(s.get(), reinterpret_cast<sockaddr*>(&a), &len) != 0)
    return 0;
  m.listener = std::move(s);
  listener_.port_ = ntohs(a.sin_port);
  return 1;
}

void CZNProxy::set_hwnd_rdp(HWND window) { impl_->window = window; }

void CZNProxy::SetUpstream(ZNProxyUpstream* upstream) { impl_->upstream = upstream; }

int CZNProxy::Connect_Remote(APPREQ_MSG* request) {
  impl& m = *impl_;
  // One tunnel per object, and only while listening.
  if (!request || !m.listener || m.thread) return 0;
  m.request = *request;
  ::ResetEvent(m.stop.get());
  m.thread.reset(::CreateThread(nullptr, 0, &impl::worker_entry, &m, 0, nullptr));
  return m.thread ? 1 : 0;
}

CZNListener* CZNProxy::GetListener() { return &listener_; }

void CZNProxy::StopProxy() {
  impl_->stop_worker();
  impl_->listener.reset();
  listener_.port_ = 0;
}
