// The browser's side of the server connection, kept apart from the browser window so the
// window stays thin and a later, full browser reuses it: the browser forwards its window
// messages here (WM_USER+50 packets, the network failures, WM_USER+62/63/64) and shows
// what it is told through session_view.
//
// Runs on the browser's UI thread only; the transport's threads reach it through window
// messages (window_host).
#pragma once
#include <winsock2.h>
#include <windows.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "net/connection.h"
#include "net/security_check.h"
#include "protocol/logon_exchange.h"

namespace znclient::net {

// What a logon reply of result 0 told, kept for the session.
struct logon_facts {
  std::uint32_t session = 0;
  // A: 0 shows a notice after logon; B: messaging; C: shortcuts allowed; D: connect at once
  std::uint8_t flag_a = 0, flag_b = 0, flag_c = 0, flag_d = 0;
  std::array<std::uint8_t, 3> session_options{};
  std::wstring display_text;
};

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

 protected:
  ~session_view() = default;
};

class net_session {
 public:
  net_session(HWND browser, session_view& view);
  ~net_session();
  net_session(const net_session&) = delete;
  net_session& operator=(const net_session&) = delete;

  // Starts the network layer; the logon exchange follows by itself.
  bool start(net_settings net, zncore::protocol::exchange_settings logon);
  void stop();

  // True when the message was one of the network's; `result` is its answer.
  bool on_message(UINT msg, WPARAM w, LPARAM l, LRESULT& result);

  // Asks the server for the catalogue again (queued even while disconnected: the send
  // thread reconnects first).
  void refresh_apps();

  // Queues the logoff packet (112) and waits at most `ms` for it to leave (or for the send
  // thread to end); false when it did not leave in time or there was no connection.
  bool logoff(DWORD ms);

  bool logged_on() const { return logged_on_; }
  bool connected() const { return conn_.connected(); }
  // The catalogue of the last logon or refresh reply, and what the logon reply told.
  const zncore::protocol::catalogue& apps() const { return apps_; }
  const logon_facts& facts() const { return facts_; }
  connection& transport() { return conn_; }

 private:
  void on_packet(zncore::bucket* head);
  void run(std::vector<zncore::protocol::step> steps);
  void on_logged_on(zncore::bucket* head);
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
  zncore::protocol::exchange_settings logon_;
  std::optional<zncore::protocol::logon_exchange> exchange_;
  std::string server_;
  std::uint16_t port_ = 0;
  security_check security_;
  bool started_ = false;
  bool logged_on_ = false;
  bool error_shown_ = false;
  zncore::protocol::catalogue apps_;
  logon_facts facts_;
};

// The resource id of a text named by its key ("IDS_..."), 0 when unknown.
UINT string_id_of(std::string_view key);

}  // namespace znclient::net
