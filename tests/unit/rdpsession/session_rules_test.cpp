/*
 * Checks the session rules purely through returned values: inputs go in as plain structs, and the
 * tests compare the properties, flags, bytes or choices that come out. Most tests walk a table of
 * cases and name the failing row with a trace. The state machine is the exception, since its
 * answers depend on what came before; there a list of inputs is fed in order to one machine, and
 * the steps asked for are compared after each. Direct and gateway mode are run separately wherever
 * their answers differ.
 */
#include "rdpsession/session_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace r = zncore::rdp;
namespace c = zncore::cntr;

namespace {

// The two ports differ from each other and from the tunnel port used below, and the redirect flags
// are not all equal, so a value taken from the wrong field shows up. Mode 0 is direct and 1 is
// gateway.
c::ConnectorParamsRecord sample_params(std::uint16_t mode) {
  c::ConnectorParamsRecord p;
  p.connection_mode = mode;
  p.server_address = u"gw.example";
  p.gateway_port = 8443;
  p.ts_port = 3390;
  p.domain = u"CORP";
  p.user_name = u"alice";
  p.password = u"s3cret";
  p.redirect_drives = 1;
  p.redirect_ports = 0;
  p.redirect_printers = 1;
  p.color_depth = 16;
  p.startup_path = u"c:\\launch.exe";
  p.start_program = u"c:\\app\\app.exe -x";
  return p;
}

// Joining the names with commas lets one comparison cover which properties are present, how many
// there are and their order.
std::string names(const std::vector<r::Property>& props) {
  std::string s;
  for (const r::Property& p : props) s += std::string(s.empty() ? "" : ",") + p.name;
  return s;
}

// Returns a pointer into the caller's vector, valid only while that vector lives unchanged, or
// nullptr when the name is absent. Callers that dereference it at once rely on an earlier check of
// the name list.
const r::Property* find(const std::vector<r::Property>& props, const char* name) {
  for (const r::Property& p : props)
    if (std::string(p.name) == name) return &p;
  return nullptr;
}

}  // namespace

TEST(SessionProperties, DirectModeInOrderWithDesktopSizeAndNoSecuredSettings) {
  const c::ConnectorParamsRecord p = sample_params(0);
  r::SessionPlan plan;
  // The plan holds a pointer to the parameters, so the record has to outlive the plan.
  plan.params = &p;
  plan.desktop = std::pair{1280, 1024};
  const auto props = r::session_properties(plan);
  // The full list also proves absence: neither StartProgram nor any other name outside it may
  // appear in direct mode.
  EXPECT_EQ(names(props),
            "DesktopWidth,DesktopHeight,Server,RDPPort,UserName,ClearTextPassword,Domain,PluginDlls,RedirectDrives,"
            "RedirectPorts,RedirectPrinters,RedirectSmartCards,ColorDepth,Compress,PerformanceFlags,"
            "BitmapPeristence,ScaleBitmapCacheForBPP,DisplayConnectionBar,EncryptionEnabled");
  EXPECT_EQ(std::get<std::u16string>(find(props, "Server")->value), u"gw.example");
  EXPECT_EQ(std::get<std::int32_t>(find(props, "RDPPort")->value), 3390);
  EXPECT_EQ(find(props, "RDPPort")->target, r::Property::on::advanced);
  EXPECT_EQ(std::get<std::int32_t>(find(props, "DesktopWidth")->value), 1280);
  EXPECT_EQ(std::get<std::int32_t>(find(props, "ColorDepth")->value), 16);
  EXPECT_EQ(std::get<std::int32_t>(find(props, "PerformanceFlags")->value), 15);
  EXPECT_EQ(std::get<std::u16string>(find(props, "PluginDlls")->value), u"clipper.dll");
  // The password only as the clear-text password, and marked so nobody logs it.
  for (const r::Property& q : props) {
    // Runs over every property, so a new one that carries the password, or is marked secret
    // without being the password, fails here.
    const bool is_password = std::string(q.name) == "ClearTextPassword";
    EXPECT_EQ(q.secret, is_password) << q.name;
    if (!is_password && std::holds_alternative<std::u16string>(q.value)) {
      EXPECT_EQ(std::get<std::u16string>(q.value).find(u"s3cret"), std::u16string::npos) << q.name;
    }
  }
  EXPECT_EQ(std::get<std::u16string>(find(props, "ClearTextPassword")->value), u"s3cret");
}

TEST(SessionProperties, GatewayModeAimsAtTheTunnelAndStartProgramFollowsTheMode) {
  const c::ConnectorParamsRecord p = sample_params(1);
  // Start mode 1 sends startup_path, and 0 sends start_program together with its arguments. The
  // last row has secured settings off, so no program is set although the mode is 1.
  struct Case {
    int resolution, start_mode;
    bool secured;
    const char16_t* start_program;  // nullptr: not set
  } cases[] = {
      {0, 1, true, u"c:\\launch.exe"},
      {0, 0, true, u"c:\\app\\app.exe -x"},
      {1, 1, false, nullptr},
  };
  for (const Case& k : cases) {
    r::SessionPlan plan;
    plan.params = &p;
    plan.settings.cntr_resolution = k.resolution;
    plan.settings.start_program_mode = k.start_mode;
    plan.desktop = std::pair{800, 600};
    plan.tunnel_port = 50123;
    plan.secured_settings_enabled = k.secured;
    const auto props = r::session_properties(plan);
    SCOPED_TRACE(names(props));
    // The address and port of the sample record must not appear here: in gateway mode the client
    // connects to the local end of the tunnel, so 50123 replaces both 8443 and 3390.
    EXPECT_EQ(std::get<std::u16string>(find(props, "Server")->value), u"127.0.0.1");
    EXPECT_EQ(std::get<std::int32_t>(find(props, "RDPPort")->value), 50123);
    // With resolution 0 the desktop size is left out, even though the plan supplies 800 by 600.
    EXPECT_EQ(find(props, "DesktopWidth") != nullptr, k.resolution != 0);
    const r::Property* sp = find(props, "StartProgram");
    ASSERT_EQ(sp != nullptr, k.start_program != nullptr);
    if (sp) {
      EXPECT_EQ(sp->target, r::Property::on::secured);
      EXPECT_EQ(std::get<std::u16string>(sp->value), k.start_program);
      // Set right after the colour depth, before the compression settings.
      EXPECT_EQ(std::string((sp - 1)->name), "ColorDepth");
    }
  }
}

TEST(SessionRules, StartupFlagsAndClipboardCommand) {
  // After the all-zero row, each row switches on one input, so its result is that input's share:
  // the argument goes in unchanged, then 4, 8, 16 and 32 are added. The 8 is inverted, being added
  // when user_start is 0. The last row adds up to 3 + 4 + 8 + 16 + 32 = 63.
  struct Case {
    int arg, lim, user_start;
    std::uint32_t shared;
    int clipboard, expected;
  } cases[] = {
      {0, 0, 1, 0, 0, 0},  {1, 0, 1, 0, 0, 1},   {0, 1, 1, 0, 0, 4},  {0, 0, 0, 0, 0, 8},
      {0, 0, 1, 7, 0, 16}, {0, 0, 1, 0, 1, 32}, {3, 1, 0, 1, 1, 63},
  };
  for (const Case& k : cases) {
    r::SessionSettings s;
    s.local_im_enabled = k.lim;
    s.lim_clipboard = k.clipboard;
    EXPECT_EQ(r::startup_flags(k.arg, s, static_cast<std::uint8_t>(k.user_start), k.shared), k.expected)
        << k.arg << k.lim << k.user_start << k.shared << k.clipboard;
  }
  // With a first argument of 1 the second is raised by 10 or 20, depending on the third: 5 becomes
  // 15 or 25. With 2 it stays 5.
  EXPECT_EQ(r::clipboard_command(1, 5, 1), 15u);
  EXPECT_EQ(r::clipboard_command(1, 5, 0), 25u);
  EXPECT_EQ(r::clipboard_command(2, 5, 1), 5u);
  EXPECT_EQ(r::clipboard_command(0, 0, 0), 0u);
}

// Inputs to the session, each with the steps it must ask for.
enum class In { connecting, connected, login, login_no_reconnect, channel, channel_pre, shown, end, disc2, disc5 };
// Filled by position in the tables below, so the order of these fields matters. Trailing values
// left out are false, and an empty status means that nothing may be reported.
struct Expect {
  In in;
  std::optional<std::int32_t> status;
  bool close = false, stop = false, logoff = false, destroy = false, start = false, show = false,
       reconnect = false, after_reconnect = false;
};

void run(bool gateway, const std::vector<Expect>& steps, r::state final_state) {
  // One machine lives through all the steps, so each expectation depends on those before it. The
  // second argument makes it start out hidden.
  r::SessionMachine m(gateway, true);
  int i = 0;
  for (const Expect& e : steps) {
    SCOPED_TRACE("step " + std::to_string(i++));
    r::Steps s;
    switch (e.in) {
      case In::connecting: s = m.connecting(); break;
      case In::connected: s = m.connected(); break;
      case In::login: s = m.login_complete(true); break;
      case In::login_no_reconnect: s = m.login_complete(false); break;
      // With both numbers 1 the application is started. The variant with both 0 reports -2 and
      // starts nothing.
      case In::channel: s = m.channel_ready(77, true, 1, 1); break;
      case In::channel_pre: s = m.channel_ready(77, true, 0, 0); break;
      case In::shown: s = m.app_shown(); break;
      // signal_wait has no field in Expect, so it is checked here, and for end requests only.
      case In::end: s = m.end_request(); EXPECT_TRUE(s.signal_wait); break;
      case In::disc2: s = m.disconnected(2); break;
      case In::disc5: s = m.disconnected(5); break;
    }
    // Every field is compared on every step, so an action that was not expected fails just as a
    // missing one does.
    EXPECT_EQ(s.status, e.status);
    EXPECT_EQ(s.close, e.close);
    EXPECT_EQ(s.stop_tunnel, e.stop);
    EXPECT_EQ(s.logoff, e.logoff);
    EXPECT_EQ(s.destroy_dummies, e.destroy);
    EXPECT_EQ(s.start_app, e.start);
    EXPECT_EQ(s.show_window, e.show);
    EXPECT_EQ(s.reconnect, e.reconnect);
    EXPECT_EQ(s.post_after_reconnect, e.after_reconnect);
  }
  EXPECT_EQ(m.current(), final_state);
}

// Read the rows by position: {I::disc5, {}, false, true, false, true} reports no status, does not
// close, stops the tunnel, does not log off and destroys the dummies. On a disconnection direct
// mode sets close, where gateway mode sets stop instead.
TEST(SessionMachine, Paths) {
  using I = In;
  // The whole way in direct mode, ended by the user.
  run(false,
      {{I::connecting, 1}, {I::connected, 2}, {I::login, 3}, {I::channel, {}, false, false, false, false, true},
       {I::shown, -1, false, false, false, false, false, true}, {I::end, {}, true, false, true}},
      r::state::app_shown);
  // The same in gateway mode: the end request logs off and the connector waits for the
  // disconnection, which stops the tunnel.
  run(true,
      {{I::connecting, 1}, {I::connected, 2}, {I::login, 3}, {I::channel, {}, false, false, false, false, true},
       {I::shown, -1, false, false, false, false, false, true}, {I::end, {}, false, false, true},
       {I::disc5, {}, false, true, false, true}},
      r::state::initial);
  // End while logged on, before anything ran: the log-off waits for the application, which
  // then is logged off instead of shown.
  run(false, {{I::connecting, 1}, {I::connected, 2}, {I::login, 3}, {I::end, {}}, {I::shown, {}, true, false, true, true}},
      r::state::logged_on);
  // End before the logon: direct mode closes, gateway mode stops the tunnel.
  run(false, {{I::connecting, 1}, {I::end, {}, true}}, r::state::connecting);
  // The end request comes first here, with no connecting step before it, and the tunnel must still
  // be stopped.
  run(true, {{I::end, {}, false, true}}, r::state::initial);
  // A second logon is a reconnection when the plug-in can reconnect: nothing is reported,
  // the buttons go, and the application is checked again once it shows.
  run(false,
      {{I::connecting, 1}, {I::connected, 2}, {I::login, 3},
       {I::login, {}, false, false, false, true, false, false, true},
       {I::shown, -1, false, false, false, false, false, true, false, true}},
      r::state::app_shown);
  // When the plug-in cannot reconnect, the second logon is treated like the first: status 3 is
  // reported again and no reconnect is asked for.
  run(false, {{I::connecting, 1}, {I::connected, 2}, {I::login, 3}, {I::login_no_reconnect, 3}}, r::state::logged_on);
  // Disconnect reason 2 keeps the state; any other resets it. Both end the connector.
  run(false, {{I::connecting, 1}, {I::connected, 2}, {I::disc2, {}, true, false, false, true}}, r::state::connected);
  run(false, {{I::connecting, 1}, {I::connected, 2}, {I::disc5, {}, true, false, false, true}}, r::state::initial);
  // A pre-connection reports its readiness and starts nothing (StartProgramMode 0); an end
  // request afterwards logs the session off.
  run(false, {{I::channel_pre, -2}, {I::end, {}, true, false, true}}, r::state::initial);
}

// The plug-in value and the program-started mark are kept even when no start function is bound and
// start_app therefore stays false.
TEST(SessionMachine, KeepsThePluginValueAndHeldHidden) {
  r::SessionMachine m(false, true);
  EXPECT_FALSE(m.shown());
  EXPECT_FALSE(m.channel_ready(1234, false, 1, 1).start_app);  // no start function bound
  EXPECT_EQ(m.plugin_value(), 1234u);
  EXPECT_TRUE(m.program_started());
  m.app_shown();
  EXPECT_TRUE(m.shown());
  // A machine that is not held hidden counts as shown from the beginning, without any app_shown
  // call.
  EXPECT_TRUE(r::SessionMachine(false, false).shown());
}

// The layout being fixed is a 32-bit number at 0, the port at 4, the address in 16 bytes from 8
// and the hardware address in 18 bytes from 24, ending at 41. Numbers are stored low byte first.
TEST(TunnelRequest, FieldsAtTheirOffsetsCutWithTheirTerminator) {
  const auto a = r::tunnel_request_fields(0x01020304, 3389, "10.0.0.1", "00-11-22-33-44-55");
  EXPECT_EQ(a[0], 4);
  EXPECT_EQ(a[3], 1);
  // 3389 is 0x0D3D, so byte 4 holds 0x3D and byte 5 holds 0x0D.
  EXPECT_EQ(a[4] | (a[5] << 8), 3389);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&a[8])), "10.0.0.1");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&a[24])), "00-11-22-33-44-55");
  const auto b = r::tunnel_request_fields(0, 0, "123.123.123.1234567", "00-11-22-33-44-55-66");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[8])), "123.123.123.123");  // 15 and the terminator
  // This is the last byte of the address field. Were it not zero, reading the address as a string
  // would run on into the hardware address at 24.
  EXPECT_EQ(b[23], 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[24])), "00-11-22-33-44-55");
  EXPECT_EQ(b[41], 0);
}

TEST(GatewayProxy, ChoiceFromTheSettings) {
  using K = r::ProxyChoice::kind;
  using P = zncore::proxy::proxy_kind;
  // The inputs are, in order, type, host, port, user, whether the system proxy is on, and the
  // system proxy text. Type 1 gives SOCKS5 and 2 gives HTTP from the client's own settings. Type 3
  // uses the system text: an http= or socks= entry is picked from it, a bare host:port counts as
  // HTTP, and a list with neither stops the connection.
  struct Case {
    r::ProxyInputs in;
    K what;
    P kind;
    const char* host;
    int port;
    const char* user;
  } cases[] = {
      {{0, "proxy", 1080, "bob", false, ""}, K::none, P::http, "", 0, ""},
      // a type this client does not know: direct, like 0
      {{4, "proxy", 1080, "bob", true, "http=a:1"}, K::none, P::http, "", 0, ""},
      {{-1, "proxy", 1080, "bob", true, "http=a:1"}, K::none, P::http, "", 0, ""},
      {{1, "10.0.0.9", 1080, "bob", false, ""}, K::proxy, P::socks5, "10.0.0.9", 1080, "bob"},
      {{2, "proxy.lan", 3128, "", false, ""}, K::proxy, P::http, "proxy.lan", 3128, ""},
      {{3, "", 0, "bob", false, "http=a:1"}, K::none, P::http, "", 0, ""},
      {{3, "", 0, "bob", true, "http=web:8080;https=s:443;ftp=f:21"}, K::proxy, P::http, "web", 8080, ""},
      {{3, "", 0, "", true, "socks=10.1.1.1:1081"}, K::proxy, P::socks5, "10.1.1.1", 1081, ""},
      {{3, "", 0, "", true, "plain:3128"}, K::proxy, P::http, "plain", 3128, ""},
      {{3, "", 0, "", true, "ftp=f:21"}, K::stop, P::http, "", 0, ""},
      // No port: the connection will fail and say so, not wait for nothing.
      {{3, "", 0, "", true, "plain"}, K::proxy, P::http, "", 0, ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.in.system_server + "|" + std::to_string(k.in.type));
    const r::ProxyChoice c = r::choose_proxy(k.in);
    EXPECT_EQ(c.what, k.what);
    // Only the stop result has its log text checked, and the whole text has to match.
    if (c.what == K::stop) {
      EXPECT_EQ(c.log, "OnCopyData|the stproxy is not http or socks");
    }
    // For none and stop, the kind, host, port and user in the table are mere fillers and are not
    // compared.
    if (c.what != K::proxy) continue;
    EXPECT_EQ(c.endpoint.kind, k.kind);
    EXPECT_EQ(c.endpoint.host, k.host);
    EXPECT_EQ(c.endpoint.port, k.port);
    EXPECT_EQ(c.user, k.user);
  }
}

TEST(DummyIcons, MapThenBuiltinContainmentThenDefault) {
  // The entry with an empty name matters: an empty string is contained in every path, so calc.exe
  // would get icon 1 if it were not skipped.
  const std::vector<r::BuiltinApp> builtin = {{u"iexplore.exe", 265}, {u"notepad.exe", 268}, {u"winword.exe", 267},
                                              {u"excel.exe", 264},    {u"", 1},              {u"acrord32.exe", 279}};
  const std::map<std::u16string, std::u16string> map = {{u"C:\\Office\\EXCEL.EXE", u"sheet.ico"}};
  // The map is looked up first, by the exact full path. Then a built-in name contained in the path
  // wins, whatever its case, so myexcel.exe gets the icon of excel.exe. The class name ends in the
  // icon's file name (winword.exe gives winword.ico) and in nothing for the default icon.
  struct Case {
    const char16_t* exe;
    r::IconChoice::from source;
    int resid;
    const char16_t* file;
    const char16_t* cls;
  } cases[] = {
      {u"C:\\Program Files\\Office\\WINWORD.EXE", r::IconChoice::from::resource, 267, u"", u"DummyTaskbar_winword.ico"},
      {u"d:\\tools\\myexcel.exe", r::IconChoice::from::resource, 264, u"", u"DummyTaskbar_excel.ico"},
      {u"C:\\Office\\EXCEL.EXE", r::IconChoice::from::file, 0, u"AppIcon\\sheet.ico", u"DummyTaskbar_sheet.ico"},
      {u"c:\\office\\excel.exe", r::IconChoice::from::resource, 264, u"", u"DummyTaskbar_excel.ico"},  // map is exact
      {u"calc.exe", r::IconChoice::from::fallback, 0, u"AppIcon\\Default\\appbrowser.ico", u"DummyTaskbar_"},
      {u"", r::IconChoice::from::fallback, 0, u"AppIcon\\Default\\appbrowser.ico", u"DummyTaskbar_"},
  };
  for (const Case& k : cases) {
    const r::IconChoice c = r::choose_icon(k.exe, map, builtin);
    const std::u16string cls = c.class_name();
    // Narrowing unit by unit is enough for the trace, as the class names here are plain ASCII.
    SCOPED_TRACE(std::string(cls.begin(), cls.end()));
    EXPECT_EQ(c.source, k.source);
    EXPECT_EQ(c.resid, k.resid);
    EXPECT_EQ(c.file, k.file);
    EXPECT_EQ(c.class_name(), k.cls);
  }
  EXPECT_EQ(r::choose_icon(u"winword.exe", {}, {}).source, r::IconChoice::from::fallback);  // no list
}
