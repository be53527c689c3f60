// async_socket: WSAAsyncSelect on a message-only window per object, and the proxy
// negotiation driven by those same events (see async_socket.h for the threading rules).
//
// A notification may close the socket or hand it over, so every path that calls one of the
// owner's handlers does so last and touches nothing of the object after it.
#include "win/asyncsock/async_socket.h"

#include <ws2tcpip.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <span>
#include <utility>

#include "proxy/http_connect.h"
#include "proxy/socks5.h"

namespace znwin {

namespace proxy = zncore::proxy;

namespace {

constexpr wchar_t kWindowClass[] = L"znwin.async_socket";
// wParam: the socket; lParam: WSAGETSELECTEVENT / WSAGETSELECTERROR.
constexpr UINT kSocketMessage = WM_APP + 0x31;
// Posted when a tunnel stands: the write (and read, for kept bytes) notifications a direct
// socket would have had after its connect. wParam: the socket.
constexpr UINT kTunnelMessage = WM_APP + 0x32;
// While the layer negotiates it needs these whatever the owner chose.
constexpr long kNegotiationEvents = FD_CONNECT | FD_READ | FD_WRITE | FD_CLOSE;

// Finds the module this code is linked into, which may be a DLL rather than the program, so the
// window class is registered under the right instance. The reference count is unchanged, so no
// FreeLibrary is owed.
HMODULE this_module() {
  HMODULE m = nullptr;
  ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&this_module), &m);
  return m;
}

// Gives the code the owner receives in on_connect. Where Winsock has an error of the same meaning
// it is used, so an unreachable host looks the same through a proxy as without one.
int socks5_code(proxy::socks5_error e) {
  using E = proxy::socks5_error;
  switch (e) {
    case E::no_acceptable_method:
    case E::auth_rejected:
      return kProxyAuthRefused;
    case E::general_failure:
    case E::not_allowed:
    case E::connection_refused:
      return kProxyTunnelRefused;
    case E::network_unreachable:
      return WSAENETUNREACH;
    case E::host_unreachable:
      return WSAEHOSTUNREACH;
    case E::ttl_expired:
      return WSAETIMEDOUT;
    case E::bad_target:
    case E::user_too_long:
    case E::password_too_long:
      return WSAEINVAL;
    default:
      return kProxyBadReply;
  }
}

// Must stay in step with http_reason, which words the same cases: both treat status 401 as refused
// credentials and other refusals as a refused tunnel.
int http_code(const proxy::http_connect_reader& r) {
  using E = proxy::http_connect_error;
  switch (r.error()) {
    case E::auth_required:
      return kProxyAuthRefused;
    case E::refused:
      // Some proxies answer wrong credentials with 401 rather than another 407.
      return r.status_code() == 401 ? kProxyAuthRefused : kProxyTunnelRefused;
    default:
      return kProxyBadReply;
  }
}

std::string http_reason(const proxy::http_connect_reader& r) {
  using E = proxy::http_connect_error;
  switch (r.error()) {
    case E::auth_required:
      return "HTTP proxy: authentication required (407)";
    case E::refused:
      if (r.status_code() == 401) return "HTTP proxy: credentials refused (401)";
      return "HTTP proxy: CONNECT refused with status " + std::to_string(r.status_code());
    case E::header_too_long:
      return "HTTP proxy: answer header too long";
    case E::bad_status_line:
      return "HTTP proxy: malformed status line";
    case E::bad_header:
      return "HTTP proxy: malformed header line";
    default:
      return "HTTP proxy: failed";
  }
}

// IPv4 address of a name or dotted address; 0 or the resolver's error.
int resolve(const std::string& host, std::uint16_t port, sockaddr_in& out) {
  addrinfo hints{};
  // The sockets here are made for AF_INET, so only IPv4 addresses are of use.
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* found = nullptr;
  // Blocks until the resolver answers, so connect and listen can hold up the calling thread when
  // they are given a name.
  int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (rc != 0) return rc;
  if (!found) return WSAHOST_NOT_FOUND;
  // Takes the first address found; further ones are not tried.
  std::memcpy(&out, found->ai_addr, sizeof out);
  ::freeaddrinfo(found);
  // No service name was given to the lookup, so the port has to be filled in here.
  out.sin_port = ::htons(port);
  return 0;
}

}  // namespace

// Lives from a started proxied connect until the tunnel stands, fails or is closed. While nego_
// points to one, socket events go to on_layer_event instead of the owner.
struct async_socket::negotiation {
  std::optional<proxy::socks5_client> socks;  // empty for HTTP
  proxy::http_connect_reader http;
  std::vector<std::uint8_t> out;  // what to send, from out_sent on
  std::size_t out_sent = 0;
  std::vector<std::uint8_t> in;  // received, not taken by the state machine yet
};

async_socket::wsa_session::wsa_session() {
  WSADATA d;
  ok = ::WSAStartup(MAKEWORD(2, 2), &d) == 0;
}

async_socket::wsa_session::~wsa_session() {
  if (ok) ::WSACleanup();
}

async_socket::async_socket() = default;

async_socket::~async_socket() {
  close();
  // Destroying the window still sends it messages. With the pointer cleared, window_proc hands
  // them to the default procedure instead of using an object that is being taken apart.
  if (window_) ::SetWindowLongPtrW(window_.get(), GWLP_USERDATA, 0);
}

// The window is made once and kept for later sockets of this object. It belongs to the thread that
// gets here first, and that thread must run a message loop for notifications to arrive.
bool async_socket::make_window() {
  if (window_) return true;
  HMODULE module = this_module();
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &async_socket::window_proc;
  wc.hInstance = module;
  wc.lpszClassName = kWindowClass;
  // The class is shared by all objects, so from the second one on registration fails with "already
  // exists", which counts as success.
  if (!::RegisterClassExW(&wc) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return false;
  window_.reset(::CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, module, this));
  return static_cast<bool>(window_);
}

LRESULT CALLBACK async_socket::window_proc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  // The object pointer passed to CreateWindowExW arrives here and is stored in the window.
  // Messages that come before it find no pointer and get default handling.
  if (msg == WM_NCCREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
    ::SetWindowLongPtrW(w, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
    return ::DefWindowProcW(w, msg, wp, lp);
  }
  auto* self = reinterpret_cast<async_socket*>(::GetWindowLongPtrW(w, GWLP_USERDATA));
  if (!self) return ::DefWindowProcW(w, msg, wp, lp);
  if (msg == kSocketMessage) {
    self->on_socket_event(static_cast<SOCKET>(wp), WSAGETSELECTEVENT(lp), WSAGETSELECTERROR(lp));
    return 0;
  }
  if (msg == kTunnelMessage) {
    // The message may have been queued for a socket that was closed since, so both state and
    // handle must still match.
    if (self->state_ != state::connected || static_cast<SOCKET>(wp) != self->sock_.get()) return 0;
    const SOCKET s = self->sock_.get();
    if (self->events_ & FD_WRITE) self->on_send(0);
    // on_send may have closed the socket or handed it over, so everything is tested again. The
    // kept bytes have already left the socket and Winsock will not announce them, hence this read
    // notification.
    if (self->sock_.get() == s && self->state_ == state::connected && (self->events_ & FD_READ) &&
        !self->pending_.empty())
      self->on_receive(0);
    return 0;
  }
  return ::DefWindowProcW(w, msg, wp, lp);
}

// A new selection replaces the earlier one rather than adding to it, and it also makes the socket
// non-blocking.
bool async_socket::select(long events) {
  return ::WSAAsyncSelect(sock_.get(), window_.get(), kSocketMessage, events) == 0;
}

// The system reuses socket handles, so a notification left over from a closed socket could pass
// the handle check for a new one. The two message numbers are neighbours, so one range covers
// both.
void async_socket::drop_queued_events() {
  if (!window_) return;
  MSG m;
  while (::PeekMessageW(&m, window_.get(), kSocketMessage, kTunnelMessage, PM_REMOVE)) {
  }
}

bool async_socket::create(long events) {
  if (!wsa_.ok) {
    ::WSASetLastError(WSANOTINITIALISED);
    return false;
  }
  if (sock_) {
    ::WSASetLastError(WSAEISCONN);
    return false;
  }
  if (!make_window()) {
    ::WSASetLastError(WSAENOBUFS);
    return false;
  }
  // Held locally first; sock_ stays empty when no socket could be made.
  unique_socket s(::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED));
  if (!s) return false;
  sock_ = std::move(s);
  events_ = events;
  if (!select(events_)) {
    // Closing the socket may change the last error, so the cause is saved and set again
    // afterwards.
    const int e = ::WSAGetLastError();
    sock_.reset();
    ::WSASetLastError(e);
    return false;
  }
  state_ = state::created;
  // These belong to one socket, so a new one starts without the close report and failure text of
  // the last.
  close_told_ = false;
  reason_.clear();
  return true;
}

bool async_socket::set_proxy_layer(const proxy_layer& layer) {
  if (state_ != state::idle && state_ != state::created) {
    ::WSASetLastError(WSAEISCONN);
    return false;
  }
  if (layer.host.empty() || layer.port == 0) {
    ::WSASetLastError(WSAEINVAL);
    return false;
  }
  // The copy is not dropped by close, so it also applies to later sockets of this object.
  layer_ = std::make_unique<proxy_layer>(layer);
  return true;
}

// Every path returns false. WSAEWOULDBLOCK as the last error means the attempt is under way and
// its outcome comes as an event; another error means it did not start.
bool async_socket::connect(const std::string& host, std::uint16_t port) {
  if (state_ != state::created) {
    ::WSASetLastError(sock_ ? WSAEISCONN : WSAENOTSOCK);
    return false;
  }
  reason_.clear();
  std::unique_ptr<negotiation> n;
  std::string dial_host = host;
  std::uint16_t dial_port = port;
  if (layer_) {
    // The first message is made now, so a target or credentials the protocol cannot carry
    // fail here instead of after a round trip to the proxy.
    n = std::make_unique<negotiation>();
    if (layer_->kind == proxy::proxy_kind::socks5) {
      n->socks.emplace(proxy::socks5_target{host, port, layer_->user, layer_->password});
      proxy::socks5_step first = n->socks->start();
      if (first.action != proxy::socks5_action::send) {
        reason_ = "SOCKS 5 proxy: " + std::string(proxy::socks5_error_text(n->socks->error()));
        ::WSASetLastError(WSAEINVAL);
        return false;
      }
      n->out = std::move(first.bytes);
    } else {
      auto request = proxy::http_connect_request(host, port, layer_->user, layer_->password);
      if (!request) {
        reason_ = "HTTP proxy: the target cannot go into a CONNECT request";
        ::WSASetLastError(WSAEINVAL);
        return false;
      }
      n->out.assign(request->begin(), request->end());
    }
    // From here the proxy is dialled. The target travels only inside the prepared message, so its
    // name is not resolved on this machine.
    dial_host = layer_->host;
    dial_port = layer_->port;
  } else if (port == 0) {
    ::WSASetLastError(WSAEADDRNOTAVAIL);
    return false;
  }

  sockaddr_in addr{};
  if (int rc = resolve(dial_host, dial_port, addr); rc != 0) {
    reason_ = (layer_ ? "cannot resolve the proxy " : "cannot resolve ") + dial_host;
    ::WSASetLastError(rc);
    return false;
  }
  // Widened before the connect, so that no event the negotiation needs can be missed; tunnel_ready
  // puts the owner's own selection back.
  if (n && !select(events_ | kNegotiationEvents)) return false;
  if (::connect(sock_.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    const int e = ::WSAGetLastError();
    if (e != WSAEWOULDBLOCK) {
      reason_ = layer_ ? "cannot connect to the proxy" : "cannot connect";
      // Without a running negotiation the extra events have no receiver, so the owner's selection
      // is restored.
      if (n) select(events_);
      ::WSASetLastError(e);
      return false;
    }
  }
  // Even an immediate success is completed by FD_CONNECT.
  nego_ = std::move(n);
  // Reached only once the attempt is under way. The earlier returns leave the state at created, so
  // connect may be called again on the same socket.
  state_ = state::connecting;
  ::WSASetLastError(WSAEWOULDBLOCK);
  return false;
}

bool async_socket::listen(const std::string& address, std::uint16_t port, int backlog) {
  if (state_ != state::created) {
    ::WSASetLastError(sock_ ? WSAEISCONN : WSAENOTSOCK);
    return false;
  }
  sockaddr_in addr{};
  if (int rc = resolve(address, port, addr); rc != 0) {
    ::WSASetLastError(rc);
    return false;
  }
  if (::bind(sock_.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return false;
  if (::listen(sock_.get(), backlog) != 0) return false;
  state_ = state::listening;
  return true;
}

bool async_socket::accept(async_socket& into, long events) {
  if (state_ != state::listening) {
    ::WSASetLastError(WSAEINVAL);
    return false;
  }
  if (into.sock_) {
    ::WSASetLastError(WSAEISCONN);
    return false;
  }
  // Done before the connection is taken from the queue, so a failure here leaves it waiting for
  // another accept.
  if (!into.make_window()) {
    ::WSASetLastError(WSAENOBUFS);
    return false;
  }
  unique_socket s(::accept(sock_.get(), nullptr, nullptr));
  if (!s) return false;
  into.sock_ = std::move(s);
  into.events_ = events;
  // The accepted socket inherits this one's selection: point it at its own window.
  if (!into.select(events)) {
    const int e = ::WSAGetLastError();
    into.sock_.reset();
    ::WSASetLastError(e);
    return false;
  }
  into.state_ = state::connected;
  into.close_told_ = false;
  return true;
}

// Gives the port really in use, which is how a caller of listen with port 0 learns the one the
// system chose. 0 means there is no socket or no address could be read.
std::uint16_t async_socket::local_port() const {
  sockaddr_in addr{};
  int len = sizeof addr;
  if (!sock_ || ::getsockname(sock_.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
  return ::ntohs(addr.sin_port);
}

// Gives back Winsock's own result: on this non-blocking socket it may be fewer bytes than size, or
// SOCKET_ERROR with WSAEWOULDBLOCK when the buffer is full.
int async_socket::send(const void* data, int size) {
  if (state_ != state::connected) {
    ::WSASetLastError(WSAENOTCONN);
    return SOCKET_ERROR;
  }
  return ::send(sock_.get(), static_cast<const char*>(data), size, 0);
}

int async_socket::receive(void* data, int size) {
  if (state_ != state::connected) {
    ::WSASetLastError(WSAENOTCONN);
    return SOCKET_ERROR;
  }
  // Bytes that came with the proxy's answer are older than those in the socket and go out first.
  // One call does not mix the two: with 10 kept bytes and size 100 it returns 10, and the next
  // call reads the socket.
  if (!pending_.empty() && size > 0) {
    const std::size_t n = std::min<std::size_t>(pending_.size(), static_cast<std::size_t>(size));
    std::memcpy(data, pending_.data(), n);
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
    return static_cast<int>(n);
  }
  return ::recv(sock_.get(), static_cast<char*>(data), size, 0);
}

// The selection is cancelled first so that nothing new is queued, then the queue is emptied. No
// handler of the owner is called, and afterwards create may be used again.
void async_socket::close() {
  if (sock_) {
    ::WSAAsyncSelect(sock_.get(), window_.get(), 0, 0);
    sock_.reset();
  }
  drop_queued_events();
  nego_.reset();
  pending_.clear();
  state_ = state::idle;
}

handed_over_socket async_socket::hand_over() {
  handed_over_socket out;
  if (state_ != state::connected) {
    ::WSASetLastError(WSAENOTCONN);
    return out;
  }
  // The selection must go before the socket can be made blocking again.
  u_long blocking = 0;
  if (::WSAAsyncSelect(sock_.get(), window_.get(), 0, 0) != 0 ||
      ::ioctlsocket(sock_.get(), FIONBIO, &blocking) != 0) {
    const int e = ::WSAGetLastError();
    // The socket may be left without its selection at this point and would report nothing more, so
    // it is closed rather than kept.
    close();
    ::WSASetLastError(e);
    return out;
  }
  drop_queued_events();
  out.socket = std::move(sock_);
  // Stream bytes the owner has not read yet; the receiver has to use them before reading from the
  // socket.
  out.received = std::move(pending_);
  pending_.clear();
  nego_.reset();
  state_ = state::idle;
  return out;
}

void async_socket::on_socket_event(SOCKET s, int event, int error) {
  if (!sock_ || s != sock_.get()) return;  // queued before a close or hand-over
  // Comes before the filter on events_, because the negotiation needs events the owner may not
  // have chosen.
  if (nego_) {
    on_layer_event(event, error);
    return;
  }
  // The close that on_layer_event posts itself does not pass through Winsock's selection, so the
  // owner's choice has to be applied here as well.
  if (!(events_ & event)) return;
  switch (event) {
    case FD_READ:
      on_receive(error);
      break;
    case FD_WRITE:
      on_send(error);
      break;
    case FD_OOB:
      on_out_of_band(error);
      break;
    case FD_ACCEPT:
      on_accept(error);
      break;
    case FD_CONNECT:
      if (state_ != state::connecting) break;
      // The state changes before the handler runs, so the owner can already send from inside
      // on_connect.
      state_ = error ? state::failed : state::connected;
      if (error) reason_ = "cannot connect";
      on_connect(error);
      break;
    case FD_CLOSE:
      // Re-selecting after the tunnel may report a close the negotiation already saw.
      if (close_told_) break;
      // Set before the call, because the handler may close the socket.
      close_told_ = true;
      on_close(error);
      break;
    default:
      break;
  }
}

// Handles socket events while a negotiation exists. Each event is accepted only in the state it
// belongs to, and after a step that may have ended the negotiation the members are looked at again
// before use.
void async_socket::on_layer_event(int event, int error) {
  switch (event) {
    case FD_CONNECT:
      if (state_ != state::connecting) return;
      if (error) {
        tunnel_failed(error, "cannot connect to the proxy");
        return;
      }
      state_ = state::negotiating;
      flush_negotiation();
      return;
    case FD_WRITE:
      if (state_ == state::negotiating) flush_negotiation();
      return;
    case FD_READ:
      if (state_ == state::negotiating) read_negotiation();
      return;
    case FD_CLOSE:
      if (state_ != state::negotiating) return;
      // The proxy's last bytes may still wait in the socket: they may complete its answer
      // or explain the close.
      if (!error) {
        // Remembered because the read may complete the tunnel and call the owner, who may close or
        // replace the socket; the close is passed on only for this same one.
        const SOCKET s = sock_.get();
        read_negotiation();
        // The answer was complete: the close belongs to the owner now, after the
        // notifications the tunnel posted.
        if (state_ == state::connected && sock_.get() == s)
          ::PostMessageW(window_.get(), kSocketMessage, static_cast<WPARAM>(s), WSAMAKESELECTREPLY(FD_CLOSE, 0));
        // The read already reported success or failure. Only a negotiation still waiting for more
        // of the answer is failed below.
        if (!nego_ || state_ != state::negotiating) return;
      }
      tunnel_failed(error ? error : WSAECONNABORTED, "the proxy closed the connection during the negotiation");
      return;
    default:
      return;
  }
}

// Sends what is left of out. False means tunnel_failed has run: the negotiation is gone, and the
// caller must return without touching it.
bool async_socket::flush_negotiation() {
  negotiation& n = *nego_;
  while (n.out_sent < n.out.size()) {
    const int sent = ::send(sock_.get(), reinterpret_cast<const char*>(n.out.data() + n.out_sent),
                            static_cast<int>(n.out.size() - n.out_sent), 0);
    if (sent == SOCKET_ERROR) {
      const int e = ::WSAGetLastError();
      if (e == WSAEWOULDBLOCK) return true;  // FD_WRITE resumes
      tunnel_failed(e, "cannot send to the proxy");
      return false;
    }
    // Counts partial sends: after 200 of 300 bytes out_sent is 200, and the next FD_WRITE
    // continues with the last 100.
    n.out_sent += static_cast<std::size_t>(sent);
  }
  n.out.clear();
  n.out_sent = 0;
  return true;
}

// Reads until the socket is empty or the negotiation ends, feeding each chunk to the protocol as
// it arrives.
void async_socket::read_negotiation() {
  std::uint8_t buf[4096];
  for (;;) {
    const int got = ::recv(sock_.get(), reinterpret_cast<char*>(buf), sizeof buf, 0);
    if (got == 0) {
      tunnel_failed(WSAECONNABORTED, "the proxy closed the connection during the negotiation");
      return;
    }
    if (got == SOCKET_ERROR) {
      const int e = ::WSAGetLastError();
      if (e != WSAEWOULDBLOCK) tunnel_failed(e, "cannot receive from the proxy");
      return;
    }
    nego_->in.insert(nego_->in.end(), buf, buf + got);
    feed_negotiation();
    // Once the tunnel stands, further bytes in the socket belong to the owner and must not be read
    // here; after a failure nego_ no longer exists.
    if (!nego_ || state_ != state::negotiating) return;
  }
}

void async_socket::feed_negotiation() {
  negotiation& n = *nego_;
  auto take = [&n](std::size_t used) { n.in.erase(n.in.begin(), n.in.begin() + static_cast<std::ptrdiff_t>(used)); };
  if (!n.socks) {
    // Only what the reader used is removed. Bytes behind the answer's header stay in n.in and
    // become the owner's first data.
    take(n.http.feed(n.in));
    if (n.http.failed()) {
      tunnel_failed(http_code(n.http), http_reason(n.http));
    } else if (n.http.done()) {
      tunnel_ready();
    }
    return;
  }
  // One read can bring more than one reply, so the loop goes on while bytes are left; an
  // incomplete reply stays in n.in until the next read.
  while (!n.in.empty()) {
    proxy::socks5_step step = n.socks->feed(n.in);
    take(step.used);
    switch (step.action) {
      case proxy::socks5_action::send:
        n.out.insert(n.out.end(), step.bytes.begin(), step.bytes.end());
        // After a failed send n refers to a destroyed negotiation, so the loop must not run on.
        if (!flush_negotiation()) return;
        break;
      case proxy::socks5_action::wait:
        return;
      case proxy::socks5_action::done:
        tunnel_ready();
        return;
      case proxy::socks5_action::failed:
        tunnel_failed(socks5_code(n.socks->error()),
                      "SOCKS 5 proxy: " + std::string(proxy::socks5_error_text(n.socks->error())));
        return;
    }
  }
}

void async_socket::tunnel_ready() {
  // Has to come before the reset, which destroys the negotiation and its buffer.
  pending_ = std::move(nego_->in);
  nego_.reset();
  state_ = state::connected;
  reason_.clear();
  // Ends the wider negotiation selection. Data still waiting in the socket is reported anew under
  // the owner's choice.
  select(events_);
  ::PostMessageW(window_.get(), kTunnelMessage, static_cast<WPARAM>(sock_.get()), 0);
  // Called last, with the state already set. The tunnel message is posted and not sent, so on_send
  // and on_receive follow after this handler rather than inside it.
  if (events_ & FD_CONNECT) on_connect(0);
}

void async_socket::tunnel_failed(int error, std::string reason) {
  ::WSAAsyncSelect(sock_.get(), window_.get(), 0, 0);
  // The selection is already off, so after this no event of the failed socket can reach the owner.
  drop_queued_events();
  nego_.reset();
  // The socket itself stays in place, so create refuses with WSAEISCONN until close has been
  // called.
  state_ = state::failed;
  // Stored before on_connect, so the handler already finds the text that goes with its error code.
  reason_ = std::move(reason);
  if (events_ & FD_CONNECT) on_connect(error);
}

}  // namespace znwin
