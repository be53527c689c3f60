// A raw socket server thread on 127.0.0.1 (port chosen by the system) that plays the agent for
// one connection with a scripted function. Every wait is bounded.
#pragma once
#include "win/handles/handles.h"

#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace agenttest {

using Bytes = std::vector<unsigned char>;

// Most significant byte first: BE(9) gives 00 00 00 09.
inline Bytes BE(std::uint32_t v) {
  return {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
          static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
}
inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
inline Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// True only if one send call took the whole buffer; an empty buffer counts as sent without
// touching the socket.
inline bool SendBytes(SOCKET s, const Bytes& b) {
  return b.empty() ||
         ::send(s, reinterpret_cast<const char*>(b.data()), static_cast<int>(b.size()), 0) ==
             static_cast<int>(b.size());
}

// Reads exactly n bytes (or fewer when the peer closes); waits at most 10 s per receive.
inline Bytes ReadBytes(SOCKET s, std::size_t n) {
  Bytes out(n);
  std::size_t have = 0;
  while (have < n) {
    int got = ::recv(s, reinterpret_cast<char*>(out.data() + have), static_cast<int>(n - have), 0);
    // 0 means the peer closed, a negative value an error or the receive timeout. Either way the
    // caller gets the bytes that arrived so far and tells by the size.
    if (got <= 0) break;
    have += static_cast<std::size_t>(got);
  }
  out.resize(have);
  return out;
}

class Peer {
 public:
  // The socket already listens when the constructor returns, so a client may connect before the
  // thread has reached accept.
  explicit Peer(std::function<void(SOCKET)> script) {
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);
    listener_.reset(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = ::inet_addr("127.0.0.1");
    int length = sizeof addr;
    ::bind(listener_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener_.get(), 1);
    ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&addr), &length);
    // The bind asked for port 0, so the real port is known only after getsockname.
    port_ = ntohs(addr.sin_port);
    // The script is copied into the thread, but variables it captured by reference must outlive
    // this Peer.
    thread_ = std::thread([this, script] {
      fd_set set;
      FD_ZERO(&set);
      FD_SET(listener_.get(), &set);
      timeval wait{10, 0};
      // Bounds the wait for a client to 10 s, so the join in the destructor ends even if nobody
      // connects. Windows ignores the first argument.
      if (::select(0, &set, nullptr, nullptr, &wait) != 1) return;
      znwin::unique_socket s(::accept(listener_.get(), nullptr, nullptr));
      if (!s) return;
      DWORD timeout = 10000;
      ::setsockopt(s.get(), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout),
                   sizeof timeout);
      script(s.get());
    });
  }
  ~Peer() {
    // The thread still uses the listener and Winsock, so it has to end before both are released.
    if (thread_.joinable()) thread_.join();
    listener_.reset();
    ::WSACleanup();
  }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  int port() const { return port_; }
  std::string portText() const { return std::to_string(port_); }
  // Waits for the script to end. A test calls this before it reads variables the script wrote,
  // since they belong to the other thread until then.
  void Join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  znwin::unique_socket listener_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace agenttest
