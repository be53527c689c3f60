/*
 * Builds a proxy layer from the stored setting, connects a socket through it without blocking, and
 * reports 1 or 0 as a window message or through an event in a shared block. start either fails on
 * the spot or leaves the result to on_connect; both report through notify. Without an owner window
 * the connected socket is moved into the shared block, where wait_for_proxied_socket collects it
 * on another thread. The slot ends one attempt before it starts the next.
 */
#include "features/proxy/proxied_connection.h"

#include "ZNPublic.h"
#include "features/proxy/proxy_config.h"
#include "log/znlog.h"

namespace znclient::proxy {

using zncore::proxy::proxy_kind;

proxied_connection::proxied_connection(HWND owner, const std::wstring& ini_path)
    : owner_(owner), ini_path_(ini_path), shared_(std::make_shared<proxied_outcome>()) {
  const int delay = CZNIni::GetInt(kProxySection, L"Delay", kDefaultDelayMs, ini_path);
  // A negative delay must not reach the cast: -1 would become 0xFFFFFFFF, which the wait functions
  // take as INFINITE.
  wait_ms_ = static_cast<DWORD>(delay < 0 ? kDefaultDelayMs : delay);
  if (!owner_) {
    shared_->event.reset(::CreateEventW(nullptr, FALSE, FALSE, nullptr));
    if (!shared_->event) znlog::log_syserr(L"proxied_connection|CreateEvent fails");
  }
}

proxied_connection::~proxied_connection() {
  // A waiter of a replaced attempt should not sit out its whole delay.
  if (!notified_ && !owner_ && shared_->event) {
    // Skipped once notify has run: a 0 written over a reported 1 would make the waiter drop a good
    // socket.
    shared_->connected = 0;
    ::SetEvent(shared_->event.get());
  }
}

bool proxied_connection::start(const std::wstring& server, std::uint16_t port) {
  znwin::proxy_layer layer;
  const int type = load_proxy_type(ini_path_);
  if (type == kSystemProxy) {
    const zncore::proxy::system_proxy sys = read_system_proxy_setting();
    // An unusable system proxy ends the attempt; there is no fallback to a direct connection.
    if (sys.error != zncore::proxy::system_proxy_error::none) {
      notify(0);
      return false;
    }
    layer.kind = sys.endpoint.kind;
    layer.host = sys.endpoint.host;
    layer.port = sys.endpoint.port;
  } else if (type == kSocks5 || type == kHttp) {
    const proxy_setting s = load_proxy_setting(ini_path_);
    layer.kind = type == kSocks5 ? proxy_kind::socks5 : proxy_kind::http;
    layer.host = CZNString::WideToMultiByte(s.address);
    const std::string port_text = CZNString::WideToMultiByte(s.port);
    // The port is stored as typed, so spaces are trimmed here; text that does not parse becomes
    // port 0.
    layer.port = zncore::proxy::parse_port(zncore::proxy::trim_spaces(port_text)).value_or(0);
    // authentication only for a stored user; the system proxy never has one
    if (!s.user.empty()) {
      layer.user = CZNString::WideToMultiByte(s.user);
      layer.password = CZNString::WideToMultiByte(s.password);
    }
    // A setting stored before the dialog refused it: SOCKS 5 has no form for an empty password.
    if (zncore::proxy::check_proxy_credentials(layer.kind, layer.user, layer.password) !=
        zncore::proxy::setting_error::none) {
      znlog::log("proxied_connection::start|the SOCKS 5 proxy user has no password");
      notify(0);
      return false;
    }
  } else {
    znlog::log("proxied_connection::start|no proxy type|%d", type);
    notify(0);
    return false;
  }
  if (!set_proxy_layer(layer) || !create(znwin::kAllSocketEvents)) {
    znlog::log("proxied_connection::start|proxy layer or socket fails|%d", ::WSAGetLastError());
    close();
    notify(0);
    return false;
  }
  if (!connect(CZNString::WideToMultiByte(server), port)) {
    const int error = ::WSAGetLastError();
    // WSAEWOULDBLOCK is the normal answer of a non-blocking connect: the attempt is still running
    // and on_connect reports its end.
    if (error != WSAEWOULDBLOCK) {
      znlog::log("proxied_connection::start|connect fails|%d|%s", error, failure_reason().c_str());
      close();
      notify(0);
      return false;
    }
  }
  return true;
}

void proxied_connection::on_connect(int error) {
  if (error != 0) {
    znlog::log("proxied_connection::on_connect|%d|%s", error, failure_reason().c_str());
    close();
    notify(0);
    return;
  }
  // With an owner window the socket stays in this object and only the message goes out.
  if (!owner_) {
    // The waiting thread takes it; the kit's object stays on this thread.
    std::lock_guard g(shared_->mu);
    shared_->socket = hand_over();
  }
  notify(1);
}

void proxied_connection::notify(int outcome) {
  notified_ = true;
  // Stored before the message or event goes out, because the receiver may read it at once.
  shared_->connected = outcome;
  if (owner_) {
    ::PostMessageW(owner_, WM_PROXY_CONNECTED, static_cast<WPARAM>(outcome), 0);
  } else if (shared_->event) {
    ::SetEvent(shared_->event.get());
  }
}

znwin::handed_over_socket wait_for_proxied_socket(proxied_outcome& o, DWORD ms, HANDLE cancel) {
  if (!o.event) return {};
  const HANDLE both[2] = {o.event.get(), cancel};
  // The event comes first in the array, so a finished attempt wins when cancel is set too.
  // Timeout, cancel and a failed wait all return an empty socket.
  if (::WaitForMultipleObjects(cancel ? 2 : 1, both, FALSE, ms) != WAIT_OBJECT_0) return {};
  if (o.connected.load() != 1) return {};
  std::lock_guard g(o.mu);
  return std::move(o.socket);
}

proxied_connection& proxied_connection_slot::open(HWND owner, const std::wstring& ini_path,
                                                  const std::wstring& server, std::uint16_t port) {
  current_.reset();  // its socket closes before the next one opens
  current_ = std::make_unique<proxied_connection>(owner, ini_path);
  // The result can be ignored because a failed start has already gone through notify. The returned
  // reference is valid until the next open or reset.
  current_->start(server, port);
  return *current_;
}

}  // namespace znclient::proxy
