// The browser's side of the server connection, kept apart from the browser window so the
// window stays thin: the browser forwards the window messages it does not handle itself here.
// This is the dispatch of every packet the server sends (WM_USER+50: logon and catalogue,
// icon files, program files and updates, forced log-off; notices and remote assistance go to
// their features; the packets of features this client does not serve are logged and dropped),
// the logon error display (WM_USER+34), the actions after logon (WM_USER+27), the update
// messages (WM_USER+42, +59) and the network failures.
// It tells the browser window what to show through session_view and by the browser's own
// messages (WM_USER+26 logon completed, +33 refresh completed, +37 close a member window,
// +25 log off and end).
//
// Runs on the browser's UI thread only; the transport's threads reach it through window
// messages (window_host).
#pragma once
#include <winsock2.h>
#include <windows.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "net/bulk_packets.h"
#include "net/connection.h"
#include "net/local_handover.h"
#include "net/program_update.h"
#include "net/security_check.h"
#include "filetransfer/transfer_rules.h"
#include "features/printing/print_feature.h"
#include "features/assistance/assistance_feature.h"
#include "features/notices/notice_feature.h"
#include "features/session_end/logoff_thread.h"
#include "protocol/logon_exchange.h"

namespace znclient::net {

// What a logon reply of result 0 told, kept for the session.
struct logon_facts {
  std::uint32_t session = 0;
  // A: 0 shows a notice after logon; B: messaging; C: shortcuts allowed; D: connect at once
  std::uint8_t flag_a = 0, flag_b = 0, flag_c = 0, flag_d = 0;
  std::array<std::uint8_t, 3> session_options{};
  std::wstring display_text;
  // The registered finger codes of a fingerprint logon (the reply's kept bytes).
  std::string finger_codes;
  std::uint32_t idle_limit_ms = 0;  // the idle log-off's limit (0: none)
};

// The records of the logon devices and the password change that the browser's features send.
using device_record = std::variant<zncore::protocol::FingerAuthRecord, zncore::protocol::FingerRegisterRecord,
                                   zncore::protocol::DelFingerRecord, zncore::protocol::ModifyPwdRecord>;

class session_view {
 public:
  // The error view with a title and a detail text, modally.
  virtual void show_error_view(const std::wstring& title, const std::wstring& detail) = 0;
  // A passing status (the reconnection attempts); restore_status brings the browser's own back.
  virtual void set_status(const std::wstring& text) = 0;
  virtual void restore_status() = 0;
  // The catalogue was replaced (net_session::apps()): at logon (result 0, facts() set) the
  // browser lays itself out and fills its pages; after a refresh it refills them at WM_USER+33.
  virtual void catalogue_replaced(bool at_logon) = 0;
  // Sets the final-exit flag to `value` and posts WM_USER+25 with `wparam`.
  virtual void end_session(int final_exit, WPARAM wparam) = 0;
  virtual void set_final_exit(int value) = 0;
  // A yes/no question under the client title; true for yes.
  virtual bool ask(const std::wstring& text) = 0;
  // A top-most message box under the client title with this MB_ICON... style.
  virtual void message(const std::wstring& text, UINT icon) = 0;
  void inform(const std::wstring& text) { message(text, MB_ICONWARNING); }
  // A file transfer the server asked for (142, 143); the browser runs it.
  virtual void file_task(const zncore::filetransfer::transfer_params& params) { (void)params; }
  // A web start's connection is made and its web logon is about to leave.
  virtual void web_logon_starts() {}
  // The not-connected box ({IDS_ZNBROWSER_ERROR_2000}), at most once at a time.
  virtual void not_connected_box() {}
  // Logon way 1, before the logon request: the USB-key check's result (1 confirmed; 10, 20,
  // 30 or 0 as the check failed). Texts in the ANSI code page.
  virtual int usb_key_check(const std::string& user, const std::string& password) {
    (void)user, (void)password;
    return 10;
  }
  // The server's answers to the fingerprint and password records. `whole` is false when the
  // record ended early (what was read is given).
  virtual void finger_auth_result(std::uint32_t result) { (void)result; }
  virtual void finger_register_result(const std::vector<zncore::protocol::finger_result>& results, bool whole) {
    (void)results, (void)whole;
  }
  virtual void finger_delete_result(std::uint32_t result, const std::string& remaining, bool whole) {
    (void)result, (void)remaining, (void)whole;
  }
  virtual void password_reply(std::uint16_t command) { (void)command; }
  // Command 150: the server announces that it closes the client (its text may be empty).
  virtual void countdown_close(const std::wstring& text) { (void)text; }
  // The connection was lost after logon: an answer asked for on it will not come.
  virtual void connection_lost() {}
  // Among the post-logon actions (WM_USER+27): the notification-area icon.
  virtual void add_tray_icon() {}

 protected:
  ~session_view() = default;
};

// What the session needs from the client's start-up.
struct session_context {
  std::wstring program_folder;  // icon files, program files, the updater
  std::wstring ini_path;        // Config.ini ("ForeConnect", "PrevNoticeTime", "Version")
  int debug = 0;
  bool shortcut_start = false;
  // Shortcut start: the start record (type 41) the browser sends itself after the logon.
  std::vector<std::uint8_t> shortcut_record;
  // The skin engine's operation on one control while the client runs skinned (else empty).
  std::function<void(HWND)> skin_control;
};

// Browser messages (WM_USER + n) this session sends or handles.
inline constexpr UINT WM_BROWSER_LOGON_DONE = WM_USER + 26;
inline constexpr UINT WM_BROWSER_POST_LOGON = WM_USER + 27;
inline constexpr UINT WM_BROWSER_LAUNCH_ANSWER = WM_USER + 28;  // wParam: StartAppRepRecord*
inline constexpr UINT WM_BROWSER_CONNECTOR_NOTICE = WM_USER + 29;
inline constexpr UINT WM_BROWSER_REFRESH_DONE = WM_USER + 33;
inline constexpr UINT WM_BROWSER_ERROR = WM_USER + 34;  // text id, context
inline constexpr UINT WM_BROWSER_CLOSE_MEMBER = WM_USER + 37;
inline constexpr UINT WM_BROWSER_FORE_CONNECT = WM_USER + 40;
inline constexpr UINT WM_BROWSER_MUST_CHANGE_PWD = WM_USER + 41;
inline constexpr UINT WM_BROWSER_NEW_VERSION = WM_USER + 42;
inline constexpr UINT WM_BROWSER_UPDATE_DONE = WM_USER + 59;
inline constexpr UINT WM_BROWSER_FINGERPRINT = WM_USER + 79;

// The heading of the error display for a text id: the logon, application start or proxy
// heading, or 0 for none.
UINT error_heading(UINT text_id);

class net_session final : public session_end::logoff_network {
 public:
  net_session(HWND browser, session_view& view);
  ~net_session();
  net_session(const net_session&) = delete;
  net_session& operator=(const net_session&) = delete;

  void set_context(session_context c);

  // Starts the network layer; the logon exchange follows by itself.
  bool start(net_settings net, zncore::protocol::exchange_settings logon);
  void stop();

  // True when the message was one of the network's; `result` is its answer.
  bool on_message(UINT msg, WPARAM w, LPARAM l, LRESULT& result);

  // Asks the server for the catalogue again (queued even while disconnected: the send
  // thread reconnects first); false when not logged on.
  bool refresh_apps();
  // The tray ended every session: a later web logon warns of no earlier one.
  void forget_logon() {
    if (exchange_) exchange_->forget_logon();
  }

  // Queues an upload's result (155) for the server; any thread.
  void send_upload_result(std::uint32_t task_id, std::uint32_t result);

  // WM_USER+25 (UI thread): from now on packets, network failures and the logon's messages
  // are dropped; the logoff thread (session_end::logoff_thread) ends the network.
  void begin_end() { ending_ = true; }
  // session_end::logoff_network, from the logoff thread
  void stop_receiving() override;
  bool send_logoff() override;
  HANDLE logoff_sent_event() const override { return conn_.logoff_sent_event(); }
  void stop_sending() override;

  bool logged_on() const { return logged_on_; }
  std::uint32_t pending_icons() const;
  program_update& updates() { return update_; }
  bool connected() const { return conn_.connected(); }
  // The catalogue of the last logon or refresh reply, and what the logon reply told.
  const zncore::protocol::catalogue& apps() const { return apps_; }
  const logon_facts& facts() const { return facts_; }
  connection& transport() { return conn_; }
  notices::NoticeFeature& notices() { return *notices_; }
  assistance::AssistanceFeature& assistance() { return *assistance_; }
  std::size_t queued_packets() const { return host_.queued_packets(); }

  // Asks for the icon file of an application about to start (eCmdGetIcon kind 1); when its
  // command 33 arrives the browser gets WM_USER+29 (start the web start record). False when
  // nothing was asked for: the caller starts at once.
  bool request_start_icon(const std::string& name);

  // eCmdStartApp for an entry, with the current logon's user, enciphered password, MAC address
  // and logon way; false when it could not be queued.
  bool send_start_app(const std::string& entry_name, std::uint16_t mode, std::uint8_t user_flag);
  // A record of the logon devices, with the current session number, queued only while the
  // connection is established; false when it was not (the record is lost).
  bool send_device_record(device_record r);
  // The password change (106): both passwords enciphered as the logon's, with the logon way
  // and MAC address; false when not connected. Texts in the ANSI code page.
  bool send_password_change(const std::string& old_password, const std::string& new_password);
  // The password of the current logon from now on (the server accepted a change).
  void set_password(std::string password);
  // The fingerprint was accepted: the logon completes as for the other ways.
  void complete_device_logon();
  // The address and port the session connects to, and how (direct or gateway).
  const std::string& server() const { return server_; }
  std::uint16_t port() const { return port_; }
  connection_kind connection_mode() const { return logon_.connection; }
  // WM_USER+28's record: taken only when this session is sending it (see local_handover.h).
  bool claim_launch_answer(WPARAM w) noexcept { return launch_answers_.claim(reinterpret_cast<const void*>(w)); }

 private:
  void on_packet(zncore::bucket* head);
  bool dropped_while_ending(UINT msg, WPARAM w);
  void keep_moved_text(zncore::bucket* head);
  void run(std::vector<zncore::protocol::step> steps);
  void on_logged_on(zncore::bucket* head);
  void on_web_logged_on();
  void after_exchange();
  // Asks for the catalogue's missing icon files; the number asked for.
  std::uint32_t request_icons();
  void icon_file(zncore::bucket* head);
  void icon_answered();
  void finish_logon();
  void post_logon();
  void program_file(zncore::bucket* head);
  void new_version(bool complete);
  void file_task(zncore::bucket* head, std::uint16_t command);
  void print_packet(zncore::bucket* head, std::uint16_t command);
  void drop(std::uint16_t command, const char* owner);
  void network_error(UINT msg, WPARAM code, LPARAM kind);
  void reconnect_status(WPARAM restored, LPARAM attempt);
  // WM_USER+34: the logon error display (text id, context).
  void logon_error(UINT id, LPARAM context);
  zncore::protocol::logon_exchange& exchange();
  void send(const zncore::protocol::outgoing& packet);

  HWND browser_;
  session_view& view_;
  window_host host_;
  connection conn_;
  printing::PrintFeature print_;  // after conn_: its worker asks for the session number
  zncore::protocol::exchange_settings logon_;
  std::optional<zncore::protocol::logon_exchange> exchange_;
  std::string server_;
  std::uint16_t port_ = 0;
  security_check security_;
  bool started_ = false;
  bool logged_on_ = false;
  bool logon_finished_ = false;  // the browser was told (WM_USER+26)
  std::atomic<bool> ending_{false};  // the logoff has begun
  bool logon_failed_ = false;    // a network error before then was shown; the session ends
  session_context ctx_;
  program_update update_{std::wstring()};
  mutable std::mutex icons_mu_;     // the connector launch changes the counter too
  std::uint32_t pending_icons_ = 0;
  bool start_icon_pending_ = false;  // a web start waits for its icon file
  zncore::protocol::catalogue apps_;
  logon_facts facts_;
  local_handover launch_answers_;
  std::unique_ptr<notices::NoticeFeature> notices_;
  std::unique_ptr<assistance::AssistanceFeature> assistance_;
};

// The resource id of a text named by its key ("IDS_..."), 0 when unknown.
UINT string_id_of(std::string_view key);

}  // namespace znclient::net
