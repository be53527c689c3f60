#include "browser/browser_dialog.h"

#include <commctrl.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include "ZNPublic.h"
#include "app/cipher_library.h"
#include "app/client_app.h"
#include "app/deploy_keys.h"
#include "app/language.h"
#include "browser/browser_ids.h"
#include "browser/browser_rules.h"
#include "errorview/error_view.h"
#include "features/ime/ime_window.h"
#include "features/diagnostics/resource_report.h"
#include "log/znlog.h"
#include "win/compat/compat.h"
#include "logon/logon_dialog.h"
#include "net/adapters.h"
#include "net/received_files.h"
#include "progress/progress_dialog.h"
#include "skin_engine.h"
#include "startup/start_records.h"
#include "string_ids.h"
#include "tabs/tab_sub_dialog.h"
#include "tabs/tabs_ids.h"

namespace znclient {

namespace rules = zncore::browser;

namespace {

constexpr UINT_PTR kLogonTimer = 100;
constexpr UINT_PTR kFillTimer = 101;  // the pages' pending images, when nothing else waits
constexpr UINT_PTR kDockWatchTimer = 1;  // 200 ms: has the cursor left the docked window?
constexpr UINT_PTR kDockSlideTimer = 2;  // 5 ms: one slide step
constexpr UINT_PTR kResourceTimer = 3;   // "ResourceReport" ms: the resource report
constexpr UINT WM_TOGGLE = WM_USER + 24;
constexpr UINT WM_LOGOFF_END = session_end::WM_LOGOFF_AND_END;
constexpr UINT WM_LOGON_DONE = WM_USER + 26;
constexpr UINT WM_REFRESH_DONE = WM_USER + 33;
constexpr UINT WM_DESTROY_MEMBER = WM_USER + 37;
constexpr UINT WM_END_DIALOG = session_end::WM_END_BROWSER;

std::string ansi(const std::u16string& s) { return CZNString::WideToMultiByte(to_w(s)); }
std::string ansi(const std::wstring& s) { return CZNString::WideToMultiByte(s); }

bool folder_exists(const std::wstring& path) {
  // A failed lookup gives INVALID_FILE_ATTRIBUTES, which has all bits set and would pass the
  // directory test, so it has to be ruled out before the bit is looked at. An empty path counts as
  // no folder.
  const DWORD a = ::GetFileAttributesW(path.c_str());
  return !path.empty() && a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// The menu texts by command and the drop-downs in order.
struct menu_text {
  UINT command;
  UINT text;
};
// attach_menu walks this table and overwrites the texts of the loaded template. A command left out
// of the table keeps the template's text.
constexpr menu_text kMenuTexts[] = {
    {IDM_BROWSER_MODIFYPWD, IDS_BROWSER_MENU_MODIFYPWD}, {IDM_BROWSER_ADDFRIEND, IDS_BROWSER_MENU_ADDFRIEND},
    {IDM_BROWSER_NOTICE, IDS_BROWSER_MENU_NOTICE},       {IDM_BROWSER_REGFP, IDS_BROWSER_MENU_REGFP},
    {IDM_BROWSER_DELFP, IDS_BROWSER_MENU_DELFP},         {IDC_BROWSER_EXIT, IDS_BROWSER_MENU_EXIT},
    {IDM_BROWSER_ICON, IDS_BROWSER_MENU_ICON},           {IDM_BROWSER_SMALLICON, IDS_BROWSER_MENU_SMALLICON},
    {IDM_BROWSER_LIST, IDS_BROWSER_MENU_LIST},           {IDM_BROWSER_REPORT, IDS_BROWSER_MENU_REPORT},
    {IDC_BROWSER_REFRESH, IDS_BROWSER_MENU_REFRESH},     {IDM_BROWSER_ABOUT, IDS_BROWSER_MENU_ABOUT},
};
// The index is the drop-down's position in the menu bar: entry 0 names the first one, and
// kViewDropDown = 1 picks the second. Reordering the menu resource means reordering this array and
// adjusting that constant too.
constexpr UINT kDropDowns[] = {IDS_MENU_TASKBAR_OPERATION, IDS_MENU_TASKBAR_VIEW, IDS_MENU_TASKBAR_HELP};
constexpr int kViewDropDown = 1;

// MIIM_STRING limits the change to the text, so the item's id, state and submenu survive.
// Drop-downs are addressed by position because they are identified by their place in the bar. The
// const_cast is only to fit the structure: setting an item reads the text and does not write to
// it.
void set_menu_text(HMENU menu, UINT item, bool by_position, const std::wstring& text) {
  MENUITEMINFOW mi{};
  mi.cbSize = sizeof mi;
  mi.fMask = MIIM_STRING;
  mi.dwTypeData = const_cast<wchar_t*>(text.c_str());
  ::SetMenuItemInfoW(menu, item, by_position ? TRUE : FALSE, &mi);
}

// A dialog with only OK: the About box.
class CAboutDlg : public znwin::Dialog {
 public:
  explicit CAboutDlg(std::wstring text) : text_(std::move(text)) {}

 protected:
  Result OnInitDialog(HWND) override {
    ::SetWindowTextW(hwnd(), load_text(IDS_BROWSER_MENU_ABOUT).c_str());
    SetItemText(IDC_ABOUT_TEXT, text_.c_str());
    return NotHandled();
  }
  Result OnCommand(int id, int, HWND) override {
    // Escape and the title bar's close button reach a dialog as IDCANCEL, so both ids have to end
    // the box.
    if (id != IDOK && id != IDCANCEL) return NotHandled();
    End(id);
    return 0;
  }

 private:
  std::wstring text_;
};

// COM pointers of the shell link.
template <typename T>
struct com_release {
  // unique_ptr does not call its deleter for a null pointer, so p needs no test. A com_ptr gives
  // back exactly one reference and must therefore be built from a pointer that already owns one.
  void operator()(T* p) const noexcept { p->Release(); }
};
template <typename T>
using com_ptr = std::unique_ptr<T, com_release<T>>;

}  // namespace

CZNBrowser::CZNBrowser(CZNClientApp& app) : app_(app) {}

CZNBrowser::~CZNBrowser() {
  // The watch thread holds a raw pointer to this object, so it has to be gone before the members
  // are. OnDestroy normally has done both steps already, and repeating them does nothing.
  stop_close_watch();
  end_drag(false);
}

INT_PTR CZNBrowser::Run() {
  // a language library may carry its own template; ours is the fallback
  HINSTANCE from = resource_module();
  // Type 5 is the dialog resource type. Looking the template up first matters because DoModal
  // would simply fail on a module that lacks it.
  if (!::FindResourceW(from, MAKEINTRESOURCEW(IDD_ZNBROWSER), MAKEINTRESOURCEW(5)))
    from = ::GetModuleHandleW(nullptr);
  // Blocks until End is called; the logon, the session and all the pages live inside this one
  // call.
  return DoModal(from, IDD_ZNBROWSER, nullptr);
}

bool CZNBrowser::web_start() const { return app_.start_mode == zncore::EClientStartMode_Web; }

CZNBrowser::Result CZNBrowser::OnInitDialog(HWND) {
  set_window_icons();
  // a tool window: no taskbar button (the tray shows and hides it)
  LONG_PTR ex = ::GetWindowLongPtrW(hwnd(), GWL_EXSTYLE);
  ::SetWindowLongPtrW(hwnd(), GWL_EXSTYLE, (ex & ~static_cast<LONG_PTR>(WS_EX_APPWINDOW)) | WS_EX_TOOLWINDOW);
  if (HWND tray = ::FindWindowW(L"Shell_TrayWnd", nullptr)) {
    RECT r;
    if (::GetWindowRect(tray, &r)) taskbar_height_ = r.bottom - r.top;
  }
  edge_height_ = ::GetSystemMetrics(SM_CYEDGE);
  frame_width_ = ::GetSystemMetrics(SM_CXFRAME);
  create_status_bar();
  SetMinTrackSize({200, 400});
  ::SetWindowTextW(hwnd(), app_.browser_title.c_str());
  if (app_.skin) app_.skin->skin_dialog(hwnd());
  publish_window();
  if (app_.debug != 2) end_all_connectors();
  if (net::read_adapter_macs().by_ip.empty()) {
    // nothing to report to the server as this machine's address
    ::MessageBoxW(nullptr, load_text(IDS_ZNBROWSER_ERROR_2001).c_str(), app_.client_title.c_str(),
                  MB_OK | MB_ICONSTOP | MB_TOPMOST);
    app_.final_exit = 1;
    End(IDCANCEL);
    return NotHandled();
  }
  open_input_window();
  start_session_timers();
  open_tray();
  start_page_ = rules::start_page(app_.GetProfileInt(kSection, L"DefAppType", 0));
  if (web_start()) {
    start_close_watch();
    web_logon();
  } else {
    ::SetTimer(hwnd(), kLogonTimer, 1, nullptr);  // the logon dialog once the loop runs
  }
  return NotHandled();
}

void CZNBrowser::set_window_icons() {
  HINSTANCE self = ::GetModuleHandleW(nullptr);
  // WM_SETICON does not take ownership, so the handles stay in members for as long as the window
  // may show them. icon_big_ is also what paint_minimised draws.
  icon_big_.reset(static_cast<HICON>(::LoadImageW(self, MAKEINTRESOURCEW(IDI_CLIENT), IMAGE_ICON,
                                                  ::GetSystemMetrics(SM_CXICON), ::GetSystemMetrics(SM_CYICON), 0)));
  icon_small_.reset(static_cast<HICON>(::LoadImageW(self, MAKEINTRESOURCEW(IDI_CLIENT), IMAGE_ICON,
                                                    ::GetSystemMetrics(SM_CXSMICON), ::GetSystemMetrics(SM_CYSMICON), 0)));
  ::SendMessageW(hwnd(), WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_big_.get()));
  ::SendMessageW(hwnd(), WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon_small_.get()));
}

void CZNBrowser::create_status_bar() {
  status_bar_ = ::CreateWindowExW(0, STATUSCLASSNAMEW, L"", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, hwnd(),
                                  reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDC_BROWSER_STATUS)),
                                  ::GetModuleHandleW(nullptr), nullptr);
  // The browser carries on without a status bar. The other methods test status_bar_ before using
  // it, and the frame keeps its template size here.
  if (!status_bar_) {
    znlog::log_syserr(L"CZNBrowser::OnInitDialog|status bar fails");
    return;
  }
  // A right edge of -1 stretches the single part to the end of the bar. The WM_SIZE sent next
  // makes the bar place itself, which has to happen before its height is measured: with a client
  // height of 400 and a bar of 22, the frame gets 378.
  int parts[1] = {-1};
  ::SendMessageW(status_bar_, SB_SETPARTS, 1, reinterpret_cast<LPARAM>(parts));
  ::SendMessageW(status_bar_, WM_SIZE, 0, 0);
  // the frame ends where the status bar begins
  RECT client, bar;
  ::GetClientRect(hwnd(), &client);
  ::GetWindowRect(status_bar_, &bar);
  ::MoveWindow(Item(IDC_BROWSER_FRAME), 0, 0, client.right, client.bottom - (bar.bottom - bar.top), FALSE);
}

void CZNBrowser::attach_menu() {
  HINSTANCE from = resource_module();
  if (!::FindResourceW(from, MAKEINTRESOURCEW(IDR_BROWSER_MENU), MAKEINTRESOURCEW(4)))
    from = ::GetModuleHandleW(nullptr);
  menu_.reset(::LoadMenuW(from, MAKEINTRESOURCEW(IDR_BROWSER_MENU)));
  if (!menu_) {
    znlog::log_syserr(L"CZNBrowser::attach_menu|LoadMenu fails");
    return;
  }
  for (const menu_text& t : kMenuTexts) set_menu_text(menu_.get(), t.command, false, load_text(t.text));
  for (int i = 0; i < 3; ++i) set_menu_text(menu_.get(), static_cast<UINT>(i), true, load_text(kDropDowns[i]));
  // the fingerprint commands only for that logon way
  if (logon_way_ != zncore::protocol::kLogonWayFingerprint) {
    HMENU ops = ::GetSubMenu(menu_.get(), 0);
    ::DeleteMenu(ops, IDM_BROWSER_REGFP, MF_BYCOMMAND);
    ::DeleteMenu(ops, IDM_BROWSER_DELFP, MF_BYCOMMAND);
    ::DeleteMenu(ops, 4, MF_BYPOSITION);  // the separator above them
  }
  znlog::log("CZNBrowser::attach_menu|logon way:%d|fingerprint commands:%s", logon_way_,
             logon_way_ == zncore::protocol::kLogonWayFingerprint ? "shown" : "removed");
  // messaging is off: no friends to add, no assistance to ask for
  ::DeleteMenu(menu_.get(), IDM_BROWSER_ADDFRIEND, MF_BYCOMMAND);
  ::SetMenu(hwnd(), menu_.get());
  ::DrawMenuBar(hwnd());
}

// --- messages ------------------------------------------------------------------------------

CZNBrowser::Result CZNBrowser::HandleMessage(UINT msg, WPARAM wp, LPARAM lp) {
  // This runs ahead of the base class. A case that breaks still passes the message on, while one
  // that returns 0 swallows it, so cases that only adjust or observe must break.
  switch (msg) {
    case WM_WINDOWPOSCHANGING:
      // hidden until the logon completes, and for good in web start mode
      if (!logged_on_ || web_start()) reinterpret_cast<WINDOWPOS*>(lp)->flags &= ~SWP_SHOWWINDOW;
      break;
    case WM_SYSCOMMAND:
      // Windows uses the low four bits of the command internally, so they are masked off: 0xF022
      // and 0xF020 both count as SC_MINIMIZE. The window is hidden instead, since it has no
      // taskbar button to shrink to.
      if ((wp & 0xFFF0) == SC_MINIMIZE) {
        ::ShowWindow(hwnd(), SW_HIDE);
        return 0;
      }
      break;
    case WM_PAINT:
      if (::IsIconic(hwnd())) {
        paint_minimised();
        return 0;
      }
      break;
    case WM_MOVING:
      // The rectangle is edited in place; Windows takes the changed values as the new position,
      // and the base class below sees them as well.
      on_moving(reinterpret_cast<RECT*>(lp));
      break;
    case WM_NCMOUSEMOVE:
      on_nc_mouse_move();
      break;
    case WM_MOUSEMOVE:
      if (drag_image_) {
        drag_move();
        return 0;
      }
      break;
    case WM_LBUTTONUP:
      if (drag_image_) {
        end_drag(true);
        return 0;
      }
      break;
    case WM_CAPTURECHANGED:
      // The capture went to another window, so no button-up will arrive here and the drag is
      // dropped without making a shortcut. end_drag itself releases the capture, but it clears
      // drag_image_ first, so that does not come round again.
      if (drag_image_ && reinterpret_cast<HWND>(lp) != hwnd()) end_drag(false);
      break;
    default:
      break;
  }
  return ResizableDialog::HandleMessage(msg, wp, lp);
}

void CZNBrowser::paint_minimised() {
  PAINTSTRUCT ps;
  // BeginPaint and EndPaint must run even for this small drawing, because they validate the
  // region; without them WM_PAINT would keep coming back.
  HDC dc = ::BeginPaint(hwnd(), &ps);
  RECT r;
  ::GetClientRect(hwnd(), &r);
  // The icon is centred, with odd gaps rounded up: a client width of 36 and an icon of 32 give x =
  // 2, a width of 37 gives x = 3.
  const int cx = ::GetSystemMetrics(SM_CXICON), cy = ::GetSystemMetrics(SM_CYICON);
  ::DrawIcon(dc, (r.right - cx + 1) / 2, (r.bottom - cy + 1) / 2, icon_big_.get());
  ::EndPaint(hwnd(), &ps);
}

CZNBrowser::Result CZNBrowser::OnSize(UINT, int, int) {
  // The bar works out its own place from its parent, so the zeros in this message are enough.
  // NotHandled at the end leaves the anchored controls to the base class.
  if (status_bar_) ::SendMessageW(status_bar_, WM_SIZE, 0, 0);
  if (::GetMenu(hwnd())) ::DrawMenuBar(hwnd());
  return NotHandled();
}

CZNBrowser::Result CZNBrowser::OnTimer(UINT_PTR id) {
  if (id == kLogonTimer) {
    ::KillTimer(hwnd(), kLogonTimer);
    logon_step();
    return 0;
  }
  if (id == kFillTimer) {
    fill_slice();
    return 0;
  }
  if (id == kDockWatchTimer || id == kDockSlideTimer) {
    dock_timer(id);
    return 0;
  }
  if (id == kResourceTimer) {
    report_resources();
    return 0;
  }
  return NotHandled();
}

CZNBrowser::Result CZNBrowser::OnMessage(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_TOGGLE:
      if (::IsWindowVisible(hwnd())) {
        ::ShowWindow(hwnd(), SW_HIDE);
      } else if (logged_on_ && !web_start()) {
        ::ShowWindow(hwnd(), SW_SHOW);
        ::SetForegroundWindow(hwnd());
      }
      return 0;
    case WM_LOGOFF_END:
      logoff_and_end(wp);
      return 0;
    case session_end::WM_COUNTDOWN_CLOSE:
      if (timers_) timers_->countdown_message(wp);
      return 0;
    case filetransfer::WM_BROWSER_TRANSFER:
      return filetransfer::handle_transfer_message(hwnd(), wp, lp);
    case WM_LOGON_DONE:
      logon_completed();
      return 0;
    case WM_REFRESH_DONE:
      refresh_completed();
      return 0;
    case WM_DESTROY_MEMBER:
      destroy_member(static_cast<int>(wp));
      return 0;
    case WM_END_DIALOG:
      End(IDCANCEL);
      return 0;
    case WM_USER + 73:
      connector_timeout(reinterpret_cast<HWND>(wp), lp);
      return 0;
    case ime::WM_IME_SHOW:
      if (wp == 1) open_input_window();
      return 0;
    case ime::WM_IM_SETUP:
      open_im_setup();
      return 0;
    case net::WM_BROWSER_MUST_CHANGE_PWD:
      password_must_change();
      return 0;
    case net::WM_BROWSER_FINGERPRINT:
      fingerprint_.logon_step();
      return 0;
    case logondevices::WM_BROWSER_DEVICE_NOTICE:
      if (fingerprint_.notice(wp, lp)) return 0;
      break;  // the printing's warning
    case net::WM_NET_OPEN_PROXY:
      OnConnStatByStp();
      return 0;
    default:
      if (connector_message(msg, wp, lp)) return 0;
      break;
  }
  LRESULT result = 0;
  if (session_ && session_->on_message(msg, wp, lp, result)) return result;
  if (msg == net::WM_NET_PACKET) {
    // After the session ended: a chain sent now goes back to the pool on the receive thread,
    // which still owns it; a value from anywhere else is no chain at all.
    return 0;
  }
  return NotHandled();
}

// --- logon -----------------------------------------------------------------------------------

void CZNBrowser::logon_step() {
  CZNClientDlg dialog(app_, proxy_slot_);
  logon_ = &dialog;
  const INT_PTR result = dialog.Show(hwnd());
  logon_ = nullptr;
  if (closing_) return;  // the browser ended while the dialog was up
  if (result != IDOK) {
    if (result < 0) znlog::log_syserr(L"CZNBrowser::logon_step|logon dialog fails");
    app_.final_exit = 1;  // Cancel ends the client
    End(IDCANCEL);
    return;
  }
  const logon_values& v = dialog.values();
  ::SetWindowTextW(hwnd(), app_.browser_title.c_str());
  user_ = v.user;
  password_ = v.password;
  logon_way_ = v.logon_way;
  logon_server_text_ = v.server_address;
  if (app_.debug == 2) {
    wchar_t title[512];
    swprintf(title, 512, L"VANT Browser - %ls", user_.c_str());
    ::SetWindowTextW(hwnd(), title);
  }
  if (logon_way_ == zncore::protocol::kLogonWayFingerprint && !bind_fingerprint()) return;
  attach_menu();
  status_text_ = load_text(IDS_BROWSER_STATUSBAR_TEXT001) + user_;
  set_status(status_text_);
  show_progress(0);
  start_network(network_settings(v.server_address, v.port, v.connection_kind),
                logon_settings(v.logon_way, v.user, v.password, v.second_credential));
}

// Web start: the record's values, no logon dialog; the progress window comes with the
// connection (web_logon_starts).
void CZNBrowser::web_logon() {
  const WebStartRecord& r = app_.web_record;
  ::SetWindowTextW(hwnd(), app_.browser_title.c_str());
  // the record may name the server: the connection wants its dotted address
  std::wstring server = to_w(r.server);
  // Keeps the server as the record gives it, before the lookup below replaces the local copy with
  // the numeric address.
  logon_server_text_ = server;
  addrinfo hints{};
  // Restricting the lookup to IPv4 is what makes the cast to sockaddr_in below valid. The first
  // address found is used, and if the lookup fails the recorded text is passed on as it is.
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  if (::getaddrinfo(ansi(server).c_str(), nullptr, &hints, &found) == 0 && found) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    server = CZNString::MultiByteToWide(znwin::ipv4_text(in->sin_addr));
    ::freeaddrinfo(found);
  }
  user_ = to_w(r.user);
  password_ = to_w(r.password);
  status_text_ = load_text(IDS_BROWSER_STATUSBAR_TEXT001) + user_;
  set_status(status_text_);
  net::net_settings net = network_settings(server, r.port, r.connection_mode);
  net.web_start = true;
  const std::wstring mac = to_w(r.mac_address);
  // The record's address wins unless it is empty or all zeros; then the first entry of the adapter
  // table stands in. With neither, net.mac stays empty.
  if (!mac.empty() && mac != L"00-00-00-00-00-00") net.mac = ansi(mac);
  else if (!net.macs.empty()) net.mac = net.macs.begin()->second;
  zncore::protocol::exchange_settings logon = logon_settings(0, user_, password_, L"");
  logon.web_start = true;
  // Copied while net still holds it; the next statement moves net away.
  logon.mac_address = net.mac;
  start_network(std::move(net), std::move(logon));
}

net::net_settings CZNBrowser::network_settings(const std::wstring& server, std::uint32_t port, int mode) const {
  net::net_settings net;
  net.server = ansi(server);
  // Only mode 1 means a gateway; any other value gives a direct connection.
  net.kind = mode == 1 ? net::connection_kind::gateway : net::connection_kind::direct;
  // Only the low 16 bits are kept: 80 stays 80, and 65616 would become 80 as well.
  net.port = static_cast<std::uint16_t>(port & 0xFFFFu);
  // the send thread's wake-up period; tests shorten it
  const int heartbeat = app_.GetProfileInt(kSection, L"HeartbeatInterval", 20000);
  // The floor of 50 ms also catches zero and negative profile values, so the send thread cannot be
  // made to spin. A setting of 10 becomes 50.
  net.heartbeat_ms = static_cast<DWORD>(heartbeat < 50 ? 50 : heartbeat);
  net.proxy_type = app_.GetProfileInt(L"STProxy", L"Type", 0);
  const int delay = app_.GetProfileInt(L"STProxy", L"Delay", 20000);
  // Only a negative delay falls back to the default; 0 is kept and means no waiting time.
  net.proxy_wait_ms = static_cast<DWORD>(delay < 0 ? 20000 : delay);
  const net::adapter_macs adapters = net::read_adapter_macs();
  net.macs = adapters.by_ip;
  if (!adapters.in_order.empty()) net.first_mac = adapters.in_order.front();
  if (app_.debug == 2) net.test_address = ansi(app_.test_address);
  return net;
}

zncore::protocol::exchange_settings CZNBrowser::logon_settings(int logon_way, const std::wstring& user,
                                                               const std::wstring& password,
                                                               const std::wstring& second) const {
  zncore::protocol::exchange_settings logon;
  // The texts are converted to the system's narrow encoding here, so the exchange deals with byte
  // strings throughout.
  logon.logon_way = static_cast<std::uint16_t>(logon_way);
  logon.user_name = ansi(user);
  logon.password = ansi(password);
  logon.second_credential = ansi(second);
  const std::string version = ansi(app_.GetProfileString(kSection, L"Version", L""));
  // With a version in the profile both fields carry that text. Without one they differ, 6.1 and
  // 6.0, so the two defaults must not be merged into one.
  logon.version = version.empty() ? "6.1" : version;
  logon.logon_version = version.empty() ? "6.0" : version;
  logon.adapter_macs = net::read_adapter_macs().in_order;
  const std::string key = platform_password_key(app_.program_folder + L"\\Config.ini");
  // The key is captured by value because the exchange calls this function after logon_settings has
  // returned. The narrow text is widened again first, as encipher_password takes a wide string.
  logon.encipher = [key](std::string_view plain) {
    const std::wstring wide_text = CZNString::MultiByteToWide(std::string(plain));
    return encipher_password(wide_text, key);
  };
  return logon;
}

void CZNBrowser::start_network(net::net_settings net, zncore::protocol::exchange_settings logon) {
  periods_.logoff_wait_ms = session_end::read_timings(app_.ini_path()).logoff_wait_ms;
  server_ = CZNString::MultiByteToWide(net.server);
  port_ = net.port;
  session_ = std::make_unique<net::net_session>(hwnd(), static_cast<net::session_view&>(*this));
  net::session_context context;
  context.program_folder = app_.program_folder;
  context.ini_path = app_.ini_path();
  context.debug = app_.debug;
  context.shortcut_start = app_.start_mode == zncore::EClientStartMode_Shortcut;
  if (app_.skin && app_.skin->on()) context.skin_control = [skin = app_.skin.get()](HWND w) { skin->skin_window(w); };
  if (context.shortcut_start) {
    const zncore::byte_buffer record = zncore::encode_shortcut_record(app_.shortcut_record);
    context.shortcut_record.assign(record.data(), record.data() + record.used_length());
  }
  session_->set_context(std::move(context));
  route_.gateway = net.kind == net::connection_kind::gateway;
  route_.gateway_address = net.server;
  route_.gateway_port = net.port;
  transfers_.set_browser(hwnd(), [session = session_.get()](std::uint32_t task, std::uint32_t result) {
    session->send_upload_result(task, result);
  });
  znlog::log("CZNBrowser::start_network|server:%s|port:%d|mode:%d", net.server.c_str(), static_cast<int>(net.port),
             net.kind == net::connection_kind::gateway ? 1 : 0);
  session_->start(std::move(net), std::move(logon));
}

void CZNBrowser::End(INT_PTR result) {
  closing_ = true;
  if (logon_) logon_->End(IDCANCEL);
  // an error view open when the session ends (its loop runs inside ours) goes with it
  if (error_view_) error_view_->End(IDCANCEL);
  Dialog::End(result);
}

void CZNBrowser::OnConnStatByStp() {
  // Closing: nothing is offered, so the connection code fails at once.
  if (closing_ || !session_) return;
  proxy::proxied_connection& c = proxy_slot_.open(nullptr, app_.ini_path(), server_, port_);
  // The shared pointer is copied into the callback, so the outcome stays alive even if proxy_slot_
  // is reset while the connection code is still waiting on it.
  std::shared_ptr<proxy::proxied_outcome> outcome = c.shared();
  session_->transport().offer_proxy_socket([outcome](DWORD ms, HANDLE stop) {
    return proxy::wait_for_proxied_socket(*outcome, ms, stop);
  });
}

void CZNBrowser::logon_completed() {
  if (logged_on_) return;
  logged_on_ = true;
  if (web_start() && start_progress_open()) {
    // the web start's window stays: it serves the application's start next
    ::SendMessageW(progress_->hwnd(), WM_PROGRESS_STEP, 1, 0);
  } else {
    destroy_member(0);
  }
  if (tabs_) fill_pages();  // the icon files fetched since the catalogue arrived
  if (timers_ && session_) timers_->logged_on(session_->facts().idle_limit_ms);
  znlog::log("CZNBrowser::logon_completed|mode:%d", static_cast<int>(app_.start_mode));
  if (const unsigned ms = diagnostics::report_interval(app_.GetProfileInt(kSection, L"ResourceReport", 0))) {
    report_resources();
    ::SetTimer(hwnd(), kResourceTimer, ms, nullptr);
  }
  if (app_.start_mode == zncore::EClientStartMode_Normal) {
    ::ShowWindow(hwnd(), SW_SHOW);
    ::SetForegroundWindow(hwnd());
  }
  if (web_start()) run_web_start();
}

// A refresh's answer is lost with its connection: without this its progress window stayed,
// and every later refresh was refused as "already in progress".
void CZNBrowser::connection_lost() { destroy_member(4); }

void CZNBrowser::refresh_completed() {
  // Member 4 is the refresh's progress window. It goes even if there are no pages yet, because
  // refresh opened it before asking the session.
  destroy_member(4);
  if (!tabs_) return;
  // An open group is closed by a refresh: the level goes back to 0 before fill_pages, so the
  // groups page is filled with the groups themselves.
  group_level_ = 0;
  open_group_.clear();
  fill_pages();
}

// --- session view ----------------------------------------------------------------------------

void CZNBrowser::show_error_view(const std::wstring& title, const std::wstring& detail) {
  if (!logged_on_) destroy_member(0);  // the logon progress window would cover it
  CDlgErrorView view(title, detail);
  error_view_ = &view;
  view.Show(hwnd());
  error_view_ = nullptr;
}

void CZNBrowser::set_status(const std::wstring& text) {
  if (status_bar_) ::SendMessageW(status_bar_, SB_SETTEXTW, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

void CZNBrowser::restore_status() { set_status(status_text_); }

void CZNBrowser::catalogue_replaced(bool at_logon) {
  if (!session_) return;
  if (!at_logon) return;  // the pages are refilled at WM_USER+33
  if (logon_way_ == zncore::protocol::kLogonWayFingerprint) fingerprint_.start_logon(user_, session_->facts().finger_codes);
  const std::wstring& display = session_->facts().display_text;
  if (!display.empty()) status_text_ = display + L"(" + status_text_ + L")";
  set_status(status_text_);
  lay_out_pages();
  fill_pages();
}

void CZNBrowser::lay_out_pages() {
  if (tabs_) return;
  // the frame as the client area is now (the menu bar came after the template's layout),
  // down to the status bar
  HWND frame = Item(IDC_BROWSER_FRAME);
  RECT place, bar{};
  ::GetClientRect(hwnd(), &place);
  if (status_bar_) ::GetWindowRect(status_bar_, &bar);
  place.bottom -= bar.bottom - bar.top;
  ::MoveWindow(frame, place.left, place.top, place.right - place.left, place.bottom - place.top, FALSE);
  ::ShowWindow(frame, SW_HIDE);
  tabs_ = std::make_unique<CTabSubDlg>(app_.skin && app_.skin->on() ? app_.skin.get() : nullptr, start_page_);
  if (!tabs_->CreateIn(hwnd(), place)) {
    znlog::log_syserr(L"CZNBrowser::lay_out_pages|page container fails");
    tabs_.reset();
    return;
  }
  // the logon reply's messaging flag is kept in the facts and cleared for the tab strip:
  // this client serves no messaging, so its tab always refuses
  tabs_->SetMessaging(false, &boxes_);
  AddAnchor(tabs_->hwnd(), znwin::kTopLeft, znwin::kBottomRight);
  AddAnchor(frame, znwin::kTopLeft, znwin::kBottomRight);
  for (int k = 0; k < CTabSubDlg::kPageCount; ++k) {
    HWND list = tabs_->PageList(k).hwnd();
    const LONG_PTR style = ::GetWindowLongPtrW(list, GWL_STYLE);
    ::SetWindowLongPtrW(list, GWL_STYLE, (style & ~static_cast<LONG_PTR>(LVS_TYPEMASK)) | LVS_ICON | LVS_AUTOARRANGE);
  }
  // a side bar at the desktop's top right corner
  RECT desk, me;
  ::GetWindowRect(::GetDesktopWindow(), &desk);
  ::GetWindowRect(hwnd(), &me);
  ::SetWindowPos(hwnd(), nullptr, desk.right - 20 - (me.right - me.left), desk.top + 20, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  if (app_.skin && app_.skin->on()) app_.skin->set_frame_class(hwnd(), "MainFrame");
}

void CZNBrowser::fill_pages() {
  for (int k = 0; k <= 5; ++k) fill_page_of(k);
}

void CZNBrowser::fill_page_of(int kind) {
  if (!tabs_ || !session_ || kind < 0 || kind > 5) return;
  HWND list = tabs_->PageList(kind).hwnd();
  const std::wstring icons = app_.program_folder + L"\\AppIcon\\";
  const zncore::protocol::catalogue& apps = session_->apps();
  std::vector<page_row> rows;
  if (kind == rules::kGroupsPage && group_level_ == 1) {
    if (const zncore::protocol::catalogue_entry* g = rules::find_group(apps, open_group_))
      rows = group_rows(*g, load_text(IDS_BROWSER_MENU_BACKTOPARENT), icons);
    else
      group_level_ = 0;  // the group went away with a refresh
  }
  if (kind != rules::kGroupsPage || group_level_ == 0) rows = page_rows(apps, kind, icons);
  std::unique_ptr<page_filler>& filler = fillers_[static_cast<size_t>(kind)];
  // the groups page keeps the group list's images while a group is open
  if (!filler) filler = std::make_unique<page_filler>(list, ::GetModuleHandleW(nullptr), kind == rules::kGroupsPage);
  if (!fill_scheduler_) fill_scheduler_ = std::make_unique<fill_scheduler>(hwnd(), kFillTimer);
  // the page in front first; the others make their first screens in the slices
  filler->start(std::move(rows), kind == current_page());
  fill_logged_[static_cast<size_t>(kind)] = false;
  fill_scheduler_->add(filler.get());
  fill_scheduler_->kick();
  log_finished_fills();  // a page with nothing pending is done now
}

void CZNBrowser::fill_slice() {
  if (!fill_scheduler_) return;
  const int shown = current_page();
  fill_scheduler_->set_first(shown >= 0 && shown <= 5 ? fillers_[static_cast<size_t>(shown)].get() : nullptr);
  fill_scheduler_->on_timer();
  log_finished_fills();
}

void CZNBrowser::log_finished_fills() {
  for (int k = 0; k <= 5; ++k) {
    const page_filler* f = fillers_[static_cast<size_t>(k)].get();
    if (!f || !f->done() || fill_logged_[static_cast<size_t>(k)]) continue;
    fill_logged_[static_cast<size_t>(k)] = true;
    const fill_counts& c = f->counts();
    znlog::log("CZNBrowser::fill_page|done|kind:%d|rows:%d|first screen:%d|loaded:%d|copied:%d|kept:%d|fallback:%d", k,
               ::ImageList_GetImageCount(f->images().large.get()), f->first_screen(), c.loaded, c.copied, c.kept,
               c.fallback);
  }
}

// Before the pages exist the answer is the start page, so close_request can still save a usable
// value.
int CZNBrowser::current_page() const { return tabs_ ? tabs_->selected_page() : start_page_; }

int CZNBrowser::selected_row(int kind) const {
  if (!tabs_) return -1;
  // Searching from -1 starts at the first row, and the control answers -1 if nothing is selected.
  // Callers test for a negative row.
  return static_cast<int>(::SendMessageW(tabs_->PageList(kind).hwnd(), LVM_GETNEXTITEM, static_cast<WPARAM>(-1),
                                         LVNI_SELECTED));
}

void CZNBrowser::open_group(int row) {
  // The row number is used directly as an index, which works because the page is filled from the
  // same entries in the same order. The caller must have checked session_.
  const auto groups = rules::page_entries(session_->apps(), rules::kGroupsPage);
  if (row < 0 || row >= static_cast<int>(groups.size())) return;
  open_group_ = groups[static_cast<size_t>(row)]->name;
  group_level_ = 1;
  fill_page_of(rules::kGroupsPage);
}

void CZNBrowser::show_group_list() {
  // Level and name are reset before the fill, as fill_page_of reads them to choose what to show.
  group_level_ = 0;
  open_group_.clear();
  fill_page_of(rules::kGroupsPage);
}

void CZNBrowser::open_selected(int kind) {
  const int row = selected_row(kind);
  if (row < 0 || !session_) return;
  // The name is taken from the list's first column, so it is the text the user sees that
  // request_start receives.
  const std::wstring name = tabs_->PageList(kind).GetItemText(row, 0);
  if (kind == rules::kGroupsPage) {
    // At level 0 a row is a group and is opened. Inside a group, row 0 is the way back and the
    // others are applications: row 3 starts the one named there, row 0 shows the groups again.
    // Rows of the users page start nothing.
    if (group_level_ == 0) open_group(row);
    else if (row == 0) show_group_list();
    else request_start(name, 1, 1);
  } else if (kind != rules::kUsersPage) {
    request_start(name, kind, 1);
  }
}

void CZNBrowser::set_view(DWORD view) {
  if (!tabs_) return;
  // All pages change together, so the choice holds when the user switches tabs. view must be one
  // of the list view's type styles; changing the style does not rearrange or redraw by itself,
  // hence the two steps after it.
  for (int k = 0; k < CTabSubDlg::kPageCount; ++k) {
    HWND list = tabs_->PageList(k).hwnd();
    const LONG_PTR style = ::GetWindowLongPtrW(list, GWL_STYLE);
    ::SetWindowLongPtrW(list, GWL_STYLE, (style & ~static_cast<LONG_PTR>(LVS_TYPEMASK)) | view);
    ::SendMessageW(list, LVM_ARRANGE, LVA_DEFAULT, 0);
    ::InvalidateRect(list, nullptr, TRUE);
  }
}

std::wstring CZNBrowser::group_path() const { return app_.GetProfileString(kSection, L"GroupPath", L""); }

void CZNBrowser::context_menu(int kind) {
  if (!menu_) return;
  rules::menu_place at;
  at.kind = kind;
  // The level has a meaning on the groups page only. Other pages pass 0, even while a group is
  // open in the background.
  at.level = kind == rules::kGroupsPage ? group_level_ : 0;
  at.row = selected_row(kind);
  at.shortcuts = session_ && session_->facts().flag_c != 0;
  znwin::unique_hmenu popup(::CreatePopupMenu());
  if (!popup) return;
  // Tested each time the menu opens, since the folder can appear or vanish in between. Without it
  // the start menu entry is shown greyed.
  const bool start_menu = folder_exists(group_path());
  // context_entries decides which items appear and in what order; this loop only turns them into
  // menu items.
  for (rules::menu_item item : rules::context_entries(at)) {
    switch (item) {
      using enum rules::menu_item;
      case open: ::AppendMenuW(popup.get(), MF_STRING, IDM_BROWSER_OPEN, load_text(IDS_BROWSER_MENU_OPENAPP).c_str()); break;
      case back: ::AppendMenuW(popup.get(), MF_STRING, IDM_BROWSER_BACK, load_text(IDS_BROWSER_MENU_BACK).c_str()); break;
      case separator: ::AppendMenuW(popup.get(), MF_SEPARATOR, 0, nullptr); break;
      case shortcut_desktop:
        ::AppendMenuW(popup.get(), MF_STRING, IDM_SHORTCUT_DESKTOP, load_text(IDS_MENU_SHORTCUT_DESKTOP).c_str());
        break;
      case shortcut_start_menu:
        ::AppendMenuW(popup.get(), MF_STRING | (start_menu ? 0u : MF_GRAYED), IDM_SHORTCUT_STARTMENU,
                      load_text(IDS_MENU_SHORTCUT_STARTMENU).c_str());
        break;
      case send_message:  // the messaging feature's
        ::AppendMenuW(popup.get(), MF_STRING | MF_GRAYED, IDM_BROWSER_SNDONLINEINFO,
                      load_text(IDS_BROWSER_MENU_SNDONLINEINFO).c_str());
        break;
      case remove_user:
        ::AppendMenuW(popup.get(), MF_STRING | MF_GRAYED, IDM_BROWSER_REMOVEUSER,
                      load_text(IDS_BROWSER_MENU_REMOVEUSER).c_str());
        break;
    }
  }
  // then a copy of the view drop-down
  HMENU view = ::GetSubMenu(menu_.get(), kViewDropDown);
  for (int i = 0, n = ::GetMenuItemCount(view); i < n; ++i) {
    // Buffer and structure are set up anew for each item, because the call overwrites cch with the
    // length it found; reusing it would cut off the next, longer text.
    wchar_t text[128] = L"";
    MENUITEMINFOW mi{};
    mi.cbSize = sizeof mi;
    mi.fMask = MIIM_ID | MIIM_FTYPE | MIIM_STRING | MIIM_STATE;
    mi.dwTypeData = text;
    mi.cch = 128;
    if (!::GetMenuItemInfoW(view, static_cast<UINT>(i), TRUE, &mi)) continue;
    // Only separator, text and greyed state are carried over. The command ids stay the same, so a
    // choice here runs through the same OnCommand cases as the menu bar.
    if (mi.fType & MFT_SEPARATOR) ::AppendMenuW(popup.get(), MF_SEPARATOR, 0, nullptr);
    else ::AppendMenuW(popup.get(), MF_STRING | (mi.fState & MFS_GRAYED ? MF_GRAYED : 0u), mi.wID, text);
  }
  POINT pt;
  ::GetCursorPos(&pt);
  // The choice arrives as WM_COMMAND at this window. The popup handle is freed when the method
  // returns.
  if (app_.skin && app_.skin->on()) app_.skin->track_popup_menu(popup.get(), TPM_RIGHTBUTTON, pt.x, pt.y, hwnd());
  else ::TrackPopupMenu(popup.get(), TPM_RIGHTBUTTON, pt.x, pt.y, 0, hwnd(), nullptr);
}

void CZNBrowser::about() {
  HINSTANCE from = resource_module();
  if (!::FindResourceW(from, MAKEINTRESOURCEW(IDD_ABOUTBOX), MAKEINTRESOURCEW(5)))
    from = ::GetModuleHandleW(nullptr);
  CAboutDlg box(app_.title_prefix + L"\r\n" + app_.client_title);
  box.DoModal(from, IDD_ABOUTBOX, hwnd());
}

void CZNBrowser::show_progress(int kind) {
  const int timeout = app_.GetProfileInt(kSection, L"TimeOut_Cntr", 120000);
  // A negative timeout from the profile is replaced by the default of 120000 ms, since the cast to
  // DWORD would turn it into a huge one.
  auto dlg = std::make_unique<CProgressDlg>(kind, hwnd(), static_cast<DWORD>(timeout < 0 ? 120000 : timeout));
  if (kind == 0) dlg->on_logon_cancel([this] { logon_cancelled_ = true; });
  // Without the window the work goes on unseen: the half-made object is freed here and the member
  // keeps what it had.
  if (!dlg->Create(hwnd())) {
    znlog::log_syserr(L"CZNBrowser::show_progress|progress window fails");
    return;
  }
  ::ShowWindow(dlg->hwnd(), SW_SHOW);
  ::SetForegroundWindow(dlg->hwnd());
  (kind == 4 ? progress2_ : progress_) = std::move(dlg);
}

void CZNBrowser::destroy_member(int which) {
  // These numbers are also what arrives in wParam of WM_DESTROY_MEMBER. 0 to 3 all mean the one
  // logon or start window, 4 the refresh window; resetting an empty member does nothing.
  if (which >= 0 && which <= 3) progress_.reset();
  else if (which == 4) progress2_.reset();
  // 5: the information window comes with the features that open it
}

void CZNBrowser::not_connected_box() {
  OpenDialogSet::Mark mark(boxes_, kBoxNotConnected);
  if (!mark) return;
  ::MessageBoxW(nullptr, load_text(IDS_ZNBROWSER_ERROR_2000).c_str(), app_.client_title.c_str(),
                MB_OK | MB_ICONHAND | MB_TOPMOST);
}

void CZNBrowser::refresh() {
  if (progress2_ && progress2_->hwnd()) {
    ::MessageBoxW(hwnd(), load_text(IDS_ZNBROWSER_INFO_1006).c_str(), app_.client_title.c_str(),
                  MB_OK | MB_ICONWARNING | MB_TOPMOST);
    return;
  }
  if (!session_ || !session_->connected()) {
    not_connected_box();
    return;
  }
  show_progress(4);
  session_->refresh_apps();
}

void CZNBrowser::close_request() {
  if (web_start()) {
    ::SetWindowPos(hwnd(), HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    const int answer = ::MessageBoxW(hwnd(), load_text(IDS_ZNBROWSER_INFO_1000).c_str(), app_.client_title.c_str(),
                                     MB_OKCANCEL | MB_ICONQUESTION | MB_TOPMOST);
    ::SetWindowPos(hwnd(), HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    if (answer != IDOK) return;
  } else if (app_.debug != 2) {
    OpenDialogSet::Mark mark(boxes_, kBoxCloseQuestion);
    if (!mark) return;
    const int answer = ::MessageBoxW(nullptr, load_text(IDS_VANT_CLIENT_QUESTION_001).c_str(),
                                     app_.client_title.c_str(), MB_OKCANCEL | MB_ICONQUESTION | MB_TOPMOST);
    if (answer != IDOK) return;
    app_.WriteProfileInt(kSection, L"DefAppType", current_page());
  }
  // The progress windows go first, so they do not stay in front during the logoff. The end itself
  // is posted, which lets the close message return before logoff_and_end takes the window down.
  destroy_member(0);
  destroy_member(4);
  app_.final_exit = 1;
  ::PostMessageW(hwnd(), WM_LOGOFF_END, 0, 0);
}

void CZNBrowser::report_resources() {
  diagnostics::queue_lengths queues;
  if (session_) {
    queues.send = session_->transport().queued_to_send();
    queues.mailbox = session_->queued_packets();
  }
  diagnostics::log_report(queues);
}

void CZNBrowser::logoff_and_end(WPARAM w) {
  if (closing_ || logoff_.started()) {
    znlog::log("CZNBrowser|WM_USER+25 again; the logoff runs once");
    return;
  }
  close_all_connectors();
  if (timers_) timers_->session_ends();
  if (session_) session_->begin_end();
  logoff_.start(hwnd(), session_.get(), session_ && session_->logged_on(), w, periods_.logoff_wait_ms);
}

void CZNBrowser::start_session_timers() {
  periods_ = session_end::read_timings(app_.ini_path());
  session_end::browser_side side;
  side.browser = hwnd();
  side.final_exit = &app_.final_exit;
  side.skin = app_.skin && app_.skin->on() ? app_.skin.get() : nullptr;
  side.client_title = app_.client_title;
  side.connector_exists = [this] { return connector_window_exists(); };
  side.periods = periods_;
  timers_ = std::make_unique<session_end::session_timers>(std::move(side));
  // The idle log-off, started together with the input method window.
  timers_->start_idle_logoff();
}

void CZNBrowser::countdown_close(const std::wstring& text) {
  if (timers_) timers_->announce(text);
}

void CZNBrowser::end_session(int final_exit, WPARAM wparam) {
  // once the logoff runs, a later request changes nothing, not even the final-exit flag
  if (closing_ || logoff_.started()) {
    znlog::log("CZNBrowser|end of the session asked for again; the logoff runs once");
    return;
  }
  app_.final_exit = final_exit;
  ::PostMessageW(hwnd(), WM_LOGOFF_END, wparam, 0);
}

void CZNBrowser::set_final_exit(int value) { app_.final_exit = value; }

bool CZNBrowser::ask(const std::wstring& text) {
  return ::MessageBoxW(hwnd(), text.c_str(), app_.client_title.c_str(), MB_YESNO | MB_ICONQUESTION | MB_TOPMOST) ==
         IDYES;
}

void CZNBrowser::message(const std::wstring& text, UINT icon) {
  ::MessageBoxW(hwnd(), text.c_str(), app_.client_title.c_str(), MB_OK | icon | MB_TOPMOST);
}

// --- commands and notifications ----------------------------------------------------------

CZNBrowser::Result CZNBrowser::OnCommand(int id, int, HWND) {
  switch (id) {
    case IDC_BROWSER_EXIT:
      ::SendMessageW(hwnd(), WM_CLOSE, 0, 0);
      return 0;
    case IDCANCEL:  // Escape: a side bar stays
    case IDOK:
      return 0;
    case IDC_BROWSER_REFRESH:
      refresh();
      return 0;
    case IDM_BROWSER_NOTICE:
      if (session_ && session_->connected()) session_->notices().request("");
      else not_connected_box();
      return 0;
    case IDM_BROWSER_ICON: set_view(LVS_ICON); return 0;
    case IDM_BROWSER_SMALLICON: set_view(LVS_SMALLICON); return 0;
    case IDM_BROWSER_LIST: set_view(LVS_LIST); return 0;
    case IDM_BROWSER_REPORT: set_view(LVS_REPORT); return 0;
    case IDM_BROWSER_ABOUT:
      about();
      return 0;
    case IDM_BROWSER_MODIFYPWD:
    case IDM_BROWSER_REGFP:
    case IDM_BROWSER_DELFP:
      device_command(id);
      return 0;
    case IDM_BROWSER_OPEN:
    case IDM_BROWSER_BACK:
      open_selected(current_page());
      return 0;
    case IDM_SHORTCUT_DESKTOP:
    case IDM_SHORTCUT_STARTMENU:
      make_shortcut(current_page(), selected_row(current_page()), id == IDM_SHORTCUT_STARTMENU);
      return 0;
    default:
      return NotHandled();
  }
}

CZNBrowser::Result CZNBrowser::OnNotify(NMHDR* header) {
  // The list ids are consecutive, one for each page: the first id plus 2 is page 2. Notifications
  // from other controls fall outside the range and are passed on.
  const int kind = static_cast<int>(header->idFrom) - IDC_TABPAGE_LIST_FIRST;
  if (!tabs_ || kind < 0 || kind >= CTabSubDlg::kPageCount) return NotHandled();
  switch (header->code) {
    case NM_DBLCLK:
      open_selected(kind);
      return 0;
    case NM_RCLICK:
      context_menu(kind);
      return 0;
    case LVN_BEGINDRAG:
      // The header may be read as NMLISTVIEW because this code comes with that larger structure.
      begin_drag(kind, reinterpret_cast<const NMLISTVIEW*>(header));
      return 0;
    default:
      return NotHandled();
  }
}

CZNBrowser::Result CZNBrowser::OnClose() {
  // Returning 0 keeps the default handling from closing the dialog; it ends only if close_request
  // goes through to WM_LOGOFF_END.
  close_request();
  return 0;
}

CZNBrowser::Result CZNBrowser::OnDestroy() {
  stop_close_watch();
  logoff_.join();   // the network threads are stopped, or about to be
  timers_.reset();  // its threads end and its windows close
  end_drag(false);
  closing_ = true;
  ime_.reset();  // its hooks and the language bar's thread end with it
  tray_.reset();  // and the icon with its owner window
  ::KillTimer(hwnd(), kDockWatchTimer);
  ::KillTimer(hwnd(), kDockSlideTimer);
  progress_.reset();
  progress2_.reset();
  proxy_slot_.reset();  // wakes a connection code waiting for a proxied socket
  transfers_.stop(5000);  // their results go to the session, which ends next
  session_.reset();     // ends the network threads while the window still takes their messages
  if (::KillTimer(hwnd(), kResourceTimer)) report_resources();  // the pools with nothing in flight
  fill_scheduler_.reset();
  for (auto& f : fillers_) f.reset();  // the lists let go of their image lists before those go
  tabs_.reset();
  ::SetMenu(hwnd(), nullptr);
  main_wnd_mapping_.reset();
  return NotHandled();
}

// --- shortcuts -----------------------------------------------------------------------------

void CZNBrowser::make_shortcut(int kind, int row, bool start_menu) {
  if (!tabs_ || !session_ || row < 0 || kind < 0 || kind > 5) return;
  // A group itself is no application, and neither is the row that leads back, so neither can have
  // a shortcut.
  if (kind == rules::kGroupsPage && (group_level_ == 0 || row == 0)) return;
  std::wstring folder;
  if (start_menu) {
    folder = group_path();
    // Checked again although the menu greys the command: the folder may have gone since the menu
    // was opened.
    if (!folder_exists(folder)) return;
  } else {
    wchar_t desktop[MAX_PATH] = L"";
    if (FAILED(::SHGetFolderPathW(nullptr, CSIDL_DESKTOPDIRECTORY, nullptr, 0, desktop))) return;
    folder = desktop;
  }
  // the entry by its exact name (for the groups page: the opened group's application)
  const zncore::protocol::catalogue& apps = session_->apps();
  std::string name_ansi;
  std::string icon_file;
  if (kind == rules::kGroupsPage) {
    const auto* g = rules::find_group(apps, open_group_);
    // Row 0 is the way back, so applications are shifted by one: row 3 is apps[2]. The bound is
    // checked because the catalogue may have changed since the list was filled.
    if (!g || static_cast<size_t>(row - 1) >= g->apps.size()) return;
    name_ansi = g->apps[static_cast<size_t>(row - 1)].name;
    icon_file = g->apps[static_cast<size_t>(row - 1)].icon_file;
  } else {
    const auto entries = rules::page_entries(apps, kind);
    if (static_cast<size_t>(row) >= entries.size()) return;
    name_ansi = entries[static_cast<size_t>(row)]->name;
    icon_file = entries[static_cast<size_t>(row)]->icon_file;
  }
  const std::wstring name = wide(name_ansi);
  const auto file_name = rules::shortcut_file_name(to_u16(name));
  // An application's name may not be usable as a file name. Then no link is made, rather than one
  // under an altered name.
  if (!file_name) {
    znlog::log("CZNBrowser::make_shortcut|%s|no plain file name; no shortcut", name_ansi.c_str());
    return;
  }
  // The saved-password setting is read once and passed to both rules below, so type code and
  // arguments agree with each other.
  const int save_pwd = app_.GetProfileInt(kSection, L"SavePwd", 0);
  const std::int32_t code = rules::shortcut_type_code(kind, save_pwd);
  const std::u16string args = rules::shortcut_arguments(
      to_u16(name), code, to_u16(user_), to_u16(password_), save_pwd,
      [](std::u16string_view text) { return to_u16(CZNDEncrypt::ZNl_Encrypt_str(to_w(std::u16string(text)))); });
  const std::wstring target = app_.program_folder + L"\\client.exe";
  std::wstring icon_path = target;
  // A negative index means that this kind has no icon inside the program, so the application's
  // stored icon file is used. Otherwise the index picks one from client.exe.
  int icon_index = rules::shortcut_program_icon(kind);
  if (icon_index < 0) {
    // the icon file as it was stored: below the icon folder, or the program's own icon
    icon_path = net::confined_path(app_.program_folder + L"\\AppIcon", icon_file, net::subfolders::refused);
    icon_index = 0;
    // An empty result means that the path was not accepted; the link then shows the program's icon
    // at index 0.
    if (icon_path.empty()) icon_path = target;
  }
  const std::wstring link = folder + L"\\" + to_w(*file_name);
  const std::wstring description = load_text(IDS_VANT_SHORTCUT_TIPTEXT) + name;

  IShellLinkW* raw = nullptr;
  // COM has to be initialised on this thread already. Each raw pointer is handed to a com_ptr
  // right after its call succeeds, so the early return below leaks nothing.
  if (FAILED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(&raw)))) {
    znlog::log("CZNBrowser::make_shortcut|shell link fails");
    return;
  }
  com_ptr<IShellLinkW> shell_link(raw);
  shell_link->SetPath(target.c_str());
  shell_link->SetDescription(description.c_str());
  shell_link->SetArguments(to_w(args).c_str());
  shell_link->SetIconLocation(icon_path.c_str(), icon_index);
  IPersistFile* file_raw = nullptr;
  if (FAILED(shell_link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file_raw)))) return;
  com_ptr<IPersistFile> file(file_raw);
  // The link is written only here; until then the settings exist in memory. A link of the same
  // name in that folder is replaced.
  const HRESULT saved = file->Save(link.c_str(), TRUE);
  // the name and kind only: the arguments carry the user's secrets
  znlog::log("CZNBrowser::make_shortcut|%s|kind:%d|code:%d|saved:%d", ansi(name).c_str(), kind,
             static_cast<int>(code), SUCCEEDED(saved) ? 1 : 0);
}

// --- drag ------------------------------------------------------------------------------------

void CZNBrowser::begin_drag(int kind, const NMLISTVIEW* nm) {
  // One drag at a time: drag_image_ is both the image and the sign that a drag is running.
  if (drag_image_ || !tabs_) return;
  HWND list = tabs_->PageList(kind).hwnd();
  LVITEMW item{};
  item.mask = LVIF_PARAM;
  item.iItem = nm->iItem;
  // Only rows whose item parameter is 1 can be dragged; for the others nothing has been started
  // yet, so returning is enough.
  if (!::SendMessageW(list, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item)) || item.lParam != 1) return;
  POINT origin{};
  // The list creates this image list for the caller, who has to destroy it; end_drag does so.
  drag_image_ = reinterpret_cast<HIMAGELIST>(
      ::SendMessageW(list, LVM_CREATEDRAGIMAGE, static_cast<WPARAM>(nm->iItem), reinterpret_cast<LPARAM>(&origin)));
  if (!drag_image_) return;
  drag_kind_ = kind;
  drag_row_ = nm->iItem;
  ::ImageList_BeginDrag(drag_image_, 0, 0, 0);
  // The point is relative to the list, while dragging with no window works in screen coordinates.
  // The capture then brings all mouse messages to this window, where HandleMessage passes them to
  // drag_move and end_drag.
  POINT pt = nm->ptAction;
  ::ClientToScreen(list, &pt);
  ::ImageList_DragEnter(nullptr, pt.x, pt.y);
  ::SetCapture(hwnd());
}

void CZNBrowser::drag_move() {
  POINT pt;
  ::GetCursorPos(&pt);
  ::ImageList_DragMove(pt.x, pt.y);
}

void CZNBrowser::end_drag(bool drop) {
  if (!drag_image_) return;
  ::ImageList_DragLeave(nullptr);
  ::ImageList_EndDrag();
  ::ImageList_Destroy(drag_image_);
  // Cleared before the capture is released, because ReleaseCapture sends WM_CAPTURECHANGED at once
  // and that handler would call end_drag again.
  drag_image_ = nullptr;
  if (::GetCapture() == hwnd()) ::ReleaseCapture();
  // Copied out before the members are reset, so the state is already clean while make_shortcut
  // runs.
  const int kind = drag_kind_, row = drag_row_;
  drag_kind_ = drag_row_ = -1;
  if (!drop || !tabs_ || !session_ || session_->facts().flag_c == 0) return;
  HWND list = tabs_->PageList(kind).hwnd();
  POINT pt;
  ::GetCursorPos(&pt);
  ::ScreenToClient(list, &pt);
  RECT client;
  ::GetClientRect(list, &client);
  // Any release outside the list counts as a drop and puts the shortcut on the desktop; a release
  // inside it is taken as a change of mind.
  if (!::PtInRect(&client, pt)) make_shortcut(kind, row, false);
}

// --- docking ---------------------------------------------------------------------------------

void CZNBrowser::on_moving(RECT* r) {
  POINT pt;
  ::GetCursorPos(&pt);
  // The cursor decides where to dock, not the window's edges. Top is tried first, then bottom,
  // then the sides, so a corner goes to the earlier one; a window already at a side skips the top
  // zone.
  const int sw = ::GetSystemMetrics(SM_CXSCREEN), sh = ::GetSystemMetrics(SM_CYSCREEN);
  const int w = r->right - r->left, h = r->bottom - r->top;
  const bool side = dock_ == dock::left || dock_ == dock::right;
  if (pt.y < 21 && !side) {
    dock_ = dock::top;
    r->top = -edge_height_;
    r->bottom = r->top + h;
  } else if (pt.y >= sh - taskbar_height_ - 60) {
    // With a screen height of 1080 and a taskbar of 40, the zone starts at y = 980 and the
    // window's lower edge is set to 1040.
    dock_ = dock::bottom;
    r->bottom = sh - taskbar_height_;
    r->top = r->bottom - h;
  } else if (pt.x < 20 || pt.x >= sw - 40) {
    // Saved only on the way in from elsewhere; later moves along the side must not overwrite it.
    // At a width of 1920 the left zone is x < 20 and the right one x >= 1880.
    if (!side) docked_height_ = h;
    dock_ = pt.x < 20 ? dock::left : dock::right;
    r->left = dock_ == dock::left ? 0 : sw - w;
    r->right = r->left + w;
    r->top = -edge_height_;
    r->bottom = r->top + h;
  } else {
    // Leaving a side gives the window back the height it had before it docked there.
    if (side && docked_height_ > 0) r->bottom = r->top + docked_height_;
    if (dock_ != dock::none) {
      if (side) ::SetWindowPos(hwnd(), HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
      ::KillTimer(hwnd(), kDockWatchTimer);
    }
    // Clearing both flags stops on_nc_mouse_move from sliding a free window.
    dock_ = dock::none;
    retracted_ = false;
  }
}

void CZNBrowser::on_nc_mouse_move() {
  // A retracted window leaves only a strip as wide as its frame on the screen, so the cursor
  // touching it shows up as a non-client move. One timer slides the window into view, the other
  // watches for the cursor to leave.
  if (dock_ == dock::none || !retracted_) return;
  sliding_in_ = true;
  ::SetTimer(hwnd(), kDockWatchTimer, 200, nullptr);
  ::SetTimer(hwnd(), kDockSlideTimer, 5, nullptr);
}

void CZNBrowser::dock_timer(UINT_PTR id) {
  RECT r;
  ::GetWindowRect(hwnd(), &r);
  if (id == kDockWatchTimer) {
    POINT pt;
    ::GetCursorPos(&pt);
    // The margin of 10 pixels keeps the window from retracting when the cursor slips just past its
    // edge.
    RECT wide_rect = r;
    ::InflateRect(&wide_rect, 10, 10);
    if (!::PtInRect(&wide_rect, pt)) {
      ::KillTimer(hwnd(), kDockWatchTimer);
      // The watch has done its job and stops; the slide timer now moves the window the other way.
      sliding_in_ = false;
      ::SetTimer(hwnd(), kDockSlideTimer, 5, nullptr);
    }
    return;
  }
  const int sw = ::GetSystemMetrics(SM_CXSCREEN), sh = ::GetSystemMetrics(SM_CYSCREEN);
  const int w = r.right - r.left, h = r.bottom - r.top;
  const bool vertical = dock_ == dock::top || dock_ == dock::bottom;
  // A step is a tenth of the size along the direction of travel: a height of 600 moves by 60. The
  // minimum of 1 matters for a size under 10, where a step of 0 would never arrive.
  const int step = (vertical ? h : w) / 10 > 0 ? (vertical ? h : w) / 10 : 1;
  int x = r.left, y = r.top;
  bool done = false;
  switch (dock_) {
    case dock::top: {
      // With height 600, edge 2 and frame 4, the window slides in from -596 to -2. Nine steps of
      // 60 reach -56, and the tenth would give 4, which std::min holds at -2. The clamp also makes
      // the exact comparison for done reliable.
      const int in = -edge_height_, out = -h + frame_width_;
      y = sliding_in_ ? std::min(in, y + step) : std::max(out, y - step);
      done = y == (sliding_in_ ? in : out);
      break;
    }
    case dock::bottom: {
      // Here the visible position is the smaller one, so min and max swap places: with a screen of
      // 1080, taskbar 40, height 600 and frame 4, in is 440 and out is 1036.
      const int in = sh - taskbar_height_ - h, out = sh - taskbar_height_ - frame_width_;
      y = sliding_in_ ? std::max(in, y - step) : std::min(out, y + step);
      done = y == (sliding_in_ ? in : out);
      break;
    }
    case dock::left: {
      // Width 260 and frame 4 give out = -256. Steps of 26 lead to -234, and the next would be
      // -260, which is held at -256.
      const int in = 0, out = -w + frame_width_;
      x = sliding_in_ ? std::min(in, x + step) : std::max(out, x - step);
      done = x == (sliding_in_ ? in : out);
      break;
    }
    case dock::right: {
      const int in = sw - w, out = sw - frame_width_;
      x = sliding_in_ ? std::max(in, x - step) : std::min(out, x + step);
      done = x == (sliding_in_ ? in : out);
      break;
    }
    case dock::none:
      // The window was pulled free while a slide was running; it stays where it is and the timer
      // ends.
      done = true;
      break;
  }
  ::SetWindowPos(hwnd(), nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  if (done) {
    ::KillTimer(hwnd(), kDockSlideTimer);
    // Changed only when the slide is complete. The watch timer is left running after sliding in,
    // because it has to notice the cursor leaving.
    retracted_ = !sliding_in_;
  }
}

// --- the window handle, the close event and the start records -----------------------------

void CZNBrowser::publish_window() {
  // The process's default security: a later start hands this browser the user's credentials,
  // so only the user's own processes may write where it looks.
  main_wnd_mapping_.reset(
      ::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4, kMainWndMappingName));
  // Creation succeeds even if the name is taken and reports that only through the last error, so
  // it has to be read at once, before another call replaces it.
  const DWORD error = ::GetLastError();
  if (!main_wnd_mapping_ || error == ERROR_ALREADY_EXISTS) {
    // someone else made it (another client, or a program that squats the name): its value
    // is not ours to overwrite
    main_wnd_mapping_.reset();
    ::SetLastError(error);
    znlog::log_syserr(L"CZNBrowser::OnInitDialog|g_mapping_cmw == NULL|CreateFileMapping fails");
    return;
  }
  // The view is needed just for the write; the value lives as long as main_wnd_mapping_ stays
  // open. Four bytes suffice because window handles carry only 32 significant bits, even in a
  // 64-bit process.
  znwin::unique_view view(::MapViewOfFile(main_wnd_mapping_.get(), FILE_MAP_WRITE, 0, 0, 4));
  if (!view) {
    znlog::log_syserr(L"CZNBrowser::OnInitDialog|g_lp_cmw == NULL|MapViewOfFile fails");
    return;
  }
  *static_cast<volatile DWORD*>(view.get()) = static_cast<DWORD>(reinterpret_cast<UINT_PTR>(hwnd()));
}

void CZNBrowser::start_close_watch() {
  // The close event resets itself, so one signal gives one WM_CLOSE. The stop event is unnamed and
  // stays set, so it cannot be missed.
  close_event_.reset(::CreateEventW(nullptr, FALSE, FALSE, kCloseClientEventName));
  stop_event_.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!close_event_ || !stop_event_) {
    znlog::log_syserr(L"CZNBrowser::OnInitDialog|CreateEvent fails");
    return;
  }
  // Created last, because the thread reads both event handles as soon as it runs. If an event
  // failed there is no thread, and stop_close_watch has nothing to do.
  watch_thread_.reset(::CreateThread(nullptr, 0, &CZNBrowser::close_watch, this, 0, nullptr));
}

DWORD WINAPI CZNBrowser::close_watch(void* p) noexcept {
  auto* self = static_cast<CZNBrowser*>(p);
  // When both are signalled the wait reports the lower index, so stopping goes ahead of a close
  // request.
  const HANDLE events[2] = {self->stop_event_.get(), self->close_event_.get()};
  // A failed wait ends the loop too. The message is posted, not sent: stop_close_watch blocks the
  // window's thread while waiting for this one, and a sent message would leave each waiting for
  // the other.
  while (::WaitForMultipleObjects(2, events, FALSE, INFINITE) == WAIT_OBJECT_0 + 1)
    ::PostMessageW(self->hwnd(), WM_CLOSE, 0, 0);
  return 0;
}

void CZNBrowser::stop_close_watch() {
  if (watch_thread_) {
    ::SetEvent(stop_event_.get());
    ::WaitForSingleObject(watch_thread_.get(), INFINITE);
    // Emptying the handle makes a second call harmless; OnDestroy and the destructor both come
    // here.
    watch_thread_.reset();
  }
}

CZNBrowser::Result CZNBrowser::OnCopyData(HWND from, const COPYDATASTRUCT* data) {
  // Remembered for receive_connector_block, which needs the sender's window along with the data.
  copydata_from_ = from;
  if (!data) return FALSE;
  // The size is bounded before any decoder sees the block, and only the two numbers are logged,
  // not the content.
  if (data->dwData != 0 || !data->lpData || data->cbData == 0 || data->cbData > zncore::kMaxStartRecordBytes) {
    znlog::log("CZNBrowser::OnCopyData|block refused|dwData:%lu|bytes:%lu",
               static_cast<unsigned long>(data->dwData), static_cast<unsigned long>(data->cbData));
    return FALSE;
  }
  // An exception must not leave through the window procedure, so a decoder that throws becomes a
  // plain refusal to the sender.
  try {
    const bool ok = receive_record(std::span(static_cast<const std::uint8_t*>(data->lpData), data->cbData));
    return ok ? TRUE : FALSE;
  } catch (...) {
    znlog::log("CZNBrowser::OnCopyData|decoding fails");
    return FALSE;
  }
}

// A shortcut start (41) is requested like a start from the list; a web start record (42) of
// this logon starts its application. Both are logged without their passwords.
bool CZNBrowser::receive_record(std::span<const std::uint8_t> block) {
  // A block without a readable type gives an empty optional, which equals none of the constants
  // and so ends at the unknown block below. Only the call that dereferences it needs the explicit
  // test.
  const std::optional<std::uint16_t> type = zncore::start_record_type(block);
  if (type == zncore::cntr::kConnectorRegister || type == zncore::cntr::kConnectorStatus ||
      type == zncore::cntr::kInputLanguageReport || (type && zncore::cntr::is_forwarded_type(*type)))
    return receive_connector_block(copydata_from_, block);
  if (type == zncore::kShortcutStartRecordType) {
    // The decoded copy goes into a member because the block is valid only during this call. There
    // is one slot, so a second record that arrives before the posted message is handled replaces
    // the first.
    const auto r = zncore::decode_shortcut_record(block);
    if (!r) {
      znlog::log("CZNBrowser::OnCopyData|type:41|decode fails");
      return false;
    }
    znlog::log("CZNBrowser::OnCopyData|type:41|app:%s|user:%s|code:%d|password:%s", ansi(r->app_name).c_str(),
               ansi(r->user_name).c_str(), static_cast<int>(r->type_code), r->password.empty() ? "none" : "given");
    // acted on after the second client's call returns: a refusal box must not hold it
    handed_over_ = *r;
    ::PostMessageW(hwnd(), kWmShortcutStart, 0, 0);
    return true;
  }
  if (type == zncore::kWebStartRecordType) {
    const auto r = zncore::decode_web_record(block);
    if (!r) {
      znlog::log("CZNBrowser::OnCopyData|type:42|decode fails");
      return false;
    }
    std::string texts;
    for (const auto& t : r->texts21) texts += "|" + ansi(t);
    znlog::log("CZNBrowser::OnCopyData|type:42|server:%s|port:%u|mode:%d|mode2:%d|depth:%u|user:%s|password:%s|"
               "system_password:%s|app:%s|n11:%u|n12:%u|t13:%s|t14:%s|flags:%d%d%d|app_text:%s|n20:%u|mac:%s|"
               "flags27:%d%d%d|texts%s",
               ansi(r->server).c_str(), static_cast<unsigned>(r->port), static_cast<int>(r->connection_mode),
               static_cast<int>(r->mode2), static_cast<unsigned>(r->color_depth), ansi(r->user).c_str(),
               r->password.empty() ? "none" : "given", r->system_password.empty() ? "none" : "given",
               ansi(r->app_value).c_str(), static_cast<unsigned>(r->number11), static_cast<unsigned>(r->number12),
               ansi(r->text13).c_str(), ansi(r->text14).c_str(), r->flags16[0], r->flags16[1], r->flags16[2],
               ansi(r->app_text).c_str(), static_cast<unsigned>(r->number20), ansi(r->mac_address).c_str(),
               r->flags27[0], r->flags27[1], r->flags27[2], texts.c_str());
    // Handled like the shortcut record: stored, then acted on from the posted message after the
    // sender has been answered.
    handed_over_web_ = *r;
    ::PostMessageW(hwnd(), kWmWebStartHandOver, 0, 0);
    return true;
  }
  znlog::log("CZNBrowser::OnCopyData|unknown block|%u bytes", static_cast<unsigned>(block.size()));
  return false;
}

void CZNBrowser::file_task(const zncore::filetransfer::transfer_params& params) {
  // route_ is filled in by start_network, so tasks make sense only after that.
  transfers_.start(params, route_);
}

}  // namespace znclient
