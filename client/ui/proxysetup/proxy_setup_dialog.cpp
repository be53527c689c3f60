/*
 * Lets the user edit the proxy settings in Config.ini and try a connection with them. The chosen
 * type decides whether the boxes can be edited. Save and Test both go through store(), which shows
 * a message and returns false when the input is refused. Test then opens a connection in the slot
 * shared with other code, and its outcome comes back as WM_PROXY_CONNECTED, after which the dialog
 * drops that connection.
 */
#include "proxysetup/proxy_setup_dialog.h"

#include "app/client_app.h"
#include "app/language.h"
#include "features/proxy/proxied_connection.h"
#include "features/proxy/proxy_config.h"
#include "log/znlog.h"
#include "proxysetup/proxy_setup_ids.h"
#include "string_ids.h"

namespace znclient {

namespace {

// List position to "Type": the list shows "none" first.
constexpr int kTypeAt[] = {proxy::kNoProxy, proxy::kSocks5, proxy::kHttp, proxy::kSystemProxy};

// With nothing selected CB_GETCURSEL gives -1, which counts as no proxy.
int type_at(int index) { return index >= 0 && index < 4 ? kTypeAt[index] : proxy::kNoProxy; }

// A type that is not in the table selects position 0, the "none" entry.
int index_of(int type) {
  for (int i = 0; i < 4; ++i)
    if (kTypeAt[i] == type) return i;
  return 0;
}

constexpr int kBoxes[] = {IDC_DPS_ADDR, IDC_DPS_PORT, IDC_DPS_USER, IDC_DPS_PWD};

}  // namespace

CDlgProxySetup::~CDlgProxySetup() {
  // A test still under way must not post to a window that is gone.
  if (testing_) drop_test_connection();
}

// Ownership is checked against the handle saved when the test began, because the destructor can
// run after the modal window has gone.
void CDlgProxySetup::drop_test_connection() {
  // only our own attempt: the slot may hold the connection code's by now
  if (slot_.current() && slot_.current()->owner() == hwnd_at_test_) slot_.reset();
}

INT_PTR CDlgProxySetup::Show(HWND owner) {
  return DoModal(::GetModuleHandleW(nullptr), IDD_PROXY_SETUP, owner);
}

// Loading, storing and testing all take their path from here, so a test works on the same file
// that store() has just written.
std::wstring CDlgProxySetup::ini_path() const { return app_.program_folder + L"\\Config.ini"; }

CDlgProxySetup::Result CDlgProxySetup::OnInitDialog(HWND) {
  ::SetWindowTextW(hwnd(), load_text(IDS_DPS_TITLE).c_str());
  const std::pair<int, UINT> texts[] = {
      {IDC_DPS_TYPE_LABEL, IDS_LAB_DPS_TYPE}, {IDC_DPS_ADDR_LABEL, IDS_LAB_DPS_ADDR},
      {IDC_DPS_PORT_LABEL, IDS_LAB_DPS_PORT}, {IDC_DPS_USER_LABEL, IDS_LAB_DPS_USER},
      {IDC_DPS_PWD_LABEL, IDS_LAB_DPS_PWD},   {IDC_DPS_TEST, IDS_BTN_DPS_TEST},
      {IDOK, IDS_SETTING_BUTTON_SAVE},        {IDCANCEL, IDS_CANCEL},
  };
  for (const auto& [id, text] : texts) SetItemText(id, load_text(text).c_str());
  HWND list = Item(IDC_DPS_TYPE);
  // The texts must be added in the order of kTypeAt, since type_at and index_of translate by
  // position alone.
  for (UINT text : {IDS_CMB_DPS_ITEM3, IDS_CMB_DPS_ITEM0, IDS_CMB_DPS_ITEM1, IDS_CMB_DPS_ITEM2})
    ::SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(load_text(text).c_str()));
  ::SendMessageW(list, CB_SETCURSEL, static_cast<WPARAM>(index_of(proxy::load_proxy_type(ini_path()))), 0);
  // Has to follow the selection above, because fill_boxes reads the type back from the list.
  fill_boxes(true);
  return NotHandled();
}

// Types 1 and 2 show the stored values in enabled boxes; the others empty, disabled boxes
// (on opening they are only disabled, as stored values of another type mean nothing there).
void CDlgProxySetup::fill_boxes(bool opening) {
  const int type = type_at(static_cast<int>(::SendMessageW(Item(IDC_DPS_TYPE), CB_GETCURSEL, 0, 0)));
  const bool own = type == proxy::kSocks5 || type == proxy::kHttp;
  if (own) {
    // Read from the file each time, so switching between types 1 and 2 replaces typed text that
    // was not stored.
    const proxy::proxy_setting s = proxy::load_proxy_setting(ini_path());
    SetItemText(IDC_DPS_ADDR, s.address.c_str());
    SetItemText(IDC_DPS_PORT, s.port.c_str());
    SetItemText(IDC_DPS_USER, s.user.c_str());
    SetItemText(IDC_DPS_PWD, s.password.c_str());
  } else if (!opening) {
    for (int id : kBoxes) SetItemText(id, L"");
  }
  // The boxes depend on the type alone, while the Test button also stays disabled as long as a
  // test is running, even if the type is changed meanwhile.
  for (int id : kBoxes) ::EnableWindow(Item(id), own ? TRUE : FALSE);
  ::EnableWindow(Item(IDC_DPS_TEST), own && !testing_ ? TRUE : FALSE);
}

// Gathers the boxes and leaves the checking to store_proxy_setting, whose result picks the
// message. True means the settings were accepted, and both callers go on only then.
bool CDlgProxySetup::store() {
  proxy::proxy_setting s;
  s.type = type_at(static_cast<int>(::SendMessageW(Item(IDC_DPS_TYPE), CB_GETCURSEL, 0, 0)));
  s.address = ItemText(IDC_DPS_ADDR);
  s.port = ItemText(IDC_DPS_PORT);
  s.user = ItemText(IDC_DPS_USER);
  s.password = ItemText(IDC_DPS_PWD);
  UINT alert = 0;
  switch (proxy::store_proxy_setting(ini_path(), s)) {
    case proxy::store_result::none:
      return true;
    case proxy::store_result::empty_address:
      alert = IDS_MB_DPS_ALERT_0;
      break;
    case proxy::store_result::blank_address:
      alert = IDS_ZNBROWSER_INFO_1010;
      break;
    case proxy::store_result::bad_port:
      alert = IDS_MB_DPS_ALERT_1;
      break;
    case proxy::store_result::socks5_password_missing:
      alert = IDS_MB_DPS_ALERT_2;
      break;
  }
  ::MessageBoxW(hwnd(), load_text(alert).c_str(), app_.client_title.c_str(), MB_OK | MB_ICONWARNING | MB_TOPMOST);
  return false;
}

CDlgProxySetup::Result CDlgProxySetup::OnCommand(int id, int code, HWND) {
  switch (id) {
    case IDOK:
      // Refused input keeps the dialog open, so the user can correct it.
      if (store()) End(IDOK);
      return 0;
    case IDCANCEL:
      // Settings written by an earlier Test stay in the file, as Cancel does not restore the old
      // ones.
      End(IDCANCEL);
      return 0;
    case IDC_DPS_TYPE:
      if (code == CBN_SELCHANGE) fill_boxes(false);
      return 0;
    case IDC_DPS_TEST:
      // The connection is given the file's path and not the box contents, so what is on screen
      // must be stored before it can be tested.
      if (!store()) return 0;
      // Set before the attempt starts, so that closing the dialog while it runs makes the
      // destructor drop the connection.
      testing_ = true;
      hwnd_at_test_ = hwnd();
      ::EnableWindow(Item(IDC_DPS_TEST), FALSE);
      // a failure at once is already posted to us as outcome 0
      slot_.open(hwnd(), ini_path(), server_, port_);
      return 0;
    default:
      return NotHandled();
  }
}

CDlgProxySetup::Result CDlgProxySetup::OnMessage(UINT msg, WPARAM wp, LPARAM) {
  if (msg != proxy::WM_PROXY_CONNECTED) return NotHandled();
  // From here on the destructor leaves the slot alone, as this handler drops the connection
  // itself.
  testing_ = false;
  ::EnableWindow(Item(IDC_DPS_TEST), TRUE);
  // Any wParam other than 1 counts as failure. The connection is dropped before the message box,
  // which would otherwise hold it open until the user answers.
  const bool ok = wp == 1;
  // the test's connection is not kept open to the server
  drop_test_connection();
  ::MessageBoxW(hwnd(), load_text(ok ? IDS_MB_DPS_INFO_0 : IDS_MB_DPS_INFO_1).c_str(), app_.client_title.c_str(),
                MB_OK | (ok ? MB_ICONINFORMATION : MB_ICONERROR) | MB_TOPMOST);
  return 0;
}

}  // namespace znclient
