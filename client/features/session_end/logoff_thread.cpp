#include "features/session_end/logoff_thread.h"

#include "features/session_end/session_end.h"
#include "log/znlog.h"

namespace znclient::session_end {

bool logoff_thread::start(HWND browser, logoff_network* net, bool logged_on, WPARAM w, DWORD wait_ms) {
  if (started_) {
    znlog::log("threadproc_logoff|a logoff runs already; request ignored");
    return false;
  }
  started_ = true;
  browser_ = browser;
  net_ = net;
  logged_on_ = logged_on;
  w_ = w;
  wait_ms_ = wait_ms;
  thread_.reset(::CreateThread(nullptr, 0, &logoff_thread::entry, this, 0, nullptr));
  if (!thread_) {
    // the session still ends, only without the logoff's wait
    znlog::log_syserr(L"threadproc_logoff|CreateThread fails");
    run();
  }
  return true;
}

DWORD WINAPI logoff_thread::entry(void* self) noexcept {
  try {
    static_cast<logoff_thread*>(self)->run();
  } catch (...) {
    znlog::log("threadproc_logoff|exception");
  }
  return 0;
}

void logoff_thread::run() {
  if (net_) {
    net_->stop_receiving();
    if (!logged_on_ && w_ != 1) {
      znlog::log("threadproc_logoff|not logged on; nothing sent");
      net_->stop_sending();
    } else {
      const bool queued = net_->send_logoff();
      const HANDLE sent = net_->logoff_sent_event();
      const DWORD r = sent ? ::WaitForSingleObject(sent, wait_ms_) : WAIT_FAILED;
      if (r == WAIT_OBJECT_0) {
        znlog::log("threadproc_logoff|logoff sent");
      } else {
        znlog::log("threadproc_logoff|logoff %s; not sent within %lu ms", queued ? "queued" : "dropped (no connection)",
                   static_cast<unsigned long>(wait_ms_));
        net_->stop_sending();
      }
    }
  }
  ::PostMessageW(browser_, WM_END_BROWSER, 0, 0);
}

void logoff_thread::join() {
  if (!thread_) return;
  const HANDLE h = thread_.get();
  for (;;) {
    const DWORD r = ::MsgWaitForMultipleObjects(1, &h, FALSE, INFINITE, QS_SENDMESSAGE);
    if (r != WAIT_OBJECT_0 + 1) break;
    MSG m;
    ::PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);  // serves sent messages
  }
  thread_.reset();
}

}  // namespace znclient::session_end
