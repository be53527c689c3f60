// CProgressDlg: the modeless progress window the browser shows while it waits for the
// server (logon, application start, refresh, client update, reader download). The kind,
// fixed before creation, chooses the title, the bar's range and step and the step texts.
//
// Threads: the window lives on the UI thread. One wait thread per window sleeps on the stop
// event for "TimeOut_Cntr" ms; when the time runs out it posts WM_USER+73 (0, 1) to the
// browser. Stop() signals it and waits at most 5 s for it; it runs before every destruction.
#pragma once
#include "win/dialog/dialog.h"

#include <atomic>
#include <functional>

namespace znclient {

// WM_USER+102: wParam = step; shows that step's text and moves the bar one step.
inline constexpr UINT WM_PROGRESS_STEP = WM_USER + 102;

class CProgressDlg : public znwin::Dialog {
 public:
  // Kinds: 0 logon, 1 user start, 2 pre-connection, 3 web start, 4 refresh, 5 users
  // refresh, 6 client update, 8 reader download.
  CProgressDlg(int kind, HWND browser, DWORD wait_ms);
  ~CProgressDlg() override;

  // Kind 0's cancel: the logon marks itself cancelled (called before WM_USER+25 is posted).
  void on_logon_cancel(std::function<void()> f) { logon_cancel_ = std::move(f); }

  bool Create(HWND owner);
  // Stops the wait thread (bounded), then destroys the window.
  void Close();
  int kind() const noexcept { return kind_; }
  int last_step() const noexcept { return last_step_; }
  int position() const;
  // The wait ran out (its WM_USER+73 is the window's own, not one posted from elsewhere).
  bool expired() const noexcept { return expired_.load(); }

  // The title and the text of a step of a kind (0 when there is none).
  static UINT title_of(int kind);
  static UINT step_text(int kind, int step);

 protected:
  Result OnInitDialog(HWND focus) override;
  Result OnCommand(int id, int code, HWND control) override;
  Result OnMessage(UINT msg, WPARAM wp, LPARAM lp) override;
  Result OnDestroy() override;

 private:
  void Stop();
  static DWORD WINAPI wait_thread(void* self) noexcept;

  int kind_;
  HWND browser_;
  DWORD wait_ms_;
  int last_step_ = 0;
  znwin::unique_handle stop_event_;
  znwin::unique_handle done_event_;
  znwin::unique_handle thread_;
  std::function<void()> logon_cancel_;
  std::atomic<bool> expired_{false};
};

}  // namespace znclient
