#include "net/net_session.h"

#include "features/session_end/session_end.h"

#include <cwchar>
#include <utility>

#include "app/language.h"
#include "log/znlog.h"
#include "win/compat/compat.h"
#include "net/proxy_proc.h"
#include "net/received_files.h"
#include "net/security_check.h"
#include "net/socket_error_text.h"
#include "cntrmsg/launch_rules.h"
#include "protocol/commands.h"
#include "protocol/packet.h"
#include "protocol/start_app_answer.h"
#include "string_ids.h"

namespace znclient::net {

using namespace zncore::protocol;

namespace {

// The same message number serves two uses, told apart by lParam: `run` posts logon errors with 0,
// which ends the session, and a refused application start posts 1, which does not (see
// `logon_error`).
constexpr UINT WM_LOGON_ERROR = WM_BROWSER_ERROR;

// Exchange steps name their texts by resource key, as a string; this pairs each such name with the
// number `load_text` needs.
struct key_id {
  std::string_view key;
  UINT id;
};

// `#k` takes the argument as written, before macro expansion, so the key is the identifier's
// spelling while `id` is its value. One name per entry keeps the two from drifting apart.
#define ZN_KEY(k) key_id{#k, k}
// A key an exchange step may carry has to be listed here, or `string_id_of` answers 0 for it.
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

// The IDS_CONNECT_ERROR_2_..._REASON family follows its heading's id.
bool is_logon_text(UINT id) {
  // The range leaves the heading itself out, so a heading is not given a second heading. The
  // separate comparison accepts the first reason text wherever its number lies.
  return (id > IDS_CONNECT_ERROR_2 && id <= IDS_CONNECT_ERROR_2_50_REASON) || id == IDS_CONNECT_ERROR_2_REASON;
}

// Compared one by one, so these ids need not be consecutive. A start text missing here would be
// shown without its heading.
constexpr UINT kStartTexts[] = {
    IDS_STARTUPAPP_ERROR_REASON_1,  IDS_STARTUPAPP_ERROR_REASON_2,  IDS_STARTUPAPP_ERROR_REASON_3,
    IDS_STARTUPAPP_ERROR_REASON_4,  IDS_STARTUPAPP_ERROR_REASON_5,  IDS_STARTUPAPP_ERROR_REASON_10,
    IDS_STARTUPAPP_ERROR_REASON_11, IDS_STARTUPAPP_ERROR_REASON_12, IDS_STARTUPAPP_ERROR_REASON_13,
    IDS_STARTUPAPP_ERROR_REASON_14, IDS_STARTUPAPP_ERROR_REASON_15,
};
constexpr UINT kProxyTexts[] = {IDS_PROXY_ERROR_CONNECT_REASON_1, IDS_PROXY_ERROR_CONNECT_REASON_2,
                                IDS_PROXY_ERROR_CONNECT_REASON_3};

// System ANSI code page to UTF-16: the first call only measures, the second fills. The length is
// passed explicitly, so no terminating null is counted or stored.
std::wstring widen(const std::string& s) {
  // The conversion call treats a length of 0 as an error, so empty text is answered here.
  if (s.empty()) return {};
  const int n = ::MultiByteToWideChar(CP_ACP, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_ACP, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

// Folder of the running executable without a trailing separator, so callers append "\\name":
// C:\ZN\client.exe gives C:\ZN. Empty when the path holds no separator.
std::wstring program_folder() {
  wchar_t path[MAX_PATH] = {};
  const DWORD n = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  // `n` is the number of characters copied, at most MAX_PATH even when the path was cut, so the
  // string stays inside the buffer.
  std::wstring p(path, n);
  const auto slash = p.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : p.substr(0, slash);
}

// The process's proxy-procedure worker, started on the first command 144.
ProxyProcWorker& proxy_worker() {
  // `buckets()` is called for the constructor's arguments, so the pool is complete before the
  // worker and is destroyed after it. Replies go through the process-wide queue function and not
  // through a session, so the worker does not depend on one `net_session` being alive.
  static ProxyProcWorker worker(buckets(), program_folder(),
                                [](zncore::bucket* chain) { return queue_packet_if_connected(chain); });
  return worker;
}

}  // namespace

// Heading for an error text, or 0 when the text stands alone; `logon_error` puts the heading above
// the text.
UINT error_heading(UINT id) {
  if (is_logon_text(id)) return IDS_CONNECT_ERROR_2;
  for (UINT t : kStartTexts)
    if (t == id) return IDS_STARTUPAPP_ERROR;
  for (UINT t : kProxyTexts)
    if (t == id) return IDS_PROXY_ERROR_CONNECT;
  return 0;
}

// Returns 0 for a key that is not in the table.
UINT string_id_of(std::string_view key) {
  for (const key_id& k : kKeys)
    if (k.key == key) return k.id;
  return 0;
}

// `conn_` keeps a reference to `host_`, so the host must outlive the connection. The print part
// gets the session number as a function, because a logon reply can change the number after
// construction.
net_session::net_session(HWND browser, session_view& view)
    : browser_(browser),
      view_(view),
      host_(browser),
      conn_(host_),
      print_(browser, buckets(), [](zncore::bucket* chain) { return queue_packet_if_connected(chain); },
             [this] { return conn_.session(); }) {
  // An empty context already gives a usable setup: the folder falls back to the executable's own
  // and the language to 0.
  set_context({});
}

// The I/O threads call into `host_`, so they have to end before the members are destroyed.
net_session::~net_session() { stop(); }

void net_session::set_context(session_context c) {
  ctx_ = std::move(c);
  if (ctx_.program_folder.empty()) ctx_.program_folder = program_folder();
  update_ = program_update(ctx_.program_folder);
  const int language =
      ctx_.ini_path.empty() ? 0 : static_cast<int>(::GetPrivateProfileIntW(L"ZNClient", L"Language", 0, ctx_.ini_path.c_str()));
  print_.set_setup({ctx_.program_folder, ctx_.ini_path, language});
  auto send = [this](zncore::bucket* chain) { return conn_.queue_packet_if_connected(chain); };
  auto session = [this] { return conn_.session(); };
  notices_ = std::make_unique<notices::NoticeFeature>(
      notices::notice_hooks{browser_, ctx_.ini_path, &buckets(), send, session, ctx_.skin_control});
  assistance_ = std::make_unique<assistance::AssistanceFeature>(assistance::assistance_hooks{
      browser_, &buckets(), send, [this] { return conn_.connected(); }, session, [this] { view_.not_connected_box(); }});
}

// False when already started or when the connection could not create its thread or events. In the
// second case `started_` stays false, so a later call may try again.
bool net_session::start(net_settings net, exchange_settings logon) {
  if (started_) return false;
  logon_ = std::move(logon);
  // The connection kind and web start mode are taken from the network settings over whatever
  // `logon` held, so the transport and the exchange cannot disagree about them.
  logon_.connection = net.kind;
  logon_.web_start = net.web_start;
  // Copied before `net` is moved away; the security check and the updater need the server's
  // address later.
  server_ = net.server;
  port_ = net.port;
  started_ = conn_.start_network(std::move(net));
  return started_;
}

// `started_` is cleared first because `conn_.stop()` serves sent messages while it waits, and a
// handler that calls `stop` again must return at once. Packets are discarded only after the
// connection's threads have ended, when no more can be added.
void net_session::stop() {
  if (!started_) return;
  started_ = false;
  conn_.stop();
  host_.discard_packets();  // the window will not be woken for them any more
  security_.join_all();
}

// Created on first use and kept from then on. It gets a copy of `logon_`, which stays intact
// because refresh, start and log-off requests read the user's data from it.
logon_exchange& net_session::exchange() {
  if (!exchange_) {
    // The MAC address is known once the first connection was made.
    exchange_settings s = logon_;
    s.mac_address = conn_.mac_address();
    // Taken from the connection at this moment; if a reply changes the exchange's number later,
    // `after_exchange` copies it back.
    s.session = conn_.session();
    exchange_.emplace(std::move(s));
  }
  return *exchange_;
}

// For the exchange's packets. When there is no connection the chain goes back to the pool and the
// packet is lost, not kept for later.
void net_session::send(const outgoing& packet) {
  try {
    // Exceptions stop here, since the callers run inside a window message handler and must not let
    // one pass through the system's message dispatch.
    if (zncore::bucket* chain = build_packet(buckets(), packet)) conn_.queue_packet_if_connected(chain);
  } catch (...) {
    znlog::log("net_session|building a packet fails");
  }
}

// True means queued, not answered; the result arrives as `eCmdRefreshAppsRep`. `queue_packet` is
// used, so the request also waits out a lost connection while the send thread connects again.
bool net_session::refresh_apps() {
  if (!logged_on_) return false;
  RefreshAppsRecord r;
  r.session = conn_.session();
  r.user_name = logon_.user_name;
  // Enciphered afresh for each request. Without an encipher function the field is left empty, so
  // the plain password is not put into the packet.
  r.password = logon_.encipher ? logon_.encipher(logon_.password) : std::string();
  r.logon_way = logon_.logon_way;
  r.mac_address = conn_.mac_address();
  try {
    conn_.queue_packet(build_packet(buckets(), r));
  } catch (...) {
    znlog::log("net_session|building a packet fails");
    return false;
  }
  return true;
}

void net_session::stop_receiving() {
  conn_.stop_receiving();
}

// The logon's user and the session number of the header; any thread (logon_ is not written
// after start()).
bool net_session::send_logoff() {
  if (!started_) return false;
  LogoffRecord r;
  r.session = conn_.session();
  r.user_name = logon_.user_name;
  try {
    return conn_.queue_packet_if_connected(build_packet(buckets(), r));
  } catch (...) {
    znlog::log("net_session|building a packet fails");
    return false;
  }
}

void net_session::stop_sending() { conn_.stop(); }

bool net_session::on_message(UINT msg, WPARAM w, LPARAM l, LRESULT& result) {
  result = 0;
  if (ending_ && dropped_while_ending(msg, w)) return true;
  if (print_.on_message(msg, w, l, result)) return true;
  if (assistance_->on_message(msg, w, l)) return true;
  switch (msg) {
    case WM_NET_PACKET:
      host_.take_packets(w, [this](zncore::bucket* head) { on_packet(head); }, packet_handler_may_pump);
      return true;
    case WM_NET_SEND_VERSION: {
      logon_exchange& x = exchange();
      if (x.state() == exchange_state::idle)
        run(x.connected());
      else
        run(x.security_check_done(true));
      after_exchange();
      return true;
    }
    case WM_NET_WEB_LOGON:
      view_.web_logon_starts();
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
    case WM_BROWSER_POST_LOGON:
      post_logon();
      return true;
    case WM_BROWSER_NEW_VERSION:
      new_version(w != 0);
      return true;
    case WM_BROWSER_UPDATE_DONE:
      update_.finish_connector_update();
      ::PostMessageW(browser_, WM_BROWSER_NEW_VERSION, 0, 0);
      return true;
    default:
      return false;
  }
}

// While the logoff runs nothing of the session goes on: packets still queued go back to the
// pool, and failures of a connection that is being closed are no errors to show.
bool net_session::dropped_while_ending(UINT msg, WPARAM w) {
  switch (msg) {
    case WM_NET_PACKET:
      host_.take_packets(w, [this](zncore::bucket* head) { host_.release_packet(head); });
      return true;
    case WM_NET_SEND_VERSION:
    case WM_NET_WEB_LOGON:
    case WM_NET_CONNECT_ERROR:
    case WM_NET_SEND_ERROR:
    case WM_NET_RECV_ERROR:
    case WM_NET_OVERLAPPED_ERROR:
    case WM_NET_RECONNECT:
    case WM_LOGON_ERROR:
    case WM_BROWSER_POST_LOGON:
      return true;
    default:
      return false;
  }
}

// Download (142) and upload (143): the parameters go to the browser, which runs the transfer
// on its own thread.
void net_session::file_task(zncore::bucket* head, std::uint16_t command) {
  namespace ft = zncore::filetransfer;
  // The upload record is copied into this one, so everything after decoding works on a single
  // type.
  DownloadFileRecord r;  // both commands carry the same fields
  zncore::bucket_stream s(buckets(), head, zncore::stream_mode::read);
  bool ok = false;
  if (command == eCmdDownloadFile) {
    ok = decode_packet(s, r);
  } else {
    UploadFileRecord u;
    ok = decode_packet(s, u);
    r.task_id = u.task_id;
    r.agent_host = std::move(u.agent_host);
    r.agent_port = u.agent_port;
    r.path = std::move(u.path);
  }
  // Nothing is reported to the view or the server in this case. The chain is still given back, by
  // `on_packet`.
  if (!ok) {
    znlog::log("OnTaskRecvd|decode fails|command:%d", command);
    return;
  }
  ft::transfer_params p;
  p.dir = command == eCmdDownloadFile ? ft::direction::download : ft::direction::upload;
  p.task_id = r.task_id;
  p.agent_host = r.agent_host;
  p.agent_port = r.agent_port;
  p.remote_path = r.path;
  // Only a download's kind depends on its path; an upload is handled as a plain file.
  p.what = p.dir == ft::direction::download ? ft::download_kind(r.path) : ft::kind::file;
  znlog::log("OnTaskRecvd|file task|command:%d|task:%u|agent:%s:%u", command, r.task_id,
             r.agent_host.c_str(), r.agent_port);
  view_.file_task(p);
}

// The record's two numbers are the task and then its result. `queue_packet` keeps the report
// queued through a lost connection, so a finished upload is still reported after a reconnection.
void net_session::send_upload_result(std::uint32_t task_id, std::uint32_t result) {
  UploadResultRecord r;
  r.session = conn_.session();
  r.first = task_id;
  r.second = result;
  znlog::log("net_session|upload result|task:%u|result:%u", task_id, result);
  try {
    conn_.queue_packet(build_packet(buckets(), r));
  } catch (...) {
    znlog::log("net_session|building a packet fails");
  }
}

// Queued only while connected: during an outage the start fails at once with false, instead of
// happening unexpectedly after a reconnection. The server's answer comes as `eCmdStartAppRep`.
bool net_session::send_start_app(const std::string& entry_name, std::uint16_t mode, std::uint8_t user_flag) {
  StartAppRecord r;
  r.session = conn_.session();
  r.entry_name = entry_name;
  r.mode = mode;
  r.user_name = logon_.user_name;
  r.password = logon_.encipher ? logon_.encipher(logon_.password) : std::string();
  const std::string mac = conn_.mac_address();
  r.mac_address.assign(mac.begin(), mac.end());
  r.logon_way = logon_.logon_way;
  r.flag = user_flag;
  try {
    return conn_.queue_packet_if_connected(build_packet(buckets(), r));
  } catch (...) {
    znlog::log("net_session|building a packet fails");
    return false;
  }
}

bool net_session::send_device_record(device_record r) {
  try {
    return std::visit(
        [this](auto& rec) {
          rec.session = conn_.session();
          return conn_.queue_packet_if_connected(build_packet(buckets(), rec));
        },
        r);
  } catch (...) {
    znlog::log("net_session|building a packet fails");
    return false;
  }
}

bool net_session::send_password_change(const std::string& old_password, const std::string& new_password) {
  if (!conn_.connected()) return false;
  ModifyPwdRecord r;
  r.user_name = logon_.user_name;
  r.old_password = logon_.encipher ? logon_.encipher(old_password) : std::string();
  r.new_password = logon_.encipher ? logon_.encipher(new_password) : std::string();
  r.logon_way = logon_.logon_way;
  r.mac_address = conn_.mac_address();
  return send_device_record(std::move(r));
}

void net_session::set_password(std::string password) { logon_.password = std::move(password); }

void net_session::complete_device_logon() {
  ::SendMessageW(browser_, WM_BROWSER_CLOSE_MEMBER, 0, 0);
  ::SendMessageW(browser_, WM_BROWSER_LOGON_DONE, 0, 0);
  ::SendMessageW(browser_, WM_BROWSER_POST_LOGON, 0, 0);
}

// 135 closes its document's status window first: the name is the fixed field at offset 76.
void net_session::print_packet(zncore::bucket* head, std::uint16_t command) {
  std::string document;
  if (command == eCmdSendPrintData) {
    // The stream lives only in this block, so reading has ended before `print_.post` gives the
    // chain to another thread.
    zncore::bucket_stream s(buckets(), head, zncore::stream_mode::read);
    // 105 bytes reach exactly to the end of the name field: offset 76 plus its 29 bytes.
    char prefix[105] = {};
    if (s.read_bytes(prefix, sizeof prefix) == sizeof prefix) {
      // The name may fill its field without a terminating null, so the count stops at 29; the last
      // byte looked at is `prefix[104]`.
      std::size_t n = 0;
      while (n < 29 && prefix[76 + n] != '\0') ++n;
      document.assign(prefix + 76, n);
    }
    if (document.empty()) document = " ";  // still takes the topmost state off
  }
  print_.post(head, document);
}

// Writes the log line and nothing else; the chain is given back at the end of `on_packet`.
void net_session::drop(std::uint16_t command, const char* owner) {
  znlog::log("OnTaskRecvd|command:%d|%s is not served by this client; dropped", command, owner);
}

// OnTaskRecvd: every packet the receive thread completes. The chain is given back here unless
// a worker takes it over.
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
      security_target t{ctx_.program_folder, server_, port_};
      security_.start(r.value, browser_, std::move(t), [] { wake_send_thread(); });
      break;
    }
    case eCmdProxyCall:
      proxy_worker().post(head);
      return;  // the worker owns it now
    case eCmdLogonRep:
    case eCmdVersionRep:
    case eCmdWebLogonRep: {
      if (command == eCmdLogonRep) keep_moved_text(head);
      auto steps = exchange().received(buckets(), head);
      bool done = false, web_done = false;
      for (const step& st : steps) {
        done = done || st.kind == step_kind::logged_on;
        web_done = web_done || st.kind == step_kind::web_logged_on;
      }
      if (done) on_logged_on(head);
      after_exchange();
      run(std::move(steps));
      if (web_done) on_web_logged_on();
      break;
    }
    case eCmdRefreshAppsRep: {
      RefreshAppsRepRecord r;
      zncore::bucket_stream s(buckets(), head, zncore::stream_mode::read);
      if (!decode_packet(s, r)) {
        znlog::log("OnTaskRecvd|decode fails|command:%d", command);
      } else if (r.result == 0) {
        apps_ = std::move(r.apps);
        view_.catalogue_replaced(false);
        // no icon to wait for: the pages are refilled at once
        if (request_icons() == 0) ::SendMessageW(browser_, WM_BROWSER_REFRESH_DONE, 0, 0);
      } else {
        znlog::log("OnTaskRecvd|refresh fails|result:%d", r.result);
        ::SendMessageW(browser_, WM_BROWSER_CLOSE_MEMBER, 4, 0);
      }
      break;
    }
    case eCmdIconFile:
    case eCmdIconFile123:
      icon_file(head);
      break;
    case eCmdIconEnd:
      icon_answered();
      break;
    case eCmdFile:
      program_file(head);
      break;
    case eCmdUpdateDone:
      ::PostMessageW(browser_, WM_BROWSER_UPDATE_DONE, 0, 0);
      break;
    case eCmdConnectorNotice:
      ::SendMessageW(browser_, WM_BROWSER_CONNECTOR_NOTICE, 0, 0);
      break;
    case eCmdForceLogoff:
    case eCmdForceLogoff160:
      znlog::log("OnTaskRecvd|forced log-off|command:%d", command);
      view_.end_session(1, 0);
      break;
    case eCmdStartAppRep: {
      // The launch gate: only a complete answer may start a connector. One that ends early
      // still says why the server refused; with status 0 it is incomplete data.
      const start_app_answer a = read_start_app_answer(buckets(), head);
      if (!a.status_read) {
        znlog::log("OnTaskRecvd|decode fails|command:%d", command);
        ::PostMessageW(browser_, WM_BROWSER_ERROR, IDS_STARTUPAPP_ERROR_REASON_2, 1);
        break;
      }
      const StartAppRepRecord& r = a.record;
      if (!a.whole) znlog::log("OnTaskRecvd|decode fails|command:%d|status:%d", command, static_cast<int>(r.result));
      const std::uint32_t refusal =
          a.whole ? zncore::cntr::launch_gate_text({r.result, !r.text1.empty(), r.value1, r.value2, !r.text4.empty()})
                  : zncore::cntr::launch_gate_text({r.result, false, 0, 0, false});
      if (refusal == 0) {
        {
          handover_scope offered(launch_answers_, &r);
          ::SendMessageW(browser_, WM_BROWSER_LAUNCH_ANSWER, reinterpret_cast<WPARAM>(&r), 0);
        }
        // The browser logs it once the start is on its way: with the log on, a line costs
        // milliseconds, and the connector's start waits for them.
      } else {
        znlog::log("OnTaskRecvd|launch answer|result:%d|text:%u", static_cast<int>(r.result),
                   static_cast<unsigned>(refusal));
        ::PostMessageW(browser_, WM_BROWSER_ERROR, refusal, 1);
      }
      break;
    }
    case eCmdNotices:
      notices_->received(head);
      break;
    case eCmdAssistRequest:
      assistance_->request(head);
      break;
    case eCmdScreenStart:
      assistance_->screen_start(head);
      break;
    case eCmdScreenUpdate:
      assistance_->screen_update(head);
      break;
    case eCmdOnlineUsers:
    case eCmdMessage113:
    case eCmdAssistAnswer:
    case eCmdMessage116:
    case eCmdMessage117:
    case eCmdMessage118:
    case eCmdMessage119:
    case eCmdMessage121:
    case eCmdMessage122:
      drop(command, "messaging");
      break;
    case eCmdModifyPwdFail:
    case eCmdModifyPwdSucc:
      view_.password_reply(command);  // no fields are read
      break;
    case eCmdFingerAuthRep: {
      FingerAuthRepRecord r;
      zncore::bucket_stream s(buckets(), head, zncore::stream_mode::read);
      // a result that cannot be read is no acceptance
      if (!decode_packet(s, r)) {
        znlog::log("OnTaskRecvd|decode fails|command:%d", command);
        r.value = 0;
      }
      view_.finger_auth_result(r.value);
      break;
    }
    case eCmdFingerRegisterRep: {
      FingerRegisterRepRecord r;
      zncore::bucket_stream s(buckets(), head, zncore::stream_mode::read);
      const bool whole = decode_packet(s, r);
      if (!whole) znlog::log("OnTaskRecvd|decode fails|command:%d", command);
      view_.finger_register_result(r.results.items, whole);
      break;
    }
    case eCmdDelFingerRep: {
      DelFingerRepRecord r;
      zncore::bucket_stream s(buckets(), head, zncore::stream_mode::read);
      const bool whole = decode_packet(s, r);
      if (!whole) znlog::log("OnTaskRecvd|decode fails|command:%d", command);
      view_.finger_delete_result(r.value, std::string(r.data.begin(), r.data.end()), whole);
      break;
    }
    case eCmdSendPrintData:
    case eCmdDownPdfRdList:
    case eCmdDownPdfRdSucc:
    case eCmdDownPdfRdFail:
      print_packet(head, command);
      return;  // the print worker owns it now
    case eCmdPrintStatus: {
      PrintStatusRecord r;
      zncore::bucket_stream s(buckets(), head, zncore::stream_mode::read);
      if (decode_packet(s, r)) print_.status(r.file_name.value, r.state);
      else znlog::log("OnTaskRecvd|decode fails|command:%d", command);
      break;
    }
    case eCmdDownloadFile:
    case eCmdUploadFile:
      file_task(head, command);
      break;
    case eCmdCountdownClose: {
      CountdownCloseRecord r;
      zncore::bucket_stream s(buckets(), head, zncore::stream_mode::read);
      if (!decode_packet(s, r)) {
        znlog::log("OnTaskRecvd|decode fails|command:%d", command);
        break;
      }
      view_.countdown_close(widen(r.text));
      break;
    }
    default:
      znlog::log("OnTaskRecvd|command:%d|ignored", command);
      break;
  }
  host_.release_packet(head);
}

// A logon reply of result 17 (the session moved here): its text stays for WM_USER+92.
void net_session::keep_moved_text(zncore::bucket* head) {
  // the result follows the 10-byte header
  if (!head || head->used < 12 || (head->data[10] | (head->data[11] << 8)) != kLogonNewSession) return;
  LogonRepRecord r;
  zncore::bucket_stream s(buckets(), head, zncore::stream_mode::read);
  if (decode_packet(s, r)) session_end::keep_moved_session_text(widen(r.message));
}

// The exchange may have moved the session (result 17): later requests carry the new number.
void net_session::after_exchange() {
  // A session number of 0 does not overwrite the connection's. If the connection holds 12 and a
  // reply moved the exchange to 15, packets built from here on carry 15.
  if (!exchange_) return;
  const std::uint32_t s = exchange_->session();
  if (s != 0 && s != conn_.session()) {
    znlog::log("OnTaskRecvd|session number now %u", static_cast<unsigned>(s));
    conn_.set_session(s);
  }
}

void net_session::on_logged_on(zncore::bucket* head) {
  LogonRepRecord r;
  zncore::bucket_stream s(buckets(), head, zncore::stream_mode::read);
  decode_packet(s, r);  // a short record keeps what was read; the exchange checked the result
  logged_on_ = true;
  conn_.set_logged_on(r.session);
  znlog::log("OnTaskRecvd|logon success|session:%u|entries:%u", static_cast<unsigned>(r.session),
             static_cast<unsigned>(r.apps.entries.size()));
  facts_.session = r.session;
  facts_.flag_a = r.flag_a, facts_.flag_b = r.flag_b, facts_.flag_c = r.flag_c, facts_.flag_d = r.flag_d;
  facts_.session_options = r.session_options;
  facts_.display_text = widen(r.display_text);
  facts_.finger_codes.assign(r.kept_bytes.begin(), r.kept_bytes.end());
  facts_.idle_limit_ms = r.idle_limit_ms;
  apps_ = std::move(r.apps);
  view_.catalogue_replaced(true);
  if (request_icons() == 0) finish_logon();
}

void net_session::on_web_logged_on() {
  logged_on_ = true;
  // Set here so that a later icon answer is treated as a refresh and does not run `finish_logon`.
  logon_finished_ = true;  // no catalogue and no post-logon actions in web start mode
  conn_.set_logged_on(exchange().session());
  znlog::log("OnTaskRecvd|web logon success|session:%u", static_cast<unsigned>(exchange().session()));
  ::SendMessageW(browser_, WM_BROWSER_LOGON_DONE, 0, 0);
}

// Returns how many icons were asked for. 0 means no answer will come, so the caller must take the
// next step itself.
std::uint32_t net_session::request_icons() {
  const std::vector<std::string> names = missing_icons(apps_, ctx_.program_folder + L"\\AppIcon");
  if (names.empty()) return 0;
  {
    std::lock_guard g(icons_mu_);
    // Raised for the whole batch before the first request is queued, so the count cannot reach
    // zero while requests of the same batch are still being made. The lock is released before
    // queueing.
    pending_icons_ += static_cast<std::uint32_t>(names.size());
  }
  for (const std::string& name : names) {
    GetIconRecord r;
    r.session = conn_.session();
    // Catalogue icons use 0; the single icon of `request_start_icon` uses 1.
    r.kind = 0;
    r.file_name = name;
    try {
      conn_.queue_packet(build_packet(buckets(), r));
    } catch (...) {
      znlog::log("net_session|building a packet fails");
    }
  }
  znlog::log("OnTaskRecvd|icon files requested:%u", static_cast<unsigned>(names.size()));
  return static_cast<std::uint32_t>(names.size());
}

// True means a request was queued and a `WM_BROWSER_CONNECTOR_NOTICE` will follow once no icon is
// outstanding. False covers an icon already on disk as well as an empty or refused name and a
// packet that could not be built, so the caller must not wait then.
bool net_session::request_start_icon(const std::string& name) {
  if (name.empty()) return false;
  // The name becomes part of a file path, so it has to stay directly inside AppIcon; an empty
  // result means it was refused.
  const std::wstring path = confined_path(ctx_.program_folder + L"\\AppIcon", name, subfolders::refused);
  if (path.empty()) {
    znlog::log("request_start_icon|icon name refused");
    return false;
  }
  if (::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return false;
  GetIconRecord r;
  r.session = conn_.session();
  r.kind = 1;
  r.file_name = name;
  try {
    conn_.queue_packet(build_packet(buckets(), r));
  } catch (...) {
    znlog::log("net_session|building a packet fails");
    return false;
  }
  {
    // Counted only once the request is queued, so a failure above leaves no answer to wait for.
    std::lock_guard g(icons_mu_);
    ++pending_icons_;
    start_icon_pending_ = true;
  }
  znlog::log("request_start_icon|icon file requested:%s", name.c_str());
  return true;
}

// Requests not yet answered, catalogue and start icons together.
std::uint32_t net_session::pending_icons() const {
  std::lock_guard g(icons_mu_);
  return pending_icons_;
}

void net_session::icon_file(zncore::bucket* head) {
  IconFileRecord r;
  zncore::bucket_stream s(buckets(), head, zncore::stream_mode::read);
  if (!decode_packet(s, r)) {
    znlog::log("OnTaskRecvd|decode fails|command:%d", static_cast<int>(eCmdIconFile));
    return;
  }
  // Written to the folder, and under the same ban on subfolders, that `request_start_icon` uses
  // when it looks for an icon.
  write_received_file(ctx_.program_folder + L"\\AppIcon", r.file_name, r.contents.bytes, subfolders::refused);
}

// Command 33: one icon request answered.
void net_session::icon_answered() {
  {
    std::lock_guard g(icons_mu_);
    // The count is unsigned: taking 1 from 0 would give 4294967295, and the wait would not end.
    if (pending_icons_ == 0) return;  // an answer nobody waits for
    // Only the last answer goes further: with three requests out, the first two answers return
    // here and the third continues.
    if (--pending_icons_ != 0) return;
    // A waiting start icon takes precedence, and one notice covers the whole batch. Posting under
    // the lock is possible because the handler runs later.
    if (start_icon_pending_) {
      start_icon_pending_ = false;
      ::PostMessageW(browser_, WM_BROWSER_CONNECTOR_NOTICE, 0, 0);
      return;
    }
  }
  // The lock is already released, since the sends below run their handlers at once and one of
  // those may ask for the icon count. The first completed batch finishes the logon; later ones
  // belong to a refresh.
  if (!logon_finished_) {
    finish_logon();
    return;
  }
  ::SendMessageW(browser_, WM_BROWSER_CLOSE_MEMBER, 4, 0);
  ::SendMessageW(browser_, WM_BROWSER_REFRESH_DONE, 0, 0);
}

// Runs its body once, whether reached straight from the logon reply or from the last icon answer.
// The flag is set before the sends, because their handlers run inside this call and could lead
// back here.
void net_session::finish_logon() {
  if (logon_finished_) return;
  logon_finished_ = true;
  // A fingerprint logon goes on in the browser from this message; the logon-done and post-logon
  // messages are not sent from here.
  if (logon_.logon_way == kLogonWayFingerprint) {
    ::PostMessageW(browser_, WM_BROWSER_FINGERPRINT, 0, 0);
    return;
  }
  ::SendMessageW(browser_, WM_BROWSER_CLOSE_MEMBER, 0, 0);
  ::SendMessageW(browser_, WM_BROWSER_LOGON_DONE, 0, 0);
  ::SendMessageW(browser_, WM_BROWSER_POST_LOGON, 0, 0);
}

// WM_USER+27, in order.
void net_session::post_logon() {
  notices_->request_after_logon();
  view_.add_tray_icon();
  if (ctx_.shortcut_start) {
    // the same hand-over a second client makes, so the start takes the same checks
    COPYDATASTRUCT cds{0, static_cast<DWORD>(ctx_.shortcut_record.size()), ctx_.shortcut_record.data()};
    if (ctx_.shortcut_record.empty() ||
        !::SendMessageW(browser_, WM_COPYDATA, reinterpret_cast<WPARAM>(browser_), reinterpret_cast<LPARAM>(&cds)))
      znlog::log("post_logon|shortcut start record not taken");
  } else if (facts_.flag_d != 0 &&
             ::GetPrivateProfileIntW(L"ZNClient", L"ForeConnect", 1, ctx_.ini_path.c_str()) != 0) {
    ::PostMessageW(browser_, WM_BROWSER_FORE_CONNECT, 0, 0);
  }
  if (facts_.flag_a == 0 && ctx_.debug != 2) view_.message(load_text(IDS_ZNBROWSER_INFO_1201), MB_ICONINFORMATION);
}

// Command 101.
void net_session::program_file(zncore::bucket* head) {
  FileRecord r;
  zncore::bucket_stream s(buckets(), head, zncore::stream_mode::read);
  if (!decode_packet(s, r)) {
    znlog::log("OnTaskRecvd|decode fails|command:%d", static_cast<int>(eCmdFile));
    return;
  }
  // `update_` stores the file and reports what that means for the download; only two outcomes need
  // action here.
  switch (update_.file(r.file_name, r.contents.bytes)) {
    case program_update::received::updater:
      // The session is ended before the updater starts. The updater gets the address and
      // connection kind this session used.
      view_.end_session(1, 0);
      update_.start_updater(server_, port_, static_cast<int>(logon_.connection));
      break;
    case program_update::received::all_there:
      ::PostMessageW(browser_, WM_BROWSER_NEW_VERSION, 1, 0);
      break;
    case program_update::received::refused:
    case program_update::received::dropped:
    case program_update::received::written:
      break;
  }
}

// WM_USER+42: the download is over; the user starts the client again.
void net_session::new_version(bool complete) {
  // The new version number is recorded only after a complete download, so an incomplete one leaves
  // the old entry in the ini file. The session ends either way.
  if (complete) {
    ::WritePrivateProfileStringW(L"ZNClient", L"Version", update_.version().c_str(), ctx_.ini_path.c_str());
    view_.message(load_text(IDS_ZNBROWSER_INFO_1004), MB_ICONINFORMATION);
  } else {
    view_.message(load_text(IDS_ZNBROWSER_INFO_1005), MB_ICONSTOP);
  }
  view_.end_session(1, 0);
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
      case step_kind::verify_usb_key: {
        const int answer = view_.usb_key_check(logon_.user_name, logon_.password);
        znlog::log("OnTaskRecvd|USB key check|result:%d", answer);
        run(exchange().usb_key_verified(answer == 1, answer));
        break;
      }
      case step_kind::warn_relogon:
        view_.inform(load_text(string_id_of(st.resource_key)));
        break;
      case step_kind::change_password:
        znlog::log("OnTaskRecvd|password must be changed");
        ::PostMessageW(browser_, WM_BROWSER_MUST_CHANGE_PWD, 0, 0);
        break;
      case step_kind::end_logon:
        // a refusal without a text: back to the logon dialog (or the end, in web start mode)
        znlog::log("OnTaskRecvd|logon refused without a text");
        ::SendMessageW(browser_, WM_BROWSER_CLOSE_MEMBER, 0, 0);
        view_.end_session(logon_.web_start ? 1 : 0, 0);
        break;
      case step_kind::logged_on:
      case step_kind::web_logged_on:
      case step_kind::run_security_check:
        break;  // handled where the packet is at hand
    }
  }
}

// WM_USER+34: the error display.
void net_session::logon_error(UINT id, LPARAM context) {
  std::wstring text = load_text(id);
  // Heading, empty line, then the reason; a text without a heading is shown by itself.
  if (const UINT heading = error_heading(id)) text = load_text(heading) + L"\r\n\r\n" + text;
  // `context` chooses which browser member is closed first: 0 to 3 close member 0, while 4 and 5
  // close the member of that number. Any other value closes none.
  if (context >= 0 && context <= 3)
    ::SendMessageW(browser_, WM_BROWSER_CLOSE_MEMBER, 0, 0);
  else if (context == 4 || context == 5)
    ::SendMessageW(browser_, WM_BROWSER_CLOSE_MEMBER, static_cast<WPARAM>(context), 0);
  view_.show_error_view(load_text(IDS_DLGERROR_VIEW), text);
  // Only context 0, a failed logon, ends the session; other errors leave it running.
  if (context == 0) view_.end_session(logon_.web_start ? 1 : 0, id == IDS_CONNECT_ERROR_2_28_REASON ? 1 : 0);
}

// Before logon every failure shows its view and the browser is made anew; after logon the
// status bar tells of the reconnection instead.
void net_session::network_error(UINT msg, WPARAM code, LPARAM kind) {
  // Until the logon completes (every icon file answered) the user waits behind the logon's
  // progress window: a connection lost then is a failed logon, shown as one. The icon
  // requests died with the connection, so waiting on would never end.
  if (logged_on_ && logon_finished_) return;
  // one failure often reaches us from both I/O threads: one error view, one end
  if (logon_failed_) return;
  logon_failed_ = true;
  for (WPARAM member : {0, 4, 5}) ::SendMessageW(browser_, WM_BROWSER_CLOSE_MEMBER, member, 0);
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
  view_.connection_lost();
  const std::wstring format = load_text(IDS_BROWSER_STATUSBAR_TEXT002);
  wchar_t text[512];
  std::swprintf(text, 512, format.c_str(), static_cast<int>(attempt), kMaxConnectAttempts);
  view_.set_status(text);
}

}  // namespace znclient::net
