#include "rdp_dlg.h"

#include <imm.h>

#include <new>
#include <vector>

#include <cstring>

#include "connector_ids.h"
#include "log/znlog.h"
#include "win/compat/compat.h"
#include "plugin_objects.h"
#include "features/proxy/proxy_config.h"
#include "string_ids.h"
#include "text_forms.h"

namespace znconnector {

namespace c = zncore::cntr;

namespace {


const char* app_type_name(std::uint16_t t) {
  switch (t) {
    case c::kAppApplication: return "Application";
    case c::kAppGroupApplication: return "Group application";
    case c::kAppFile: return "File";
    case c::kAppFolder: return "Folder";
    case c::kAppWebLink: return "WebLink";
    case c::kAppDesktop: return "Desktop";
    default: return "Unknown";
  }
}

// Bounds on what a plug-in object may hold; the report buffer (30720 bytes) is smaller anyway.
constexpr unsigned long kMaxLanguages = 512;
// In UTF-16 units. One name beyond this refuses the whole list.
constexpr std::size_t kMaxLanguageName = 256;

// A remote window's title or executable name: a null text is empty.
constexpr std::size_t kMaxWindowText = 4096;
// Separates two cases: a null pointer gives an empty text, while an unreadable or overlong one
// gives no value, so that callers can refuse it.
std::optional<std::wstring> text_or_empty(const wchar_t* p) {
  if (!p) return std::wstring();
  return bounded_text(p, kMaxWindowText);
}

// A text value of the Internet settings of the current user ("" when missing).
std::wstring read_internet_setting(const wchar_t* name) {
  return znwin::reg_text(HKEY_CURRENT_USER, znclient::proxy::kInternetSettingsKey, name, 1023).value_or(L"");
}

// The Local prefix limits the name to the user's logon session.
constexpr wchar_t kSharedDataName[] = L"Local\\ClntSharedData{91D51700-E7D5-4dd8-8C3F-A7A5C9E15EF2}";

}  // namespace

// texts_ and dummies_ are built from config_, because the parameter is already moved from. This
// relies on config_ being declared before them in the class.
CRdpDlg::CRdpDlg(ConnectorConfig config, std::wstring identifier, HWND browser,
                 std::uint32_t session_number, int single_sign_on)
    : config_(std::move(config)),
      identifier_(std::move(identifier)),
      browser_(browser),
      session_number_(session_number),
      single_sign_on_(single_sign_on),
      texts_(config_.folder, config_.language),
      dummies_(plugin_, config_.folder) {}

CRdpDlg::~CRdpDlg() {
  // Setting the event makes the wait return now instead of after the full timeout. The join is
  // required: destroying a thread object that is still joinable ends the process, and the thread
  // uses members of this object.
  if (wait_event_) ::SetEvent(wait_event_.get());
  if (wait_thread_.joinable()) wait_thread_.join();
  // The control goes before the tunnel, since in gateway mode its session runs through the
  // tunnel's port.
  control_.Destroy();
  if (tunnel_) {
    tunnel_->Stop();
    tunnel_.reset();
  }
  dummies_.DestroyAll();
  dummies_.ClearIcons();
}

CRdpDlg::Result CRdpDlg::OnInitDialog(HWND) {
  const HINSTANCE self = ::GetModuleHandleW(nullptr);
  if (HICON icon = ::LoadIconW(self, MAKEINTRESOURCEW(IDI_CONNECTOR))) {
    ::SendMessageW(hwnd(), WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
    ::SendMessageW(hwnd(), WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
  }

  // No taskbar button of its own: the remote application's windows get theirs.
  const LONG_PTR ex = ::GetWindowLongPtrW(hwnd(), GWL_EXSTYLE);
  ::SetWindowLongPtrW(hwnd(), GWL_EXSTYLE, (ex & ~WS_EX_APPWINDOW) | WS_EX_TOOLWINDOW);

  shared_data_.reset(::OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, kSharedDataName));
  if (!shared_data_) {
    znlog::log("OnInitDialog|OpenFileMapping fails|L_MAPPING_CLNTSHAREDDATA");
  } else {
    shared_view_.reset(::MapViewOfFile(shared_data_.get(), FILE_MAP_WRITE, 0, 0, 4));
    if (!shared_view_) znlog::log("OnInitDialog|MapViewOfFile fails");
  }

  dummies_.SetKeepOnTop(hwnd());
  plugin_.Load(config_.folder, hwnd(), browser_);
  machine_ = zncore::rdp::SessionMachine(false, config_.seamless_logon != 0);

  Register();
  ::SetWindowTextW(hwnd(), (L"VANTConnector_" + identifier_).c_str());
  ShowState();

  held_hidden_ = HeldHidden();
  wait_event_.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!wait_event_) {
    znlog::log_syserr(L"OnInitDialog|CreateEvent fails");
  } else {
    try {
      wait_thread_ = std::thread([this] { WaitForTheApplication(); });
    } catch (const std::system_error& e) {
      znlog::log("OnInitDialog|the waiting thread does not start|%s", e.what());
    }
  }
  return NotHandled();
}

void CRdpDlg::LoadBuiltinList() {
  if (builtin_loaded_) return;
  builtin_loaded_ = true;
  dummies_.LoadBuiltinList(::GetModuleHandleW(nullptr));
}

// A connector the browser does not know is ended by nobody: a send that fails is tried again
// while the browser's window exists, a few times, and then the connector gives up and ends.
void CRdpDlg::Register() {
  // The record carries the window as 32 bits, which is enough for a window handle.
  registered_ = SendToBrowser(c::encode(c::ConnectorRegisterRecord{
                                  std::u16string(identifier_.begin(), identifier_.end()),
                                  static_cast<std::uint32_t>(reinterpret_cast<UINT_PTR>(hwnd()))}),
                              "register");
  if (registered_) {
    ::KillTimer(hwnd(), kRegisterTimer);
    return;
  }
  // Counts failures while the browser's window exists. With a limit of 3, the first and second
  // failure set the timer and the third falls through to the end; a vanished browser window ends
  // it at once.
  if (::IsWindow(browser_) && ++register_attempts_ < kRegisterAttempts) {
    ::SetTimer(hwnd(), kRegisterTimer, kRegisterRetryMs, nullptr);
    return;
  }
  ::KillTimer(hwnd(), kRegisterTimer);
  znlog::log("CRdpDlg|the browser cannot be reached, the connector ends");
  CloseConnector();
}

// On the waiting thread: it reads only the two flags and posts one message.
void CRdpDlg::WaitForTheApplication() {
  // Only a real timeout leads to the notice. A set event, or a failed wait, lets the thread end
  // without a word.
  const DWORD r = ::WaitForSingleObject(wait_event_.get(), static_cast<DWORD>(config_.timeout_cntr));
  if (r == WAIT_TIMEOUT && held_hidden_ && !program_started_) {
    znlog::log("CRdpDlg|the application did not show in %lu ms", config_.timeout_cntr);
    ::PostMessageW(browser_, WM_CNTR_NOT_SHOWN, reinterpret_cast<WPARAM>(hwnd()), 2);
  }
}

// An empty block is what encode returns for a record that does not fit. True means the browser's
// window procedure returned in time; what it answered, in result, is not looked at.
bool CRdpDlg::SendToBrowser(const std::optional<c::block>& block, const char* what) {
  if (!block) {
    znlog::log("CRdpDlg::SendToBrowser|%s|record does not fit its buffer", what);
    return false;
  }
  // The structure wants a pointer to non-const data, but WM_COPYDATA data is read-only for the
  // receiver. OnCopyData expects the same 0 in dwData for the other direction.
  COPYDATASTRUCT cds{0, static_cast<DWORD>(block->size()), const_cast<std::uint8_t*>(block->data())};
  DWORD_PTR result = 0;
  // Bounded, so a hung browser cannot hold the connector; sent messages to us are still served
  // meanwhile (the browser answers a registration by sending the parameters back).
  if (!::SendMessageTimeoutW(browser_, WM_COPYDATA, reinterpret_cast<WPARAM>(hwnd()),
                             reinterpret_cast<LPARAM>(&cds), SMTO_NORMAL | SMTO_ABORTIFHUNG, 30000, &result)) {
    znlog::log_syserr(L"CRdpDlg::SendToBrowser|SendMessageTimeout fails|%hs", what);
    return false;
  }
  return true;
}

void CRdpDlg::ReportStatus(std::int32_t code) {
  SendToBrowser(c::encode(c::ConnectorStatusRecord{code}), "status");
  // after the send: with the log on, a line costs the browser's wait milliseconds
  znlog::log("CRdpDlg::ReportStatus|%d", static_cast<int>(code));
}

// WM_USER+14: the session's input languages, passed on to the browser as block type 39 with
// the value of the last WM_USER+16.
void CRdpDlg::ForwardLanguages(WPARAM object, bool is_list) {
  PluginObject<ClipperLanguageReport> report(plugin_, object);
  if (!report) {
    znlog::log("CRdpDlg::ForwardLanguages|not an object of the plug-in, ignored|%lu", static_cast<unsigned long>(object));
    return;
  }
  c::InputLanguageReportRecord r;
  r.window = static_cast<std::uint32_t>(reinterpret_cast<UINT_PTR>(hwnd()));
  r.value = static_cast<std::uint32_t>(channel_value_);
  r.is_list = is_list;
  if (!is_list) {
    r.active = report->active;
  } else {
    // The count is bounded before it is multiplied, so the byte size cannot overflow: at most 512
    // entries are checked and walked. An empty list needs no readable pointer.
    if (report->count > kMaxLanguages ||
        (report->count != 0 && !readable(report->languages, report->count * sizeof(ClipperInputLanguage)))) {
      znlog::log("CRdpDlg::ForwardLanguages|list refused|count:%lu", report->count);
      return;
    }
    for (unsigned long i = 0; i < report->count; ++i) {
      const ClipperInputLanguage& e = report->languages[i];
      // Each entry points to its own text, which the check of the array does not cover. One bad
      // name drops the report, so the browser does not get part of a list.
      const std::optional<std::wstring> name = bounded_text(e.name, kMaxLanguageName);
      if (!name) {
        znlog::log("CRdpDlg::ForwardLanguages|list refused|name %lu unreadable or too long", i);
        return;
      }
      r.languages.push_back({e.language, std::u16string(name->begin(), name->end()), e.flag});
    }
  }
  znlog::log("CRdpDlg::ForwardLanguages|list:%d|entries:%u|active:%lu", is_list ? 1 : 0,
             static_cast<unsigned>(r.languages.size()), static_cast<unsigned long>(r.active));
  SendToBrowser(c::encode(r), "input languages");
}

// WM_USER+39: a report of the plug-in for the browser's local input method, sent as it is.
void CRdpDlg::ForwardReport(WPARAM object) {
  PluginObject<ClipperReport> report(plugin_, object);
  if (!report) {
    znlog::log("CRdpDlg::ForwardReport|not an object of the plug-in, ignored|%lu", static_cast<unsigned long>(object));
    return;
  }
  if (!c::is_forwarded_type(report->type)) {
    znlog::log("CRdpDlg::ForwardReport|type:%u|not a plug-in report, ignored", report->type);
    return;
  }
  // The size is bounded first and only then is the memory asked about. With 0 bytes the pointer is
  // not checked, so a report without fields may leave it null.
  if (report->field_bytes > c::kReportBlockBytes ||
      (report->field_bytes != 0 && !readable(report->fields, report->field_bytes))) {
    znlog::log("CRdpDlg::ForwardReport|type:%u|fields refused|bytes:%lu", report->type, report->field_bytes);
    return;
  }
  // A view, not a copy: it is good until the guard hands the report back at the end of this
  // method.
  const std::span<const std::uint8_t> fields(report->fields, report->field_bytes);
  znlog::log("CRdpDlg::ForwardReport|type:%u|bytes:%lu", report->type, report->field_bytes);
  SendToBrowser(c::encode_forwarded(report->type, fields), "plug-in report");
}

// TRUE says that the block was taken, not that its request worked, because Receive reports
// problems only to the log.
CRdpDlg::Result CRdpDlg::OnCopyData(HWND from, const COPYDATASTRUCT* data) {
  if (!data) return FALSE;
  if (from != browser_) {
    znlog::log("CRdpDlg::OnCopyData|block from a foreign window ignored|from:%lu|bytes:%lu",
               static_cast<unsigned long>(reinterpret_cast<UINT_PTR>(from)),
               static_cast<unsigned long>(data->cbData));
    return FALSE;
  }
  if (data->dwData != 0 || data->cbData == 0 || !data->lpData || data->cbData > c::kReportBlockBytes) {
    znlog::log("CRdpDlg::OnCopyData|block refused|dwData:%lu|bytes:%lu",
               static_cast<unsigned long>(data->dwData), static_cast<unsigned long>(data->cbData));
    return FALSE;
  }
  // The block is valid only during this call: work on our own copy.
  std::vector<std::uint8_t> copy;
  // Caught here so that a failed allocation does not travel as an exception out of a message
  // handler.
  try {
    const auto* p = static_cast<const std::uint8_t*>(data->lpData);
    copy.assign(p, p + data->cbData);
  } catch (const std::bad_alloc&) {
    znlog::log("CRdpDlg::OnCopyData|no memory for %lu bytes", static_cast<unsigned long>(data->cbData));
    return FALSE;
  }
  Receive(copy);
  return TRUE;
}

// Sorts a block by its type, decodes it in full and only then acts. Plug-in requests set reached,
// and a false value at the end means the plug-in did not take the request. Parameters and
// application starts have their own methods and return early.
void CRdpDlg::Receive(std::span<const std::uint8_t> block) {
  const std::optional<std::uint16_t> type = c::checked_type(block);
  if (!type) {
    // For the log the type is put together from the first two bytes, low byte first: 0x27 0x00
    // gives 39. A block shorter than two bytes shows 0.
    znlog::log("CRdpDlg::Receive|block refused|bytes:%lu|type:%u", static_cast<unsigned long>(block.size()),
               block.size() >= 2 ? static_cast<unsigned>(block[0] | (block[1] << 8)) : 0u);
    return;
  }
  bool reached = false;
  if (c::is_command_type(*type)) {
    if (!c::decode_command(block)) {
      znlog::log("CRdpDlg::Receive|type:%u|decode fails", *type);
      return;
    }
    if (*type == c::kAddPrinterDriver && HeldHidden()) {
      znlog::log("CRdpDlg::Receive|type:14|held hidden, ignored");
      return;
    }
    reached = plugin_.Simple(*type);
  } else if (c::is_value_type(*type)) {
    const auto r = c::decode_value(block);
    if (!r) {
      znlog::log("CRdpDlg::Receive|type:%u|decode fails", *type);
      return;
    }
    reached = plugin_.Value(*type, r->value);
  } else if (*type == c::kFocusMessage) {
    const auto r = c::decode_focus_message(block);
    if (!r) {
      znlog::log("CRdpDlg::Receive|type:26|decode fails");
      return;
    }
    reached = plugin_.FocusMessage(r->message, r->wparam, r->lparam, wide(r->text), r->v1, r->v2, r->v3);
    if (r->message == WM_IME_CHAR) ::SetFocus(hwnd());
  } else if (*type == c::kImeText) {
    const auto r = c::decode_ime_text(block);
    if (!r) {
      znlog::log("CRdpDlg::Receive|type:131|decode fails");
      return;
    }
    reached = plugin_.ImeText(from_ansi(r->text));
  } else if (*type == c::kConnectorParams) {
    TakeParams(block);
    return;
  } else if (*type == c::kAppStart) {
    TakeAppStart(block);
    return;
  } else {
    // Reports travel the other way; a browser never sends them.
    znlog::log("CRdpDlg::Receive|type:%u|not a request, ignored", *type);
    return;
  }
  if (!reached) znlog::log("CRdpDlg::Receive|type:%u|no plug-in function, ignored", *type);
}

void CRdpDlg::TakeParams(std::span<const std::uint8_t> block) {
  params_ = c::ConnectorParamsRecord{};  // a refused record leaves the reset values
  const auto r = c::decode_params(block);
  if (!r) {
    znlog::log("CRdpDlg::Receive|type:36|decode fails");
    ShowState();
    return;
  }
  params_ = *r;
  have_params_ = true;
  if (!params_.exe_name.empty()) dummies_.SetIcon(wide(params_.exe_name), wide(params_.icon_name));
  ShowState();
  // The listing comes once the session is on its way: with the log on, each line opens and
  // closes the file.
  const auto list_params = [this] {
    if (znlog::debug_level() == 0) return;
    // The password (field 9) is never part of the listing.
    znlog::log("Parameters of the RDP connector(web or client).\r\nGateway server: %s\r\nGateway port: %u\r\n"
               "Connection mode: %s\r\nInner server: %s\r\nTerminal server port: %u\r\nVANT agent port: %u\r\n"
               "Domain: %s\r\nUser name: %s\r\nStartup path: %s\r\nApplication type: %s\r\n"
               "Short application name: %s\r\nFull application name: %s\r\nParameter: %s\r\n"
               "Working directory: %s\r\nFull executable name: %s\r\nShort icon name: %s\r\n"
               "Display color: %u\r\nLocal MAC addr: %s",
               ansi(params_.server_address).c_str(), params_.gateway_port,
               params_.connection_mode == 1 ? "Gateway" : "Direct", ansi(params_.inner_server).c_str(),
               params_.ts_port, params_.agent_port, ansi(params_.domain).c_str(), ansi(params_.user_name).c_str(),
               ansi(params_.startup_path).c_str(), app_type_name(params_.app_type),
               ansi(params_.short_name).c_str(), ansi(params_.full_name).c_str(), ansi(params_.parameter).c_str(),
               ansi(params_.working_dir).c_str(), ansi(params_.exe_name).c_str(), ansi(params_.icon_name).c_str(),
               params_.color_depth, ansi(params_.mac_address).c_str());
  };
  if (control_.created() || tunnel_) {
    list_params();
    znlog::log("CRdpDlg::Receive|type:36|a session is open already: no second one");
    return;
  }
  machine_.set_gateway(params_.connection_mode == 1);
  if (params_.connection_mode == 1) StartTunnel();
  else OpenSession();
  list_params();
}

void CRdpDlg::TakeAppStart(std::span<const std::uint8_t> block) {
  const auto r = c::decode_app_start(block);
  if (!r) {
    znlog::log("CRdpDlg::Receive|type:40|decode fails");
    return;
  }
  if (!r->exe_name.empty()) dummies_.SetIcon(wide(r->exe_name), wide(r->icon_name));
  // Starts a further application in the present session, with the same fixed trailing arguments as
  // AfterReconnect: no platform user, session number 0, no hardware address, flags -1 and no size.
  if (plugin_.StartupApp(r->app_type, wide(r->full_name), wide(r->parameter), wide(r->working_dir), L"", 0, L"",
                         -1, 0, 0)) {
    ++apps_started_;
    ReportStatus(c::kStatusAppShown);
  } else {
    znlog::log("CRdpDlg::Receive|type:40|no plug-in function, ignored");
  }
  if (znlog::debug_level() != 0)
    znlog::log("Startup application from the virtual channel.\r\nApplication type: %s\r\n"
               "Full application name: %s\r\nParameter: %s\r\nWorking directory: %s",
               app_type_name(r->app_type), ansi(r->full_name).c_str(), ansi(r->parameter).c_str(),
               ansi(r->working_dir).c_str());
  ShowState();
}

// ---------------------------------------------------------------- the session

void CRdpDlg::StartTunnel() {
  tunnel_ = std::make_unique<GatewayTunnel>(hwnd(), browser_);
  // The value is 0 on success, otherwise the id of the text that TellTunnelFailure will show.
  if (const UINT failure = tunnel_->Start(params_, config_.tunnel)) {
    // Dropped at once, so the checks on tunnel_ elsewhere do not take a failed tunnel for a
    // running one.
    tunnel_.reset();
    ::PostMessageW(browser_, WM_USER + 37, 1, 0);
    // We are inside the browser's send of the parameters: the box waits for the user, so it
    // comes once that send has returned.
    ::PostMessageW(hwnd(), WM_CNTR_TUNNEL_FAILED, failure, 0);
    return;
  }
  const std::wstring ini = config_.folder + L"\\Config.ini";
  zncore::rdp::ProxyInputs in;
  const znclient::proxy::proxy_setting setting = znclient::proxy::load_proxy_setting(ini);
  in.type = setting.type;
  in.addr = ansi(setting.address);
  in.port = static_cast<int>(::GetPrivateProfileIntW(L"STProxy", L"Port", 0, ini.c_str()));
  in.user = ansi(setting.user);
  // The Internet settings are read only when the user's choice is the system proxy; for other
  // types the two fields keep their defaults.
  if (in.type == znclient::proxy::kSystemProxy) {
    in.system_enabled = znclient::proxy::system_proxy_enabled();
    in.system_server = ansi(read_internet_setting(L"ProxyServer"));
  }
  const zncore::rdp::ProxyChoice choice = zncore::rdp::choose_proxy(in);
  if (choice.what == zncore::rdp::ProxyChoice::kind::proxy)
    znlog::log("CRdpDlg::StartTunnel|through the %s proxy %s:%u", choice.endpoint.kind == zncore::proxy::proxy_kind::socks5 ? "SOCKS 5" : "HTTP",
               choice.endpoint.host.c_str(), static_cast<unsigned>(choice.endpoint.port));
  // Returns before the gateway has answered; OpenSession follows when WM_CNTR_TUNNEL_READY
  // arrives. The password is converted only if the chosen proxy has a user name.
  tunnel_->Connect(params_, choice, choice.user.empty() ? std::string() : ansi(setting.password), setting.delay_ms);
  ShowState();
}

// The message box runs its own message loop and returns when the user closes it, so the stop
// message is posted after that. No tunnel is left by then, and StopTunnel merely closes the
// connector.
void CRdpDlg::TellTunnelFailure(UINT text_id) {
  const std::wstring text = texts_.text(text_id);
  const std::wstring caption = texts_.text(IDS_VANT_CLIENT_TITLE);
  ::MessageBoxW(::GetDesktopWindow(), text.c_str(), caption.c_str(), MB_OK | MB_ICONERROR);
  ::PostMessageW(hwnd(), WM_CNTR_STOP_TUNNEL, 0, 0);
}

// Also reached in direct mode, where there is no tunnel to stop; the connector closes either way.
void CRdpDlg::StopTunnel() {
  if (tunnel_) {
    tunnel_->Stop();
    tunnel_.reset();
    znlog::log("The proxy is stopped, to close the connector.");
  }
  CloseConnector();
}

void CRdpDlg::OpenSession() {
  RECT rc{};
  std::optional<std::pair<std::int32_t, std::int32_t>> desktop;
  if (config_.cntr_resolution != 0) {
    DEVMODEW mode{};
    mode.dmSize = sizeof(mode);
    if (::EnumDisplaySettingsW(nullptr, ENUM_CURRENT_SETTINGS, &mode)) {
      desktop = std::pair{static_cast<std::int32_t>(mode.dmPelsWidth), static_cast<std::int32_t>(mode.dmPelsHeight)};
      rc = {0, 0, static_cast<LONG>(mode.dmPelsWidth), static_cast<LONG>(mode.dmPelsHeight)};
    }
  }
  if (!desktop) {
    RECT work{};
    ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    rc = {0, 0, work.right, work.bottom};
  }
  // The dialog and the control both take that size: the control is as large as the
  // session's desktop, not the dialog's client area.
  ::MoveWindow(hwnd(), 0, 0, rc.right, rc.bottom, TRUE);
  if (!control_.created() &&
      !control_.Create(hwnd(), rc, [this](std::int32_t id, std::int32_t arg) { OnControlEvent(id, arg); })) {
    // Without the control there is no session: end as a failed connection does.
    Apply(machine_.disconnected(0));
    return;
  }
  // The session fills the window; the state text stays readable for support tools.
  ::ShowWindow(::GetDlgItem(hwnd(), IDC_CONNECTOR_STATE), SW_HIDE);
  zncore::rdp::SessionPlan plan;
  plan.params = &params_;
  plan.settings.cntr_resolution = config_.cntr_resolution;
  plan.settings.start_program_mode = config_.start_program_mode;
  plan.settings.local_im_enabled = config_.local_im_enabled;
  plan.settings.lim_clipboard = config_.lim_clipboard;
  plan.settings.plug_dll = std::u16string(config_.plug_dll.begin(), config_.plug_dll.end());
  plan.desktop = desktop;
  plan.tunnel_port = tunnel_ ? tunnel_->port() : 0;
  if (!control_.Connect(plan)) {
    KeepPortsSetting();
    Apply(machine_.disconnected(0));
  } else {
    // The control connects from the message loop: the profile's write (a file opened and
    // closed) follows its start rather than preceding it.
    ::PostMessageW(hwnd(), WM_CNTR_KEEP_PORTS, 0, 0);
  }
  ShowState();
}

// The session's port redirection is kept where the client's tools read it.
void CRdpDlg::KeepPortsSetting() {
  const std::wstring ini = config_.folder + L"\\Config.ini";
  if (!::WritePrivateProfileStringW(L"ZNClient", L"IsCOMMapped", std::to_wstring(params_.redirect_ports).c_str(),
                                    ini.c_str()))
    znlog::log_syserr(L"CRdpDlg::OpenSession|IsCOMMapped cannot be written");
}

void CRdpDlg::OnControlEvent(std::int32_t id, std::int32_t argument) {
  namespace r = zncore::rdp;
  const std::string who = ansi(params_.inner_server);
  switch (id) {
    case r::kEventConnecting:
      znlog::log("RDP Connector(Inner Server: %s): OnConnectingMsrdp.", who.c_str());
      Apply(machine_.connecting());
      break;
    case r::kEventConnected:
      znlog::log("RDP Connector(Inner Server: %s): OnConnectedMsrdp.", who.c_str());
      Apply(machine_.connected());
      // The built-in icon list serves only the taskbar buttons of remote windows, which come
      // after the logon. Reading it starts the XML engine (a dozen libraries, tens of ms),
      // which before the connection would hold it up: while libraries load, no thread of
      // the process (the control's connecting one) can start.
      if (!builtin_loaded_) ::PostMessageW(hwnd(), WM_CNTR_LATE_START, 0, 0);
      break;
    case r::kEventLoginComplete: {
      znlog::log("RDP Connector(Inner Server: %s): OnLoginCompleteMsrdp.", who.c_str());
      const r::Steps steps = machine_.login_complete(plugin_.can_reconnect());
      if (steps.reconnect)
        znlog::log("RDP Connector(Inner Server: %s): OnLoginCompleteMsrdp(Reconnect to the disconnected session.",
                   who.c_str());
      Apply(steps);
      break;
    }
    case r::kEventDisconnected:
      znlog::log("RDP Connector(Inner Server: %s): OnDisconnectedMsrdp(Error Id: %d).", who.c_str(),
                 static_cast<int>(argument));
      Apply(machine_.disconnected(argument));
      break;
    default:
      break;  // a fatal error is followed by a disconnection; nothing else is relied on
  }
  ShowState();
}

// Carries out the steps in a fixed order: the waiting thread first, then the plug-in calls, the
// status and the window, and the closing at the end. Several may be set in one call.
void CRdpDlg::Apply(const zncore::rdp::Steps& s) {
  // Updated before anything else, since the waiting thread reads this flag if its time runs out at
  // this moment.
  program_started_ = machine_.program_started();
  if (s.signal_wait && wait_event_) ::SetEvent(wait_event_.get());
  if (s.destroy_dummies) dummies_.DestroyAll();
  if (s.reconnect) plugin_.ReconnectToTS();
  if (s.start_app) StartAppThroughPlugin();
  if (s.logoff) plugin_.LogoffSession();
  if (s.status) ReportStatus(*s.status);
  // The flags change before ShowWindow, which sends WM_WINDOWPOSCHANGING while it runs, and that
  // handler asks HeldHidden() again.
  if (s.show_window) {
    app_shown_ = true;
    held_hidden_ = false;
    if (!::IsWindowVisible(hwnd())) ::ShowWindow(hwnd(), SW_SHOW);
  }
  // Posted, not called, so that this and the tunnel's stop run after the control event or message
  // now being handled has returned.
  if (s.post_after_reconnect) ::PostMessageW(hwnd(), WM_CNTR_AFTER_RECONNECT, 0, 0);
  if (s.stop_tunnel) ::PostMessageW(hwnd(), WM_CNTR_STOP_TUNNEL, 0, 0);
  // Last, because it ends the dialog whose window the steps above still use.
  if (s.close) CloseConnector();
}

// The first start of the session's application, with everything the parameters give: user, session
// number, hardware address, computed flags and size. Later starts, in TakeAppStart and
// AfterReconnect, pass fixed values for these.
void CRdpDlg::StartAppThroughPlugin() {
  zncore::rdp::SessionSettings settings;
  settings.local_im_enabled = config_.local_im_enabled;
  settings.lim_clipboard = config_.lim_clipboard;
  const long flags = zncore::rdp::startup_flags(single_sign_on_, settings, params_.user_start, SharedValue());
  int width = 0, height = 0;
  // Only the value 1 passes a size, taken from the work area; with any other value the plug-in
  // gets 0 by 0.
  if (config_.cntr_resolution == 1) {
    RECT work{};
    ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    width = work.right;
    height = work.bottom;
  }
  if (plugin_.StartupApp(params_.app_type, wide(params_.full_name), wide(params_.parameter), wide(params_.working_dir),
                         wide(params_.platform_user), session_number_, wide(params_.mac_address), flags, width, height))
    ++apps_started_;
}

void CRdpDlg::AfterReconnect() {
  // Nothing is started unless the plug-in finds the session empty, so an application that survived
  // the disconnection does not get a second copy.
  if (!plugin_.IsEmptySession(hwnd())) return;
  znlog::log("CRdpDlg|the session is empty after the reconnection: the application starts again");
  if (plugin_.StartupApp(params_.app_type, wide(params_.full_name), wide(params_.parameter), wide(params_.working_dir),
                         L"", 0, L"", -1, 0, 0))
    ++apps_started_;
}

// Reads the mapping anew on every call, because another process may have changed it. 0 also stands
// for a mapping that could not be opened.
std::uint32_t CRdpDlg::SharedValue() const {
  if (!shared_view_) return 0;
  std::uint32_t v = 0;
  std::memcpy(&v, shared_view_.get(), sizeof(v));
  return v;
}

void CRdpDlg::ToFront() {
  const HWND fg = ::GetForegroundWindow();
  if (fg == hwnd()) return;
  const DWORD mine = ::GetCurrentThreadId();
  const DWORD theirs = fg ? ::GetWindowThreadProcessId(fg, nullptr) : 0;
  const bool attached = theirs != 0 && theirs != mine && ::AttachThreadInput(mine, theirs, TRUE);
  ::SetForegroundWindow(hwnd());
  if (attached) ::AttachThreadInput(mine, theirs, FALSE);
  // Wine leaves no foreground window after the threads part again: take it once more
  if (::GetForegroundWindow() != hwnd()) ::SetForegroundWindow(hwnd());
}

void CRdpDlg::SwitchInputLanguage(LPARAM layout) {
  const HWND control = control_.window();
  if (!control) return;
  ::PostMessageW(control, WM_INPUTLANGCHANGEREQUEST, 1, layout);
  // Takes the input context away from the control's window, so the local input method no longer
  // composes there. The context that was fetched still has to be released.
  if (HIMC context = ::ImmGetContext(control)) {
    ::ImmAssociateContext(control, nullptr);
    ::ImmReleaseContext(control, context);
  }
}

// WM_USER+11/12/13/17: a remote window's record, read only when it is the plug-in's.
void CRdpDlg::WindowRequest(UINT msg, WPARAM object) {
  // The guard checks the record and gives it back to the plug-in on every way out of this method,
  // so nothing here may keep a pointer into it.
  PluginObject<ClipperWindowRecord> r(plugin_, object);
  if (!r) {
    znlog::log("CRdpDlg::WindowRequest|%u|not an object of the plug-in, ignored|%lu", msg - WM_USER,
               static_cast<unsigned long>(object));
    return;
  }
  switch (msg) {
    case WM_CNTR_WINDOW_CREATE: {
      const std::optional<std::wstring> title = text_or_empty(r->title);
      const std::optional<std::wstring> exe = text_or_empty(r->exe_name);
      // Both texts are checked before Create, so no window is made from half a record.
      if (!title || !exe) {
        znlog::log("CRdpDlg::WindowRequest|%lu|title or executable unreadable, ignored", r->window_id);
        return;
      }
      dummies_.Create(r->window_id, *title, r->style, *exe);
      ::SetForegroundWindow(hwnd());
      ::SetFocus(hwnd());
      break;
    }
    case WM_CNTR_WINDOW_DESTROY:
      dummies_.Destroy(r->window_id);
      break;
    case WM_CNTR_WINDOW_RENAME: {
      const std::optional<std::wstring> title = text_or_empty(r->title);
      // An unreadable title leaves the old one in place.
      if (title) dummies_.Rename(r->window_id, *title);
      break;
    }
    case WM_CNTR_WINDOW_RESTYLE:
      dummies_.Restyle(r->window_id, r->style);
      break;
    default:
      break;
  }
}

// What the connector holds, one "key: value" per line; the password only as given or not.
void CRdpDlg::ShowState() {
  // The parameters are asked about first: they can arrive while the registering send is still
  // running, when registered_ is not yet true.
  const wchar_t* state = have_params_ ? L"parameters"
                         : registered_ ? L"registered"
                                       : L"not registered (no browser answered)";
  std::wstring s = L"Identifier: " + identifier_ + L"\r\nState: " + state;
  if (have_params_) {
    const c::ConnectorParamsRecord& p = params_;
    s += L"\r\nInner server: " + wide(p.inner_server) + L"\r\nServer: " + wide(p.server_address) + L":" +
         std::to_wstring(p.gateway_port) + L"\r\nMode: " + (p.connection_mode == 1 ? L"Gateway" : L"Direct") +
         L"\r\nTerminal server port: " + std::to_wstring(p.ts_port) + L"\r\nUser: " + wide(p.domain) + L"\\" +
         wide(p.user_name) + L"\r\nPassword: " + (p.password.empty() ? L"none" : L"given") +
         L"\r\nApplication: " + wide(p.short_name) + L" (" + std::to_wstring(p.app_type) + L") " +
         wide(p.full_name) + L"\r\nStart program: " + wide(p.start_program);
  }
  if (have_params_) {
    // The machine's state is shown as its plain number. The tunnel port appears only in gateway
    // mode, and is 0 while there is no listener.
    s += L"\r\nSession: " + std::to_wstring(static_cast<int>(machine_.current())) +
         (tunnel_ ? L" (tunnel port " + std::to_wstring(tunnel_->port()) + L")" : std::wstring());
    s += L"\r\nRemote windows: " + std::to_wstring(dummies_.size());
  }
  s += L"\r\nApplications started: " + std::to_wstring(apps_started_);
  SetItemText(IDC_CONNECTOR_STATE, s.c_str());
}

void CRdpDlg::CloseConnector() {
  // The close button, a stopped tunnel and the machine's steps can all lead here, even one after
  // the other. The flag lets only the first post the notice and end the dialog.
  if (closing_) return;
  closing_ = true;
  znlog::log("CRdpDlg::CloseConnector|%s", ansi(identifier_).c_str());
  ::PostMessageW(browser_, WM_CNTR_CLOSING, reinterpret_cast<WPARAM>(hwnd()), 0);
  End(IDOK);
}

CRdpDlg::Result CRdpDlg::OnCommand(int id, int, HWND) {
  if (id == IDOK) {
    CloseConnector();
    return 0;
  }
  // Esc in the session's window belongs to the remote application, never ends the connector.
  if (id == IDCANCEL) return 0;
  return NotHandled();
}

CRdpDlg::Result CRdpDlg::OnClose() {
  CloseConnector();
  return 0;
}

CRdpDlg::Result CRdpDlg::OnDestroy() {
  // The control's window is our child: it goes first, while both windows exist.
  control_.Destroy();
  // The destructor makes both calls again, after the dialog's window is gone.
  dummies_.DestroyAll();
  return NotHandled();
}

CRdpDlg::Result CRdpDlg::OnTimer(UINT_PTR id) {
  if (id == kRegisterTimer) {
    ::KillTimer(hwnd(), id);
    // A timer message already in the queue survives KillTimer, so the flags are checked again
    // before another attempt.
    if (!registered_ && !closing_) Register();
    return 0;
  }
  if (id != kUpstreamTimer) return NotHandled();
  // The message may come after the tunnel is gone; then only the timer itself is removed.
  if (tunnel_) tunnel_->OnTimer();
  else ::KillTimer(hwnd(), id);
  return 0;
}

CRdpDlg::Result CRdpDlg::OnMessage(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_CNTR_END_REQUEST:
      znlog::log("CRdpDlg::OnMessage|end request");
      Apply(machine_.end_request());
      ShowState();
      return 0;
    case WM_CNTR_APP_SHOWN:
      held_hidden_ = false;
      app_shown_ = true;
      Apply(machine_.app_shown());
      ShowState();
      return 0;
    case WM_CNTR_CHANNEL_READY:
      channel_value_ = static_cast<unsigned long>(wp);
      Apply(machine_.channel_ready(static_cast<std::uint32_t>(wp), plugin_.can_start_apps(),
                                   config_.start_program_mode, have_params_ ? params_.user_start : 1));
      ShowState();
      return 0;
    case WM_CNTR_TUNNEL_READY:
      if (tunnel_ && !control_.created()) OpenSession();
      return 0;
    case WM_CNTR_STOP_TUNNEL:
      StopTunnel();
      return 0;
    case WM_CNTR_AFTER_RECONNECT:
      AfterReconnect();
      return 0;
    case WM_CNTR_WINDOW_CREATE:
    case WM_CNTR_WINDOW_DESTROY:
    case WM_CNTR_WINDOW_RENAME:
    case WM_CNTR_WINDOW_RESTYLE:
      LoadBuiltinList();  // a button's icon may come from it
      WindowRequest(msg, wp);
      ShowState();
      return 0;
    case WM_CNTR_TO_FRONT:
    case WM_CNTR_TO_FRONT_2:
      ToFront();
      return 0;
    case WM_CNTR_INPUT_LANGUAGE:
      SwitchInputLanguage(lp);
      return 0;
    case WM_CNTR_CLIPBOARD_COMMAND:
      // wParam 1: the client's settings were saved, so the option is read where they went
      if (wp == 1)
        config_.lim_clipboard = static_cast<int>(
            ::GetPrivateProfileIntW(L"ZNClient", L"LIMClipboard", 0, (config_.folder + L"\\Config.ini").c_str()));
      plugin_.SendCommand(zncore::rdp::clipboard_command(static_cast<std::uint32_t>(wp), SharedValue(),
                                                         config_.lim_clipboard));
      return 0;
    case WM_CNTR_PLUGIN_AGAIN:
      if (!plugin_.Rebind(reinterpret_cast<HMODULE>(wp))) {
        znlog::log("CRdpDlg::OnMessage|plug-in announcement with a module that is not the plug-in, ignored|%lu",
                   static_cast<unsigned long>(wp));
        return 0;
      }
      znlog::log("CRdpDlg::OnMessage|the plug-in announced its module again|%lu", static_cast<unsigned long>(wp));
      if (lp != 0 && ::IsWindow(reinterpret_cast<HWND>(lp))) dummies_.SetKeepOnTop(reinterpret_cast<HWND>(lp));
      return 0;
    case WM_CNTR_TUNNEL_FAILED:
      TellTunnelFailure(static_cast<UINT>(wp));
      return 0;
    case WM_CNTR_KEEP_PORTS:
      KeepPortsSetting();
      return 0;
    case WM_CNTR_LATE_START:
      LoadBuiltinList();
      return 0;
    case WM_CNTR_INPUT_LANGUAGES:
      ForwardLanguages(wp, lp != 0);
      return 0;
    case WM_CNTR_PLUGIN_REPORT:
      ForwardReport(wp);
      return 0;
    case WM_USER + 7:
    case WM_USER + 95:
      return 0;
    case WM_WINDOWPOSCHANGING:
      // Held hidden until the remote application shows.
      if (HeldHidden()) reinterpret_cast<WINDOWPOS*>(lp)->flags &= ~SWP_SHOWWINDOW;
      return NotHandled();
    case WM_WINDOWPOSCHANGED:
      if (!(reinterpret_cast<const WINDOWPOS*>(lp)->flags & SWP_NOACTIVATE) && !closing_)
        ::PostMessageW(browser_, WM_CNTR_ACTIVATED, reinterpret_cast<WPARAM>(hwnd()), 0);
      return NotHandled();
    default:
      return NotHandled();
  }
}

}  // namespace znconnector
