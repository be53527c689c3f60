#include "tray/tray_window.h"

#include <shellapi.h>

#include "app/language.h"
#include "ime/ime_window.h"
#include "log/znlog.h"
#include "skin_engine.h"
#include "string_ids.h"
#include "tray/tray_ids.h"
#include "ui/skinctl/open_dialog_set.h"

namespace znclient::tray {

namespace {
namespace c = zncore::cntr;
constexpr wchar_t kSection[] = L"ZNClient";

void append(HMENU menu, UINT flags, UINT id, UINT text) {
  ::AppendMenuW(menu, flags, id, load_text(text).c_str());
}

std::string ansi_tip(const std::wstring& text) {
  if (text.empty()) return {};
  const int n = ::WideCharToMultiByte(CP_ACP, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_ACP, 0, text.c_str(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return zncore::tray::cut_tip(out, [](unsigned char b) { return ::IsDBCSLeadByte(b) != FALSE; });
}
}  // namespace

CDlgTray::CDlgTray(tray_host& host, std::wstring ini, SkinEngine* skin) : host_(host), ini_(std::move(ini)), skin_(skin) {}

CDlgTray::~CDlgTray() {
  RemoveIcon();
  Destroy();
}

bool CDlgTray::Open() {
  if (!Create(::GetModuleHandleW(nullptr), IDD_DLGTRAY, nullptr)) {
    znlog::log_syserr(L"CDlgTray::Open|CreateDialog fails");
    return false;
  }
  // never in the taskbar
  const LONG_PTR ex = ::GetWindowLongPtrW(hwnd(), GWL_EXSTYLE);
  ::SetWindowLongPtrW(hwnd(), GWL_EXSTYLE, (ex & ~static_cast<LONG_PTR>(WS_EX_APPWINDOW)) | WS_EX_TOOLWINDOW);
  return true;
}

bool CDlgTray::AddIcon() {
  if (icon_added_ || !hwnd()) return icon_added_;
  NOTIFYICONDATAA data{};
  data.cbSize = sizeof data;
  data.hWnd = hwnd();
  data.uID = kIconId;
  data.uFlags = NIF_MESSAGE;
  data.uCallbackMessage = WM_TRAY_NOTIFY;
  if (!::Shell_NotifyIconA(NIM_ADD, &data)) {
    znlog::log_syserr(L"CDlgTray::AddIcon|Shell_NotifyIcon fails");
    return false;  // the client goes on without it
  }
  icon_added_ = true;
  icon_.reset(static_cast<HICON>(::LoadImageW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDI_TRAY), IMAGE_ICON,
                                              ::GetSystemMetrics(SM_CXSMICON), ::GetSystemMetrics(SM_CYSMICON), 0)));
  std::string tip = ansi_tip(load_text(IDS_ILTRAY_TIP));
  // a language library without the tip text: the client's title says whose icon it is
  if (tip.empty()) tip = ansi_tip(load_text(IDS_VANT_CLIENT_TITLE));
  if (tip.empty()) tip = "VANT Client";
  data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  data.hIcon = icon_.get();
  lstrcpynA(data.szTip, tip.c_str(), sizeof data.szTip);
  if (!::Shell_NotifyIconA(NIM_MODIFY, &data)) znlog::log_syserr(L"CDlgTray::AddIcon|NIM_MODIFY fails");
  znlog::log("CDlgTray::AddIcon|icon added|tip:%s", data.szTip);
  return true;
}

void CDlgTray::RemoveIcon() {
  if (!icon_added_) return;
  NOTIFYICONDATAA data{};
  data.cbSize = sizeof data;
  data.hWnd = hwnd();
  data.uID = kIconId;
  ::Shell_NotifyIconA(NIM_DELETE, &data);
  icon_added_ = false;
}

CDlgTray::Result CDlgTray::OnDestroy() {
  RemoveIcon();
  return NotHandled();
}

CDlgTray::Result CDlgTray::OnMessage(UINT msg, WPARAM wp, LPARAM lp) {
  if (msg != WM_TRAY_NOTIFY) return NotHandled();
  if (wp == kIconId) Notified(static_cast<UINT>(lp));
  return 0;
}

void CDlgTray::Notified(UINT mouse) {
  switch (mouse) {
    case WM_LBUTTONDOWN:
      if (left_.click(::GetTickCount())) ::PostMessageW(host_.browser_window(), WM_BROWSER_TOGGLE, 0, 0);
      else LanguageMenu();
      break;
    case WM_RBUTTONDOWN:
      if (right_.click(::GetTickCount())) ::PostMessageW(host_.browser_window(), WM_BROWSER_TOGGLE, 0, 0);
      else MainMenu();
      break;
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDBLCLK:
      ::PostMessageW(host_.browser_window(), WM_BROWSER_TOGGLE, 0, 0);
      break;
    default:
      break;
  }
}

int CDlgTray::ProfileInt(const wchar_t* key, int def) const {
  return static_cast<int>(::GetPrivateProfileIntW(kSection, key, def, ini_.c_str()));
}

void CDlgTray::WriteProfileInt(const wchar_t* key, int value) const {
  if (!::WritePrivateProfileStringW(kSection, key, std::to_wstring(value).c_str(), ini_.c_str()))
    znlog::log_syserr(L"CDlgTray|WritePrivateProfileString fails|%ls", key);
}

void CDlgTray::TakeForeground() {
  const HWND fg = ::GetForegroundWindow();
  const DWORD mine = ::GetCurrentThreadId();
  const DWORD theirs = fg ? ::GetWindowThreadProcessId(fg, nullptr) : 0;
  const bool attach = theirs != 0 && theirs != mine && ::AttachThreadInput(mine, theirs, TRUE);
  ::SetForegroundWindow(hwnd());
  if (attach) ::AttachThreadInput(mine, theirs, FALSE);
}

void CDlgTray::Track(HMENU menu) {
  TakeForeground();
  POINT at{};
  ::GetCursorPos(&at);
  if (skin_ && skin_->on()) skin_->track_popup_menu(menu, TPM_RIGHTBUTTON, at.x, at.y, hwnd());
  else ::TrackPopupMenu(menu, TPM_RIGHTBUTTON, at.x, at.y, 0, hwnd(), nullptr);
  // the chosen entry arrives as WM_COMMAND; the menu goes with `menu`
}

void CDlgTray::MainMenu() {
  znwin::unique_hmenu menu(::CreatePopupMenu());
  if (!menu) return;
  HMENU m = menu.get();
  const UINT needs_connector = host_.current_connector() ? 0 : MF_GRAYED;
  if (!host_.web_start_mode()) append(m, MF_STRING, IDM_TRAY_SHBROWSER, IDS_ILTRAY_SHBROWSER);
  append(m, MF_STRING | (ProfileInt(L"AutoLogon", 0) == 0 ? MF_GRAYED : 0), IDM_TRAY_CANCELAUTOLOGON,
         IDS_ILTRAY_CANCELAUTOLOGON);
  ::AppendMenuW(m, MF_SEPARATOR, 0, nullptr);
  append(m, MF_STRING, IDM_TRAY_IMSETUP, IDS_ILTRAY_ADVANCED_IMSETUP);
  append(m, MF_STRING, IDM_TRAY_VPRINT, IDS_ILTRAY_ADVANCED_VPRINT);
  append(m, MF_STRING, IDM_TRAY_CNTRTIMEOUT, IDS_ILTRAY_CNTRTIMEOUT);
  ::AppendMenuW(m, MF_SEPARATOR, 0, nullptr);
  append(m, MF_STRING | needs_connector, IDM_TRAY_VPMONITOR, IDS_ILTRAY_VPMONITOR);
  ::AppendMenuW(m, MF_SEPARATOR, 0, nullptr);
  append(m, MF_STRING | needs_connector, IDM_TRAY_ADDPRINTERDRIVER, IDS_ILTRAY_ADDPRINTERDRIVER);
  append(m, MF_STRING | (ProfileInt(L"ForeConnect", 1) != 0 ? MF_CHECKED : 0), IDM_TRAY_FORECONNECT,
         IDS_ILTRAY_FORECONNECT);
  ::AppendMenuW(m, MF_SEPARATOR, 0, nullptr);
  append(m, MF_STRING | needs_connector, IDM_TRAY_DISCONNECT, IDS_ILTRAY_DISCONNECT);
  append(m, MF_STRING | needs_connector, IDM_TRAY_LOGOFF, IDS_ILTRAY_LOGOFF);
  ::AppendMenuW(m, MF_SEPARATOR, 0, nullptr);
  append(m, MF_STRING, IDM_TRAY_EXIT, IDS_ILTRAY_EXIT);
  Track(m);
}

void CDlgTray::LanguageMenu() {
  if (ProfileInt(L"LocalIMEnabled", 0) != 0) {
    if (ime::CDlgIme* input = host_.input_window()) {
      POINT at{};
      ::GetCursorPos(&at);
      input->LanguageMenu(at);
    }
    return;
  }
  znwin::unique_hmenu menu(::CreatePopupMenu());
  if (!menu) return;
  HMENU m = menu.get();
  append(m, MF_STRING, IDM_TRAY_IM_S2L, IDS_ILTRAY_IM_S2L);
  const HWND current = host_.current_connector();
  const auto window = static_cast<std::uint32_t>(reinterpret_cast<UINT_PTR>(current));
  const c::ConnectorLanguages& all = host_.reported_languages();
  const c::ConnectorLanguages::Languages* reported = current ? all.of(window) : nullptr;
  if (reported && !reported->list.empty()) {
    ::AppendMenuW(m, MF_SEPARATOR, 0, nullptr);
    for (const c::InputLanguageEntry& e : reported->list) {
      const std::wstring name(e.name.begin(), e.name.end());
      ::AppendMenuW(m, MF_STRING | (all.is_active(window, e) ? MF_CHECKED : 0), e.language & 0xffff, name.c_str());
    }
    ::AppendMenuW(m, MF_SEPARATOR, 0, nullptr);
    // the plug-in's value that came with the connector's reports: in states 2 and 3 its
    // session has no language bar to show
    const bool no_bar = reported->value == 2 || reported->value == 3;
    append(m, MF_STRING | (no_bar ? MF_GRAYED : 0), IDM_TRAY_SHLANGBAR, IDS_ILTRAY_SHLANGBAR);
    ::AppendMenuW(m, MF_SEPARATOR, 0, nullptr);
    append(m, MF_STRING, IDM_TRAY_LANGSETUP, IDS_ILTRAY_SETUP);
  }
  Track(m);
}

void CDlgTray::SendCurrent(std::uint16_t type, const char* what) {
  const HWND current = host_.current_connector();
  if (!current || !::IsWindow(current)) {
    znlog::log("CDlgTray|%s|no current connector", what);
    return;
  }
  host_.send_to_connector(current, c::encode(c::CommandRecord{type}), what);
}

void CDlgTray::AllConnectors(std::uint16_t type, int box, UINT question) {
  // the entry is greyed without a current connector; a command sent anyway does the same
  if (!host_.current_connector()) return;
  if (!host_.ask_once(box, question)) return;
  for (HWND w : host_.connector_windows())
    if (::IsWindow(w)) host_.send_to_connector(w, c::encode(c::CommandRecord{type}), type == c::kDisconnectSession ? "disconnect" : "logoff");
  host_.connectors_abandoned();
}

bool CDlgTray::ChooseLanguage(int id) {
  const HWND current = host_.current_connector();
  if (!current) return false;
  const c::ConnectorLanguages::Languages* reported =
      host_.reported_languages().of(static_cast<std::uint32_t>(reinterpret_cast<UINT_PTR>(current)));
  if (!reported) return false;
  for (const c::InputLanguageEntry& e : reported->list) {
    if (static_cast<int>(e.language & 0xffff) != id) continue;
    host_.send_to_connector(current, c::encode(c::ValueRecord{c::kSetInputLanguage, e.language}), "input language");
    ::PostMessageW(current, WM_CONNECTOR_FRONT, 0, 0);
    return true;
  }
  return false;
}

CDlgTray::Result CDlgTray::OnCommand(int id, int, HWND) {
  const HWND browser = host_.browser_window();
  switch (id) {
    case IDM_TRAY_SHBROWSER:
      ::PostMessageW(browser, WM_BROWSER_TOGGLE, 0, 0);
      break;
    case IDM_TRAY_CANCELAUTOLOGON:
      WriteProfileInt(L"AutoLogon", 0);
      break;
    case IDM_TRAY_IMSETUP:
      ::PostMessageW(browser, WM_BROWSER_IMSETUP, 0, 0);
      break;
    case IDM_TRAY_VPRINT:
      ::PostMessageW(browser, WM_BROWSER_VPSETUP, 0, 0);
      break;
    case IDM_TRAY_CNTRTIMEOUT:
      ::PostMessageW(browser, WM_BROWSER_CNTRSETUP, 0, 0);
      break;
    case IDM_TRAY_VPMONITOR:
      SendCurrent(c::kShowVpMonitor, "print monitor");
      break;
    case IDM_TRAY_ADDPRINTERDRIVER:
      SendCurrent(c::kAddPrinterDriver, "printer driver");
      break;
    case IDM_TRAY_FORECONNECT:
      WriteProfileInt(L"ForeConnect", zncore::tray::toggled_fore_connect(ProfileInt(L"ForeConnect", 1)));
      break;
    case IDM_TRAY_DISCONNECT:
      AllConnectors(c::kDisconnectSession, kBoxDisconnectAll, IDS_VANT_CLIENT_QUESTION_002);
      break;
    case IDM_TRAY_LOGOFF:
      AllConnectors(c::kLogoffSession, kBoxLogoffAll, IDS_VANT_CLIENT_QUESTION_003);
      break;
    case IDM_TRAY_EXIT:
      ::SendMessageW(browser, WM_CLOSE, 0, 0);
      break;
    case IDM_TRAY_IM_S2L:
      if (ime::CDlgIme* input = host_.input_window()) input->Toggle(true);
      break;
    case IDM_TRAY_SHLANGBAR:
      SendCurrent(c::kShowLangBar, "language bar");
      break;
    case IDM_TRAY_LANGSETUP:
      SendCurrent(c::kShowInputDialog, "input settings");
      break;
    default:
      if (!ChooseLanguage(id)) znlog::log("CDlgTray|command %d is no entry of the menus; ignored", id);
      break;
  }
  return 0;
}

}  // namespace znclient::tray
