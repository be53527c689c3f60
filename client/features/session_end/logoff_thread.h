// The logoff thread: everything that ends a session passes WM_USER+25, which tells the
// connectors to close and starts this thread once. It stops the receive thread at once,
// sends the logoff (command 112) when the user is logged on (or wParam is 1) and the
// connection is up, waits at most "TimeOut_Logoff" for it to leave, stops the send thread
// when it did not, and posts WM_USER+56, which ends the browser dialog.
//
// Threads: start() and join() on the UI thread; the thread itself talks to the browser only
// by PostMessage and reaches the network through logoff_network, whose calls are safe from
// any thread. join() serves messages sent to the UI thread while it waits, since the
// network threads send some to it while they end.
#pragma once
#include "win/handles/handles.h"

#include <atomic>

namespace znclient::session_end {

// What the logoff needs of the session's network (net_session implements it).
class logoff_network {
 public:
  // No packet is delivered from now on.
  virtual void stop_receiving() = 0;
  // Queues the logoff when the connection is established; false when there is none (the
  // packet is then dropped).
  virtual bool send_logoff() = 0;
  // Set by the send thread once the logoff left (it ends then by itself).
  virtual HANDLE logoff_sent_event() const = 0;
  // Ends the send thread (and what is left of the connection), leaving no lock held.
  virtual void stop_sending() = 0;

 protected:
  ~logoff_network() = default;
};

class logoff_thread {
 public:
  logoff_thread() = default;
  ~logoff_thread() { join(); }
  logoff_thread(const logoff_thread&) = delete;
  logoff_thread& operator=(const logoff_thread&) = delete;

  // Starts the logoff; false when one was already started (a second request is ignored).
  // `net` may be null (no network was started): WM_USER+56 follows at once. `net` must
  // outlive the thread (join() before it goes).
  bool start(HWND browser, logoff_network* net, bool logged_on, WPARAM w, DWORD wait_ms);
  bool started() const noexcept { return started_; }
  // Waits for the thread's end; safe when none runs.
  void join();

 private:
  static DWORD WINAPI entry(void* self) noexcept;
  void run();

  HWND browser_ = nullptr;
  logoff_network* net_ = nullptr;
  bool logged_on_ = false;
  WPARAM w_ = 0;
  DWORD wait_ms_ = 0;
  bool started_ = false;
  znwin::unique_handle thread_;
};

}  // namespace znclient::session_end
