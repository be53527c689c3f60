// The proxied connection to the platform server: an async_socket with the proxy layer of the
// stored setting, opened on the user-interface thread, whose outcome reaches either an owner
// window (WM_USER+81, wParam 1 connected / 0 not) or, without one, the thread of the
// connection code through an auto-reset event.
//
// Threads: the object itself lives on the user-interface thread (the kit's notifications
// run on its message loop). What the waiting thread needs (event, outcome, the handed-over
// socket) sits in a shared proxied_outcome, so that thread never touches the socket object
// and may outlive it. The socket is handed over inside the connect notification, on the
// socket's own thread, and the event is set afterwards: the waiter reads it only then.
//
// One object at a time: proxied_connection_slot destroys the previous one before it builds
// the next. A replaced attempt that still had a waiter wakes it with outcome 0 at once.
#pragma once
#include "win/handles/handles.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "win/asyncsock/async_socket.h"

namespace znclient::proxy {

// To the owner window; wParam is the outcome.
inline constexpr UINT WM_PROXY_CONNECTED = WM_USER + 81;

struct proxied_outcome {
  znwin::unique_handle event;    // auto-reset; none with an owner window
  std::atomic<int> connected{0};  // 1 connected, 0 not
  std::mutex mu;                  // guards socket between the two threads
  znwin::handed_over_socket socket;
};

class proxied_connection : public znwin::async_socket {
 public:
  // `owner` null: the outcome goes to an event instead. The wait time is "Delay".
  proxied_connection(HWND owner, const std::wstring& ini_path);
  ~proxied_connection() override;

  // Reads the setting and connects through its proxy to server:port. False when it failed
  // at once (outcome 0, already notified); otherwise on_connect tells the end.
  bool start(const std::wstring& server, std::uint16_t port);

  int outcome() const noexcept { return shared_->connected.load(); }
  DWORD wait_ms() const noexcept { return wait_ms_; }
  HWND owner() const noexcept { return owner_; }
  HANDLE event() const noexcept { return shared_->event.get(); }
  // For the waiting thread; keep it while waiting.
  std::shared_ptr<proxied_outcome> shared() const { return shared_; }

 protected:
  void on_connect(int error) override;

 private:
  void notify(int outcome);

  HWND owner_;
  std::wstring ini_path_;
  DWORD wait_ms_;
  bool notified_ = false;
  std::shared_ptr<proxied_outcome> shared_;
};

// The connection code's side, on its own thread: waits up to `ms` for the outcome (or until
// `cancel`, when given, is set) and takes the connected socket (with the bytes already
// received) when it is 1; empty otherwise.
znwin::handed_over_socket wait_for_proxied_socket(proxied_outcome& o, DWORD ms, HANDLE cancel = nullptr);

// The browser's one slot (user-interface thread): a new request replaces the previous object.
class proxied_connection_slot {
 public:
  proxied_connection& open(HWND owner, const std::wstring& ini_path, const std::wstring& server,
                           std::uint16_t port);
  proxied_connection* current() const noexcept { return current_.get(); }
  void reset() { current_.reset(); }

 private:
  std::unique_ptr<proxied_connection> current_;
};

}  // namespace znclient::proxy
