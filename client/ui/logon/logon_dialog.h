// CZNClientDlg: the modal logon dialog the browser shows before an interactive or shortcut
// logon. It loads what was remembered (Config.ini, the user's registry key), lets the user
// choose the server, port, connection kind, logon way, colour depth and language, checks the
// input, stores what is to be remembered and hands the browser the eight logon values.
//
// The saved password lives only in memory here; the registry keeps it protected for the
// current user (features/secrets), and nothing of it is logged. While the password box
// still shows the placeholder the user did not touch, the saved password is the one used.
//
// UI thread only. The last server and language selections outlive the dialog (process-wide).
#pragma once
#include "win/dialog/dialog.h"

#include <cstdint>
#include <string>

namespace znclient {
class CZNClientApp;
namespace proxy {
class proxied_connection_slot;
}

// What the browser takes when the dialog closes with Connect.
struct logon_values {
  std::wstring server_text;
  std::wstring server_address;  // dotted IPv4
  std::uint32_t port = 0;       // the connection uses its low 16 bits
  int connection_kind = 0;      // 0 direct, 1 gateway
  int logon_way = 0;
  std::wstring user;
  std::wstring password;
  std::wstring second_credential;
};

class CZNClientDlg : public znwin::Dialog {
 public:
  // The options area's height in pixels.
  static constexpr int kOptionsHeight = 313;
  static constexpr wchar_t kPasswordPlaceholder[] = L"000000";

  CZNClientDlg(CZNClientApp& app, proxy::proxied_connection_slot& slot) : app_(app), slot_(slot) {}

  // Modal, owned by `owner`: IDOK with values() filled, IDCANCEL, or -1.
  INT_PTR Show(HWND owner);
  const logon_values& values() const noexcept { return values_; }

 protected:
  Result OnInitDialog(HWND default_focus) override;
  Result OnCommand(int id, int code, HWND control) override;
  Result OnMessage(UINT msg, WPARAM wp, LPARAM lp) override;

 private:
  void set_icons();
  void texts_step();
  void load_step();
  void toggle_options();
  void layout_for_logon_way();
  void port_for_server();
  void refresh_proxy_state();
  void on_server_selection();
  void on_language_selection();
  void on_proxy_button();
  void on_connect();
  bool check_input();
  void store_input();
  void alert(UINT text_id, UINT icon) const;
  int selection(int id) const;
  void fill_list(int id, std::initializer_list<UINT> texts, int select) const;
  std::wstring selected_server_text() const;

  CZNClientApp& app_;
  proxy::proxied_connection_slot& slot_;
  logon_values values_;
  std::wstring loaded_server_;
  std::wstring saved_password_;
  bool expanded_ = true;
  int password_changes_ = 0;
  int password_width_ = 0;
  znwin::unique_gdiobj banner_brush_;
};

// Resolves a server text to its first IPv4 address in dotted form; empty when none.
std::wstring resolve_first_ipv4(const std::wstring& server);

}  // namespace znclient
