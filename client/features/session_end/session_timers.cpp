#include "features/session_end/session_timers.h"

#include "app/language.h"
#include "app/last_input.h"
#include "log/znlog.h"
#include "string_ids.h"

namespace znclient::session_end {
namespace {
bool is_set(const znwin::unique_handle& e) { return e && ::WaitForSingleObject(e.get(), 0) == WAIT_OBJECT_0; }

void make_topmost(HWND w) {
  if (w) ::SetWindowPos(w, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}
}  // namespace

session_timers::session_timers(browser_side side) : side_(std::move(side)) {
  quit_.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  announcement_stop_.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!quit_ || !announcement_stop_) znlog::log_syserr(L"session_timers|CreateEvent fails");
}

session_timers::~session_timers() { stop(); }

HWND session_timers::announcement_window() const { return announcement_ ? announcement_->hwnd() : nullptr; }
HWND session_timers::idle_window() const { return idle_ ? idle_->hwnd() : nullptr; }

bool session_timers::pause(HANDLE stop, DWORD ms) const {
  const HANDLE events[2] = {quit_.get(), stop};
  const DWORD r = ::WaitForMultipleObjects(stop ? 2 : 1, events, FALSE, ms);
  return r == WAIT_TIMEOUT;
}

void session_timers::join(znwin::unique_handle& thread) {
  if (!thread) return;
  const HANDLE h = thread.get();
  for (;;) {
    const DWORD r = ::MsgWaitForMultipleObjects(1, &h, FALSE, INFINITE, QS_SENDMESSAGE);
    if (r != WAIT_OBJECT_0 + 1) break;
    MSG m;
    ::PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);  // serves sent messages
  }
  thread.reset();
}

void session_timers::stop() {
  if (quit_) ::SetEvent(quit_.get());
  join(announcement_thread_);
  join(idle_thread_);
  announcement_hwnd_ = nullptr;
  idle_hwnd_ = nullptr;
  announcement_.reset();
  idle_.reset();
}

void session_timers::session_ends() {
  logged_on_ = false;
  if (quit_) ::SetEvent(quit_.get());
}

void session_timers::logged_on(std::uint32_t idle_limit_ms) {
  idle_limit_ms_ = idle_limit_ms;
  logged_on_ = true;
  znlog::log("idle_logoff|logged on|idle limit:%lu ms", static_cast<unsigned long>(idle_limit_ms));
}

// --- the server's announcement ----------------------------------------------------------------

void session_timers::announce(const std::wstring& text) {
  if (announcement_window()) {
    znlog::log("countdown_close|an announcement is open; ignored");
    return;
  }
  if (!quit_ || is_set(quit_)) return;  // the session ends anyway
  join(announcement_thread_);  // an earlier one, ended by its button
  ::ResetEvent(announcement_stop_.get());
  announcement_ = std::make_unique<CDlgCountdownClose>(CDlgCountdownClose::kAnnouncement, text, side_.skin, [this] {
    // the client ends now; the countdown thread stops counting
    ::SetEvent(announcement_stop_.get());
    announcement_hwnd_ = nullptr;
    if (is_set(quit_)) return;  // the session ends already, its way
    if (side_.final_exit) *side_.final_exit = 1;
    ::PostMessageW(side_.browser, WM_LOGOFF_AND_END, 0, 0);
  });
  if (!announcement_->Create(side_.browser)) {
    znlog::log_syserr(L"countdown_close|window fails");
    announcement_.reset();
    return;
  }
  ::ShowWindow(announcement_->hwnd(), SW_SHOW);
  make_topmost(side_.browser);
  make_topmost(announcement_->hwnd());
  announcement_hwnd_ = announcement_->hwnd();
  znlog::log("countdown_close|announcement|text:%s", text.empty() ? "none" : "given");
  announcement_thread_.reset(::CreateThread(nullptr, 0, &session_timers::announcement_entry, this, 0, nullptr));
  if (!announcement_thread_) znlog::log_syserr(L"countdown_close|CreateThread fails");
}

DWORD WINAPI session_timers::announcement_entry(void* self) noexcept {
  try {
    static_cast<session_timers*>(self)->count_announcement();
  } catch (...) {
    znlog::log("countdown_close|exception");
  }
  return 0;
}

void session_timers::count_announcement() {
  for (int s = kCountdownSeconds; s >= 1; --s) {
    if (HWND w = announcement_hwnd_.load()) ::SendMessageW(w, WM_COUNTDOWN_SECONDS, static_cast<WPARAM>(s), 0);
    if (!pause(announcement_stop_.get(), side_.periods.countdown_step_ms)) return;
  }
  znlog::log("countdown_close|time is up");
  if (side_.final_exit) *side_.final_exit = 1;
  ::PostMessageW(side_.browser, WM_LOGOFF_AND_END, 0, 0);
}

// --- the idle log-off -------------------------------------------------------------------------

void session_timers::start_idle_logoff() {
  if (idle_thread_ || !quit_) return;
  // Before the input hooks saw anything the user counts as active from now on.
  std::uint32_t expected = 0;
  g_last_input_tick.compare_exchange_strong(expected, static_cast<std::uint32_t>(::GetTickCount()));
  idle_thread_.reset(::CreateThread(nullptr, 0, &session_timers::idle_entry, this, 0, nullptr));
  if (!idle_thread_) znlog::log_syserr(L"idle_logoff|CreateThread fails");
}

DWORD WINAPI session_timers::idle_entry(void* self) noexcept {
  try {
    static_cast<session_timers*>(self)->idle_loop();
  } catch (...) {
    znlog::log("idle_logoff|exception");
  }
  return 0;
}

void session_timers::idle_loop() {
  for (;;) {
    if (!pause(nullptr, side_.periods.idle_check_ms)) return;
    const std::uint32_t limit = idle_limit_ms_.load();
    // A limit of 0 is no limit: the server did not ask for an idle log-off.
    if (!logged_on_ || limit == 0) continue;
    const std::uint32_t idle = static_cast<std::uint32_t>(::GetTickCount()) - g_last_input_tick.load();
    if (idle <= limit) continue;
    if (side_.connector_exists && side_.connector_exists()) continue;
    znlog::log("idle_logoff|idle for %lu ms; countdown", static_cast<unsigned long>(idle));
    *side_.final_exit = 1;
    ::SendMessageW(side_.browser, WM_COUNTDOWN_CLOSE, 0, 0);
    bool cancelled = false;
    for (int s = kCountdownSeconds; s >= 1 && !cancelled; --s) {
      if (side_.final_exit->load() != 1) {
        cancelled = true;
        break;
      }
      if (HWND w = idle_hwnd_.load()) ::SendMessageW(w, WM_COUNTDOWN_SECONDS, static_cast<WPARAM>(s), 0);
      if (!pause(nullptr, side_.periods.countdown_step_ms)) return;
    }
    if (cancelled || side_.final_exit->load() != 1) {
      znlog::log("idle_logoff|cancelled");
      ::SetWindowPos(side_.browser, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
      continue;
    }
    znlog::log("idle_logoff|logging off");
    for (WPARAM member : {0, 4, 5}) ::SendMessageW(side_.browser, WM_CLOSE_MEMBER, member, 0);
    ::PostMessageW(side_.browser, WM_LOGOFF_AND_END, 0, 0);
    return;
  }
}

void session_timers::open_idle_window() {
  idle_hwnd_ = nullptr;
  idle_.reset();  // an earlier one goes first
  idle_ = std::make_unique<CDlgCountdownClose>(CDlgCountdownClose::kIdle, std::wstring(), side_.skin, [this] {
    idle_hwnd_ = nullptr;
    // the idle thread sees it and counts no more; a session that ends already keeps its flag
    if (side_.final_exit && !is_set(quit_)) *side_.final_exit = 0;
  });
  if (!idle_->Create(side_.browser)) {
    znlog::log_syserr(L"idle_logoff|window fails");
    idle_.reset();
    return;
  }
  ::ShowWindow(idle_->hwnd(), SW_SHOW);
  make_topmost(side_.browser);
  make_topmost(idle_->hwnd());
  idle_hwnd_ = idle_->hwnd();
}

void session_timers::countdown_message(WPARAM w) {
  switch (w) {
    case 0:
      open_idle_window();
      break;
    case 1:
      ::MessageBoxW(nullptr, fill_in(load_text(IDS_ZNBROWSER_ERROR_1006), 0, moved_session_text()).c_str(),
                    side_.client_title.c_str(), MB_OK | MB_ICONSTOP | MB_TOPMOST);
      break;
    case 2:
      ::MessageBoxW(nullptr, load_text(IDS_ZNBROWSER_ERROR_1007).c_str(), side_.client_title.c_str(),
                    MB_OK | MB_ICONSTOP | MB_TOPMOST);
      break;
    default:
      break;
  }
}

}  // namespace znclient::session_end
