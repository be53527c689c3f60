#include "net/net_session.h"

#include <cwchar>
#include <utility>

#include "app/language.h"
#include "log/znlog.h"
#include "net/proxy_proc.h"
#include "net/security_check.h"
#include "net/socket_error_text.h"
#include "protocol/commands.h"
#include "protocol/packet.h"
#include "string_ids.h"

namespace znclient::net {

using namespace zncore::protocol;

namespace {

constexpr UINT WM_LOGON_ERROR = WM_USER + 34;  // text id, context (0: logon stage)

struct key_id {
  std::string_view key;
  UINT id;
};

#define ZN_KEY(k) key_id{#k, k}
constexpr key_id kKeys[] = {
    ZN_KEY(IDS_CONNECT_ERROR_2_REASON),    ZN_KEY(IDS_CONNECT_ERROR_2_1_REASON),
    ZN_KEY(IDS_CONNECT_ERROR_2_2_REASON),  ZN_KEY(IDS_CONNECT_ERROR_2_10_REASON),
    ZN_KEY(IDS_CONNECT_ERROR_2_12_REASON), ZN_KEY(IDS_CONNECT_ERROR_2_13_REASON),
    ZN_KEY(IDS_CONNECT_ERROR_2_14_REASON), ZN_KEY(IDS_CONNECT_ERROR_2_15_REASON),
    ZN_KEY(IDS_CONNECT_ERROR_2_16_REASON), ZN_KEY(IDS_CONNECT_ERROR_2_18_REASON),
    ZN_KEY(IDS_CONNECT_ERROR_2_19_REASON), ZN_KEY(IDS_CONNECT_ERROR_2_20_REASON),
    ZN_KEY(IDS_CONNECT_ERROR_2_21_REASON), ZN_KEY(IDS_CONNECT_ERROR_2_22_REASON),
    ZN_KEY(IDS_CONNECT_ERROR_2_23_REASON), ZN_KEY(IDS_CONNECT_ERROR_2_24_REASON),
    ZN_KEY(IDS_CONNECT_ERROR_2_25_REASON), ZN_KEY(IDS_CONNECT_ERROR_2_26_REASON),
    ZN_KEY(IDS_CONNECT_ERROR_2_27_REASON), ZN_KEY(IDS_CONNECT_ERROR_2_28_REASON),
    ZN_KEY(IDS_CONNECT_ERROR_2_29_REASON), ZN_KEY(IDS_CONNECT_ERROR_2_30_REASON),
    ZN_KEY(IDS_CONNECT_ERROR_2_40_REASON), ZN_KEY(IDS_CONNECT_ERROR_2_41_REASON),
    ZN_KEY(IDS_CONNECT_ERROR_2_42_REASON), ZN_KEY(IDS_CONNECT_ERROR_2_43_REASON),
    ZN_KEY(IDS_CONNECT_ERROR_2_50_REASON), ZN_KEY(IDS_IKEY_LOADUKLIBERR),
    ZN_KEY(IDS_IKEY_NODRIVER),             ZN_KEY(IDS_IKEY_NOCOMPONENTS),
    ZN_KEY(IDS_IKEY_VALIDATEFAILED),       ZN_KEY(IDS_VANT_CLIENT_QUESTION_009),
    ZN_KEY(IDS_VANT_CLIENT_INFORMATION_001),
};
#undef ZN_KEY

// The logon texts of the server's results carry the logon heading.
bool is_logon_text(UINT id) { return id >= IDS_CONNECT_ERROR_2 && id <= IDS_CONNECT_ERROR_2_50_REASON; }

std::wstring widen(const std::string& s) {
  if (s.empty()) return {};
  const int n = ::MultiByteToWideChar(CP_ACP, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_ACP, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

std::wstring program_folder() {
  wchar_t path[MAX_PATH] = {};
  const DWORD n = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring p(path, n);
  const auto slash = p.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : p.substr(0, slash);
}

// The process's proxy-procedure worker, started on the first command 144.
ProxyProcWorker& proxy_worker() {
  static ProxyProcWorker worker(buckets(), program_folder(),
                                [](zncore::bucket* chain) { return queue_packet_if_connected(chain); });
  return worker;
}

}  // namespace

UINT string_id_of(std::string_view key) {
  for (const key_id& k : kKeys)
    if (k.key == key) return k.id;
  return 0;
}

net_session::net_session(HWND browser, session_view& view)
    : browser_(browser), view_(view), host_(browser), conn_(host_) {}

net_session::~net_session() { stop(); }

bool net_session::start(net_settings net, exchange_settings logon) {
  if (started_) return false;
  logon_ = std::move(logon);
  logon_.connection = net.kind;
  logon_.web_start = net.web_start;
  server_ = net.server;
  port_ = net.port;
  started_ = conn_.start_network(std::move(net));
  return started_;
}

void net_session::stop() {
  if (!started_) return;
  started_ = false;
  conn_.stop();
  security_.join_all();
}

logon_exchange& net_session::exchange() {
  if (!exchange_) {
    // The MAC address is known once the first connection was made.
    exchange_settings s = logon_;
    s.mac_address = conn_.mac_address();
    exchange_.emplace(std::move(s));
  }
  return *exchange_;
}

void net_session::send(const outgoing& packet) {
  try {
    if (zncore::bucket* chain = build_packet(buckets(), packet)) conn_.queue_packet_if_connected(chain);
  } catch (...) {
    znlog::log("net_session|building a packet fails");
  }
}

void net_session::refresh_apps() {
  if (!logged_on_) return;
  RefreshAppsRecord r;
  r.session = conn_.session();
  r.user_name = logon_.user_name;
  r.password = logon_.encipher ? logon_.encipher(logon_.password) : std::string();
  r.logon_way = logon_.logon_way;
  r.mac_address = conn_.mac_address();
  try {
    conn_.queue_packet(build_packet(buckets(), r));
  } catch (...) {
    znlog::log("net_session|building a packet fails");
  }
}

bool net_session::logoff(DWORD ms) {
  if (!started_ || !conn_.connected()) return false;
  LogoffRecord r;
  r.session = conn_.session();
  r.user_name = logon_.user_name;
  try {
    conn_.queue_packet(build_packet(buckets(), r));
  } catch (...) {
    znlog::log("net_session|building a packet fails");
    return false;
  }
  const HANDLE sent = conn_.logoff_sent_event();
  return sent && ::WaitForSingleObject(sent, ms) == WAIT_OBJECT_0;
}

bool net_session::on_message(UINT msg, WPARAM w, LPARAM l, LRESULT& result) {
  result = 0;
  switch (msg) {
    case WM_NET_PACKET:
      on_packet(reinterpret_cast<zncore::bucket*>(w));
      return true;
    case WM_NET_SEND_VERSION: {
      logon_exchange& x = exchange();
      if (x.state() == exchange_state::idle)
        run(x.connected());
      else
        run(x.security_check_done(true));
      return true;
    }
    case WM_NET_WEB_LOGON:
      run(exchange().connected());
      return true;
    case WM_NET_CONNECT_ERROR:
    case WM_NET_SEND_ERROR:
    case WM_NET_RECV_ERROR:
    case WM_NET_OVERLAPPED_ERROR:
      network_error(msg, w, l);
      return true;
    case WM_NET_RECONNECT:
      reconnect_status(w, l);
      return true;
    case WM_LOGON_ERROR:
      logon_error(static_cast<UINT>(w), l);
      return true;
    case WM_NET_SET_FINAL_EXIT:
      view_.set_final_exit(static_cast<int>(w));
      return true;
    default:
      return false;
  }
}

void net_session::on_packet(zncore::bucket* head) {
  if (!head) return;
  const auto h = peek_header(buckets(), head);
  const std::uint16_t command = h ? h->command : 0;
  switch (command) {
    case eCmdSecurityMode: {
      SecurityModeRecord r;
      zncore::bucket_stream s(buckets(), head, zncore::stream_mode::read);
      if (!decode_packet(s, r)) {
        znlog::log("OnTaskRecvd|decode fails|command:%d", command);
        break;
      }
      // The transport sent the hello itself; the exchange now waits for the check, whose
      // outcome comes back as WM_USER+64 (passed) or WM_USER+34 (failed).
      logon_exchange& x = exchange();
      if (x.state() == exchange_state::idle) x.connected();
      if (x.state() != exchange_state::awaiting_security_mode) break;
      security_target t{program_folder(), server_, port_};
      security_.start(r.value, browser_, std::move(t), [] { wake_send_thread(); });
      break;
    }
    case eCmdProxyCall:
      proxy_worker().post(head);
      return;  // the worker owns it now
    case eCmdLogonRep:
    case eCmdVersionRep:
    case eCmdWebLogonRep: {
      auto steps = exchange().received(buckets(), head);
      for (const step& st : steps)
        if (st.kind == step_kind::logged_on) on_logged_on(head);
      run(std::move(steps));
      break;
    }
    case eCmdRefreshAppsRep: {
      RefreshAppsRepRecord r;
      zncore::bucket_stream s(buckets(), head, zncore::stream_mode::read);
      if (decode_packet(s, r) && r.result == 0) {
        apps_ = std::move(r.apps);
        view_.catalogue_replaced(false);
      }
      break;
    }
    default:
      break;  // not handled by this browser yet
  }
  zncore::release_chain(buckets(), head);
}

void net_session::on_logged_on(zncore::bucket* head) {
  LogonRepRecord r;
  zncore::bucket_stream s(buckets(), head, zncore::stream_mode::read);
  if (!decode_packet(s, r)) return;
  logged_on_ = true;
  conn_.set_logged_on(r.session);
  znlog::log("OnTaskRecvd|logon success|session:%u|entries:%u", static_cast<unsigned>(r.session),
             static_cast<unsigned>(r.apps.entries.size()));
  facts_.session = r.session;
  facts_.flag_a = r.flag_a, facts_.flag_b = r.flag_b, facts_.flag_c = r.flag_c, facts_.flag_d = r.flag_d;
  facts_.session_options = r.session_options;
  facts_.display_text = widen(r.display_text);
  apps_ = std::move(r.apps);
  view_.catalogue_replaced(true);
}

void net_session::run(std::vector<step> steps) {
  for (step& st : steps) {
    switch (st.kind) {
      case step_kind::send:
        send(st.packet);
        break;
      case step_kind::mac_changed:
        conn_.set_mac_address(st.text);
        break;
      case step_kind::show_error:
        ::PostMessageW(browser_, WM_LOGON_ERROR, string_id_of(st.resource_key), 0);
        break;
      case step_kind::ask_update: {
        const bool yes = view_.ask(load_text(string_id_of(st.resource_key)));
        run(exchange().update_answer(yes));
        break;
      }
      case step_kind::prepare_updater: {
        const std::wstring dir = program_folder();
        const std::wstring tmp = dir + L"\\ZNSmartUpdate.exe.tmp";
        if (::GetFileAttributesW(tmp.c_str()) != INVALID_FILE_ATTRIBUTES)
          ::MoveFileExW(tmp.c_str(), (dir + L"\\ZNSmartUpdate.exe").c_str(), MOVEFILE_REPLACE_EXISTING);
        break;
      }
      case step_kind::logoff_and_exit:
        view_.end_session(1, 0);
        break;
      case step_kind::verify_usb_key:
        // No logon device support in this client yet: the verifier cannot be loaded.
        run(exchange().usb_key_verified(false, 10));
        break;
      case step_kind::warn_relogon:
        view_.inform(load_text(string_id_of(st.resource_key)));
        break;
      case step_kind::change_password:
        znlog::log("OnTaskRecvd|password must be changed");
        break;
      case step_kind::logged_on:
      case step_kind::web_logged_on:
      case step_kind::run_security_check:
        break;  // handled where the packet is at hand
    }
  }
}

void net_session::logon_error(UINT id, LPARAM context) {
  std::wstring text = load_text(id);
  if (is_logon_text(id)) text = load_text(IDS_CONNECT_ERROR_2) + L"\r\n\r\n" + text;
  view_.show_error_view(load_text(IDS_DLGERROR_VIEW), text);
  if (context == 0) view_.end_session(logon_.web_start ? 1 : 0, id == IDS_CONNECT_ERROR_2_28_REASON ? 1 : 0);
}

void net_session::network_error(UINT msg, WPARAM code, LPARAM kind) {
  // After logon the status bar tells of the reconnection instead.
  if (logged_on_ || error_shown_) return;
  error_shown_ = true;
  const int c = static_cast<int>(code);
  std::wstring title, detail;
  switch (msg) {
    case WM_NET_CONNECT_ERROR:
      title = load_text(kind == static_cast<LPARAM>(connection_kind::gateway) ? IDS_ERROR_SOCKET_CONNECT_GATEWAY
                                                                               : IDS_ERROR_SOCKET_CONNECT);
      detail = socket_error_text(Op::Connect, c);
      break;
    case WM_NET_SEND_ERROR:
      title = load_text(IDS_ERROR_SOCKET_SEND);
      detail = c == 0 ? kGatewayRefusedText : socket_error_text(Op::Send, c);
      break;
    case WM_NET_RECV_ERROR:
      title = load_text(IDS_ERROR_SOCKET_RECV);
      detail = socket_error_text(Op::Receive, c);
      break;
    default:
      title = load_text(IDS_ERROR_SOCKET);
      detail = kOverlappedResultErrorText;
      break;
  }
  znlog::log("net_session|network error before logon|message:%u|code:%d", msg - WM_USER, c);
  view_.show_error_view(title, detail);
  view_.end_session(0, 0);
}

void net_session::reconnect_status(WPARAM restored, LPARAM attempt) {
  if (!logged_on_) return;
  if (restored) {
    view_.restore_status();
    return;
  }
  const std::wstring format = load_text(IDS_BROWSER_STATUSBAR_TEXT002);
  wchar_t text[512];
  std::swprintf(text, 512, format.c_str(), static_cast<int>(attempt), kMaxConnectAttempts);
  view_.set_status(text);
}

}  // namespace znclient::net
