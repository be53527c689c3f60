// CZNBrowser: the browser window, run modally by the application's browser loop.
//
// A resizable tool window (no taskbar button) whose frame control is covered by the page
// container (CTabSubDlg: seven list pages behind the picture tab strip), with a status bar and
// the menu bar. It stays hidden until the logon completes, and in shortcut and web start
// mode after that too (the tray shows it, WM_USER+24). It publishes its window handle for a
// second client, shows the logon dialog (or takes the web start record), connects through
// net_session and shows the catalogue the session keeps. Closing asks first; the logoff and
// end follow by WM_USER+25.
//
// Threads: the dialog runs on the UI thread; in web start mode one waiting thread watches the
// close event and only posts WM_CLOSE, and each progress window has its wait thread; both are
// stopped before their windows go. The network threads (client/net/connection.h) reach the
// dialog only by window messages.
#pragma once
#include "features/proxy/proxied_connection.h"
#include "features/filetransfer/file_transfer.h"
#include "features/ime/ime_host.h"
#include "features/logon_devices/fingerprint.h"
#include "features/password_change/password_change_dialog.h"
#include "features/session_end/logoff_thread.h"
#include "features/session_end/session_timers.h"
#include "features/tray/tray_window.h"
#include "net/net_session.h"
#include "browser/page_fill.h"
#include "cntrmsg/cntr_messages.h"
#include "cntrmsg/connector_languages.h"
#include "cntrmsg/launch_rules.h"
#include "startup/start_args.h"
#include "skinctl/open_dialog_set.h"
#include "win/layout/resizable_dialog.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>
#include <span>
#include <string>

namespace znclient {
class CZNClientApp;
class CZNClientDlg;
class CTabSubDlg;
class CProgressDlg;
class CDlgErrorView;
struct logon_values;

namespace ime {
class CDlgIme;
}

class CZNBrowser : public znwin::ResizableDialog,
                   private net::session_view,
                   private ime::ime_host,
                   private logondevices::fingerprint_host,
                   private passwordchange::password_change_host,
                   private tray::tray_host {
 public:
  explicit CZNBrowser(CZNClientApp& app);
  ~CZNBrowser() override;

  // Modal; the dialog's result, or -1 when it could not be created.
  INT_PTR Run();

  OpenDialogSet& boxes() noexcept { return boxes_; }

 protected:
  Result HandleMessage(UINT msg, WPARAM wp, LPARAM lp) override;
  Result OnInitDialog(HWND default_focus) override;
  Result OnCommand(int id, int code, HWND control) override;
  Result OnNotify(NMHDR* header) override;
  Result OnCopyData(HWND from, const COPYDATASTRUCT* data) override;
  Result OnClose() override;
  Result OnDestroy() override;
  Result OnSize(UINT kind, int width, int height) override;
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
  void web_logon();
  void start_network(net::net_settings net, zncore::protocol::exchange_settings logon);
  net::net_settings network_settings(const std::wstring& server, std::uint32_t port, int mode) const;
  zncore::protocol::exchange_settings logon_settings(int logon_way, const std::wstring& user,
                                                     const std::wstring& password,
                                                     const std::wstring& second) const;
  // Hides Dialog::End so that every way the browser ends passes here: a logon dialog still
  // open is ended first (its modal loop runs inside ours).
  void End(INT_PTR result);
  // WM_USER+81 from the connection code: opens the server connection through the proxy on
  // this thread and offers the connection code a wait for the socket.
  void OnConnStatByStp();

  // Window set-up: style, status bar, menu, the page container.
  void create_status_bar();
  void attach_menu();
  void lay_out_pages();
  void set_window_icons();
  // WM_USER+26: the logon reply and every icon file it asked for are in.
  void logon_completed();
  // WM_USER+33: a refresh reply and its icon files are in.
  void refresh_completed();
  void fill_pages();
  void fill_page_of(int kind);
  // WM_TIMER of the page fill: one slice of the pending images.
  void fill_slice();
  void log_finished_fills();
  void open_group(int row);
  void show_group_list();
  void open_selected(int kind);
  int selected_row(int kind) const;
  // --- connector launch (browser_connectors.cpp) ---
  // The user, a shortcut hand-over or the pre-connection asks for an entry.
  void request_start(const std::wstring& name, int type, int user_flag);
  void send_start_request();
  void open_start_progress(int kind, bool visible);
  void close_start_progress();
  bool start_progress_open() const;
  // WM_USER+28: a complete launch answer becomes the pending parameters, then a connector.
  void on_launch_answer(const zncore::protocol::StartAppRepRecord& r);
  // WM_USER+29: the web start record becomes the pending parameters, then a connector.
  void on_web_start();
  // After either preparation: the running connector of the inner server, or a new one.
  void start_on_connector();
  // WM_USER+35, WM_USER+36
  void create_connector();
  // Blocks 37, 38, 39 from connectors; false when refused.
  bool receive_connector_block(HWND from, std::span<const std::uint8_t> block);
  void release_connector();
  void note_launch_answer();
  void connector_status(std::int32_t code);
  // WM_USER+73 with a connector window (reason 2) or from a progress window (reason 1).
  void connector_timeout(HWND connector, LPARAM reason);
  void start_cancelled();
  void fore_connect();
  // Connectors left over from an earlier run get the end request, then end.
  void end_all_connectors();
  bool connector_message(UINT msg, WPARAM wp, LPARAM lp);
  // A shortcut start handed over by a second client (type 41).
  void shortcut_start();
  static constexpr UINT kWmShortcutStart = WM_APP + 41;
  // A web start handed over by a second client (type 42): run when it is this logon's.
  void web_start_hand_over();
  static constexpr UINT kWmWebStartHandOver = WM_APP + 42;
  // After a web logon or a web hand-over: the application's icon file first when it is
  // missing, then the start (WM_USER+29).
  void run_web_start();
  // WM_USER+25: every connector of the table is told to end with the session.
  void close_all_connectors();
  // WM_USER+41 (logon result 11): asks, then opens the password change.
  void password_must_change();
  // --- logon devices and password change (browser_devices.cpp) ---
  // Logon way 3: binds the fingerprint library; false when the client must end.
  bool bind_fingerprint();
  // The menu's password change, fingerprint registration and deletion.
  void device_command(int id);
  // false, after the not-connected box, when the connection is not established.
  bool connected_or_box();
  void open_password_change();
  // logondevices::fingerprint_host
  bool browser_logged_on() const override { return logged_on_; }
  void show_logon_progress(bool shown) override;
  bool send_device_record(const net::device_record& r) override;
  void complete_logon() override;
  void end_client() override;
  int device_box(const std::wstring& text, UINT style) override;
  // passwordchange::password_change_host
  const std::wstring& current_password() const override { return password_; }
  bool send_password_change(const std::wstring& old_password, const std::wstring& new_password) override;
  void password_box(const std::wstring& text, UINT icon) override;
  void password_dialog_closed() override;
  void set_view(DWORD style);
  void context_menu(int kind);
  void about();
  void refresh();
  void close_request();
  // WM_USER+25: the connectors are told to close and the logoff thread starts, once.
  void logoff_and_end(WPARAM w);
  // The countdown windows and the idle log-off (features/session_end).
  void start_session_timers();
  bool connector_window_exists() const;
  void destroy_member(int which);
  void show_progress(int kind);
  // The desktop or start-menu shortcut of the selected row of page `kind`.
  void make_shortcut(int kind, int row, bool start_menu);
  std::wstring group_path() const;
  bool web_start() const;
  int current_page() const;
  void paint_minimised();
  // Docking at the screen edges.
  void on_moving(RECT* r);
  void on_nc_mouse_move();
  void dock_timer(UINT_PTR id);
  void report_resources();
  // Drag of a row out of the list.
  void begin_drag(int kind, const NMLISTVIEW* nm);
  void drag_move();
  void end_drag(bool drop);

  // net::session_view
  void show_error_view(const std::wstring& title, const std::wstring& detail) override;
  void set_status(const std::wstring& text) override;
  void restore_status() override;
  void catalogue_replaced(bool at_logon) override;
  void end_session(int final_exit, WPARAM wparam) override;
  void set_final_exit(int value) override;
  bool ask(const std::wstring& text) override;
  void message(const std::wstring& text, UINT icon) override;
  void file_task(const zncore::filetransfer::transfer_params& params) override;
  void web_logon_starts() override;
  void not_connected_box() override;
  void add_tray_icon() override;

  // --- the local input method (features/ime) ---
  // Created while the browser initialises, shown and given the foreground.
  void open_input_window();
  // WM_USER+70: the input method settings, one at a time.
  void open_im_setup();
  // ime::ime_host
  HWND browser_window() const override { return hwnd(); }
  HWND current_connector() const override;
  std::vector<HWND> connector_windows() const override;
  bool logged_on() const override { return logged_on_; }
  bool send_to_connector(HWND connector, const std::optional<zncore::cntr::block>& block,
                         const char* what) override;
  int usb_key_check(const std::string& user, const std::string& password) override;
  void finger_auth_result(std::uint32_t result) override;
  void finger_register_result(const std::vector<zncore::protocol::finger_result>& results, bool whole) override;
  void finger_delete_result(std::uint32_t result, const std::string& remaining, bool whole) override;
  void password_reply(std::uint16_t command) override;
  void save_changed_password();
  void countdown_close(const std::wstring& text) override;
  void connection_lost() override;

  // --- the tray (features/tray, browser_tray.cpp) ---
  void open_tray();
  // tray::tray_host (the connector calls are the input method's above)
  const zncore::cntr::ConnectorLanguages& reported_languages() const override { return languages_; }
  bool web_start_mode() const override { return web_start(); }
  ime::CDlgIme* input_window() const override { return ime_.get(); }
  bool ask_once(int box, UINT text) override;
  void connectors_abandoned() override;

  CZNClientApp& app_;
  znwin::unique_handle main_wnd_mapping_;
  znwin::unique_handle close_event_;
  znwin::unique_handle stop_event_;
  znwin::unique_handle watch_thread_;
  std::unique_ptr<net::net_session> session_;
  // the end of the session: after session_, so both threads end before it goes
  session_end::timings periods_;
  session_end::logoff_thread logoff_;
  std::unique_ptr<session_end::session_timers> timers_;
  // Server-asked file transfers, each on its own thread; route_ is how they reach the agents.
  filetransfer::transfers transfers_;
  filetransfer::transfer_route route_;
  // The one proxied connection (the connection code's, or the proxy dialog's test).
  proxy::proxied_connection_slot proxy_slot_;
  std::wstring server_;  // the logon's server address and port, for the proxied connection
  std::wstring logon_server_text_;  // the server as the logon named it, before resolving
  std::uint16_t port_ = 0;
  CZNClientDlg* logon_ = nullptr;  // while the logon dialog is up
  CDlgErrorView* error_view_ = nullptr;  // while an error view is up
  bool closing_ = false;
  bool logged_on_ = false;
  bool logon_cancelled_ = false;
  std::wstring status_text_;
  std::wstring user_;
  std::wstring password_;  // the logon's, for shortcuts that save it; never shown or logged
  int logon_way_ = 0;
  logondevices::FingerprintFeature fingerprint_{*this};
  std::unique_ptr<passwordchange::CDlgModifyPwd> modify_pwd_;
  bool must_change_ = false;  // the open password change came from logon result 11
  int start_page_ = 0;
  OpenDialogSet boxes_;

  HWND status_bar_ = nullptr;  // a child: destroyed with the window
  znwin::unique_hmenu menu_;   // detached from the window before it goes
  znwin::unique_hicon icon_big_, icon_small_;
  std::unique_ptr<CTabSubDlg> tabs_;
  // pages 0 to 5: rows at once, images in slices from one timer (the page shown first)
  std::array<std::unique_ptr<page_filler>, 6> fillers_;
  std::array<bool, 6> fill_logged_{};
  std::unique_ptr<fill_scheduler> fill_scheduler_;
  int group_level_ = 0;
  std::string open_group_;  // the opened group's name (level 1)
  // member windows: the logon/start progress window, the refresh one, and the information one
  std::unique_ptr<CProgressDlg> progress_;
  std::unique_ptr<CProgressDlg> progress2_;

  // connector launch
  zncore::cntr::ConnectorTable connectors_;
  zncore::cntr::ConnectorParamsRecord pending_params_;  // holds a plain password: memory only
  bool log_launch_answer_ = false;  // the accepted launch answer's log line is still to come
  std::wstring start_name_;    // the current start
  int start_type_ = 0;
  std::wstring waiting_name_;  // asked for while a hidden pre-connection runs
  int waiting_type_ = 0;
  int user_start_ = 1;
  HWND start_connector_ = nullptr;    // the connector that serves the current start
  HWND current_connector_ = nullptr;  // the last one brought to the front
  zncore::ShortcutStartRecord handed_over_;
  zncore::WebStartRecord handed_over_web_;
  HWND copydata_from_ = nullptr;      // the sender of the block being received
  bool offline_box_ = false;
  bool timeout_box_ = false;
  std::unique_ptr<ime::CDlgIme> ime_;
  bool im_setup_open_ = false;
  std::unique_ptr<tray::CDlgTray> tray_;
  // the input languages each connector reported (type 39), for the input-language tray
  zncore::cntr::ConnectorLanguages languages_;

  // docking
  enum class dock { none, top, bottom, left, right };
  dock dock_ = dock::none;
  bool retracted_ = false;
  bool sliding_in_ = false;
  int docked_height_ = 0;
  int taskbar_height_ = 0;
  int edge_height_ = 0;
  int frame_width_ = 0;

  // drag
  HIMAGELIST drag_image_ = nullptr;  // owned while a drag runs
  int drag_kind_ = -1;
  int drag_row_ = -1;
};

}  // namespace znclient
