/*
 * Turns session parameters, control events and user requests into plain data that the caller acts
 * on. session_properties() lists what to set on the control, while SessionMachine keeps the
 * session's state and answers each input with a Steps value naming the actions due. Its flags
 * outlive single events, so an end request made too early can be honoured when the application
 * appears. The remaining functions are stateless and derive flags, request bytes, a proxy or an
 * icon from their arguments alone.
 */
#include "rdpsession/session_rules.h"

#include <algorithm>

namespace zncore::rdp {

namespace {

Property main_p(std::int32_t id, const char* name, std::variant<std::int32_t, std::u16string> v) {
  return {Property::on::control, id, name, std::move(v), false};
}
Property adv_p(std::int32_t id, const char* name, std::variant<std::int32_t, std::u16string> v,
               bool secret = false) {
  return {Property::on::advanced, id, name, std::move(v), secret};
}

// Folds ASCII letters only, independent of locale; other characters pass unchanged.
char16_t lower(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c; }

std::u16string lowered(std::u16string s) {
  std::transform(s.begin(), s.end(), s.begin(), lower);
  return s;
}

}  // namespace

// plan.params must not be null, as it is dereferenced at once.
std::vector<Property> session_properties(const SessionPlan& plan) {
  const cntr::ConnectorParamsRecord& p = *plan.params;
  const bool gateway = p.connection_mode == 1;
  std::vector<Property> out;
  if (plan.settings.cntr_resolution != 0 && plan.desktop) {
    out.push_back(main_p(12, "DesktopWidth", plan.desktop->first));
    out.push_back(main_p(13, "DesktopHeight", plan.desktop->second));
  }
  // In gateway mode the control connects to the local end of the tunnel, so address and port must
  // switch together; the real server address does not appear in the list.
  out.push_back(main_p(1, "Server", gateway ? std::u16string(u"127.0.0.1") : p.server_address));
  out.push_back(adv_p(108, "RDPPort", gateway ? static_cast<std::int32_t>(plan.tunnel_port)
                                              : static_cast<std::int32_t>(p.ts_port)));
  out.push_back(main_p(3, "UserName", p.user_name));
  out.push_back(adv_p(186, "ClearTextPassword", p.password, true));
  out.push_back(main_p(2, "Domain", p.domain));
  out.push_back(adv_p(170, "PluginDlls", plan.settings.plug_dll));
  out.push_back(adv_p(191, "RedirectDrives", static_cast<std::int32_t>(p.redirect_drives)));
  out.push_back(adv_p(193, "RedirectPorts", static_cast<std::int32_t>(p.redirect_ports)));
  out.push_back(adv_p(192, "RedirectPrinters", static_cast<std::int32_t>(p.redirect_printers)));
  out.push_back(adv_p(194, "RedirectSmartCards", 1));
  out.push_back(main_p(100, "ColorDepth", static_cast<std::int32_t>(p.color_depth)));
  // The secured property is listed only when the control reports those settings as enabled. A
  // non-zero start_program_mode picks startup_path over start_program.
  if (plan.secured_settings_enabled)
    out.push_back({Property::on::secured, 1, "StartProgram",
                   plan.settings.start_program_mode != 0 ? p.startup_path : p.start_program, false});
  out.push_back(adv_p(121, "Compress", 1));
  out.push_back(adv_p(200, "PerformanceFlags", 15));
  out.push_back(adv_p(122, "BitmapPeristence", 1));
  out.push_back(adv_p(175, "ScaleBitmapCacheForBPP", 1));
  out.push_back(adv_p(187, "DisplayConnectionBar", 0));
  out.push_back(adv_p(106, "EncryptionEnabled", 1));
  return out;
}

// The values are added, not OR-ed, so they act as separate bits only if single_sign_on_arg leaves
// 4, 8, 16 and 32 clear. user_start counts in reverse: zero adds 8. For example, argument 1 with
// local_im_enabled and lim_clipboard set, user_start 0 and shared_value 0 gives 1 + 4 + 8 + 32 =
// 45.
std::int32_t startup_flags(std::int32_t single_sign_on_arg, const SessionSettings& s, std::uint8_t user_start,
                           std::uint32_t shared_value) {
  std::int32_t flags = single_sign_on_arg;
  if (s.local_im_enabled != 0) flags += 4;
  if (user_start == 0) flags += 8;
  if (shared_value != 0) flags += 16;
  if (s.lim_clipboard != 0) flags += 32;
  return flags;
}

// Only wparam 1 changes the value: a shared value of 3 becomes 13 with lim_clipboard set and 23
// without.
std::uint32_t clipboard_command(std::uint32_t wparam, std::uint32_t shared_value, int lim_clipboard) {
  if (wparam != 1) return shared_value;
  return shared_value + (lim_clipboard != 0 ? 10u : 20u);
}

// With a gateway the tunnel is stopped and close stays unset; without one the connector closes
// directly.
Steps SessionMachine::end_or_stop() const {
  Steps s;
  if (gateway_) s.stop_tunnel = true;
  else s.close = true;
  return s;
}

Steps SessionMachine::connecting() {
  state_ = state::connecting;
  Steps s;
  s.status = cntr::kStatusConnecting;
  return s;
}

Steps SessionMachine::connected() {
  state_ = state::connected;
  Steps s;
  s.status = cntr::kStatusConnected;
  return s;
}

// Counts as a reconnection only if state_ is still logged_on, so a connecting(), connected() or
// app_shown() in between leads to the ordinary logon below. The reconnection branch reports no
// status, and nothing in the class clears reconnected_ again.
Steps SessionMachine::login_complete(bool reconnect_bound) {
  Steps s;
  if (state_ == state::logged_on && reconnect_bound) {
    // A logon that completes a reconnection: the remote windows come again.
    s.destroy_dummies = true;
    s.reconnect = true;
    reconnected_ = true;
    return s;
  }
  state_ = state::logged_on;
  s.status = cntr::kStatusLoggedOn;
  return s;
}

Steps SessionMachine::disconnected(std::int32_t reason) {
  Steps s = end_or_stop();
  s.destroy_dummies = true;
  // Reason 2 leaves the state as it was. Other reasons reset state_ alone: program_started_,
  // logoff_pending_ and reconnected_ keep their values.
  if (reason != 2) state_ = state::initial;
  return s;
}

// program_started_ is set even when start_app stays false, and from then on end_request() logs off
// through the plug-in.
Steps SessionMachine::channel_ready(std::uint32_t value, bool start_bound, int start_mode, std::uint8_t user_start) {
  plugin_value_ = value;
  program_started_ = true;
  Steps s;
  s.start_app = start_bound && start_mode != 0;
  if (user_start == 0) s.status = cntr::kStatusPreconnectReady;
  return s;
}

Steps SessionMachine::app_shown() {
  shown_ = true;
  Steps s;
  // A log-off that end_request() postponed takes precedence: the window is not shown, no status is
  // reported and state_ stays put.
  if (logoff_pending_) {
    s.destroy_dummies = true;
    s.logoff = true;
    s.close = !gateway_;
    return s;
  }
  s.status = cntr::kStatusAppShown;
  s.show_window = true;
  state_ = state::app_shown;
  s.post_after_reconnect = reconnected_;
  return s;
}

// What happens depends on how far the session got. With a started program or a shown application
// it logs off, and also closes when there is no gateway. Before logon it simply ends. The waiting
// thread is released in every case.
Steps SessionMachine::end_request() {
  Steps s;
  if (program_started_ || state_ == state::app_shown) {
    s.logoff = true;
    s.close = !gateway_;
  } else if (state_ == state::logged_on) {
    // Logged on but nothing started yet: the wish is only recorded, and app_shown() carries it
    // out.
    logoff_pending_ = true;
  } else {
    s = end_or_stop();
  }
  s.signal_wait = true;
  return s;
}

// The layout is 4 + 4 + 16 + 18 = 42 bytes. Ports are written low byte first whatever the host's
// byte order: 3389 becomes 3D 0D 00 00.
std::array<std::uint8_t, 42> tunnel_request_fields(std::uint32_t agent_port, std::uint32_t ts_port,
                                                   std::string_view inner_server, std::string_view mac_address) {
  std::array<std::uint8_t, 42> out{};
  for (int i = 0; i < 4; ++i) {
    out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(agent_port >> (8 * i));
    out[static_cast<std::size_t>(4 + i)] = static_cast<std::uint8_t>(ts_port >> (8 * i));
  }
  // Cut to fit, always with the terminator (the rest stays zero).
  std::copy_n(inner_server.begin(), std::min<std::size_t>(inner_server.size(), 15), out.begin() + 8);
  // The address field starts at 8 + 16 = 24. At most 17 of its 18 bytes are filled, which keeps
  // the final zero.
  std::copy_n(mac_address.begin(), std::min<std::size_t>(mac_address.size(), 17), out.begin() + 24);
  return out;
}

ProxyChoice choose_proxy(const ProxyInputs& in) {
  ProxyChoice c;
  if (in.type == 1 || in.type == 2) {
    c.what = ProxyChoice::kind::proxy;
    c.endpoint.kind = in.type == 1 ? proxy::proxy_kind::socks5 : proxy::proxy_kind::http;
    c.endpoint.host = in.addr;
    // A port out of range goes on as 0: the connection then fails and the user is told.
    c.endpoint.port = (in.port > 0 && in.port <= 65535) ? static_cast<std::uint16_t>(in.port) : 0;
    c.user = in.user;
    return c;
  }
  // Type 3 with the system proxy switched off, like an unknown type, means a direct connection.
  // For the system proxy c.user stays empty.
  if (in.type != 3 || !in.system_enabled) return c;
  const proxy::system_proxy sp = proxy::read_system_proxy(in.system_server);
  switch (sp.error) {
    case proxy::system_proxy_error::none:
      c.what = ProxyChoice::kind::proxy;
      c.endpoint = sp.endpoint;
      break;
    case proxy::system_proxy_error::not_http_or_socks:
      c.what = ProxyChoice::kind::stop;
      c.log = "OnCopyData|the stproxy is not http or socks";
      break;
    default:
      // No host or no usable port: the connection fails and the user is told, rather than
      // the connector waiting for nothing.
      c.what = ProxyChoice::kind::proxy;
      c.endpoint = {};
      break;
  }
  return c;
}

// Tries three sources in turn: an exact, case-sensitive match in exe_icons, then a built-in name
// contained anywhere in the lower-cased exe, then the default icon. Among built-in entries the
// first match wins, so their order matters.
IconChoice choose_icon(const std::u16string& exe, const std::map<std::u16string, std::u16string>& exe_icons,
                       const std::vector<BuiltinApp>& builtin) {
  IconChoice c;
  if (const auto it = exe_icons.find(exe); it != exe_icons.end()) {
    c.source = IconChoice::from::file;
    c.file = u"AppIcon\\" + it->second;
    c.icon_name = it->second;
    return c;
  }
  const std::u16string low = lowered(exe);
  for (const BuiltinApp& app : builtin) {
    // An empty name would be found in every string and hide all later entries. Only exe is lowered
    // here, so app.name must already be lower case.
    if (app.name.empty() || low.find(app.name) == std::u16string::npos) continue;
    c.source = IconChoice::from::resource;
    c.resid = app.resid;
    // "excel.exe" yields "excel.ico". Without ".exe" find() returns npos and substr() keeps the
    // whole name.
    const std::size_t dot = app.name.find(u".exe");
    c.icon_name = app.name.substr(0, dot) + u".ico";
    return c;
  }
  c.file = kDefaultIcon;
  return c;
}

}  // namespace zncore::rdp
