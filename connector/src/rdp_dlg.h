// CRdpDlg: the connector's window. It registers with the browser, takes its parameters and
// the browser's requests as WM_COPYDATA blocks, hands requests to the session plug-in and
// reports back. Everything runs on the dialog's thread.
//
// A block is trusted only after its checks: sender is the browser that started us (wParam),
// dwData 0, size within the bound of its type, trailer and every length within the block.
// Anything else is logged and dropped.
#pragma once
#include "win/dialog/dialog.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <thread>

#include "cntrmsg/cntr_messages.h"
#include "dummy_taskbar.h"
#include "gateway_tunnel.h"
#include "rdp_control.h"
#include "rdpsession/session_rules.h"
#include "session_plugin.h"
#include "texts.h"

namespace znconnector {

// Messages between the two processes (decimal offsets from WM_USER).
inline constexpr UINT WM_CNTR_APP_SHOWN = WM_USER + 4;
inline constexpr UINT WM_CNTR_END_REQUEST = WM_USER + 8;
inline constexpr UINT WM_CNTR_PLUGIN_AGAIN = WM_USER + 10;
inline constexpr UINT WM_CNTR_WINDOW_CREATE = WM_USER + 11;
inline constexpr UINT WM_CNTR_WINDOW_DESTROY = WM_USER + 12;
inline constexpr UINT WM_CNTR_WINDOW_RENAME = WM_USER + 13;
inline constexpr UINT WM_CNTR_WINDOW_RESTYLE = WM_USER + 17;
inline constexpr UINT WM_CNTR_AFTER_RECONNECT = WM_USER + 31;
inline constexpr UINT WM_CNTR_TO_FRONT = WM_USER + 72;
inline constexpr UINT WM_CNTR_NOT_SHOWN = WM_USER + 73;  // to the browser: (connector, 2)
inline constexpr UINT WM_CNTR_INPUT_LANGUAGE = WM_USER + 82;
inline constexpr UINT WM_CNTR_CLIPBOARD_COMMAND = WM_USER + 83;
inline constexpr UINT WM_CNTR_TO_FRONT_2 = WM_USER + 84;
inline constexpr UINT WM_CNTR_INPUT_LANGUAGES = WM_USER + 14;
inline constexpr UINT WM_CNTR_PLUGIN_REPORT = WM_USER + 39;
inline constexpr UINT WM_CNTR_CHANNEL_READY = WM_USER + 16;
inline constexpr UINT WM_CNTR_CLOSING = WM_USER + 49;
inline constexpr UINT WM_CNTR_ACTIVATED = WM_USER + 65;
// Our own: the tunnel did not start (wParam: the failure text's id).
inline constexpr UINT WM_CNTR_TUNNEL_FAILED = WM_APP + 1;
// Our own: the start-up work that the connection need not wait for: the built-in icon list
// (once connected) and the profile's port setting (once the control has started).
inline constexpr UINT WM_CNTR_LATE_START = WM_APP + 2;
inline constexpr UINT WM_CNTR_KEEP_PORTS = WM_APP + 3;

struct ConnectorConfig {
  std::wstring folder;  // program folder, no trailing backslash
  int language = 0;
  int debug = 0;
  int client_skin = 1;
  int seamless_logon = 0;
  unsigned long timeout_cntr = 120000;
  int start_program_mode = 0;
  int local_im_enabled = 0;
  int lim_clipboard = 0;
  int cntr_resolution = 1;
  std::wstring plug_dll = L"clipper.dll";  // "PlugDll": the control loads it into the session
  TunnelSettings tunnel;
};

class CRdpDlg : public znwin::Dialog {
 public:
  CRdpDlg(ConnectorConfig config, std::wstring identifier, HWND browser, std::uint32_t session_number,
          int single_sign_on);
  ~CRdpDlg() override;

 protected:
  Result OnInitDialog(HWND focus) override;
  Result OnCommand(int id, int code, HWND control) override;
  Result OnCopyData(HWND from, const COPYDATASTRUCT* data) override;
  Result OnClose() override;
  Result OnDestroy() override;
  Result OnTimer(UINT_PTR id) override;
  Result OnMessage(UINT msg, WPARAM wp, LPARAM lp) override;

 private:
  void Receive(std::span<const std::uint8_t> block);
  void TakeParams(std::span<const std::uint8_t> block);
  void TakeAppStart(std::span<const std::uint8_t> block);
  bool SendToBrowser(const std::optional<zncore::cntr::block>& block, const char* what);
  void ReportStatus(std::int32_t code);
  void ForwardLanguages(WPARAM object, bool is_list);
  void ForwardReport(WPARAM object);
  void ShowState();
  void CloseConnector();
  bool HeldHidden() const { return config_.seamless_logon != 0 && !app_shown_; }

  // The session.
  void StartTunnel();
  void OpenSession();
  void OnControlEvent(std::int32_t id, std::int32_t argument);
  void Apply(const zncore::rdp::Steps& steps);
  void StartAppThroughPlugin();
  void AfterReconnect();
  void StopTunnel();
  void TellTunnelFailure(UINT text_id);
  void ToFront();
  void SwitchInputLanguage(LPARAM layout);
  void WindowRequest(UINT msg, WPARAM object);
  std::uint32_t SharedValue() const;
  void WaitForTheApplication();
  void Register();
  void LoadBuiltinList();
  void KeepPortsSetting();

  ConnectorConfig config_;
  std::wstring identifier_;
  HWND browser_;
  std::uint32_t session_number_;
  int single_sign_on_;
  SessionPlugin plugin_;
  ConnectorTexts texts_;  // the tunnel's failure texts, in the browser's language
  znwin::unique_handle shared_data_;
  znwin::unique_view shared_view_;
  zncore::cntr::ConnectorParamsRecord params_;
  bool have_params_ = false;
  bool registered_ = false;
  bool builtin_loaded_ = false;
  unsigned register_attempts_ = 0;
  static constexpr UINT_PTR kRegisterTimer = 0x5A10;
  static constexpr unsigned kRegisterAttempts = 5;
  static constexpr UINT kRegisterRetryMs = 2000;
  bool app_shown_ = false;
  bool closing_ = false;
  unsigned apps_started_ = 0;
  unsigned long channel_value_ = 0;

  zncore::rdp::SessionMachine machine_{false, true};
  RdpControl control_;
  std::unique_ptr<GatewayTunnel> tunnel_;
  DummyTaskbar dummies_;
  // The waiting thread: released by an end request or the dialog's end; when the wait runs
  // out while the window is still held hidden and nothing started, the browser is told.
  znwin::unique_handle wait_event_;
  std::thread wait_thread_;
  std::atomic<bool> held_hidden_{false};
  std::atomic<bool> program_started_{false};
};

}  // namespace znconnector
