#include "features/notices/notice_feature.h"

#include "app/ansi_text.h"
#include "app/language.h"
#include "features/notices/notice_ids.h"
#include "log/znlog.h"
#include "notices/notice_rules.h"
#include "protocol/packet.h"
#include "string_ids.h"

namespace znclient::notices {

namespace {

constexpr wchar_t kSection[] = L"ZNClient";
constexpr wchar_t kPrevNoticeTime[] = L"PrevNoticeTime";

constexpr wchar_t kOwnerProp[] = L"ZNNoticeText";

}  // namespace

// ---- CDlgNotice ----

CDlgNotice::~CDlgNotice() { Destroy(); }

CDlgNotice::Result CDlgNotice::OnInitDialog(HWND) {
  ::SetWindowTextW(hwnd(), load_text(IDS_DLGNOTICE_TITLE).c_str());
  SetItemText(IDCANCEL, load_text(IDS_DLGUSERBROWSER_BTNCANCEL).c_str());
  HWND text = Item(IDC_NOTICE_TEXT);
  if (skin_) skin_(text);
  ::SetPropW(text, kOwnerProp, this);
  text_default_ = reinterpret_cast<WNDPROC>(
      ::SetWindowLongPtrW(text, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CDlgNotice::text_proc)));
  return NotHandled();
}

CDlgNotice::Result CDlgNotice::OnCommand(int id, int, HWND) {
  if (id != IDCANCEL && id != IDOK) return NotHandled();
  ::ShowWindow(hwnd(), SW_HIDE);  // the object stays until the next reply replaces it
  return 0;
}

void CDlgNotice::set_text(const std::wstring& text) { SetItemText(IDC_NOTICE_TEXT, text.c_str()); }

// The text box reads only: Ctrl+A selects all, Ctrl+C copies, and nothing else a key or the
// right button would do happens.
LRESULT CALLBACK CDlgNotice::text_proc(HWND w, UINT msg, WPARAM wp, LPARAM lp) noexcept {
  auto* self = static_cast<CDlgNotice*>(::GetPropW(w, kOwnerProp));
  if (!self || !self->text_default_) return ::DefWindowProcW(w, msg, wp, lp);
  const WNDPROC base = self->text_default_;
  switch (msg) {
    case WM_KEYDOWN: {
      const bool ctrl = (::GetKeyState(VK_CONTROL) & 0x8000) != 0;
      if (ctrl && wp == 'A') ::SendMessageW(w, EM_SETSEL, 0, -1);
      else if (ctrl && wp == 'C') ::SendMessageW(w, WM_COPY, 0, 0);
      return 0;
    }
    case WM_KEYUP:
    case WM_CHAR:
    case WM_DEADCHAR:
    case WM_IME_CHAR:
    case WM_PASTE:
    case WM_CUT:
    case WM_CLEAR:
    case WM_UNDO:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_RBUTTONDBLCLK:
    case WM_CONTEXTMENU:
      return 0;
    case WM_NCDESTROY:
      ::SetWindowLongPtrW(w, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(base));
      ::RemovePropW(w, kOwnerProp);
      self->text_default_ = nullptr;
      break;
    default:
      break;
  }
  return ::CallWindowProcW(base, w, msg, wp, lp);
}

// ---- NoticeFeature ----

bool NoticeFeature::request(const std::string& since) {
  if (!hooks_.pool || !hooks_.send_if_connected) return false;
  zncore::protocol::GetNoticesRecord r;
  r.session = hooks_.session ? hooks_.session() : 0;
  r.text = since;
  try {
    return hooks_.send_if_connected(zncore::protocol::build_packet(*hooks_.pool, r));
  } catch (...) {
    znlog::log("notices|building a packet fails");
    return false;
  }
}

bool NoticeFeature::request_after_logon() {
  wchar_t time[256] = {};
  ::GetPrivateProfileStringW(kSection, kPrevNoticeTime, L"", time, 256, hooks_.ini_path.c_str());
  return request(wide_to_ansi(time));
}

void NoticeFeature::received(zncore::bucket* head) {
  if (!hooks_.pool) return;
  const zncore::notices::notice_reply reply = zncore::notices::read_notices(*hooks_.pool, head);
  if (!reply.whole) znlog::log("OnTaskRecvd|notices|reply ends inside a record|kept:%u", static_cast<unsigned>(reply.items.size()));
  using zncore::notices::notice_action;
  const notice_action action = zncore::notices::action_for(dlg_ != nullptr, reply.items.empty());
  znlog::log("OnTaskRecvd|notices|count:%u", static_cast<unsigned>(reply.items.size()));
  if (action == notice_action::keep_hidden) {
    dlg_ = std::make_unique<CDlgNotice>(hooks_.skin);
    return;
  }
  std::wstring text;
  if (action == notice_action::show_empty) {
    text = load_text(IDS_ZNBROWSER_ERR_080819);
  } else {
    const zncore::notices::notice_text t = zncore::notices::compose(reply.items);
    text = ansi_to_wide(t.text);
    ::WritePrivateProfileStringW(kSection, kPrevNoticeTime, ansi_to_wide(t.newest_time).c_str(), hooks_.ini_path.c_str());
  }
  dlg_.reset();
  auto dlg = std::make_unique<CDlgNotice>(hooks_.skin);
  if (!dlg->Create(::GetModuleHandleW(nullptr), IDD_DLGNOTICE, hooks_.browser)) {
    znlog::log_syserr(L"notices|notice window fails");
    return;
  }
  dlg_ = std::move(dlg);
  ::ShowWindow(dlg_->hwnd(), SW_SHOW);
  ::SetForegroundWindow(dlg_->hwnd());
  dlg_->set_text(text);
}

}  // namespace znclient::notices
