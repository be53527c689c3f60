// The two timed closings of a session and their windows: the server's announcement
// (command 150: a countdown window in mode 0 and a thread counting 20 seconds, then the
// final logoff) and the idle log-off (a thread that checks every 30 seconds whether the
// logged-on user has been idle longer than the server's limit while no connector runs, then
// opens the idle countdown window through WM_USER+92 and counts 20 seconds, which its
// Cancel stops). Also WM_USER+92's two notices.
//
// Threads: the browser's UI thread calls everything here and owns the windows. The
// announcement's countdown thread and the idle thread talk to the browser only by messages
// (SendMessage of WM_USER+80, +92 and +37, PostMessage of WM_USER+25) and by the final-exit
// flag; the last-input time (app/last_input.h) and the logged-on state and idle limit below
// are atomics; connector_exists is called on the idle thread and must be safe there.
// stop() (also the destructor's) ends both threads, serving messages sent meanwhile.
#pragma once
#include "features/session_end/countdown_dialog.h"
#include "features/session_end/session_end.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace znclient::session_end {

struct browser_side {
  HWND browser = nullptr;
  std::atomic<int>* final_exit = nullptr;
  SkinEngine* skin = nullptr;        // null when the skin is off
  std::wstring client_title;         // the notices' caption
  std::function<bool()> connector_exists;  // a window of the connector table still exists
  timings periods;
};

class session_timers {
 public:
  explicit session_timers(browser_side side);
  ~session_timers();
  session_timers(const session_timers&) = delete;
  session_timers& operator=(const session_timers&) = delete;

  // The idle thread, for the life of the browser; idle while the user is not logged on.
  void start_idle_logoff();
  // The user is logged on with the logon reply's idle limit (0: no idle log-off).
  void logged_on(std::uint32_t idle_limit_ms);
  // WM_USER+25: no countdown goes on, no idle check starts another.
  void session_ends();

  // Command 150 with its text: ignored while an announcement window is open.
  void announce(const std::wstring& text);
  // WM_USER+92.
  void countdown_message(WPARAM w);

  // Ends both threads and closes both windows.
  void stop();

  HWND announcement_window() const;
  HWND idle_window() const;

 private:
  static DWORD WINAPI announcement_entry(void* self) noexcept;
  static DWORD WINAPI idle_entry(void* self) noexcept;
  void count_announcement();
  void idle_loop();
  // false when the thread is to end
  bool pause(HANDLE stop, DWORD ms) const;
  void open_idle_window();
  static void join(znwin::unique_handle& thread);

  browser_side side_;
  znwin::unique_handle quit_;  // manual-reset: every thread ends
  // the announcement
  std::unique_ptr<CDlgCountdownClose> announcement_;
  znwin::unique_handle announcement_stop_;  // manual-reset: its button was pressed
  znwin::unique_handle announcement_thread_;
  std::atomic<HWND> announcement_hwnd_{nullptr};
  // the idle log-off
  std::unique_ptr<CDlgCountdownClose> idle_;
  znwin::unique_handle idle_thread_;
  std::atomic<HWND> idle_hwnd_{nullptr};
  std::atomic<bool> logged_on_{false};
  std::atomic<std::uint32_t> idle_limit_ms_{0};
};

}  // namespace znclient::session_end
