// A strict fake proxy for the Windows tests of the socket kit and of the proxied connection:
// one connection on 127.0.0.1, served on its own thread with blocking Winsock from a script
// of exact bytes, so every byte the client sends is checked and every answer is exact.
#pragma once
#include "win/handles/handles.h"

#include <atomic>
#include <algorithm>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace zntest {

using bytes = std::vector<std::uint8_t>;
using znwin::unique_socket;
// Every wait of the fake and of the tests that pump for it.
inline constexpr DWORD kWaitMs = 15000;

inline bytes b(std::string_view s) { return bytes(s.begin(), s.end()); }
inline bytes cat(bytes a, const bytes& c) {
  a.insert(a.end(), c.begin(), c.end());
  return a;
}
// A SOCKS 5 success answer with an IPv4 bound address.
inline const bytes kSocksOk{5, 0, 0, 1, 127, 0, 0, 1, 0x1f, 0x90};

struct wsa {
  wsa() {
    WSADATA d;
    ::WSAStartup(MAKEWORD(2, 2), &d);
  }
  ~wsa() { ::WSACleanup(); }
};
// For the test's own plain sockets.
inline const wsa process_wsa;

inline unique_socket blocking_listener(std::uint16_t& port) {
  unique_socket s(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
  ::bind(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(s.get(), 4);
  int len = sizeof a;
  ::getsockname(s.get(), reinterpret_cast<sockaddr*>(&a), &len);
  port = ::ntohs(a.sin_port);
  return s;
}

// A port nothing listens on: bound, then closed.
inline std::uint16_t closed_port() {
  std::uint16_t port = 0;
  blocking_listener(port);
  return port;
}

// One step of the fake proxy's script.
struct step {
  enum kind { expect, reply, close, reset, echo } what;
  bytes data;  // expect: exactly these bytes next; reply: sent in one call
};
inline step expect(bytes d) { return {step::expect, std::move(d)}; }
inline step reply(bytes d) { return {step::reply, std::move(d)}; }
inline step closes() { return {step::close, {}}; }
inline step resets() { return {step::reset, {}}; }
inline step echoes() { return {step::echo, {}}; }

// Accepts one connection and plays the script. A byte that differs from the script ends
// the connection and is recorded; the test then fails on mismatch().
class fake_proxy {
 public:
  explicit fake_proxy(std::vector<step> script) : script_(std::move(script)) {
    listener_ = blocking_listener(port_);
    thread_ = std::thread([this] { run(); });
  }
  ~fake_proxy() {
    stop_ = true;
    listener_.reset();
    {
      std::lock_guard g(mu_);
      if (conn_) ::shutdown(conn_.get(), SD_BOTH);
    }
    thread_.join();
  }
  std::uint16_t port() const { return port_; }
  std::string mismatch() {
    std::lock_guard g(mu_);
    return mismatch_;
  }
  // True once the script ran to its end (or to a close/reset step).
  bool finished() {
    std::lock_guard g(mu_);
    return finished_;
  }
  bool peer_closed() {
    std::lock_guard g(mu_);
    return peer_closed_;
  }

 private:
  void run() {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(listener_.get(), &set);
    timeval tv{15, 0};
    if (::select(0, &set, nullptr, nullptr, &tv) != 1) return;
    SOCKET c = ::accept(listener_.get(), nullptr, nullptr);
    if (c == INVALID_SOCKET) return;
    {
      std::lock_guard g(mu_);
      conn_.reset(c);
    }
    DWORD timeout = kWaitMs;
    ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
    for (const step& s : script_) {
      if (stop_) return;
      switch (s.what) {
        case step::expect: {
          bytes got(s.data.size());
          std::size_t have = 0;
          while (have < got.size()) {
            int n = ::recv(c, reinterpret_cast<char*>(got.data() + have), static_cast<int>(got.size() - have), 0);
            if (n <= 0) {
              fail("connection ended after " + std::to_string(have) + " of " + std::to_string(got.size()) +
                   " expected bytes");
              return;
            }
            have += static_cast<std::size_t>(n);
          }
          if (got != s.data) {
            fail("unexpected bytes from the client");
            return;
          }
          break;
        }
        case step::reply:
          ::send(c, reinterpret_cast<const char*>(s.data.data()), static_cast<int>(s.data.size()), 0);
          break;
        case step::close:
          ::shutdown(c, SD_SEND);
          done();
          wait_for_peer_close(c);
          return;
        case step::reset: {
          linger l{1, 0};
          ::setsockopt(c, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof l);
          std::lock_guard g(mu_);
          conn_.reset();
          finished_ = true;
          return;
        }
        case step::echo:
          done();
          for (;;) {
            char buf[4096];
            int n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0) break;
            ::send(c, buf, n, 0);
          }
          mark_peer_closed();
          return;
      }
    }
    done();
    wait_for_peer_close(c);
  }
  void wait_for_peer_close(SOCKET c) {
    char buf[256];
    for (;;) {
      int n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
    }
    mark_peer_closed();
  }
  void fail(std::string why) {
    std::lock_guard g(mu_);
    mismatch_ = std::move(why);
    finished_ = true;
  }
  void done() {
    std::lock_guard g(mu_);
    finished_ = true;
  }
  void mark_peer_closed() {
    std::lock_guard g(mu_);
    peer_closed_ = true;
  }

  wsa wsa_;
  std::vector<step> script_;
  unique_socket listener_;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  unique_socket conn_;
  std::string mismatch_;
  bool finished_ = false;
  bool peer_closed_ = false;
};

// Runs this thread's messages until pred() holds; false after `ms`. `seen` looks at each
// message before it is dispatched (a test's owner window records what was posted to it).
inline bool pump_until(const std::function<bool()>& pred, DWORD ms = kWaitMs,
                       const std::function<void(const MSG&)>& seen = {}) {
  const ULONGLONG end = ::GetTickCount64() + ms;
  for (;;) {
    MSG m;
    while (::PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      if (seen) seen(m);
      ::TranslateMessage(&m);
      ::DispatchMessageW(&m);
    }
    if (pred()) return true;
    const ULONGLONG now = ::GetTickCount64();
    if (now >= end) return false;
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(std::min<ULONGLONG>(end - now, 50)),
                                QS_ALLINPUT);
  }
}

}  // namespace zntest
