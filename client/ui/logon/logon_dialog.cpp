/*
 * Runs the logon dialog: it fills the controls from the profile, the per-user values or a shortcut
 * record, and hands over checked input in values_. texts_step fills the lists and load_step the
 * remaining fields, in that order, because the default port depends on the selected connection
 * mode. On OK, check_input gathers and checks everything, store_input writes it back, and only
 * then does the dialog end. The profile also keeps a port pair for each server under the server's
 * own text, which port_for_server reads when the server or the mode changes.
 */
#include "logon/logon_dialog.h"

#include <ws2tcpip.h>

#include "ZNPublic.h"
#include "app/client_app.h"
#include "app/language.h"
#include "features/proxy/proxy_config.h"
#include "features/secrets/secret_store.h"
#include "log/znlog.h"
#include "win/compat/compat.h"
#include "logon/logon_ids.h"
#include "logon/server_list.h"
#include "proxysetup/proxy_setup_dialog.h"
#include "string_ids.h"

namespace znclient {

namespace {

// Kept across dialog instances so that only a real change of selection counts.
int g_last_server_selection = -1;
// -1 means nothing has been picked yet, so the first pick in the language list always counts as a
// change.
int g_last_language_selection = -1;

// The one address for which check_input accepts port 0.
constexpr wchar_t kLoopback[] = L"127.0.0.1";

std::wstring trim(const std::wstring& s) {
  const std::size_t b = s.find_first_not_of(L" \t");
  if (b == std::wstring::npos) return {};
  const std::size_t e = s.find_last_not_of(L" \t");
  return s.substr(b, e - b + 1);
}

// Whole decimal text as a number; nullopt for anything else.
std::optional<long long> decimal(const std::wstring& text) {
  // Ten digits at most, so the sum cannot overflow: 9999999999 fits a long long, though not 32
  // bits. Signs and blanks are refused, and callers check the range themselves.
  if (text.empty() || text.size() > 10) return std::nullopt;
  long long v = 0;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') return std::nullopt;
    v = v * 10 + (c - L'0');
  }
  return v;
}

}  // namespace

// Returns the first IPv4 address as text, or an empty string on any failure. The lookup is
// synchronous, so the dialog does not respond until it ends.
std::wstring resolve_first_ipv4(const std::wstring& server) {
  // Blank input has to stop here, because getaddrinfo on Windows takes an empty name to mean the
  // local computer.
  if (trim(server).empty()) return {};
  WSADATA data;
  // Winsock counts its startups, so each successful call here is matched by the one WSACleanup at
  // the end; no path between them may return early.
  if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) return {};
  std::wstring result;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  const std::string name = CZNString::WideToMultiByte(server);
  if (::getaddrinfo(name.c_str(), nullptr, &hints, &list) == 0) {
    for (addrinfo* a = list; a; a = a->ai_next) {
      // The hints already ask for IPv4 only; this test guards the cast to sockaddr_in below.
      if (a->ai_family != AF_INET) continue;
      const auto* in = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
      result = CZNString::MultiByteToWide(znwin::ipv4_text(in->sin_addr));
      break;
    }
    ::freeaddrinfo(list);
  } else {
    znlog::log("CZNClientDlg::resolve|getaddrinfo fails|%d", ::WSAGetLastError());
  }
  ::WSACleanup();
  return result;
}

INT_PTR CZNClientDlg::Show(HWND owner) {
  return DoModal(::GetModuleHandleW(nullptr), IDD_ZNCLIENT_DIALOG, owner);
}

CZNClientDlg::Result CZNClientDlg::OnInitDialog(HWND) {
  set_icons();
  // The template's options area is whatever lies below the buttons; make it 313 pixels.
  RECT group{}, client{}, window{};
  ::GetWindowRect(Item(IDC_LOGON_GROUP_SERVER), &group);
  ::MapWindowPoints(nullptr, hwnd(), reinterpret_cast<POINT*>(&group), 2);
  ::GetClientRect(hwnd(), &client);
  ::GetWindowRect(hwnd(), &window);
  // The top of the server group in client coordinates, less 2 pixels, is the client height of the
  // collapsed dialog. Adding the frame turns a client height into a window height. toggle_options
  // later only adds or subtracts kOptionsHeight, so the full height set here must be exact for a
  // collapse to end at this line.
  const int options_top = group.top - 2;  // collapsed, the buttons keep a margin below
  const int frame = (window.bottom - window.top) - (client.bottom - client.top);
  ::SetWindowPos(hwnd(), nullptr, 0, 0, window.right - window.left, options_top + kOptionsHeight + frame,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  banner_brush_.reset(::CreateSolidBrush(RGB(0x1f, 0x4e, 0x8c)));

  // Must run before load_step, which reads the connection mode selected here to choose a default
  // port.
  texts_step();
  load_step();
  // loaded_server_ is set by load_step, so the test can only come after it.
  if (!trim(loaded_server_).empty()) toggle_options();

  RECT pwd{};
  ::GetWindowRect(Item(IDC_LOGON_PWD), &pwd);
  // Measured once, before layout_for_logon_way can halve the box. Measuring inside that method
  // would halve it again at every call.
  password_width_ = pwd.right - pwd.left;
  layout_for_logon_way();
  ::SetForegroundWindow(hwnd());
  return NotHandled();
}

void CZNClientDlg::set_icons() {
  HICON icon = ::LoadIconW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1));
  if (!icon) icon = ::LoadIconW(nullptr, IDI_APPLICATION);  // shared icons are never destroyed
  ::SendMessageW(hwnd(), WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
  ::SendMessageW(hwnd(), WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
}

// Returns -1 when nothing is selected; check_input turns that into 0 for the mode and the logon
// way.
int CZNClientDlg::selection(int id) const {
  return static_cast<int>(::SendMessageW(Item(id), CB_GETCURSEL, 0, 0));
}

// Entries are known by position: the index is what the profile stores for the logon way, the
// connection mode and the language, so reordering the texts changes what stored values mean. An
// index outside the list leaves nothing selected.
void CZNClientDlg::fill_list(int id, std::initializer_list<UINT> texts, int select) const {
  HWND list = Item(id);
  ::SendMessageW(list, CB_RESETCONTENT, 0, 0);
  for (UINT text : texts)
    ::SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(load_text(text).c_str()));
  ::SendMessageW(list, CB_SETCURSEL, static_cast<WPARAM>(select), 0);
}

// Runs when the dialog opens and again after a language change, so everything here must bear
// repeating; fill_list empties a list before it adds to it.
void CZNClientDlg::texts_step() {
  ::SetWindowTextW(hwnd(), load_text(IDS_ZNCLIENT_DIALOG).c_str());
  const std::pair<int, UINT> texts[] = {
      {IDC_LOGON_USER_LABEL, IDS_STATIC_USER},
      {IDC_LOGON_SAVEPWD, IDS_CHECK_SAVEPWD},
      {IDC_LOGON_AUTOLOGON, IDS_CHECK_AUTOLOGON},
      {IDOK, IDS_OK},
      {IDCANCEL, IDS_CANCEL},
      {IDC_LOGON_GROUP_SERVER, IDS_STATIC_GROUP_SERVER},
      {IDC_LOGON_SERVER_LABEL, IDS_STATIC_SERVER},
      {IDC_LOGON_CONMODE_LABEL, IDS_STATIC_CONMODE},
      {IDC_LOGON_PORT_LABEL, IDS_STATIC_PORT},
      {IDC_LOGON_PROXY, IDS_BTN_USEPROXY},
      {IDC_LOGON_GROUP_DISPLAY, IDS_STATIC_GROUP_DISPLAY},
      {IDC_LOGON_COLOR_LABEL, IDS_SETTING_STATIC_COLOR},
      {IDC_LOGON_GROUP_OTHERS, IDS_STATIC_GROUP_OTHERS},
      {IDC_LOGON_LOGWAY_LABEL, IDS_STATIC_LOGWAY},
      {IDC_LOGON_LANG_LABEL, IDS_STATIC_LANG},
  };
  for (const auto& [id, text] : texts) SetItemText(id, load_text(text).c_str());
  SetItemText(IDC_LOGON_BANNER, app_.title_prefix.c_str());
  SetItemText(IDC_LOGON_OPTIONS,
              (load_text(IDS_TASKBAR_MENU_SETTING) + (expanded_ ? L" <<" : L" >>")).c_str());

  // All four ways: the layout and the checks know them, and a shortcut may carry any.
  fill_list(IDC_LOGON_LOGWAY,
            {IDS_LOGONWAY_COMMON, IDS_LOGONWAY_IKEY, IDS_LOGONWAY_DYNAMICPWD, IDS_LOGONWAY_FINGERPRINT},
            app_.GetProfileInt(kSection, L"LogonWay", 0));
  // Reads the selection, so the logon way list must already be filled.
  SetItemText(IDC_LOGON_PWD_LABEL,
              load_text(selection(IDC_LOGON_LOGWAY) == 2 ? IDS_STATIC_PWD_DYNAMIC : IDS_STATIC_PWD).c_str());
  fill_list(IDC_LOGON_CONMODE, {IDS_STATIC_CONMODE_DIRECTMODE, IDS_STATIC_CONMODE_REGULARGATEWAY},
            app_.GetProfileInt(kSection, L"ConnectionMode", 0));
  // Depends on the connection mode selected just above.
  refresh_proxy_state();
  // Unlike the other lists, this one is stored as bits per pixel and not as an index, so the value
  // is converted here and converted back in store_input.
  fill_list(IDC_LOGON_COLOR,
            {IDS_SETTING_GROUP_COLOR_256, IDS_SETTING_GROUP_COLOR_15, IDS_SETTING_GROUP_COLOR_16,
             IDS_SETTING_GROUP_COLOR_24},
            logon::color_index_for_bits(app_.GetProfileInt(kSection, L"ColorDept", 16)));
  fill_list(IDC_LOGON_LANG, {IDS_LANG_EN, IDS_LANG_CN, IDS_LANG_HK}, app_.language);
  // The captions are kept in app_ and refreshed with the language; alert uses client_title for its
  // boxes.
  app_.browser_title = load_text(IDS_ZNBROWSER_DIALOG);
  app_.client_title = load_text(IDS_VANT_CLIENT_TITLE);
}

void CZNClientDlg::load_step() {
  // 1. user and password
  std::wstring user;
  // A shortcut start takes user and password from its record and ignores the stored ones. Start
  // modes other than these two leave both boxes empty.
  if (app_.start_mode == zncore::EClientStartMode_Shortcut) {
    user = to_w(app_.shortcut_record.user_name);
    saved_password_ = to_w(app_.shortcut_record.password);
  } else if (app_.start_mode == zncore::EClientStartMode_Normal) {
    user = proxy::read_user_value(L"User");
    const std::wstring stored = proxy::read_user_value(L"Pwd");
    if (!stored.empty()) {
      // an unreadable value leaves the box empty: the user types the password again
      const secrets::revealed r = secrets::reveal(stored);
      if (r.readable) saved_password_ = r.text;
      else znlog::log("CZNClientDlg::load|saved password not readable");
    }
  }
  SetItemText(IDC_LOGON_USER, user.c_str());
  SetItemText(IDC_LOGON_PWD, saved_password_.empty() ? L"" : kPasswordPlaceholder);
  // Filling the password box raises EN_CHANGE, which OnCommand counts, so the counter is set after
  // that. The first edit by the user then makes it 2, and check_input takes the box's text instead
  // of saved_password_.
  password_changes_ = 1;  // loading the box counts as its first change

  // 2. server text, or the one the web installer left
  loaded_server_ = app_.GetProfileString(kSection, L"Server", L"");
  if (loaded_server_.empty()) {
    const std::wstring web = app_.GetProfileString(kTempSection, L"DownloadWebServerIp", L"");
    if (!web.empty()) {
      loaded_server_ = web;
      // Written before step 3, which reads the list back and so finds this server in it.
      app_.WriteProfileString(kTempSection, L"ServerList", web);
      app_.WriteProfileString(kSection, L"Server", web);
    }
  }
  // 3. the list
  if (!loaded_server_.empty()) {
    HWND box = Item(IDC_LOGON_SERVER);
    int selected = -1;
    for (const std::wstring& item :
         logon::split_server_list(app_.GetProfileString(kTempSection, L"ServerList", L""))) {
      const int index = static_cast<int>(::SendMessageW(box, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item.c_str())));
      // With duplicates the first match wins. The comparison is exact, including upper and lower
      // case.
      if (selected < 0 && item == loaded_server_) selected = index;
    }
    // CB_SETCURSEL sends no CBN_SELCHANGE, so on_server_selection does not run and
    // g_last_server_selection stays as it was.
    if (selected >= 0) ::SendMessageW(box, CB_SETCURSEL, static_cast<WPARAM>(selected), 0);
    if (selected <= 0) ::SetWindowTextW(box, loaded_server_.c_str());
  }
  // 4. port
  std::wstring port = app_.GetProfileString(kSection, L"Port", L"");
  // A stored port wins. Without one, the port left for the selected mode is used, and after that
  // the built-in default; mode 1 is the gateway.
  if (port.empty()) {
    if (selection(IDC_LOGON_CONMODE) == 1) {
      port = app_.GetProfileString(kTempSection, L"DownloadGatewayServerPort", L"");
      if (port.empty()) port = logon::kDefaultGatewayPort;
    } else {
      port = app_.GetProfileString(kTempSection, L"DownloadCoreServerPort", L"");
      if (port.empty()) port = logon::kDefaultDirectPort;
    }
  }
  SetItemText(IDC_LOGON_PORT, port.c_str());
  // 5. check boxes
  const int auto_logon = app_.GetProfileInt(kSection, L"AutoLogon", 0);
  ::CheckDlgButton(hwnd(), IDC_LOGON_SAVEPWD, app_.GetProfileInt(kSection, L"SavePwd", 0) == 1 ? BST_CHECKED : BST_UNCHECKED);
  ::CheckDlgButton(hwnd(), IDC_LOGON_AUTOLOGON, auto_logon == 1 ? BST_CHECKED : BST_UNCHECKED);
  // 6. confirm by itself; posted, so a refusal shows over the dialog and leaves it open
  const bool shortcut_with_password = app_.start_mode == zncore::EClientStartMode_Shortcut &&
                                      app_.restart_count == 0 && app_.shortcut_flag == 0;
  // A shortcut start confirms itself only while restart_count and shortcut_flag are both 0.
  // AutoLogon has no such condition and does so at every opening.
  if (auto_logon == 1 || shortcut_with_password)
    ::PostMessageW(hwnd(), WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
}

// Grows or shrinks the window by kOptionsHeight from its current height, so two calls restore the
// size. Each call also centres the window again, wherever the user had moved it: with a work area
// 1920 wide and a window of 400, the left edge goes to 960 - 200 = 760.
void CZNClientDlg::toggle_options() {
  RECT r{};
  ::GetWindowRect(hwnd(), &r);
  const int width = r.right - r.left;
  const int height = (r.bottom - r.top) + (expanded_ ? -kOptionsHeight : kOptionsHeight);
  expanded_ = !expanded_;
  SetItemText(IDC_LOGON_OPTIONS,
              (load_text(IDS_TASKBAR_MENU_SETTING) + (expanded_ ? L" <<" : L" >>")).c_str());
  RECT work{};
  ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  ::SetWindowPos(hwnd(), nullptr, work.right / 2 - width / 2, work.bottom / 2 - height / 2, width, height,
                 SWP_NOZORDER);
}

// Way 2 needs two credentials, so the password box gives up half its width to the second one; the
// other ways get the full width back. The rectangle is mapped to client coordinates because
// SetWindowPos places child windows in those.
void CZNClientDlg::layout_for_logon_way() {
  const int way = selection(IDC_LOGON_LOGWAY);
  HWND pwd = Item(IDC_LOGON_PWD), second = Item(IDC_LOGON_SECOND);
  RECT r{};
  ::GetWindowRect(pwd, &r);
  ::MapWindowPoints(nullptr, hwnd(), reinterpret_cast<POINT*>(&r), 2);
  const int height = r.bottom - r.top;
  SetItemText(IDC_LOGON_PWD_LABEL, load_text(way == 2 ? IDS_STATIC_PWD_DYNAMIC : IDS_STATIC_PWD).c_str());
  if (way == 2) {
    // Computed from the saved full width, so repeated calls give the same result. With 200 pixels
    // the password box gets 100 and the second box 102, starting where the first ends.
    const int half = password_width_ / 2;
    ::SetWindowPos(pwd, nullptr, r.left, r.top, half, height, SWP_NOZORDER);
    ::SetWindowPos(second, nullptr, r.left + half, r.top, half + 2, height, SWP_NOZORDER);
    ::ShowWindow(second, SW_SHOW);
  } else {
    ::SetWindowPos(pwd, nullptr, r.left, r.top, password_width_, height, SWP_NOZORDER);
    ::ShowWindow(second, SW_HIDE);
  }
}

// While CBN_SELCHANGE is handled, the edit part of the box still holds the previous text, so the
// chosen entry is read from the list by its index. Typed text counts only when nothing is
// selected.
std::wstring CZNClientDlg::selected_server_text() const {
  HWND box = Item(IDC_LOGON_SERVER);
  const int index = static_cast<int>(::SendMessageW(box, CB_GETCURSEL, 0, 0));
  if (index < 0) return ItemText(IDC_LOGON_SERVER);
  const LRESULT length = ::SendMessageW(box, CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0);
  if (length == CB_ERR) return {};
  // CB_GETLBTEXT also writes a terminator, hence the extra character, which is cut off again
  // below.
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  ::SendMessageW(box, CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text.data()));
  text.resize(static_cast<std::size_t>(length));
  return text;
}

// Replaces the port shown with the one remembered for this server and the selected mode. The
// defaults handed to read_port_pair are the downloaded ports, or the built-in ones where those are
// empty.
void CZNClientDlg::port_for_server() {
  const std::wstring server = selected_server_text();
  logon::port_pair defaults{app_.GetProfileString(kTempSection, L"DownloadCoreServerPort", L""),
                            app_.GetProfileString(kTempSection, L"DownloadGatewayServerPort", L"")};
  if (defaults.direct.empty()) defaults.direct = logon::kDefaultDirectPort;
  if (defaults.gateway.empty()) defaults.gateway = logon::kDefaultGatewayPort;
  // An empty server name is not used as a key; the stored pair then stays empty.
  const std::wstring stored = server.empty() ? std::wstring() : app_.GetProfileString(kTempSection, server.c_str(), L"");
  const logon::port_pair pair = logon::read_port_pair(stored, defaults);
  SetItemText(IDC_LOGON_PORT, (selection(IDC_LOGON_CONMODE) == 1 ? pair.gateway : pair.direct).c_str());
  refresh_proxy_state();
}

// The proxy button works only in gateway mode. IDS_CHK_USEPROXY2 is the text for direct mode, for
// no proxy and for a system proxy that is switched off.
void CZNClientDlg::refresh_proxy_state() {
  const bool gateway = selection(IDC_LOGON_CONMODE) == 1;
  ::EnableWindow(Item(IDC_LOGON_PROXY), gateway ? TRUE : FALSE);
  UINT text = IDS_CHK_USEPROXY2;
  if (gateway) {
    const int type = proxy::load_proxy_type(app_.program_folder + L"\\Config.ini");
    // Choosing the system proxy is not enough, as Windows must also have it enabled. Any other
    // type except kNoProxy counts without a further test.
    if (type == proxy::kSystemProxy) text = proxy::system_proxy_enabled() ? IDS_CHK_USEPROXY : IDS_CHK_USEPROXY2;
    else if (type != proxy::kNoProxy) text = IDS_CHK_USEPROXY;
  }
  SetItemText(IDC_LOGON_PROXY_STATE, load_text(text).c_str());
}

void CZNClientDlg::on_server_selection() {
  const int index = selection(IDC_LOGON_SERVER);
  // Before the first pick there is no earlier index, so the texts are compared: picking the server
  // that was loaded keeps the port on display. After that a different index counts as the change.
  const bool changed = g_last_server_selection == -1 ? selected_server_text() != loaded_server_
                                                     : index != g_last_server_selection;
  if (changed) port_for_server();
  g_last_server_selection = index;
}

void CZNClientDlg::on_language_selection() {
  const int index = selection(IDC_LOGON_LANG);
  if (index == g_last_language_selection) return;
  g_last_language_selection = index;
  app_.language = index;
  // Stored at once and not on OK, so the choice stays even if the dialog is cancelled.
  app_.WriteProfileInt(kSection, L"Language", index);
  if (!load_language_library(app_.program_folder, index)) {
    znlog::log("CZNClientDlg::OnLanguage|language library fails|%d", index);
    // The controls keep the texts they already show.
    return;
  }
  texts_step();
  // texts_step has just refilled the logon way list, so the boxes must be laid out again for the
  // way now selected.
  layout_for_logon_way();
}

// Returns nothing, so handlers can leave with "return alert(...)", and check_input can join it to
// false with a comma.
void CZNClientDlg::alert(UINT text_id, UINT icon) const {
  ::MessageBoxW(hwnd(), load_text(text_id).c_str(), app_.client_title.c_str(), MB_OK | icon | MB_TOPMOST);
}

void CZNClientDlg::on_proxy_button() {
  const std::wstring server = ItemText(IDC_LOGON_SERVER);
  if (server.empty()) return alert(IDS_ZNBROWSER_INFO_1009, MB_ICONWARNING);
  const std::wstring address = resolve_first_ipv4(server);
  if (address.empty()) return alert(IDS_ZNBROWSER_INFO_1010, MB_ICONSTOP);
  const std::optional<long long> port = decimal(ItemText(IDC_LOGON_PORT));
  // Port 0 is refused here even for the loopback address, unlike in check_input.
  if (!port || *port < 1 || *port > 65535) return alert(IDS_ZNBROWSER_INFO_1012, MB_ICONSTOP);
  CDlgProxySetup setup(app_, slot_, address, static_cast<std::uint16_t>(*port));
  if (setup.Show(hwnd()) < 0) znlog::log_syserr(L"CZNClientDlg::OnProxy|proxy dialog fails");
  // Runs whatever the proxy dialog returned, because the text is read afresh from Config.ini.
  refresh_proxy_state();
}

// Collects everything into a local value and moves it to values_ only after the last check, so a
// refusal leaves values_ as it was. The order of the checks decides which message appears when
// several fields are wrong.
bool CZNClientDlg::check_input() {
  logon_values v;
  const std::optional<long long> port = decimal(ItemText(IDC_LOGON_PORT));
  // The cast can drop high bits: 4294967296 becomes 0. The port check below therefore also tests
  // the uncut number against 65535.
  v.port = port ? static_cast<std::uint32_t>(*port) : 0;
  v.server_text = ItemText(IDC_LOGON_SERVER);
  v.server_address = resolve_first_ipv4(v.server_text);
  v.connection_kind = selection(IDC_LOGON_CONMODE);
  v.logon_way = selection(IDC_LOGON_LOGWAY);
  v.user = ItemText(IDC_LOGON_USER);
  // Copied for every logon way, though only way 2 requires it to be filled.
  v.second_credential = ItemText(IDC_LOGON_SECOND);
  // untouched since loading: the box shows the placeholder, the saved password counts
  v.password = password_changes_ > 1 ? ItemText(IDC_LOGON_PWD) : saved_password_;
  if (v.connection_kind < 0) v.connection_kind = 0;
  if (v.logon_way < 0) v.logon_way = 0;

  if (v.user.empty()) return alert(IDS_ZNBROWSER_INFO_1008, MB_ICONWARNING), false;
  if (v.server_text.empty()) return alert(IDS_ZNBROWSER_INFO_1009, MB_ICONWARNING), false;
  if (v.server_address.empty()) return alert(IDS_ZNBROWSER_INFO_1010, MB_ICONSTOP), false;
  // port 0 only for the loopback address; the connection takes 16 bits, so no more than that
  if ((v.port == 0 && v.server_address != kLoopback) || !port || *port > 65535)
    return alert(IDS_ZNBROWSER_INFO_1012, MB_ICONSTOP), false;
  if (v.logon_way == 2 && v.second_credential.empty()) return alert(IDS_ZNBROWSER_INFO_1100, MB_ICONWARNING), false;
  // Of the four ways only this one demands a password here; with the others an empty one passes.
  if (v.logon_way == 1 && v.password.empty()) return alert(IDS_ZNBROWSER_INFO_1101, MB_ICONWARNING), false;
  values_ = std::move(v);
  return true;
}

// Call only after check_input has returned true, since it stores values_. The colour and the check
// boxes are not part of values_ and are read from the controls here.
void CZNClientDlg::store_input() {
  const logon_values& v = values_;
  const std::wstring list = app_.GetProfileString(kTempSection, L"ServerList", L"");
  const std::wstring stored_pair = app_.GetProfileString(kTempSection, v.server_text.c_str(), L"");
  // The old list and this server's old pair go in together, and both come back updated. The pair
  // is saved under the server text, the same key port_for_server reads.
  const logon::server_update u = logon::remember_server(list, v.server_text, stored_pair, v.connection_kind, v.port);
  app_.WriteProfileString(kTempSection, v.server_text.c_str(), u.pair);
  app_.WriteProfileString(kTempSection, L"ServerList", u.list);
  app_.WriteProfileString(kSection, L"Server", v.server_text);
  app_.WriteProfileInt(kSection, L"Port", static_cast<int>(v.port));
  app_.WriteProfileInt(kSection, L"ConnectionMode", v.connection_kind);
  app_.WriteProfileInt(kSection, L"LogonWay", v.logon_way);
  app_.WriteProfileInt(kSection, L"ColorDept", logon::color_bits_for_index(selection(IDC_LOGON_COLOR)));
  if (!proxy::write_user_value(L"User", v.user)) znlog::log_syserr(L"CZNClientDlg::OnOK|writing User fails");
  const bool save = ::IsDlgButtonChecked(hwnd(), IDC_LOGON_SAVEPWD) == BST_CHECKED;
  std::wstring stored_password;
  if (save) {
    // a password the system cannot protect is not saved; the log already says why
    stored_password = secrets::protect(v.password).value_or(std::wstring());
  }
  app_.WriteProfileInt(kSection, L"SavePwd", save ? 1 : 0);
  // Written even when empty, so clearing the check box also erases a password saved earlier.
  if (!proxy::write_user_value(L"Pwd", stored_password)) znlog::log_syserr(L"CZNClientDlg::OnOK|writing Pwd fails");
  app_.WriteProfileInt(kSection, L"AutoLogon",
                       ::IsDlgButtonChecked(hwnd(), IDC_LOGON_AUTOLOGON) == BST_CHECKED ? 1 : 0);
}

// A refused input returns before anything is written. End comes last, because store_input still
// reads from the open dialog.
void CZNClientDlg::on_connect() {
  if (!check_input()) return;
  store_input();
  znlog::log("CZNClientDlg::OnOK|server:%s|port:%u|mode:%d|way:%d",
             CZNString::WideToMultiByte(values_.server_address).c_str(), values_.port, values_.connection_kind,
             values_.logon_way);
  End(IDOK);
}

CZNClientDlg::Result CZNClientDlg::OnCommand(int id, int code, HWND) {
  switch (id) {
    case IDOK:
      on_connect();
      return 0;
    case IDCANCEL:
      End(IDCANCEL);
      return 0;
    case IDC_LOGON_OPTIONS:
      toggle_options();
      return 0;
    case IDC_LOGON_PROXY:
      on_proxy_button();
      return 0;
    case IDC_LOGON_SAVEPWD:
      // Clearing this box also clears automatic logon, and ticking automatic logon ticks this one,
      // so clicks cannot leave automatic logon on without a saved password. CheckDlgButton sends
      // no BN_CLICKED, so the two cases do not trigger each other.
      if (code == BN_CLICKED && ::IsDlgButtonChecked(hwnd(), IDC_LOGON_SAVEPWD) != BST_CHECKED)
        ::CheckDlgButton(hwnd(), IDC_LOGON_AUTOLOGON, BST_UNCHECKED);
      return 0;
    case IDC_LOGON_AUTOLOGON:
      if (code == BN_CLICKED && ::IsDlgButtonChecked(hwnd(), IDC_LOGON_AUTOLOGON) == BST_CHECKED)
        ::CheckDlgButton(hwnd(), IDC_LOGON_SAVEPWD, BST_CHECKED);
      return 0;
    case IDC_LOGON_PWD:
      // Only a count above 1 matters, as the value that load_step sets stands for the untouched
      // box.
      if (code == EN_CHANGE) ++password_changes_;
      return 0;
    case IDC_LOGON_SERVER:
      if (code == CBN_SELCHANGE) on_server_selection();
      return 0;
    case IDC_LOGON_CONMODE:
      // The other half of the server's port pair replaces whatever port was in the box.
      if (code == CBN_SELCHANGE) port_for_server();
      return 0;
    case IDC_LOGON_LOGWAY:
      if (code == CBN_SELCHANGE) layout_for_logon_way();
      return 0;
    case IDC_LOGON_LANG:
      if (code == CBN_SELCHANGE) on_language_selection();
      return 0;
    default:
      return NotHandled();
  }
}

CZNClientDlg::Result CZNClientDlg::OnMessage(UINT msg, WPARAM wp, LPARAM lp) {
  // Before OnInitDialog creates the brush, the banner is painted the default way.
  if (msg == WM_CTLCOLORSTATIC && reinterpret_cast<HWND>(lp) == Item(IDC_LOGON_BANNER) && banner_brush_) {
    HDC dc = reinterpret_cast<HDC>(wp);
    ::SetTextColor(dc, RGB(0xff, 0xff, 0xff));
    ::SetBkColor(dc, RGB(0x1f, 0x4e, 0x8c));
    // The system paints with the returned brush but does not take it over, so it must live as long
    // as the dialog. Its colour equals the text background set above; otherwise the letters would
    // stand in a box of another colour.
    return reinterpret_cast<LRESULT>(banner_brush_.get());
  }
  return NotHandled();
}

}  // namespace znclient
