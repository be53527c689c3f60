/*
 * Runs a progress window together with a thread that limits how long it waits. The look table
 * supplies the title, bar and texts when the window opens, and WM_PROGRESS_STEP messages then move
 * it on. A timeout or a cancel reaches the browser as a posted message. The thread works on this
 * object's members, so Cancel, Close and destruction go through Stop before the handles are
 * released.
 */
#include "progress/progress_dialog.h"

#include <commctrl.h>

#include "app/language.h"
#include "log/znlog.h"
#include "progress/progress_ids.h"
#include "string_ids.h"

namespace znclient {
namespace {

struct kind_look {
  UINT title;
  int range;  // 0 when the bar is not used
  int step;
  UINT texts[4];
};

// Kinds 0 to 6; kind 8's texts are set by the reader download.
constexpr kind_look kLooks[] = {
    {IDS_DIALOG_LINK_LOGON, 160, 40,
     {IDS_PROGRESS_LOGONREQUEST_STEP_0, IDS_PROGRESS_LOGONREQUEST_STEP_1, IDS_PROGRESS_LOGONREQUEST_STEP_2, 0}},
    {IDS_DIALOG_LINK, 125, 25,
     {IDS_PROGRESS_RDPLINK_STEP_0, IDS_PROGRESS_RDPLINK_STEP_1, IDS_PROGRESS_RDPLINK_STEP_2, IDS_PROGRESS_RDPLINK_STEP_3}},
    {IDS_DIALOG_LINK, 125, 25,
     {IDS_PROGRESS_RDPLINK_STEP_0, IDS_PROGRESS_RDPLINK_STEP_1, IDS_PROGRESS_RDPLINK_STEP_2, IDS_PROGRESS_RDPLINK_STEP_3_0}},
    {IDS_DIALOG_LINK, 125, 25,
     {IDS_PROGRESS_WEBLOGON_STEP_0, IDS_PROGRESS_WEBLOGON_STEP_1, IDS_PROGRESS_RDPLINK_STEP_2, IDS_PROGRESS_RDPLINK_STEP_3}},
    {IDS_DIALOG_LINK_REFRESH, 160, 40,
     {IDS_PROGRESS_REFRESH_STEP_0, IDS_PROGRESS_REFRESH_STEP_1, IDS_PROGRESS_REFRESH_STEP_2, 0}},
    {IDS_DIALOG_LINK_REFRESH_USER, 180, 60,
     {IDS_PROGRESS_REFRESH_USER_STEP_0, IDS_PROGRESS_REFRESH_USER_STEP_1, 0, 0}},
    {IDS_DIALOG_LINK_UPDCLIENT, 0, 0, {0, 0, 0, 0}},
};
// Kind 8 lies beyond the table, so the lookups give 0 for it and OnInitDialog leaves its title and
// bar alone.
constexpr int kLookCount = sizeof kLooks / sizeof kLooks[0];
constexpr DWORD kStopWaitMs = 5000;

}  // namespace

UINT CProgressDlg::title_of(int kind) {
  return kind >= 0 && kind < kLookCount ? kLooks[kind].title : 0;
}

UINT CProgressDlg::step_text(int kind, int step) {
  if (kind < 0 || kind >= kLookCount || step < 0 || step > 3) return 0;
  return kLooks[kind].texts[step];
}

CProgressDlg::CProgressDlg(int kind, HWND browser, DWORD wait_ms)
    : kind_(kind), browser_(browser), wait_ms_(wait_ms) {}

// The wait thread holds a plain pointer to this object, so it has to be stopped before the members
// go.
CProgressDlg::~CProgressDlg() { Close(); }

bool CProgressDlg::Create(HWND owner) {
  HINSTANCE from = resource_module();
  // Type 5 is RT_DIALOG. When the module from resource_module() has no such template, the
  // executable's own is used.
  if (!::FindResourceW(from, MAKEINTRESOURCEW(IDD_PROGRESS), MAKEINTRESOURCEW(5)))
    from = ::GetModuleHandleW(nullptr);
  return Dialog::Create(from, IDD_PROGRESS, owner);
}

void CProgressDlg::Close() {
  Stop();
  if (hwnd()) Destroy();
}

int CProgressDlg::position() const {
  return hwnd() ? static_cast<int>(::SendDlgItemMessageW(hwnd(), IDC_PROGRESS_BAR, PBM_GETPOS, 0, 0)) : 0;
}

CProgressDlg::Result CProgressDlg::OnInitDialog(HWND) {
  SetItemText(IDCANCEL, load_text(IDS_CANCEL).c_str());
  if (kind_ >= 0 && kind_ < kLookCount) {
    const kind_look& look = kLooks[kind_];
    ::SetWindowTextW(hwnd(), load_text(look.title).c_str());
    // Kind 6 has no step texts in the table, so its one text is set here.
    if (kind_ == 6) SetItemText(IDC_PROGRESS_TEXT, load_text(IDS_DIALOG_LINK_UPDCLIENT2).c_str());
    // The first step is taken at once, so kind 0 opens at 40 of 160.
    if (look.range) {
      ::SendDlgItemMessageW(hwnd(), IDC_PROGRESS_BAR, PBM_SETRANGE32, 0, look.range);
      ::SendDlgItemMessageW(hwnd(), IDC_PROGRESS_BAR, PBM_SETSTEP, static_cast<WPARAM>(look.step), 0);
      ::SendDlgItemMessageW(hwnd(), IDC_PROGRESS_BAR, PBM_STEPIT, 0, 0);
    }
  }
  // Both events are manual-reset and start unsignalled, so a stop signalled before the thread
  // reaches its wait is still seen.
  stop_event_.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  done_event_.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  // The thread uses both events and so starts last. If any of the three cannot be created, the
  // window still opens, but without a time limit.
  if (stop_event_ && done_event_)
    thread_.reset(::CreateThread(nullptr, 0, &CProgressDlg::wait_thread, this, 0, nullptr));
  if (!thread_) znlog::log_syserr(L"CProgressDlg::OnInitDialog|wait thread fails");
  return NotHandled();
}

DWORD WINAPI CProgressDlg::wait_thread(void* p) noexcept {
  auto* self = static_cast<CProgressDlg*>(p);
  // Only a timeout is reported; a stop signal ends the thread silently. The flag is set before the
  // post, so whoever handles the message already finds expired() true.
  if (::WaitForSingleObject(self->stop_event_.get(), self->wait_ms_) == WAIT_TIMEOUT) {
    self->expired_ = true;
    ::PostMessageW(self->browser_, WM_USER + 73, 0, 1);
  }
  ::SetEvent(self->done_event_.get());
  return 0;
}

void CProgressDlg::Stop() {
  // The thread handle marks whether there is anything to stop, which lets OnDestroy call this
  // again after Cancel or Close.
  if (!thread_) return;
  ::SetEvent(stop_event_.get());
  if (::WaitForSingleObject(done_event_.get(), kStopWaitMs) == WAIT_OBJECT_0)
    ::WaitForSingleObject(thread_.get(), kStopWaitMs);
  else
    znlog::log("CProgressDlg::Stop|wait thread did not stop in time");
  thread_.reset();
  stop_event_.reset();
  done_event_.reset();
}

CProgressDlg::Result CProgressDlg::OnMessage(UINT msg, WPARAM wp, LPARAM) {
  if (msg != WM_PROGRESS_STEP) return NotHandled();
  ::SetForegroundWindow(hwnd());
  // Kept even when the step has no text, because Cancel sends it to the browser for kinds 1 to 3.
  last_step_ = static_cast<int>(wp);
  if (const UINT text = step_text(kind_, last_step_)) SetItemText(IDC_PROGRESS_TEXT, load_text(text).c_str());
  ::SendDlgItemMessageW(hwnd(), IDC_PROGRESS_BAR, PBM_STEPIT, 0, 0);
  return 0;
}

CProgressDlg::Result CProgressDlg::OnCommand(int id, int, HWND) {
  if (id != IDCANCEL) return NotHandled();
  // Read while the window still exists, since position() gives 0 without one. For kind 0 the bar
  // opens at 40, so 80 means exactly one step message has arrived, and only then is 1 posted.
  const int pos = position();
  Stop();
  switch (kind_) {
    case 0:
      if (logon_cancel_) logon_cancel_();
      ::PostMessageW(browser_, WM_USER + 25, pos == 80 ? 1 : 0, 0);
      break;
    case 1: case 2: case 3:
      ::PostMessageW(browser_, WM_USER + 30, static_cast<WPARAM>(last_step_), 0);
      break;
    case 4: case 5:
      ::PostMessageW(browser_, WM_USER + 37, static_cast<WPARAM>(kind_), 0);
      break;
    // The remaining kinds close without telling the browser.
    default:
      break;
  }
  Destroy();
  return 0;
}

// Covers a window destroyed by some other route than Close or Cancel, for example along with its
// owner.
CProgressDlg::Result CProgressDlg::OnDestroy() {
  Stop();
  return NotHandled();
}

}  // namespace znclient
