// Event-driven TCP sockets for a thread with a message loop, and the proxy layer that tunnels
// a connection through a SOCKS 5 or HTTP CONNECT proxy before the owner sees it.
//
// Threads: an async_socket belongs to the thread that called create() (or listen()/accept
// into it). Winsock posts its events with WSAAsyncSelect to a hidden message-only window the
// object owns; that thread's message loop runs every notification, so the object needs no
// lock. Create, use and destroy it on that thread only.
//
// With a proxy layer, connect() goes to the proxy, and the negotiation runs inside the object
// (core/proxy does the talking); the owner's on_connect comes once, when the tunnel stands or
// with the reason it cannot. Bytes the proxy sent after its reply are tunnelled data: they are
// kept and come first from receive() and from hand_over(). While the tunnel is being built
// the owner gets no read, write or close notification.
//
// Do not destroy the object from inside one of its own notifications.
#pragma once
#include "win/handles/handles.h"  // brings <winsock2.h> before <windows.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "proxy/proxy_setting.h"

namespace znwin {

// Notification sets for create(): the Winsock FD_* bits.
inline constexpr long kAllSocketEvents = FD_READ | FD_WRITE | FD_OOB | FD_ACCEPT | FD_CONNECT | FD_CLOSE;

// Codes the proxy layer gives on_connect besides those of the connection to the proxy
// (WSAECONNREFUSED, WSAETIMEDOUT, ...) and WSAECONNABORTED / WSAECONNRESET for a proxy that
// closes during the negotiation.
inline constexpr int kProxyAuthRefused = WSAEACCES;        // credentials refused or required
inline constexpr int kProxyBadReply = WSAEPROTONOSUPPORT;  // the proxy broke its protocol
inline constexpr int kProxyTunnelRefused = WSAECONNREFUSED;  // the proxy could not reach the target

struct proxy_layer {
  zncore::proxy::proxy_kind kind = zncore::proxy::proxy_kind::socks5;
  std::string host;
  std::uint16_t port = 0;
  std::string user;  // empty: no authentication
  std::string password;
};

// What the caller takes over: the connected socket, blocking, no longer selected, and the
// bytes the kit had already received from the peer.
struct handed_over_socket {
  unique_socket socket;
  std::vector<std::uint8_t> received;
};

class async_socket {
 public:
  async_socket();
  virtual ~async_socket();
  async_socket(const async_socket&) = delete;
  async_socket& operator=(const async_socket&) = delete;

  // An IPv4 TCP socket, non-blocking, delivering the chosen FD_* notifications.
  bool create(long events = kAllSocketEvents);

  // Before connect(); false (WSAEISCONN) once connecting, or WSAEINVAL for an empty host or
  // port 0.
  bool set_proxy_layer(const proxy_layer& layer);
  bool has_proxy_layer() const noexcept { return layer_ != nullptr; }

  // By name (resolved here, IPv4) or dotted address. Like a non-blocking connect: false
  // with WSAGetLastError() == WSAEWOULDBLOCK while connecting, on_connect tells the end.
  // Through a proxy the target name goes to the proxy unresolved.
  bool connect(const std::string& host, std::uint16_t port);

  // Server side: bind to address:port (port 0: the system picks) and listen.
  bool listen(const std::string& address, std::uint16_t port, int backlog = SOMAXCONN);
  // Takes a pending connection into `into` (which must not be created yet), delivering
  // `events` there.
  bool accept(async_socket& into, long events = kAllSocketEvents);
  std::uint16_t local_port() const;

  // As send/recv on a non-blocking socket: SOCKET_ERROR with WSAEWOULDBLOCK when it would
  // block (then WSAGetLastError() tells), and WSAENOTCONN before the tunnel stands.
  int send(const void* data, int size);
  int receive(void* data, int size);

  // Closes the socket; no notification follows. The object can be created again.
  void close();

  // Gives the connected socket to the caller (see handed_over_socket) and leaves this object
  // closed. Empty socket (and WSAENOTCONN) unless connected.
  handed_over_socket hand_over();

  SOCKET handle() const noexcept { return sock_.get(); }
  bool connected() const noexcept { return state_ == state::connected; }
  // Why the last connect failed, for the log ("" after success).
  const std::string& failure_reason() const noexcept { return reason_; }

 protected:
  // Each gets the error Winsock reported with the event (0 when none).
  virtual void on_receive(int /*error*/) {}
  virtual void on_send(int /*error*/) {}
  virtual void on_out_of_band(int /*error*/) {}
  virtual void on_accept(int /*error*/) {}
  virtual void on_connect(int /*error*/) {}
  virtual void on_close(int /*error*/) {}

 private:
  enum class state { idle, created, listening, connecting, negotiating, connected, failed };
  struct negotiation;

  static LRESULT CALLBACK window_proc(HWND w, UINT msg, WPARAM wp, LPARAM lp);
  bool make_window();
  bool select(long events);
  void on_socket_event(SOCKET s, int event, int error);
  void on_layer_event(int event, int error);
  void start_negotiation();
  void read_negotiation();
  void feed_negotiation();
  bool flush_negotiation();
  void tunnel_failed(int error, std::string reason);
  void tunnel_ready();
  void drop_queued_events();

  struct wsa_session {
    bool ok;
    wsa_session();
    ~wsa_session();
  } wsa_;
  unique_hwnd window_;
  unique_socket sock_;
  long events_ = 0;
  state state_ = state::idle;
  bool close_told_ = false;  // on_close comes once per connection
  std::unique_ptr<proxy_layer> layer_;
  std::unique_ptr<negotiation> nego_;
  std::vector<std::uint8_t> pending_;  // tunnelled bytes the owner has not read yet
  std::string reason_;
};

}  // namespace znwin
