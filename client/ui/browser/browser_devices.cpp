// The browser's routing to the logon devices (USB key, fingerprint) and the password change.
#include "browser/browser_dialog.h"

#include "ZNPublic.h"
#include "app/client_app.h"
#include "app/language.h"
#include "browser/browser_ids.h"
#include "features/proxy/proxy_config.h"
#include "features/secrets/secret_store.h"
#include "log/znlog.h"
#include "logon_devices/logon_devices_ids.h"
#include "logon_devices/usb_key.h"
#include "skin_engine.h"
#include "progress/progress_dialog.h"
#include "string_ids.h"

namespace znclient {

namespace {
constexpr UINT WM_LOGOFF_END = WM_USER + 25;
constexpr wchar_t kFingerprintLibrary[] = L"FingerPrintDll.dll";
}  // namespace

bool CZNBrowser::bind_fingerprint() {
  fingerprint_.set_window(hwnd());
  if (fingerprint_.bind()) return true;
  // the text's one "%s" is the file name (no printf: the text comes from a language library)
  std::wstring text = load_text(IDS_ZNBROWSER_ERROR_2009);
  if (const std::size_t at = text.find(L"%s"); at != std::wstring::npos) text.replace(at, 2, kFingerprintLibrary);
  ::MessageBoxW(nullptr, text.c_str(), app_.client_title.c_str(), MB_OK | MB_ICONERROR | MB_TOPMOST);
  app_.final_exit = 1;
  End(IDCANCEL);
  return false;
}

bool CZNBrowser::connected_or_box() {
  if (session_ && session_->connected()) return true;
  not_connected_box();
  return false;
}

void CZNBrowser::device_command(int id) {
  if (id != IDM_BROWSER_MODIFYPWD && logon_way_ != zncore::protocol::kLogonWayFingerprint) return;
  if (!connected_or_box()) return;
  switch (id) {
    case IDM_BROWSER_MODIFYPWD: open_password_change(); break;
    case IDM_BROWSER_REGFP: fingerprint_.menu_register(); break;
    case IDM_BROWSER_DELFP: {
      HINSTANCE from = resource_module();
      if (!::FindResourceW(from, MAKEINTRESOURCEW(IDD_DELFINGER), MAKEINTRESOURCEW(5)))
        from = ::GetModuleHandleW(nullptr);
      fingerprint_.menu_delete(from, hwnd(), app_.skin && app_.skin->on() ? app_.skin.get() : nullptr);
      break;
    }
    default: break;
  }
}

void CZNBrowser::open_password_change() {
  modify_pwd_.reset();  // one at a time: an earlier one goes first
  passwordchange::password_change_host& host = *this;
  auto dlg = std::make_unique<passwordchange::CDlgModifyPwd>(host);
  HINSTANCE from = resource_module();
  if (!::FindResourceW(from, MAKEINTRESOURCEW(IDD_MODIFYPWD), MAKEINTRESOURCEW(5)))
    from = ::GetModuleHandleW(nullptr);
  if (!dlg->Open(from, hwnd())) return;
  modify_pwd_ = std::move(dlg);
}

// WM_USER+41: the server wants a new password before the logon.
void CZNBrowser::password_must_change() {
  znlog::log("CZNBrowser::password_must_change|the password must be changed before a logon");
  destroy_member(0);
  if (logged_on_) return;
  if (session_ && session_->connected() && ask(load_text(IDS_MODIFYPWD_MUST_CHANGE))) {
    must_change_ = true;
    open_password_change();
    if (modify_pwd_) return;
    must_change_ = false;
  }
  end_session(web_start() ? 1 : 0, 0);
}

void CZNBrowser::password_dialog_closed() {
  // After logon result 11 the logon stage ends with the dialog: the user logs on again.
  if (!must_change_ || closing_) return;
  must_change_ = false;
  if (!logged_on_) end_session(web_start() ? 1 : 0, 0);
}

bool CZNBrowser::send_password_change(const std::wstring& old_password, const std::wstring& new_password) {
  if (!session_ || !session_->send_password_change(CZNString::WideToMultiByte(old_password),
                                                   CZNString::WideToMultiByte(new_password))) {
    connected_or_box();
    return false;
  }
  return true;
}

void CZNBrowser::password_box(const std::wstring& text, UINT icon) {
  HWND owner = modify_pwd_ && modify_pwd_->hwnd() ? modify_pwd_->hwnd() : hwnd();
  ::MessageBoxW(owner, text.c_str(), app_.client_title.c_str(), MB_OK | icon | MB_TOPMOST);
}

void CZNBrowser::password_reply(std::uint16_t command) {
  if (!modify_pwd_ || !modify_pwd_->hwnd()) return;
  if (command == zncore::protocol::eCmdModifyPwdSucc) {
    password_ = modify_pwd_->new_password();
    if (session_) session_->set_password(CZNString::WideToMultiByte(password_));
    save_changed_password();
  }
  ::PostMessageW(modify_pwd_->hwnd(), passwordchange::WM_MODIFYPWD_REPLY, command, 0);
}

// A saved password follows the change: the next automatic logon would otherwise send the old one.
void CZNBrowser::save_changed_password() {
  if (app_.GetProfileInt(kSection, L"SavePwd", 0) != 1) return;
  const std::optional<std::wstring> stored = secrets::protect(password_);
  if (!stored) return;  // the system refused to protect it; the log says why
  if (!proxy::write_user_value(L"Pwd", *stored)) znlog::log_syserr(L"CZNBrowser::password_reply|writing Pwd fails");
}

int CZNBrowser::usb_key_check(const std::string& user, const std::string& password) {
  return logondevices::verify_usb_key(app_.program_folder, user, password);
}

void CZNBrowser::finger_auth_result(std::uint32_t result) { fingerprint_.auth_result(result); }

void CZNBrowser::finger_register_result(const std::vector<zncore::protocol::finger_result>& results, bool whole) {
  fingerprint_.register_result(results, whole);
}

void CZNBrowser::finger_delete_result(std::uint32_t result, const std::string& remaining, bool whole) {
  fingerprint_.delete_result(result, remaining, whole);
}

void CZNBrowser::show_logon_progress(bool shown) {
  if (progress_ && progress_->hwnd()) ::ShowWindow(progress_->hwnd(), shown ? SW_SHOW : SW_HIDE);
}

bool CZNBrowser::send_device_record(const net::device_record& r) {
  return session_ && session_->send_device_record(r);
}

void CZNBrowser::complete_logon() {
  if (progress_ && progress_->hwnd()) ::SendMessageW(progress_->hwnd(), WM_PROGRESS_STEP, 2, 0);
  if (session_) session_->complete_device_logon();
}

void CZNBrowser::end_client() {
  app_.final_exit = 1;
  ::PostMessageW(hwnd(), WM_LOGOFF_END, 1, 0);
}

int CZNBrowser::device_box(const std::wstring& text, UINT style) {
  return ::MessageBoxW(hwnd(), text.c_str(), app_.client_title.c_str(), style | MB_TOPMOST);
}

}  // namespace znclient
