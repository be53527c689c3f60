// CZNBrowser: the browser window, run modally by the application's browser loop.
//
// What it does so far: publishes its window handle in the shared memory through which a
// second client finds it, in web start mode creates the close event (another program sets
// it to close the browser), and receives the start records 41 and 42 by WM_COPYDATA. It
// shows what it received (passwords only as a digest) in a read-only text so tests can
// read it. "Exit" ends the client for good; any other close lets the loop re-create it.
// In interactive and shortcut starts it shows the logon dialog once it is on screen, then
// connects and logs on through net_session with the dialog's values, shows the catalogue's
// names and the reconnection status. Cancel in the logon dialog ends the client.
//
// Threads: the dialog runs on the UI thread; one waiting thread per dialog watches the close
// event and only posts WM_CLOSE. It is stopped and joined before the window goes away. The
// network threads (client/net/connection.h) reach the dialog only by window messages.
#pragma once
#include "features/proxy/proxied_connection.h"
#include "net/net_session.h"
#include "win/dialog/dialog.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace znclient {
class CZNClientApp;
class CZNClientDlg;
struct logon_values;

class CZNBrowser : public znwin::Dialog, private net::session_view {
 public:
  explicit CZNBrowser(CZNClientApp& app) : app_(app) {}
  ~CZNBrowser() override;

  // Modal; the dialog's result, or -1 when it could not be created.
  INT_PTR Run();

 protected:
  Result OnInitDialog(HWND default_focus) override;
  Result OnCommand(int id, int code, HWND control) override;
  Result OnCopyData(HWND from, const COPYDATASTRUCT* data) override;
  Result OnClose() override;
  Result OnDestroy() override;
  Result OnMessage(UINT msg, WPARAM wp, LPARAM lp) override;
  Result OnTimer(UINT_PTR id) override;

 private:
  void publish_window();
  void start_close_watch();
  void stop_close_watch();
  static DWORD WINAPI close_watch(void* self) noexcept;
  // true when the block was a start record it understood
  bool receive_record(std::span<const std::uint8_t> block);
  // The logon dialog, then the connection (interactive and shortcut starts).
  void logon_step();
  void start_network(const logon_values& values);
  // Hides Dialog::End so that every way the browser ends passes here: a logon dialog still
  // open is ended first (its modal loop runs inside ours).
  void End(INT_PTR result);
  // WM_USER+81 from the connection code: opens the server connection through the proxy on
  // this thread and offers the connection code a wait for the socket.
  void OnConnStatByStp();

  // net::session_view
  void show_error_view(const std::wstring& title, const std::wstring& detail) override;
  void set_status(const std::wstring& text) override;
  void restore_status() override;
  void catalogue_replaced(bool at_logon) override;
  void end_session(int final_exit, WPARAM wparam) override;
  void set_final_exit(int value) override;
  bool ask(const std::wstring& text) override;
  void message(const std::wstring& text, UINT icon) override;

  CZNClientApp& app_;
  znwin::unique_handle main_wnd_mapping_;
  znwin::unique_handle close_event_;
  znwin::unique_handle stop_event_;
  znwin::unique_handle watch_thread_;
  int records_ = 0;
  std::unique_ptr<net::net_session> session_;
  // The one proxied connection (the connection code's, or the proxy dialog's test).
  proxy::proxied_connection_slot proxy_slot_;
  std::wstring server_;  // the logon's server address and port, for the proxied connection
  std::uint16_t port_ = 0;
  CZNClientDlg* logon_ = nullptr;  // while the logon dialog is up
  bool closing_ = false;
  std::wstring status_text_;
};

}  // namespace znclient
