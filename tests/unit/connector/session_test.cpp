// The connector's remote session: the stand-in control hosted in the connector's window, the
// tunnel in gateway mode, the plug-in starting the application and announcing its windows,
// and every way the session ends. A thread of the test plays the terminal server (and the
// gateway in front of it) on 127.0.0.1.
#include <gtest/gtest.h>

#include <winsock2.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "connector_fixture.h"

using namespace zntest;

namespace {

constexpr UINT WM_CLOSE_MEMBER = WM_USER + 37;
constexpr UINT WM_ERROR_VIEW = WM_USER + 34;
constexpr UINT WM_NOT_SHOWN = WM_USER + 73;

// The protocol's first answer: a connection confirm choosing TLS.
const std::string kConfirm("\x03\x00\x00\x13\x0e\xd0\x00\x00\x12\x34\x00\x02\x00\x08\x00\x01\x00\x00\x00", 19);

// One connection on a loopback port, served on a thread: as a gateway it first reads the
// tunnel request and answers it; as a terminal server it reads the connection request and
// answers with a confirm, then keeps the connection until the peer or the test ends it.
class FakeServer {
 public:
  explicit FakeServer(bool gateway, std::uint32_t gateway_answer = 0) : gateway_(gateway), answer_(gateway_answer) {
    WSADATA d;
    ::WSAStartup(MAKEWORD(2, 2), &d);
    listener_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listener_, 4);
    int n = sizeof a;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeServer() {
    stop_ = true;
    ::closesocket(listener_);
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (peer_ != INVALID_SOCKET) ::shutdown(peer_, SD_BOTH);
    }
    thread_.join();
    ::WSACleanup();
  }
  std::uint16_t port() const { return port_; }
  std::string request() const {
    std::lock_guard<std::mutex> hold(lock_);
    return request_;
  }
  std::string first_bytes() const {
    std::lock_guard<std::mutex> hold(lock_);
    return first_;
  }
  // Ends the connection as a server that goes away.
  void drop() {
    std::lock_guard<std::mutex> hold(lock_);
    if (peer_ != INVALID_SOCKET) ::shutdown(peer_, SD_BOTH);
  }

 private:
  bool read_exact(SOCKET s, std::string& out, std::size_t n) {
    while (out.size() < n && !stop_) {
      fd_set r;
      FD_ZERO(&r);
      FD_SET(s, &r);
      timeval tv{0, 200000};
      if (::select(0, &r, nullptr, nullptr, &tv) <= 0) continue;
      char buf[256];
      const int got = ::recv(s, buf, static_cast<int>(std::min<std::size_t>(sizeof buf, n - out.size())), 0);
      if (got <= 0) return false;
      out.append(buf, static_cast<std::size_t>(got));
    }
    return out.size() == n;
  }
  void serve() {
    SOCKET s = INVALID_SOCKET;
    while (!stop_ && s == INVALID_SOCKET) {
      fd_set r;
      FD_ZERO(&r);
      FD_SET(listener_, &r);
      timeval tv{0, 200000};
      if (::select(0, &r, nullptr, nullptr, &tv) > 0) s = ::accept(listener_, nullptr, nullptr);
    }
    if (s == INVALID_SOCKET) return;
    {
      std::lock_guard<std::mutex> hold(lock_);
      peer_ = s;
    }
    std::string req, first;
    bool go = true;
    if (gateway_) {
      go = read_exact(s, req, 44);
      {
        std::lock_guard<std::mutex> hold(lock_);
        request_ = req;
      }
      const char a[4] = {static_cast<char>(answer_), static_cast<char>(answer_ >> 8), static_cast<char>(answer_ >> 16),
                         static_cast<char>(answer_ >> 24)};
      if (go) ::send(s, a, 4, 0);
      go = go && answer_ == 0;
    }
    if (go && read_exact(s, first, 4)) {
      const std::size_t total = (static_cast<unsigned char>(first[2]) << 8) | static_cast<unsigned char>(first[3]);
      if (total >= 4 && read_exact(s, first, total)) ::send(s, kConfirm.data(), static_cast<int>(kConfirm.size()), 0);
      {
        std::lock_guard<std::mutex> hold(lock_);
        first_ = first;
      }
      std::string rest;
      while (!stop_ && read_exact(s, rest, 1)) rest.clear();  // until the peer goes
    }
    std::lock_guard<std::mutex> hold(lock_);
    ::closesocket(s);
    peer_ = INVALID_SOCKET;
  }

  bool gateway_;
  std::uint32_t answer_;
  SOCKET listener_ = INVALID_SOCKET;
  SOCKET peer_ = INVALID_SOCKET;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex lock_;
  std::string request_, first_;
  std::thread thread_;
};

std::uint32_t fnv1a(const std::u16string& s) {
  std::uint32_t h = 2166136261u;
  for (char16_t ch : s)
    for (int i = 0; i < 2; ++i) {
      h ^= static_cast<std::uint8_t>(ch >> (8 * i));
      h *= 16777619u;
    }
  return h;
}

std::vector<std::int32_t> statuses(const FakeBrowser& b) {
  std::vector<std::int32_t> out;
  for (const auto& blk : b.blocks)
    if (const auto s = c::decode_status(blk.bytes)) out.push_back(s->code);
  return out;
}

bool posted(const FakeBrowser& b, UINT msg, WPARAM wp) {
  return std::find(b.posted.begin(), b.posted.end(), std::pair<UINT, WPARAM>{msg, wp}) != b.posted.end();
}

HWND dummy_window(const wchar_t* cls, const wchar_t* title) { return ::FindWindowW(cls, title); }

class SessionTest : public ConnectorTest {
 protected:
  bool control_has(const std::string& line) const { return has_line(control_calls(), line); }
  bool calls_have(const std::string& line) const { return has_line(calls(), line); }
  HWND clipper_window() const { return ::FindWindowW(L"ZNClipperScript", nullptr); }
};

}  // namespace

// Direct mode from the parameters to the end: the control gets every property (the password
// only as its clear-text password, never in the log), connects to the terminal server with
// the protocol's first message, logs on; the plug-in's channel starts the application, which
// shows with two windows that become two taskbar buttons with the application's icons; one
// goes, the user ends the session and the connector logs off and ends.
TEST_F(SessionTest, DirectSessionRunsTheApplicationWithTaskbarButtons) {
  FakeServer server(false);
  config("[ZNClient]\r\nDebug=1\r\nSeamlessLogon=1\r\nStartProgramMode=1\r\nLocalIMEnabled=1\r\n");
  control_script("");
  clipper_script(dir_, "ChannelValue=77\r\nShowOnStartupApp=1\r\n"
                       "Windows=1|Report.doc - Writer|0x14CF0000|C:\\Office\\WINWORD.EXE;"
                       "2|Book1|0x14CF0000|D:\\tools\\myexcel.exe;3|Notes|0x04CF0000|notes.exe\r\n");
  c::ConnectorParamsRecord p = sample_params();
  p.ts_port = server.port();
  p.redirect_ports = 1;
  FakeBrowser browser;
  const HWND connector = register_with(browser, p);
  ASSERT_TRUE(connector) << log();

  ASSERT_TRUE(pump_until([&] { return statuses(browser).size() >= 4; })) << log();
  // The session is as large as the display, and so are the dialog and the control in it.
  DEVMODEW mode{};
  mode.dmSize = sizeof mode;
  ASSERT_TRUE(::EnumDisplaySettingsW(nullptr, ENUM_CURRENT_SETTINGS, &mode));
  EXPECT_TRUE(control_has("put DesktopWidth=" + std::to_string(mode.dmPelsWidth)));
  EXPECT_TRUE(control_has("put DesktopHeight=" + std::to_string(mode.dmPelsHeight)));
  const HWND control = ::FindWindowExW(connector, nullptr, L"ZNRdpControl", nullptr);
  ASSERT_TRUE(control);
  RECT dialog_rc{}, control_rc{};
  ::GetWindowRect(connector, &dialog_rc);
  ::GetWindowRect(control, &control_rc);
  EXPECT_EQ(dialog_rc.right - dialog_rc.left, static_cast<LONG>(mode.dmPelsWidth));
  EXPECT_EQ(dialog_rc.bottom - dialog_rc.top, static_cast<LONG>(mode.dmPelsHeight));
  EXPECT_EQ(control_rc.right - control_rc.left, static_cast<LONG>(mode.dmPelsWidth));
  EXPECT_EQ(control_rc.bottom - control_rc.top, static_cast<LONG>(mode.dmPelsHeight));
  // Port redirection goes to the control and is kept in the profile.
  EXPECT_TRUE(control_has("put adv.RedirectPorts=1"));
  EXPECT_EQ(::GetPrivateProfileIntW(L"ZNClient", L"IsCOMMapped", -1, (dir_ / "Config.ini").wstring().c_str()), 1);
  EXPECT_EQ(statuses(browser), (std::vector<std::int32_t>{1, 2, 3, -1}));
  const std::string request = server.first_bytes();
  ASSERT_GE(request.size(), 11u);
  EXPECT_EQ(request.substr(0, 2), std::string("\x03\x00", 2));
  EXPECT_EQ(static_cast<unsigned char>(request[5]), 0xE0);  // a connection request

  for (const std::string& line :
       {std::string("put Server=127.0.0.1"), "put adv.RDPPort=" + std::to_string(server.port()),
        std::string("put UserName=ts-alice"), std::string("put Domain=CORP"),
        std::string("put adv.PluginDlls=clipper.dll"), std::string("put sec.StartProgram=C:\\start.exe"),
        std::string("put adv.PerformanceFlags=15"), std::string("call Connect")})
    EXPECT_TRUE(control_has(line)) << line;
  char fnv[16];
  std::snprintf(fnv, sizeof fnv, "%08x", static_cast<unsigned>(fnv1a(sample_params().password)));
  EXPECT_TRUE(control_has("put adv.ClearTextPassword=len 9 fnv1a " + std::string(fnv)));
  EXPECT_EQ(log().find(kPassword), std::string::npos);
  EXPECT_EQ(read_file(dir_ / "rdpcontrol-calls.txt").find(kPassword), std::string::npos);

  // StartupApp with the session's fields: flags = single sign-on 1 + local input method 4.
  ASSERT_TRUE(pump_until([&] { return calls_have("ChannelOpened"); }));
  bool started = false;
  for (const std::string& l : calls())
    if (l.rfind("StartupApp|0|C:\\notes.exe|||alice|42|00-11-22-33-44-55|5|", 0) == 0) started = true;
  EXPECT_TRUE(started) << read_file(dir_ / "clipper-calls.txt");

  // notes.exe is in the parameters' icon map, but its icon file is missing: no icon, still a button.
  ASSERT_TRUE(pump_until([&] { return log().find("Create|3|") != std::string::npos; })) << log();
  ASSERT_TRUE(dummy_window(L"DummyTaskbar_notes.ico", L"Notes"));
  const HWND word = dummy_window(L"DummyTaskbar_winword.ico", L"Report.doc - Writer");
  const HWND excel = dummy_window(L"DummyTaskbar_excel.ico", L"Book1");
  ASSERT_TRUE(word);
  ASSERT_TRUE(excel);
  EXPECT_TRUE(::IsWindowVisible(word));
  EXPECT_TRUE(::IsWindowVisible(connector));
  // Icons: 267 of the connector for the writer, the excel entry's for myexcel.exe; none for
  // notes.exe, whose icon file is missing (the class of another process cannot be read here).
  const std::string l = log();
  EXPECT_NE(l.find("Create|1|class:DummyTaskbar_winword.ico|icon:1"), std::string::npos) << l;
  EXPECT_NE(l.find("Create|2|class:DummyTaskbar_excel.ico|icon:1"), std::string::npos);
  EXPECT_NE(l.find("Create|3|class:DummyTaskbar_notes.ico|icon:0"), std::string::npos);

  // Showing a button is no click on it: nothing went to the plug-in for any of them.
  for (const std::string& line : calls()) EXPECT_NE(line.rfind("SendSysCommand|", 0), 0u) << line;

  // The user clicks the button and closes it from its menu: both go to the plug-in; the
  // button stays until the plug-in says the window is gone.
  ::SendMessageW(word, WM_ACTIVATE, WA_ACTIVE, 0);
  ::SendMessageW(word, WM_SYSCOMMAND, SC_CLOSE, 0);
  EXPECT_TRUE(calls_have("SendSysCommand|1|7"));
  EXPECT_TRUE(calls_have("SendSysCommand|1|" + std::to_string(SC_CLOSE)));
  EXPECT_TRUE(::IsWindow(word));
  ::PostMessageW(clipper_window(), WM_APP + 1, 1, 0);
  ASSERT_TRUE(pump_until([&] { return !::IsWindow(word); }));
  EXPECT_TRUE(::IsWindow(excel));

  ::PostMessageW(connector, WM_END_REQUEST, 0, 0);
  ASSERT_TRUE(ended());
  EXPECT_TRUE(calls_have("LogoffSession"));
  pump_until([&] { return posted(browser, WM_CLOSING, reinterpret_cast<WPARAM>(connector)); }, 5000);
  EXPECT_TRUE(posted(browser, WM_CLOSING, reinterpret_cast<WPARAM>(connector)));
  EXPECT_FALSE(::IsWindow(excel));
  for (const char* l : {"Release|window|1", "Release|window|2", "Release|window|3"}) EXPECT_TRUE(calls_have(l)) << l;
}

// Gateway mode: the control is pointed at the tunnel's local port, the tunnel asks the
// gateway for the inner server, and the session's bytes cross it. A disconnection stops the
// tunnel and ends the connector. The gateway's refusals reach the browser with their reason.
TEST_F(SessionTest, GatewayModeGoesThroughTheTunnelAndReportsRefusals) {
  struct Case {
    std::uint32_t answer;
    UINT reason;  // 0: the session runs
  } cases[] = {{0, 0}, {2, 20285}, {1, 20282}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.answer);
    FakeServer gateway(true, k.answer);
    control_script("AutoLogon=1\r\n");
    c::ConnectorParamsRecord p = sample_params();
    p.connection_mode = 1;
    p.gateway_port = gateway.port();
    p.ts_port = 3390;
    FakeBrowser browser;
    const HWND connector = register_with(browser, p);
    ASSERT_TRUE(connector);
    if (k.reason != 0) {
      ASSERT_TRUE(pump_until([&] { return posted(browser, WM_ERROR_VIEW, k.reason); })) << log();
      EXPECT_TRUE(posted(browser, WM_CLOSE_MEMBER, 1));
      ASSERT_TRUE(ended());
      EXPECT_FALSE(control_has("call Connect"));
    } else {
      ASSERT_TRUE(pump_until([&] { return statuses(browser).size() >= 3; })) << log();
      EXPECT_EQ(statuses(browser), (std::vector<std::int32_t>{1, 2, 3}));
      const std::string req = gateway.request();
      ASSERT_EQ(req.size(), 44u);
      EXPECT_EQ(req.substr(0, 4), "RDPT");
      EXPECT_EQ(req.substr(6, 9), std::string("10.1.2.3\0", 9));
      EXPECT_EQ(static_cast<unsigned char>(req[22]) | (static_cast<unsigned char>(req[23]) << 8), 3390);
      EXPECT_EQ(static_cast<unsigned char>(gateway.first_bytes()[5]), 0xE0);  // crossed the tunnel
      EXPECT_TRUE(control_has("put Server=127.0.0.1"));
      EXPECT_FALSE(control_has("put adv.RDPPort=" + std::to_string(gateway.port())));
      EXPECT_NE(log().find("Notify starting the RDP connector."), std::string::npos);
      // The session goes away: disconnected, tunnel stopped, connector ended.
      HWND control = ::FindWindowExW(connector, nullptr, L"ZNRdpControl", nullptr);
      ASSERT_TRUE(control);
      ::PostMessageW(control, ::RegisterWindowMessageW(L"ZNRdpControlFire"), 4, 3);
      ASSERT_TRUE(ended());
      const std::string l = log();
      EXPECT_NE(l.find("OnDisconnectedMsrdp(Error Id: 3)."), std::string::npos);
      EXPECT_NE(l.find("The proxy is stopped, to close the connector."), std::string::npos);
    }
    pump_until([&] { return posted(browser, WM_CLOSING, reinterpret_cast<WPARAM>(connector)); }, 5000);
    EXPECT_TRUE(posted(browser, WM_CLOSING, reinterpret_cast<WPARAM>(connector)));
    process_.reset();
    fs::remove(dir_ / "znconnector.log");
    fs::remove(dir_ / "rdpcontrol-calls.txt");
  }
}

// A tunnel that cannot start: the browser's send of the parameters comes back at once (the
// box with the reason waits until after it), the browser is told to close its progress
// window, and closing the box ends the connector without a session.
TEST_F(SessionTest, TunnelFailureBoxComesAfterTheBrowsersSend) {
  c::ConnectorParamsRecord p = sample_params();
  p.connection_mode = 1;
  p.gateway_port = 0;  // the tunnel does not initialise without a gateway port
  FakeBrowser browser;
  HWND connector = nullptr;
  std::chrono::milliseconds send_time{0};
  browser.on_block = [&](HWND from, const c::block& bytes) {
    if (!c::decode_register(bytes)) return;
    connector = from;
    const auto t0 = std::chrono::steady_clock::now();
    send(from, *c::encode(p), browser.hwnd());
    send_time = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
  };
  ASSERT_TRUE(start_for(browser));
  ASSERT_TRUE(pump_until([&] { return connector != nullptr; }));
  EXPECT_LT(send_time.count(), 5000);
  HWND box = nullptr;
  ASSERT_TRUE(pump_until([&] { return (box = ::FindWindowW(L"#32770", L"VANT Client")) != nullptr; })) << log();
  DWORD pid = 0;
  ::GetWindowThreadProcessId(box, &pid);
  EXPECT_EQ(pid, ::GetProcessId(process_.get()));
  wchar_t text[256] = {};
  ::GetDlgItemTextW(box, 0xFFFF, text, 256);
  EXPECT_EQ(std::wstring(text), L"Error: The client proxy initializes failed!");
  EXPECT_TRUE(pump_until([&] { return posted(browser, WM_CLOSE_MEMBER, 1); }, 5000));
  EXPECT_FALSE(ended(500));  // the box waits for the user
  ::PostMessageW(box, WM_COMMAND, IDOK, 0);
  ASSERT_TRUE(ended());
  pump_until([&] { return posted(browser, WM_CLOSING, reinterpret_cast<WPARAM>(connector)); }, 5000);
  EXPECT_TRUE(posted(browser, WM_CLOSING, reinterpret_cast<WPARAM>(connector)));
  EXPECT_FALSE(control_has("call Connect"));
}

// An end request while logged on, before the application showed, waits for it and then logs
// the session off instead of showing it. A second logon is a reconnection: nothing is
// reported and the buttons go; once the application shows again an empty session gets the
// application started anew.
TEST_F(SessionTest, DeferredLogoffAndReconnection) {
  FakeServer server(false);
  control_script("");
  // The plug-in announces another copy of itself, as the one the session's control loads:
  // the reconnection call goes to that copy.
  fs::create_directories(dir_ / "session");
  fs::copy_file(dir_ / "clipper.dll", dir_ / "session" / "clipper.dll");
  ::SetEnvironmentVariableW(L"ZN_CLIPPER_LOG", (dir_ / "clipper-calls.txt").wstring().c_str());
  ::SetEnvironmentVariableW(L"ZN_CLIPPER_INI", (dir_ / "clipper.ini").wstring().c_str());
  clipper_script(dir_, "Windows=9|Mail|0x14CF0000|mail.exe\r\nEmptySession=1\r\nAnnounceCopy=session\\clipper.dll\r\n");
  c::ConnectorParamsRecord p = sample_params();
  p.ts_port = server.port();
  FakeBrowser browser;
  HWND connector = register_with(browser, p);
  ASSERT_TRUE(connector);
  ASSERT_TRUE(pump_until([&] { return statuses(browser).size() >= 3; })) << log();
  HWND control = ::FindWindowExW(connector, nullptr, L"ZNRdpControl", nullptr);
  ASSERT_TRUE(control);
  const UINT fire = ::RegisterWindowMessageW(L"ZNRdpControlFire");

  // Reconnection: a second logon before the application showed reports nothing, the plug-in
  // reconnects; once the application shows, the empty session gets it started again.
  ::PostMessageW(control, fire, 3, 0);
  ASSERT_TRUE(pump_until([&] { return calls_have("ReconnectToTS|announced copy"); })) << log();
  EXPECT_FALSE(calls_have("ReconnectToTS"));
  EXPECT_EQ(statuses(browser), (std::vector<std::int32_t>{1, 2, 3}));
  ::PostMessageW(clipper_window(), WM_APP + 5, 0, 0);  // shown, with its window
  ASSERT_TRUE(pump_until([&] { return dummy_window(L"DummyTaskbar_", L"Mail") != nullptr; }));
  ASSERT_TRUE(pump_until([&] {
    for (const std::string& l : calls())
      if (l == "StartupApp|0|C:\\notes.exe||||0||-1|0|0") return true;
    return false;
  })) << read_file(dir_ / "clipper-calls.txt");
  EXPECT_EQ(statuses(browser), (std::vector<std::int32_t>{1, 2, 3, -1}));
  // A disconnection takes the buttons with it.
  ::PostMessageW(control, fire, 4, 2);
  ASSERT_TRUE(ended());
  EXPECT_EQ(dummy_window(L"DummyTaskbar_", L"Mail"), nullptr);
  process_.reset();

  // Deferred log-off: end while logged on; the application's showing logs off.
  fs::remove(dir_ / "clipper-calls.txt");
  FakeServer server2(false);
  p.ts_port = server2.port();
  FakeBrowser browser2;
  connector = register_with(browser2, p);
  ASSERT_TRUE(connector);
  ASSERT_TRUE(pump_until([&] { return statuses(browser2).size() >= 3; })) << log();
  ::PostMessageW(connector, WM_END_REQUEST, 0, 0);
  EXPECT_FALSE(ended(1500));  // waits for the application
  EXPECT_FALSE(calls_have("LogoffSession"));
  ::PostMessageW(clipper_window(), WM_APP + 5, 0, 0);
  ASSERT_TRUE(ended());
  EXPECT_TRUE(calls_have("LogoffSession"));
  EXPECT_EQ(statuses(browser2), (std::vector<std::int32_t>{1, 2, 3}));  // never shown
}

// Held hidden until the application shows: when it does not show within "TimeOut_Cntr" the
// browser is told (WM_USER+73, reason 2). Stray pointers posted as window requests are not
// read, and the control's disconnection in direct mode ends the connector.
TEST_F(SessionTest, TimeOutWhileHiddenStrayRequestsAndDisconnection) {
  config("[ZNClient]\r\nDebug=1\r\nSeamlessLogon=1\r\nTimeOut_Cntr=2000\r\n");
  FakeBrowser browser;
  const HWND connector = register_with(browser, sample_params());
  ASSERT_TRUE(connector);
  ASSERT_TRUE(pump_until([&] { return posted(browser, WM_NOT_SHOWN, reinterpret_cast<WPARAM>(connector)); }, 30000));
  EXPECT_FALSE(::IsWindowVisible(connector));

  for (UINT m : {WM_USER + 11, WM_USER + 12, WM_USER + 13, WM_USER + 17})
    for (WPARAM wp : {WPARAM(0), WPARAM(0x10), reinterpret_cast<WPARAM>(connector)}) ::PostMessageW(connector, m, wp, 0);
  HWND control = nullptr;
  ASSERT_TRUE(pump_until([&] { return (control = ::FindWindowExW(connector, nullptr, L"ZNRdpControl", nullptr)); }));
  ::PostMessageW(control, ::RegisterWindowMessageW(L"ZNRdpControlFire"), 4, 516);
  ASSERT_TRUE(ended());
  const std::string l = log();
  EXPECT_NE(l.find("not an object of the plug-in, ignored"), std::string::npos);
  EXPECT_NE(l.find("OnDisconnectedMsrdp(Error Id: 516)."), std::string::npos);
}
