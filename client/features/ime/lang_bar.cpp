#include "ime/lang_bar.h"

#include "ime/ime_ids.h"
#include "ime/ime_rules.h"
#include "log/znlog.h"
#include "skin_engine.h"

namespace znclient::ime {

namespace {
constexpr UINT WM_BAR_CHECK = WM_APP + 1;  // wParam 1: the period ran out; 0: woken
constexpr BYTE kOpacity = 150;
}  // namespace

CDlgDummyIme::CDlgDummyIme(ime_host& host, SkinEngine* skin, DWORD period_ms, std::function<bool()> lim_on)
    : host_(host), skin_(skin), period_ms_(period_ms), lim_on_(std::move(lim_on)) {}

CDlgDummyIme::~CDlgDummyIme() {
  StopThread();
  Destroy();
}

bool CDlgDummyIme::Open() {
  if (!Create(::GetModuleHandleW(nullptr), IDD_DUMMYIME, nullptr)) {
    znlog::log_syserr(L"CDlgDummyIme::Open|CreateDialog fails");
    return false;
  }
  window_ = hwnd();
  event_.reset(::CreateEventW(nullptr, FALSE, FALSE, nullptr));
  if (!event_) {
    znlog::log_syserr(L"CDlgDummyIme::Open|CreateEvent fails");
    return true;  // the bar stays, without its checks
  }
  thread_.reset(::CreateThread(nullptr, 0, &check_thread, this, 0, nullptr));
  if (!thread_) znlog::log_syserr(L"CDlgDummyIme::Open|CreateThread fails");
  return true;
}

void CDlgDummyIme::StopThread() {
  window_ = nullptr;
  if (!thread_) return;
  stop_ = true;
  ::SetEvent(event_.get());
  ::WaitForSingleObject(thread_.get(), INFINITE);  // it only waits and posts
  thread_.reset();
}

DWORD WINAPI CDlgDummyIme::check_thread(void* p) noexcept {
  auto* self = static_cast<CDlgDummyIme*>(p);
  for (;;) {
    const DWORD w = ::WaitForSingleObject(self->event_.get(), self->period_ms_);
    if (w == WAIT_FAILED || self->stop_) return 0;
    if (HWND bar = self->window_) ::PostMessageW(bar, WM_BAR_CHECK, w == WAIT_TIMEOUT ? 1 : 0, 0);
  }
}

CDlgDummyIme::Result CDlgDummyIme::OnInitDialog(HWND) {
  // the template's title only names the window: the bar is all label
  ::SetWindowLongPtrW(hwnd(), GWL_STYLE, ::GetWindowLongPtrW(hwnd(), GWL_STYLE) & ~static_cast<LONG_PTR>(WS_CAPTION));
  LONG_PTR ex = ::GetWindowLongPtrW(hwnd(), GWL_EXSTYLE);
  ::SetWindowLongPtrW(hwnd(), GWL_EXSTYLE,
                      (ex & ~static_cast<LONG_PTR>(WS_EX_APPWINDOW)) | WS_EX_TOOLWINDOW | WS_EX_LAYERED | WS_EX_TOPMOST);
  ::SetLayeredWindowAttributes(hwnd(), 0, kOpacity, LWA_ALPHA);
  RECT work{};
  ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  const zncore::ime::Point at = zncore::ime::language_bar_place(work.right, work.bottom);
  ::SetWindowPos(hwnd(), HWND_TOPMOST, at.x, at.y, zncore::ime::kLanguageBarWidth, zncore::ime::kLanguageBarHeight,
                 SWP_NOACTIVATE);
  ::MoveWindow(Item(IDC_DUMMYIME_LABEL), 0, 0, zncore::ime::kLanguageBarWidth, zncore::ime::kLanguageBarHeight, FALSE);
  if (skin_ && skin_->on()) skin_->skin_window(Item(IDC_DUMMYIME_LABEL));
  return FALSE;
}

CDlgDummyIme::Result CDlgDummyIme::HandleMessage(UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_LBUTTONDOWN) {
    // a press anywhere drags the bar, as its caption would
    ::ReleaseCapture();
    ::SendMessageW(hwnd(), WM_NCLBUTTONDOWN, HTCAPTION, 0);
    return 0;
  }
  return Dialog::HandleMessage(msg, wp, lp);
}

CDlgDummyIme::Result CDlgDummyIme::OnMessage(UINT msg, WPARAM wp, LPARAM) {
  if (msg == WM_BAR_CHECK) {
    Check(wp == 1);
    return 0;
  }
  return NotHandled();
}

void CDlgDummyIme::SetLanguage(const std::wstring& name) { SetItemText(IDC_DUMMYIME_LABEL, name.c_str()); }

void CDlgDummyIme::Wake() {
  if (event_) ::SetEvent(event_.get());
}

bool CDlgDummyIme::Visible() const { return hwnd() && ::IsWindowVisible(hwnd()); }

void CDlgDummyIme::ShowBar() {
  if (!hwnd() || !host_.logged_on()) return;
  ::SetWindowPos(hwnd(), HWND_TOPMOST, 0, 0, 0, 0, SWP_NOACTIVATE | SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
}

void CDlgDummyIme::HideBar() {
  if (Visible()) ::ShowWindow(hwnd(), SW_HIDE);
}

void CDlgDummyIme::Check(bool timed_out) {
  if (timed_out && !host_.logged_on()) return;
  const HWND fg = ::GetForegroundWindow();
  const HWND current = host_.current_connector();
  if (!lim_on_()) {
    HideBar();
  } else if (fg != hwnd() && (!current || fg != current)) {
    HideBar();
  } else if (current && fg == current && !Visible()) {
    ShowBar();
  }
}

}  // namespace znclient::ime
