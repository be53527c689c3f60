#include "password_change/password_change_dialog.h"

#include "app/language.h"
#include "log/znlog.h"
#include "protocol/commands.h"
#include "string_ids.h"

namespace znclient::passwordchange {

namespace {
// The one dialog whose keys the filter serves (the browser keeps one at a time).
CDlgModifyPwd* g_open = nullptr;

void wipe(std::wstring& s) {
  for (wchar_t& c : s) c = L'\0';
  s.clear();
}
}  // namespace

CDlgModifyPwd::~CDlgModifyPwd() {
  closed_ = true;  // the browser is going: nobody to tell
  Destroy();
  if (hook_) ::UnhookWindowsHookEx(hook_);
  if (g_open == this) g_open = nullptr;
  wipe(new_password_);
}

bool CDlgModifyPwd::Open(HINSTANCE resources, HWND owner) {
  if (!Create(resources, IDD_MODIFYPWD, owner)) {
    znlog::log_syserr(L"CDlgModifyPwd::Open|CreateDialog fails");
    return false;
  }
  g_open = this;
  hook_ = ::SetWindowsHookExW(WH_MSGFILTER, &filter, nullptr, ::GetCurrentThreadId());
  ::ShowWindow(hwnd(), SW_SHOW);
  ::SetForegroundWindow(hwnd());
  return true;
}

LRESULT CALLBACK CDlgModifyPwd::filter(int code, WPARAM wp, LPARAM lp) {
  MSG* m = reinterpret_cast<MSG*>(lp);
  if (code >= 0 && g_open && g_open->hwnd() && m &&
      (m->hwnd == g_open->hwnd() || ::IsChild(g_open->hwnd(), m->hwnd)) && g_open->PreTranslate(m))
    return 1;
  return ::CallNextHookEx(nullptr, code, wp, lp);
}

CDlgModifyPwd::Result CDlgModifyPwd::OnInitDialog(HWND) {
  ::SetWindowTextW(hwnd(), load_text(IDS_DLG_MODIFYPWD).c_str());
  const std::pair<int, UINT> texts[] = {
      {IDC_MODIFYPWD_LAB_OLD, IDS_MODIFYPWD_LAB_OLDPWD},   {IDC_MODIFYPWD_LAB_NEW, IDS_MODIFYPWD_LAB_NEWPWD},
      {IDC_MODIFYPWD_LAB_NEW2, IDS_MODIFYPWD_LAB_NEWPWD2}, {IDOK, IDS_SETTING_BUTTON_SAVE},
      {IDCANCEL, IDS_CANCEL},
  };
  for (const auto& [id, text] : texts) SetItemText(id, load_text(text).c_str());
  return NotHandled();
}

void CDlgModifyPwd::Save() {
  std::wstring old_pwd = ItemText(IDC_MODIFYPWD_OLD), new_pwd = ItemText(IDC_MODIFYPWD_NEW),
               again = ItemText(IDC_MODIFYPWD_NEW2);
  UINT problem = 0;
  if (old_pwd.empty() || new_pwd.empty() || again.empty()) {
    problem = IDS_MODIFYPWD_INFO_1;
  } else if (new_pwd != again) {
    problem = IDS_MODIFYPWD_INFO_2;
  } else if (old_pwd != host_.current_password()) {
    problem = IDS_MODIFYPWD_INFO_5;
    SetItemText(IDC_MODIFYPWD_OLD, L"");
  }
  if (problem != 0) {
    host_.password_box(load_text(problem), MB_ICONWARNING);
  } else {
    wipe(new_password_);
    new_password_ = new_pwd;
    if (host_.send_password_change(old_pwd, new_pwd)) ::ShowWindow(hwnd(), SW_HIDE);
  }
  wipe(old_pwd), wipe(new_pwd), wipe(again);
}

void CDlgModifyPwd::Close() {
  if (hook_) ::UnhookWindowsHookEx(hook_), hook_ = nullptr;
  if (g_open == this) g_open = nullptr;
  Destroy();
}

CDlgModifyPwd::Result CDlgModifyPwd::OnCommand(int id, int, HWND) {
  if (id == IDOK) {
    Save();
    return 0;
  }
  if (id == IDCANCEL) {
    Close();
    return 0;
  }
  return NotHandled();
}

CDlgModifyPwd::Result CDlgModifyPwd::OnClose() {
  Close();
  return 0;
}

CDlgModifyPwd::Result CDlgModifyPwd::OnDestroy() {
  if (!closed_) {
    closed_ = true;
    host_.password_dialog_closed();
  }
  return NotHandled();
}

CDlgModifyPwd::Result CDlgModifyPwd::OnMessage(UINT msg, WPARAM wp, LPARAM) {
  if (msg != WM_MODIFYPWD_REPLY) return NotHandled();
  if (wp == zncore::protocol::eCmdModifyPwdFail) host_.password_box(load_text(IDS_MODIFYPWD_INFO_3), MB_ICONWARNING);
  else if (wp == zncore::protocol::eCmdModifyPwdSucc) host_.password_box(load_text(IDS_MODIFYPWD_INFO_4), MB_ICONINFORMATION);
  Close();
  return 0;
}

}  // namespace znclient::passwordchange
