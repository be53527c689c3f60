// The logon exchange with the platform server, apart from sockets and windows: fed with the
// connection event, the decoded server records and the answers of the user and the devices,
// it says what to send next and what the browser has to do. The browser's handlers stay thin:
// they run the steps (send, ask, show) and feed the answers back.
//
// Interactive: eCmdVersion (or eCmdGatewayHello, eCmdSecurityMode and the certificate check
// first) -> eCmdVersionRep (MAC change, update question) -> eCmdLogon (after the USB key
// check for logon way 1) -> eCmdLogonRep. Web start: eCmdWebLogon -> eCmdWebLogonRep.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "protocol/logon_results.h"
#include "protocol/packet.h"

namespace zncore::protocol {

enum class connection_kind { direct = 0, gateway = 1 };

inline constexpr std::uint16_t kLogonWayUsbKey = 1;
inline constexpr std::uint16_t kLogonWayFingerprint = 3;

struct exchange_settings {
  connection_kind connection = connection_kind::direct;
  bool web_start = false;
  std::uint16_t logon_way = 0;
  std::string user_name;
  std::string password;           // plain; enciphered for eCmdLogon, sent as is by the web logon
  std::string second_credential;  // plain extra input of the logon way
  std::string version = "6.1";        // eCmdVersion ("Version")
  std::string logon_version = "6.0";  // eCmdLogon and eCmdWebLogon ("Version")
  std::string mac_address;            // in use
  std::vector<std::string> adapter_macs;  // the browser's adapter list, in order
  std::string updater_file = "ZNSmartUpdate.exe";
  // The session number the server gave last (a moved session); headers carry it until the
  // logon reply gives a new one.
  std::uint32_t session = 0;
  // The cipher library's GeneralSymmetryEncrypt with the platform password key.
  std::function<std::string(std::string_view)> encipher;
};

using outgoing = std::variant<std::monostate, VersionRecord, GatewayHelloRecord, LogonRecord, WebLogonRecord,
                              GetFileRecord>;

bucket* build_packet(bucket_pool& pool, const outgoing& packet);

enum class step_kind {
  send,                // `packet`
  run_security_check,  // then security_check_done()
  ask_update,          // `resource_key` as a yes/no question, then update_answer()
  prepare_updater,     // move "ZNSmartUpdate.exe.tmp" to "ZNSmartUpdate.exe" before the request
  logoff_and_exit,     // set the final-exit flag and log off
  verify_usb_key,      // then usb_key_verified()
  mac_changed,         // `text` is the MAC address in use from now on
  show_error,          // `resource_key` on the logon error display
  end_logon,           // a refusal without a text: the logon stage ends without a message
  change_password,     // result 11: the browser is told (WM_USER+41); the logon stage ends
  logged_on,           // the browser takes the reply's flags, display text and catalogue
  web_logged_on,       // fetch the application's icon if missing, then start it
  warn_relogon,        // `resource_key` before a repeated web logon
};

struct step {
  step_kind kind = step_kind::send;
  outgoing packet;
  std::string_view resource_key;
  std::string text;
};

enum class exchange_state {
  idle,
  awaiting_security_mode,
  awaiting_security_check,
  awaiting_version_rep,
  awaiting_update_answer,
  awaiting_usb_key,
  awaiting_logon_rep,
  awaiting_web_logon_rep,
  updating,
  logged_on,
  failed,
  exiting,
};

class logon_exchange {
 public:
  explicit logon_exchange(exchange_settings settings) : s_(std::move(settings)), session_(s_.session) {}

  // The network layer has a connection (for a gateway: the preamble was accepted).
  // After logon a reconnection sends nothing: the session number carries the session.
  std::vector<step> connected();
  std::vector<step> security_mode(const SecurityModeRecord& r);
  std::vector<step> security_check_done(bool ok);
  std::vector<step> version_rep(const VersionRepRecord& r);
  std::vector<step> update_answer(bool yes);
  // `answer` is the verifier's code when it failed (10, 20, 30 or another).
  std::vector<step> usb_key_verified(bool ok, int answer);
  // `r.session` is the session number of the packet's header.
  std::vector<step> logon_rep(const LogonRepRecord& r);
  std::vector<step> web_logon_rep(const WebLogonRepRecord& r);

  // A later web start handed to the running browser: new logon values, the session kept
  // until the new reply; the next connected() warns first because a logon happened before.
  void restart_web(exchange_settings settings);

  // Decodes a received chain and feeds it to the handler of its command; packets of other
  // commands and packets that do not fit the current state give no step. A reply that ends
  // early is reported ("OnTaskRecvd|decode fails|command:%d") and handled with the values
  // read so far when its result (the version reply: its two flags) was read and it is no
  // logon success; otherwise, when the exchange was waiting for it, the logon fails with
  // IDS_CONNECT_ERROR_2_REASON instead of waiting for ever.
  std::vector<step> received(bucket_pool& pool, bucket* head);

  exchange_state state() const noexcept { return state_; }
  std::uint32_t session() const noexcept { return session_; }
  const std::string& mac_address() const noexcept { return s_.mac_address; }
  bool logged_on_once() const noexcept { return logged_on_once_; }
  // Every session was disconnected or logged off from the tray: the next web logon is
  // no second logon to warn of.
  void forget_logon() noexcept { logged_on_once_ = false; }

 private:
  std::vector<step> send_logon();
  std::vector<step> fail(std::string_view key);
  void apply_mac_rule(std::string_view log_prefix, std::vector<step>& out);

  exchange_settings s_;
  exchange_state state_ = exchange_state::idle;
  std::uint32_t session_ = 0;
  bool logged_on_once_ = false;
};

}  // namespace zncore::protocol
