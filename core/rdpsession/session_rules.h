// The connector's remote session without a window: which control properties it sets and in
// which order, the session's state and what each control event or plug-in message makes it
// do, the flags for starting an application through the plug-in, the tunnel request's text
// fields, the proxy to reach the gateway through, and the icon of a remote window's taskbar
// button. The connector carries the steps out; nothing here touches the system.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cntrmsg/cntr_messages.h"
#include "proxy/proxy_setting.h"

namespace zncore::rdp {

// Settings of section "ZNClient" that shape the session.
struct SessionSettings {
  int cntr_resolution = 1;
  int start_program_mode = 0;
  int local_im_enabled = 0;
  int lim_clipboard = 0;
  std::u16string plug_dll = u"clipper.dll";
};

// One control property: on the control itself, on its advanced settings object or on its
// secured settings object. `secret` values are never logged.
struct Property {
  enum class on { control, advanced, secured };
  on target = on::control;
  std::int32_t dispid = 0;
  const char* name = "";
  std::variant<std::int32_t, std::u16string> value;
  bool secret = false;
};

// What the connector knows when it opens the session.
struct SessionPlan {
  const cntr::ConnectorParamsRecord* params = nullptr;
  SessionSettings settings;
  std::optional<std::pair<std::int32_t, std::int32_t>> desktop;  // display mode when CntrResolution is on
  std::uint16_t tunnel_port = 0;                                  // gateway mode: the tunnel's local port
  bool secured_settings_enabled = false;                          // what the control reports
};

// The properties in the order they are set; `Connect` is called after the last one.
std::vector<Property> session_properties(const SessionPlan& plan);

inline constexpr std::int32_t kDispConnect = 30;
inline constexpr std::int32_t kDispSecuredSettingsEnabled = 22;
inline constexpr std::int32_t kDispSecuredSettings = 97;
inline constexpr std::int32_t kDispAdvancedSettings = 101;

// Control event identifiers.
inline constexpr std::int32_t kEventConnecting = 1;
inline constexpr std::int32_t kEventConnected = 2;
inline constexpr std::int32_t kEventLoginComplete = 3;
inline constexpr std::int32_t kEventDisconnected = 4;
inline constexpr std::int32_t kEventFatalError = 10;

// Flags for the plug-in's application start.
std::int32_t startup_flags(std::int32_t single_sign_on_arg, const SessionSettings& s, std::uint8_t user_start,
                           std::uint32_t shared_value);

// What the clipboard command passes to the plug-in for a WM_USER+83 with `wparam`.
std::uint32_t clipboard_command(std::uint32_t wparam, std::uint32_t shared_value, int lim_clipboard);

// The connector's session state and the steps each input asks for.
enum class state { initial = 0, connecting = 2, connected = 3, logged_on = 4, app_shown = 5 };

struct Steps {
  std::optional<std::int32_t> status;  // report to the browser
  bool destroy_dummies = false;
  bool reconnect = false;   // call the plug-in's reconnection
  bool logoff = false;      // call the plug-in's log-off
  bool start_app = false;   // start the application through the plug-in
  bool show_window = false;
  bool post_after_reconnect = false;  // WM_USER+31
  bool stop_tunnel = false;           // WM_USER+45 (gateway mode)
  bool close = false;                 // end the connector
  bool signal_wait = false;           // release the waiting thread
};

class SessionMachine {
 public:
  SessionMachine(bool gateway, bool held_hidden) : gateway_(gateway), shown_(!held_hidden) {}
  // The mode is known once the parameters arrived.
  void set_gateway(bool gateway) noexcept { gateway_ = gateway; }

  Steps connecting();
  Steps connected();
  Steps login_complete(bool reconnect_bound);
  Steps disconnected(std::int32_t reason);
  // WM_USER+16: `start_bound` the plug-in can start applications, `start_mode` StartProgramMode.
  Steps channel_ready(std::uint32_t value, bool start_bound, int start_mode, std::uint8_t user_start);
  Steps app_shown();
  Steps end_request();

  rdp::state current() const noexcept { return state_; }
  bool program_started() const noexcept { return program_started_; }
  bool logoff_pending() const noexcept { return logoff_pending_; }
  bool reconnected() const noexcept { return reconnected_; }
  bool shown() const noexcept { return shown_; }
  std::uint32_t plugin_value() const noexcept { return plugin_value_; }

 private:
  Steps end_or_stop() const;

  bool gateway_;
  rdp::state state_ = rdp::state::initial;
  bool program_started_ = false;
  bool logoff_pending_ = false;
  bool reconnected_ = false;
  bool shown_;
  std::uint32_t plugin_value_ = 0;
};

// The 42 bytes of the tunnel request before the event function: agent port, terminal server
// port, inner server (16 bytes) and network-card address (18 bytes), texts cut to fit with
// their terminator.
std::array<std::uint8_t, 42> tunnel_request_fields(std::uint32_t agent_port, std::uint32_t ts_port,
                                                   std::string_view inner_server, std::string_view mac_address);

// The gateway connection's proxy from the "STProxy" settings.
struct ProxyInputs {
  int type = 0;  // 0 none, 1 SOCKS 5, 2 HTTP, 3 the system's Internet settings
  std::string addr;
  int port = 0;
  std::string user;
  bool system_enabled = false;
  std::string system_server;
};

struct ProxyChoice {
  enum class kind { none, proxy, stop };
  kind what = kind::none;
  proxy::proxy_endpoint endpoint;
  std::string user;  // empty: no authentication
  std::string log;   // why `stop`
};

ProxyChoice choose_proxy(const ProxyInputs& in);

// The icon of a remote window's taskbar button.
struct BuiltinApp {
  std::u16string name;  // lower case
  int resid = 0;
};

struct IconChoice {
  enum class from { file, resource, fallback };
  from source = from::fallback;
  std::u16string file;      // under "AppIcon\" (file); the default icon's path (fallback)
  int resid = 0;            // resource
  std::u16string icon_name; // what the class name carries ("" for the default icon)
  std::u16string class_name() const { return u"DummyTaskbar_" + icon_name; }
};

inline constexpr char16_t kDefaultIcon[] = u"AppIcon\\Default\\appbrowser.ico";

IconChoice choose_icon(const std::u16string& exe, const std::map<std::u16string, std::u16string>& exe_icons,
                       const std::vector<BuiltinApp>& builtin);

}  // namespace zncore::rdp
