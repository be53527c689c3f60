// The progress of one transfer on its own thread: bytes so far, rate and a Cancel, in a window
// that shows once the transfer has run a second. The transfer library's hooks call step(),
// which also serves the window's messages, since the thread is inside a blocking transfer.
#pragma once
#include <winsock2.h>
#include <windows.h>

#include <atomic>

#include "win/compat/compat.h"

namespace znclient::filetransfer {

class transfer_progress {
 public:
  transfer_progress(const std::atomic<bool>& stopping, bool receiving)
      : stopping_(stopping), receiving_(receiving), start_(znwin::tick_count64()) {}
  ~transfer_progress();
  transfer_progress(const transfer_progress&) = delete;
  transfer_progress& operator=(const transfer_progress&) = delete;

  bool cancelled() const { return cancelled_ || stopping_.load(); }
  // Counts bytes, shows and serves the window; false once the user cancelled.
  bool step(int bytes);
  // The window at once, with this many bytes over this many seconds (the demo's screenshot).
  void show_now(unsigned long long bytes, double seconds);
  HWND window() const { return window_; }

 private:
  static INT_PTR CALLBACK proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  void open();
  void show_text(double seconds);
  void pump();

  const std::atomic<bool>& stopping_;
  bool receiving_;
  ULONGLONG start_, shown_ = 0;
  unsigned long long bytes_ = 0;
  HWND window_ = nullptr;
  bool shown_once_ = false;
  bool cancelled_ = false;
};

}  // namespace znclient::filetransfer
