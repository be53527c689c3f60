// The browser's side of the connectors: the start request and its progress window, the
// launch answer turned into the pending parameters, the choice between the connector that
// already serves the terminal server and a new connector process, the table of running
// connectors and what the browser does with each of their reports.
//
// All of it runs on the browser's UI thread. The table has its own lock all the same, since
// it is the one piece other parts of the client will read. The pending parameters hold the
// session password in plain text: it lives only in memory and in the block sent to the local
// connector, never in a log line, a file or a command line.
#include "browser/browser_dialog.h"

#include <cwchar>
#include <memory>
#include <vector>

#include "ZNPublic.h"
#include "app/cipher_library.h"
#include "app/client_app.h"
#include "app/deploy_keys.h"
#include "app/language.h"
#include "cntrmsg/connector_args.h"
#include "cntrsetup/cntr_setup_dialog.h"
#include "log/znlog.h"
#include "progress/progress_dialog.h"
#include "string_ids.h"

namespace znclient {

namespace {

namespace c = zncore::cntr;
constexpr wchar_t kIniSection[] = L"ZNClient";
constexpr wchar_t kConnectorTitle[] = L"VANTConnector_";

constexpr UINT WM_START_CANCELLED = WM_USER + 30;
constexpr UINT WM_WEB_START = WM_USER + 29;  // also the server's command 124
constexpr UINT WM_CREATE_CONNECTOR = WM_USER + 35;
constexpr UINT WM_CREATE_WEB_CONNECTOR = WM_USER + 36;
constexpr UINT WM_FORE_CONNECT = WM_USER + 40;
constexpr UINT WM_CONNECTOR_CLOSING = WM_USER + 49;
constexpr UINT WM_CONNECTOR_ACTIVATED = WM_USER + 65;
constexpr UINT WM_CONNECTOR_END = WM_USER + 8;

std::string ansi_of(const std::wstring& s) { return CZNString::WideToMultiByte(s); }
std::wstring wide_of(const std::string& s) { return CZNString::MultiByteToWide(s); }
std::u16string u16(const std::string& ansi) { return to_u16(wide_of(ansi)); }

std::uint32_t handle_value(HWND h) { return static_cast<std::uint32_t>(reinterpret_cast<UINT_PTR>(h)); }
HWND window_of(std::uint32_t v) { return reinterpret_cast<HWND>(static_cast<UINT_PTR>(v)); }

// Ends the process that owns a window (the connector's), at most after `wait_ms`.
void end_window_process(HWND window, DWORD wait_ms) {
  DWORD pid = 0;
  ::GetWindowThreadProcessId(window, &pid);
  if (pid == 0 || pid == ::GetCurrentProcessId()) return;
  znwin::unique_handle process(::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid));
  if (!process) {
    znlog::log_syserr(L"CZNBrowser|OpenProcess fails|pid:%lu", static_cast<unsigned long>(pid));
    return;
  }
  if (::WaitForSingleObject(process.get(), wait_ms) != WAIT_OBJECT_0 && !::TerminateProcess(process.get(), 0))
    znlog::log_syserr(L"CZNBrowser|TerminateProcess fails|pid:%lu", static_cast<unsigned long>(pid));
}

BOOL CALLBACK collect_connector(HWND w, LPARAM lp) {
  wchar_t title[256] = {};
  ::GetWindowTextW(w, title, 256);
  if (std::wcsstr(title, kConnectorTitle)) reinterpret_cast<std::vector<HWND>*>(lp)->push_back(w);
  return TRUE;
}

}  // namespace

// --- start request --------------------------------------------------------------------------

// The one slot of the logon (kind 0) and start (1 to 3) progress windows.
bool CZNBrowser::start_progress_open() const {
  return progress_ && progress_->hwnd() && progress_->kind() >= 0 && progress_->kind() <= 3;
}

void CZNBrowser::open_start_progress(int kind, bool visible) {
  progress_.reset();
  const int timeout = app_.GetProfileInt(kIniSection, L"TimeOut_Cntr", 120000);
  auto dlg = std::make_unique<CProgressDlg>(kind, hwnd(), static_cast<DWORD>(timeout < 0 ? 120000 : timeout));
  if (!dlg->Create(hwnd())) {
    znlog::log_syserr(L"CZNBrowser::open_start_progress|progress window fails");
    return;
  }
  if (visible) {
    ::ShowWindow(dlg->hwnd(), SW_SHOW);
    ::SetForegroundWindow(dlg->hwnd());
  }
  start_connector_ = nullptr;
  progress_ = std::move(dlg);
}

// The connection of a web start is made: its window covers the web logon and then the
// application's start, so a server that never answers can be cancelled or time out.
void CZNBrowser::web_logon_starts() {
  if (logged_on_ || closing_) return;
  open_start_progress(3, true);
  if (start_progress_open()) ::SendMessageW(progress_->hwnd(), WM_PROGRESS_STEP, 0, 0);
}

void CZNBrowser::close_start_progress() {
  if (start_progress_open()) progress_.reset();
  start_connector_ = nullptr;
}

void CZNBrowser::request_start(const std::wstring& name, int type, int user_flag) {
  znlog::log("CZNBrowser::request_start|start requested|name:%s|type:%d|user:%d", ansi_of(name).c_str(), type, user_flag);
  if (start_progress_open()) {
    if (::IsWindowVisible(progress_->hwnd())) {
      ::MessageBoxW(::GetDesktopWindow(), load_text(IDS_VANT_CLIENT_INFORMATION_001).c_str(),
                    app_.client_title.c_str(), MB_OK | MB_ICONEXCLAMATION | MB_TOPMOST);
      return;
    }
    // a hidden pre-connection is under way: this start follows when its session is ready
    waiting_name_ = name;
    waiting_type_ = type;
    user_start_ = user_flag;
    ::ShowWindow(progress_->hwnd(), SW_SHOW);
    return;
  }
  if (!session_ || !session_->connected()) {
    if (offline_box_) return;
    offline_box_ = true;
    ::MessageBoxW(::GetDesktopWindow(), load_text(IDS_ZNBROWSER_ERROR_2000).c_str(), app_.client_title.c_str(),
                  MB_OK | MB_ICONHAND | MB_TOPMOST);
    offline_box_ = false;
    return;
  }
  start_name_ = name;
  start_type_ = type;
  user_start_ = user_flag;
  open_start_progress(user_flag == 1 ? 1 : 2, user_flag == 1);
  send_start_request();
}

void CZNBrowser::send_start_request() {
  if (progress_ && progress_->hwnd()) ::SendMessageW(progress_->hwnd(), WM_PROGRESS_STEP, 0, 0);
  const std::uint16_t mode = static_cast<std::uint16_t>(start_type_ == 1 ? 0 : start_type_);
  if (!session_ || !session_->send_start_app(ansi_of(start_name_), mode, static_cast<std::uint8_t>(user_start_)))
    znlog::log("CZNBrowser::send_start_request|not sent|name:%s", ansi_of(start_name_).c_str());
}

// WM_USER+40: the first application, group application, file, folder or web link.
void CZNBrowser::fore_connect() {
  if (!session_) return;
  const auto& entries = session_->apps().entries;
  for (std::uint16_t tag : {zncore::protocol::kSectionApplication, zncore::protocol::kSectionGroup,
                            zncore::protocol::kSectionFile, zncore::protocol::kSectionFolder,
                            zncore::protocol::kSectionWebLink}) {
    for (const auto& e : entries) {
      if (e.tag != tag) continue;
      if (tag == zncore::protocol::kSectionGroup) {
        if (e.apps.empty()) break;  // only the first group counts
        request_start(wide_of(e.apps.front().name), 0, 0);
      } else {
        request_start(wide_of(e.name), tag, 0);
      }
      return;
    }
  }
}

void CZNBrowser::shortcut_start() {
  const zncore::ShortcutStartRecord r = handed_over_;
  if (!logged_on_) {
    // nothing to compare it with yet; a box here would also hold the logon dialog open
    znlog::log("CZNBrowser::shortcut_start|not logged on; the hand-over is dropped");
    return;
  }
  const auto refuse = [&](UINT text) {
    ::MessageBoxW(::GetDesktopWindow(), load_text(text).c_str(), app_.client_title.c_str(),
                  MB_OK | MB_ICONHAND | MB_TOPMOST);
  };
  if (to_w(r.user_name) != user_) {
    refuse(IDS_VANT_SHORTCUT_ERROR_001);
    return;
  }
  if (session_ && r.type_code >= 0 && r.type_code <= 5) {
    const std::string name = ansi_of(to_w(r.app_name));
    for (const auto& e : session_->apps().entries) {
      if (r.type_code == 1) {
        if (e.tag != zncore::protocol::kSectionGroup) continue;
        for (const auto& a : e.apps)
          if (a.name == name) {
            request_start(to_w(r.app_name), 1, 1);
            return;
          }
      } else if (e.tag == r.type_code && e.name == name) {
        request_start(to_w(r.app_name), r.type_code, 1);
        return;
      }
    }
  }
  refuse(IDS_VANT_SHORTCUT_ERROR_002);
}

void CZNBrowser::web_start_hand_over() {
  const WebStartRecord r = handed_over_web_;
  if (!logged_on_) {
    znlog::log("CZNBrowser::web_start_hand_over|not logged on; the hand-over is dropped");
    return;
  }
  // the server as both logons named it: a resolved address would never equal a name
  const bool same = to_w(r.server) == logon_server_text_ && r.port == port_ && session_ &&
                    (r.connection_mode == 1) == (session_->connection_mode() == net::connection_kind::gateway) &&
                    to_w(r.user) == user_ && to_w(r.password) == password_;
  if (!same) {
    ::MessageBoxW(::GetDesktopWindow(), load_text(IDS_VANT_WEB_ERROR_001).c_str(), app_.client_title.c_str(),
                  MB_OK | MB_ICONHAND | MB_TOPMOST);
    return;
  }
  app_.web_record = r;
  run_web_start();
}

void CZNBrowser::run_web_start() {
  const WebStartRecord& w = app_.web_record;
  if (!session_ || w.app_value.empty()) return;
  // argument 26: the icon of the remote windows' taskbar buttons
  if (session_->request_start_icon(ansi_of(to_w(w.texts21[5])))) return;  // WM_USER+29 follows its command 33
  on_web_start();
}

// --- launch answer --------------------------------------------------------------------------

void CZNBrowser::on_launch_answer(const zncore::protocol::StartAppRepRecord& r) {
  if (!session_) return;
  c::ConnectorParamsRecord p;
  const bool gateway = session_->connection_mode() == net::connection_kind::gateway;
  p.platform_user = to_u16(user_);
  p.mac_address = u16(session_->transport().mac_address());
  p.connection_mode = gateway ? 1 : 0;
  p.inner_server = u16(r.text1);
  p.server_address = !gateway && app_.GetProfileInt(kIniSection, L"TSAddrMode", 0) != 0 ? p.inner_server
                                                                                      : u16(session_->server());
  p.gateway_port = session_->port();
  p.ts_port = r.value1;
  p.agent_port = r.value2;
  p.domain = u16(r.text2);
  p.user_name = u16(r.text3);
  {
    // plain only here and in the block to the connector
    const std::string cipher(r.data.begin(), r.data.end());
    const std::string key = platform_password_key(app_.program_folder + L"\\Config.ini");
    p.password = to_u16(decipher_session_password(cipher, key));
  }
  p.startup_path = u16(r.text4);
  p.app_type = r.value3;
  p.full_name = u16(r.text5);
  p.redirect_drives = r.byte1;
  p.redirect_ports = r.byte2;
  p.redirect_printers = r.byte3;
  p.parameter = u16(r.text6);
  p.working_dir = u16(r.text7);
  p.color_depth = static_cast<std::uint32_t>(app_.GetProfileInt(kIniSection, L"ColorDept", 24));
  p.user_start = static_cast<std::uint8_t>(user_start_ == 1 ? 1 : 0);
  p.short_name = to_u16(start_name_);

  c::StartProgramInput in;
  in.startup_path = p.startup_path;
  in.platform_user = p.platform_user;
  in.mac_address = p.mac_address;
  in.avoid_misprint = app_.GetProfileInt(kIniSection, L"AvoidMisprint", 0) != 0;
  in.user_start = p.user_start != 0;
  in.type = start_type_;
  in.full_name = p.full_name;
  in.parameter = p.parameter;
  in.working_dir = p.working_dir;
  in.short_name = p.short_name;
  // a folder's three option digits are the entry's three flags
  in.folder_options[0] = r.byte1 ? u'1' : u'0';
  in.folder_options[1] = r.byte2 ? u'1' : u'0';
  in.folder_options[2] = r.byte3 ? u'1' : u'0';
  const c::StartProgram program = c::compose_start_program(in);
  p.start_program = program.command;
  if (start_type_ == 3) p.full_name = program.folder_items;

  // the icon of a listed application goes with it, for the remote windows' taskbar buttons
  if (start_type_ == 0 || start_type_ == 1) {
    const std::string name = ansi_of(start_name_);
    for (const auto& e : session_->apps().entries) {
      std::string icon;
      bool found = false;
      if (start_type_ == 0 && e.tag == zncore::protocol::kSectionApplication && e.name == name) {
        icon = e.icon_file;
        found = true;
      } else if (start_type_ == 1 && e.tag == zncore::protocol::kSectionGroup) {
        for (const auto& a : e.apps)
          if (a.name == name) {
            icon = a.icon_file;
            found = true;
            break;
          }
      }
      if (found) {
        p.exe_name = p.full_name;
        p.icon_name = u16(icon);
        break;
      }
    }
  }
  pending_params_ = std::move(p);
  log_launch_answer_ = true;
  start_on_connector();
  if (pending_params_.connection_mode > 1) note_launch_answer();
}

// The launch answer's line, written once the start is on its way.
void CZNBrowser::note_launch_answer() {
  if (!log_launch_answer_) return;
  log_launch_answer_ = false;
  znlog::log("OnTaskRecvd|launch answer|result:0|text:0");
}

void CZNBrowser::on_web_start() {
  if (!session_) return;
  const WebStartRecord& w = app_.web_record;
  if (w.app_value.empty()) {
    znlog::log("CZNBrowser::on_web_start|no web start record; nothing to start");
    return;
  }
  c::ConnectorParamsRecord p;
  const bool gateway = w.connection_mode == 1;
  p.platform_user = to_u16(user_);
  p.mac_address = u16(session_->transport().mac_address());
  p.connection_mode = gateway ? 1 : 0;
  p.inner_server = w.app_value;
  p.server_address = !gateway && app_.GetProfileInt(kIniSection, L"TSAddrMode", 0) != 0 ? p.inner_server
                                                                                      : u16(session_->server());
  p.gateway_port = w.port;
  p.ts_port = w.number11;
  p.agent_port = w.number12;
  p.domain = w.text13;
  p.user_name = w.text14;
  p.password = w.system_password;  // deciphered when the record was made
  // The record names no redirection; a web start redirects nothing rather than whatever the
  // previous start left.
  p.redirect_drives = p.redirect_ports = p.redirect_printers = 0;
  p.color_depth = w.color_depth;
  p.user_start = 1;
  p.startup_path = w.app_text;
  p.app_type = w.number20;
  p.short_name = w.texts21[0];
  p.full_name = w.texts21[1];
  p.parameter = w.texts21[2];
  p.working_dir = w.texts21[3];
  if (!w.texts21[4].empty() && !w.texts21[5].empty()) {
    p.exe_name = w.texts21[4];
    p.icon_name = w.texts21[5];
  }
  c::StartProgramInput in;
  in.startup_path = p.startup_path;
  in.platform_user = p.platform_user;
  in.mac_address = p.mac_address;
  in.avoid_misprint = app_.GetProfileInt(kIniSection, L"AvoidMisprint", 0) != 0;
  in.user_start = true;
  in.type = p.app_type;
  in.full_name = p.full_name;
  in.parameter = p.parameter;
  in.working_dir = p.working_dir;
  in.short_name = p.short_name;
  for (int k = 0; k < 3; ++k) in.folder_options[k] = w.flags27[k] ? u'1' : u'0';
  in.trim_backslashes = false;
  const c::StartProgram program = c::compose_start_program(in);
  p.start_program = program.command;
  if (p.app_type == 3) p.full_name = program.folder_items;
  start_name_ = to_w(p.short_name);
  start_type_ = p.app_type;
  user_start_ = 1;
  pending_params_ = std::move(p);
  start_on_connector();
}

void CZNBrowser::start_on_connector() {
  const HWND running = window_of(connectors_.window_of(pending_params_.inner_server));
  if (running && ::IsWindow(running)) {
    const c::AppStartRecord a{static_cast<std::uint16_t>(pending_params_.app_type == 1 ? 0 : pending_params_.app_type),
                              pending_params_.full_name, pending_params_.parameter, pending_params_.working_dir,
                              pending_params_.exe_name, pending_params_.icon_name};
    start_connector_ = running;
    send_to_connector(running, c::encode(a), "application start");
    // after the send, which they would otherwise hold up by the cost of a line each
    note_launch_answer();
    znlog::log("CZNBrowser::on_launch_answer|to the running connector(inner server: %s)",
               ansi_of(to_w(pending_params_.inner_server)).c_str());
    return;
  }
  if (pending_params_.connection_mode <= 1) ::PostMessageW(hwnd(), WM_CREATE_CONNECTOR, 0, 0);
}

// WM_USER+35: the process; it registers by itself.
void CZNBrowser::create_connector() {
  c::ConnectorArgs a;
  a.identifier = pending_params_.inner_server;
  a.browser_window = handle_value(hwnd());
  a.language = app_.language;
  a.session_number = session_ ? session_->transport().session() : 0;
  a.single_sign_on = app_.sso_enabled == 1 ? 1 : 0;
  std::wstring line = to_w(c::connector_command_line(a));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    // the progress window stays until its own wait ends or the user cancels it
    znlog::log_syserr(L"CZNBrowser::create_connector|CreateProcess fails|inner server: %ls", to_w(a.identifier).c_str());
    note_launch_answer();
    return;
  }
  znwin::unique_handle process(pi.hProcess), thread(pi.hThread);
  note_launch_answer();
  znlog::log("create a new rdp connector(inner server: %s).", ansi_of(to_w(a.identifier)).c_str());
}

// --- connector reports ------------------------------------------------------------------------

bool CZNBrowser::send_to_connector(HWND connector, const std::optional<c::block>& block, const char* what) {
  if (!block) {
    znlog::log("CZNBrowser::send_to_connector|%s|record does not fit its buffer", what);
    return false;
  }
  COPYDATASTRUCT cds{0, static_cast<DWORD>(block->size()), const_cast<std::uint8_t*>(block->data())};
  DWORD_PTR result = 0;
  // the connector checks that blocks come from its browser: it finds it in wParam
  if (!::SendMessageTimeoutW(connector, WM_COPYDATA, reinterpret_cast<WPARAM>(hwnd()), reinterpret_cast<LPARAM>(&cds),
                             SMTO_NORMAL | SMTO_ABORTIFHUNG, 30000, &result)) {
    znlog::log_syserr(L"CZNBrowser::send_to_connector|SendMessageTimeout fails|%hs", what);
    return false;
  }
  return true;
}

// The connector waits in its send until we have acted on its block; the log line that
// follows (a file opened and closed, milliseconds with the log on) need not hold it up on its
// way to the connection. Nothing of the block is read after this.
void CZNBrowser::release_connector() {
  if (::InSendMessage()) ::ReplyMessage(TRUE);
}

bool CZNBrowser::receive_connector_block(HWND from, std::span<const std::uint8_t> block) {
  const std::optional<std::uint16_t> type = c::checked_type(block);
  if (!type) {
    znlog::log("CZNBrowser::OnCopyData|connector block refused|%u bytes", static_cast<unsigned>(block.size()));
    return false;
  }
  if (*type == c::kConnectorRegister) {
    const auto r = c::decode_register(block);
    if (!r) {
      znlog::log("CZNBrowser::OnCopyData|type:37|decode fails");
      return false;
    }
    // the sender must be the window it registers, and a window at all
    if (window_of(r->window) != from || !::IsWindow(from)) {
      znlog::log("CZNBrowser::OnCopyData|type:37|sender %lu is not the window it registers (%lu); ignored",
                 static_cast<unsigned long>(handle_value(from)), static_cast<unsigned long>(r->window));
      return false;
    }
    connectors_.erase(r->identifier);
    connectors_.insert(r->identifier, r->window);
    if (start_progress_open()) start_connector_ = from;
    send_to_connector(from, c::encode(pending_params_), "parameters");
    release_connector();
    znlog::log("rdp connector(inner server: %s) calls back the browser.", ansi_of(to_w(r->identifier)).c_str());
    return true;
  }
  if (!connectors_.has_window(handle_value(from))) {
    znlog::log("CZNBrowser::OnCopyData|type:%u|from %lu, which is no registered connector; ignored",
               static_cast<unsigned>(*type), static_cast<unsigned long>(handle_value(from)));
    return false;
  }
  if (*type == c::kConnectorStatus) {
    const auto r = c::decode_status(block);
    if (!r) {
      znlog::log("CZNBrowser::OnCopyData|type:38|decode fails");
      return false;
    }
    connector_status(r->code);
    release_connector();
    znlog::log("CZNBrowser::OnCopyData|connector status|%d", static_cast<int>(r->code));
    return true;
  }
  if (c::is_forwarded_type(*type)) {
    // The plug-in's reports for the local input method, which is not part of this client yet.
    znlog::log("CZNBrowser::OnCopyData|type:%u|plug-in report, %u bytes; no local input method to take it",
               static_cast<unsigned>(*type), static_cast<unsigned>(block.size()));
    return true;
  }
  if (*type != c::kInputLanguageReport) {
    znlog::log("CZNBrowser::OnCopyData|type:%u|not a connector report; ignored", static_cast<unsigned>(*type));
    return false;
  }
  const auto r = c::decode_language_report(block);
  if (!r) {
    znlog::log("CZNBrowser::OnCopyData|type:39|decode fails");
    return false;
  }
  // Kept by the sender's window, which the table vouches for, not by the window the block names.
  const bool first = languages_.apply(handle_value(from), *r);
  if (r->is_list) {
    std::string names;
    for (const c::InputLanguageEntry& e : r->languages)
      names += (names.empty() ? "" : ", ") + std::to_string(e.language & 0xffff) + (e.flag ? "*" : "") + " " +
               ansi_of(to_w(e.name));
    znlog::log("CZNBrowser::OnCopyData|input languages|connector:%lu|value:%lu|list:%s",
               static_cast<unsigned long>(handle_value(from)), static_cast<unsigned long>(r->value), names.c_str());
  } else {
    znlog::log("CZNBrowser::OnCopyData|input languages|connector:%lu|value:%lu|active:%lu",
               static_cast<unsigned long>(handle_value(from)), static_cast<unsigned long>(r->value),
               static_cast<unsigned long>(r->active & 0xffff));
  }
  // the first report adds the tray icon when the logon has not yet
  if (first) {
    znlog::log("CZNBrowser::OnCopyData|first input-language report");
    if (tray_) tray_->AddIcon();
  }
  return true;
}

void CZNBrowser::connector_status(std::int32_t code) {
  switch (code) {
    case c::kStatusAppShown:
      close_start_progress();
      break;
    case c::kStatusPreconnectReady:
      user_start_ = 1;
      close_start_progress();
      if (!waiting_name_.empty()) {
        // the start asked for meanwhile; the waiting start is kept
        start_name_ = waiting_name_;
        start_type_ = waiting_type_;
        open_start_progress(1, true);
        send_start_request();
      }
      break;
    case c::kStatusConnecting:
    case c::kStatusConnected:
    case c::kStatusLoggedOn:
      if (progress_ && progress_->hwnd()) ::SendMessageW(progress_->hwnd(), WM_PROGRESS_STEP, static_cast<WPARAM>(code), 0);
      break;
    default:
      znlog::log("CZNBrowser::connector_status|unknown code %d", static_cast<int>(code));
      break;
  }
}

void CZNBrowser::connector_timeout(HWND connector, LPARAM reason) {
  znlog::log("CZNBrowser::connector_timeout|reason:%d", static_cast<int>(reason));
  if (reason == 2) {
    // Any process can post this: only a connector of the table is ended.
    if (!connectors_.has_window(handle_value(connector))) {
      znlog::log("CZNBrowser::connector_timeout|%lu is no connector of this browser; ignored",
                 static_cast<unsigned long>(handle_value(connector)));
      return;
    }
    if (::IsWindow(connector)) {
      DWORD_PTR ignored = 0;
      ::SendMessageTimeoutW(connector, WM_CONNECTOR_END, 0, 0, SMTO_NORMAL | SMTO_ABORTIFHUNG, 5000, &ignored);
      end_window_process(connector, 0);
    }
    connectors_.erase_window(handle_value(connector));
    languages_.erase(handle_value(connector));
  } else if (reason == 0) {
    // the tray menu's connector settings, one dialog at a time
    OpenDialogSet::Mark mark(boxes_, kBoxConnectorSetup);
    if (!mark) return;
    CDlgCntrSetup setup(app_.program_folder + L"\\Config.ini", app_.client_title);
    if (setup.Show(hwnd()) == -1) znlog::log_syserr(L"CZNBrowser::connector_timeout|DialogBoxParam fails");
    return;
  } else if (reason != 1) {
    znlog::log("CZNBrowser::connector_timeout|unknown reason; ignored");
    return;
  }
  // reason 1 counts only when the start progress window's own wait ran out
  if (!start_progress_open() || (reason == 1 && !progress_->expired())) return;
  const bool logon = progress_->kind() == 0;
  const bool web = progress_->kind() == 3 && reason == 1;
  if (::IsWindowVisible(progress_->hwnd()) && !timeout_box_) {
    timeout_box_ = true;
    ::MessageBoxW(::GetDesktopWindow(), load_text(IDS_ZNBROWSER_ERR_CNTRTIMEOUT).c_str(), app_.client_title.c_str(),
                  MB_OK | MB_ICONHAND | MB_TOPMOST);
    timeout_box_ = false;
  }
  close_start_progress();
  // A logon that never answered: back to the logon dialog (the end, in web start mode)
  // rather than a hidden browser waiting for ever. A web start has nothing to return to.
  if (closing_) return;
  if (web) end_session(1, 0);
  else if (logon && !logged_on_) end_session(web_start() ? 1 : 0, 0);
}

void CZNBrowser::close_all_connectors() {
  for (std::uint32_t w : connectors_.windows()) {
    const HWND connector = window_of(w);
    if (::IsWindow(connector)) ::PostMessageW(connector, WM_CONNECTOR_END, 0, 0);
  }
}

// The idle thread asks: the table has its own lock.
bool CZNBrowser::connector_window_exists() const {
  for (std::uint32_t w : connectors_.windows())
    if (::IsWindow(window_of(w))) return true;
  return false;
}

// WM_USER+30: the user cancelled the start progress window (which has ended itself).
void CZNBrowser::start_cancelled() {
  if (start_connector_ && ::IsWindow(start_connector_)) ::PostMessageW(start_connector_, WM_CONNECTOR_END, 0, 0);
  start_connector_ = nullptr;
  progress_.reset();
  // A web start's client is hidden and serves only that start (a hand-over opens no
  // window): it ends with it.
  if (web_start() && !closing_) end_session(1, 0);
}

void CZNBrowser::end_all_connectors() {
  std::vector<HWND> found;
  ::EnumWindows(&collect_connector, reinterpret_cast<LPARAM>(&found));
  for (HWND w : found) {
    znlog::log("CZNBrowser::end_all_connectors|a connector of an earlier run|%lu",
               static_cast<unsigned long>(handle_value(w)));
    ::PostMessageW(w, WM_CONNECTOR_END, 0, 0);
    end_window_process(w, 2000);  // a moment to end by itself first
  }
}

bool CZNBrowser::connector_message(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case net::WM_BROWSER_LAUNCH_ANSWER:
      // only the record this process's session is sending; any other value is ignored
      if (session_ && session_->claim_launch_answer(wp))
        on_launch_answer(*reinterpret_cast<const zncore::protocol::StartAppRepRecord*>(wp));
      else
        znlog::log("CZNBrowser|WM_USER+28 without a launch answer of this process; ignored");
      return true;
    case WM_CREATE_CONNECTOR:
    case WM_CREATE_WEB_CONNECTOR:
      // both take the identifier from the pending parameters: a web start put the record's there
      create_connector();
      return true;
    case WM_WEB_START:
      on_web_start();
      return true;
    case WM_START_CANCELLED:
      start_cancelled();
      return true;
    case WM_FORE_CONNECT:
      fore_connect();
      return true;
    case kWmShortcutStart:
      shortcut_start();
      return true;
    case kWmWebStartHandOver:
      web_start_hand_over();
      return true;
    case WM_CONNECTOR_CLOSING: {
      const std::u16string id = connectors_.erase_window(handle_value(reinterpret_cast<HWND>(wp)));
      languages_.erase(handle_value(reinterpret_cast<HWND>(wp)));
      znlog::log("CZNBrowser|connector closing|inner server: %s", ansi_of(to_w(id)).c_str());
      if (start_connector_ == reinterpret_cast<HWND>(wp)) start_connector_ = nullptr;
      if (current_connector_ == reinterpret_cast<HWND>(wp)) current_connector_ = nullptr;
      return true;
    }
    case WM_CONNECTOR_ACTIVATED:
      if (connectors_.has_window(handle_value(reinterpret_cast<HWND>(wp)))) current_connector_ = reinterpret_cast<HWND>(wp);
      return true;
    default:
      (void)lp;
      return false;
  }
}

}  // namespace znclient
