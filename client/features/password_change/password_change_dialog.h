// CDlgModifyPwd: the password change (dialog 296), modeless and owned by the browser, which
// keeps one at a time. OK checks the three boxes (all filled, the new ones equal, the old one
// the password of the current logon), then the host sends the change (106) and the dialog
// hides until the server answers: the browser posts WM_USER+34 with 107 (refused) or 108
// (accepted; the browser takes new_password() as its logon password first), the dialog shows
// the outcome and closes.
//
// The browser runs in a modal loop that knows nothing of this window, so while it exists a
// message filter gives it the dialog keys (Tab, Enter, Escape).
#pragma once
#include "password_change/password_change_ids.h"
#include "win/dialog/dialog.h"

#include <string>

namespace znclient::passwordchange {

inline constexpr UINT WM_MODIFYPWD_REPLY = WM_USER + 34;  // wParam 107 or 108

class password_change_host {
 public:
  virtual const std::wstring& current_password() const = 0;
  // Sends the change; false when the connection is not established (the host told the user).
  virtual bool send_password_change(const std::wstring& old_password, const std::wstring& new_password) = 0;
  // A top-most box under the client title.
  virtual void password_box(const std::wstring& text, UINT icon) = 0;
  // The dialog's window is gone (Cancel, or the server's answer shown).
  virtual void password_dialog_closed() = 0;

 protected:
  ~password_change_host() = default;
};

class CDlgModifyPwd : public znwin::Dialog {
 public:
  explicit CDlgModifyPwd(password_change_host& host) : host_(host) {}
  ~CDlgModifyPwd() override;

  // Creates the window owned by `owner`, shows it and brings it to the front.
  bool Open(HINSTANCE resources, HWND owner);
  // The new password of the change sent last (empty before).
  const std::wstring& new_password() const { return new_password_; }

 protected:
  Result OnInitDialog(HWND default_focus) override;
  Result OnCommand(int id, int code, HWND control) override;
  Result OnClose() override;
  Result OnDestroy() override;
  Result OnMessage(UINT msg, WPARAM wp, LPARAM lp) override;

 private:
  void Save();
  void Close();
  static LRESULT CALLBACK filter(int code, WPARAM wp, LPARAM lp);

  password_change_host& host_;
  std::wstring new_password_;
  HHOOK hook_ = nullptr;
  bool closed_ = false;
};

}  // namespace znclient::passwordchange
