// connector.exe against a window of this test that plays the browser: registration, the
// parameters, every request forwarded to the stand-in plug-in (whose call record the test
// reads), hostile blocks, the held-hidden window, and the end on the browser's request.
// Each test runs the connector from a folder of its own with its own Config.ini.
#include <gtest/gtest.h>

#include "connector_fixture.h"

using namespace zntest;

// The whole life of a connector: it registers with its identifier and window, holds the
// parameters it is given (and shows them without the password), hands each request to the
// plug-in with its values, answers an application start with status -1, and ends when asked.
TEST_F(ConnectorTest, RegistersHoldsParamsForwardsRequestsAndEnds) {
  FakeBrowser browser;
  const HWND connector = register_with(browser, sample_params());
  ASSERT_TRUE(connector) << "no registration" << log();
  const auto reg = c::decode_register(browser.blocks.at(0).bytes);
  EXPECT_EQ(reg->identifier, u"10.1.2.3");
  EXPECT_EQ(reg->window, static_cast<std::uint32_t>(reinterpret_cast<UINT_PTR>(connector)));
  EXPECT_EQ(browser.blocks.at(0).dw_data, 0u);

  ASSERT_TRUE(pump_until([&] { return window_text(connector) == L"VANTConnector_10.1.2.3"; }));
  const LONG_PTR ex = ::GetWindowLongPtrW(connector, GWL_EXSTYLE);
  EXPECT_TRUE(ex & WS_EX_TOOLWINDOW);
  EXPECT_FALSE(ex & WS_EX_APPWINDOW);
  const std::wstring state = state_text(connector);
  EXPECT_NE(state.find(L"State: parameters"), std::wstring::npos) << state;
  EXPECT_NE(state.find(L"Inner server: 10.1.2.3"), std::wstring::npos) << state;
  EXPECT_NE(state.find(L"Password: given"), std::wstring::npos) << state;

  const HWND me = browser.hwnd();
  const struct {
    std::optional<c::block> bytes;
    const char* call;  // nullptr: nothing reaches the plug-in
  } requests[] = {
      {c::encode(c::ValueRecord{6, 0x0804}), "SetInputLanguage|2052"},
      {c::encode(c::CommandRecord{7}), "ShowInputDialog"},
      {c::encode(c::CommandRecord{9}), "DisconnectSession"},
      {c::encode(c::CommandRecord{10}), "LogoffSession"},
      {c::encode(c::CommandRecord{13}), "ShowLangBar"},
      {c::encode(c::CommandRecord{14}), "AddPrinterDriver_Custom"},
      {c::encode(c::ValueRecord{15, 4}), "AvoidMisprintSet|4"},
      {c::encode(c::FocusMessageRecord{256, 65, 1, u"t", 1, 2, 3}), "SendMsgToFocusWnd|256|65|1|t|1|2|3"},
      {c::encode(c::ImeTextRecord{"abc"}), "SendImeStr|abc"},
      {c::encode(c::CommandRecord{158}), "ShowVpMonitor"},
      {c::encode(c::AppStartRecord{1, u"", u"", u"", u"", u""}), "StartupApp|1|||||0||-1|0|0"},
      {c::encode(c::AppStartRecord{0, u"C:\\b.exe", u"-p", u"C:\\w", u"b.exe", u"b.ico"}),
       "StartupApp|0|C:\\b.exe|-p|C:\\w||0||-1|0|0"},
  };
  std::vector<std::string> expected = {"SetConnectorHandle|" + std::to_string(reinterpret_cast<UINT_PTR>(connector)),
                                       "SetBrowserHandle|" + std::to_string(reinterpret_cast<UINT_PTR>(me))};
  for (const auto& r : requests) {
    ASSERT_TRUE(r.bytes);
    EXPECT_EQ(send(connector, *r.bytes, me), TRUE);
    if (r.call) expected.push_back(r.call);
  }
  EXPECT_EQ(calls(), expected);

  // the session's first step (the control connecting), then status -1 after each application start
  std::vector<std::int32_t> statuses;
  for (const auto& b : browser.blocks)
    if (auto s = c::decode_status(b.bytes)) statuses.push_back(s->code);
  EXPECT_EQ(statuses, (std::vector<std::int32_t>{1, -1, -1}));
  for (const auto& b : browser.blocks) EXPECT_EQ(b.from, connector);

  ::PostMessageW(connector, WM_END_REQUEST, 0, 0);
  ASSERT_TRUE(pump_until([&] {
    for (const auto& [msg, wp] : browser.posted)
      if (msg == WM_CLOSING && reinterpret_cast<HWND>(wp) == connector) return true;
    return false;
  }));
  EXPECT_TRUE(ended());
  EXPECT_EQ(calls(), expected);  // ending without a session calls nothing

  const std::string text = log();
  EXPECT_NE(text.find("Get parameters successfully."), std::string::npos);
  EXPECT_NE(text.find("Parameters of the RDP connector(web or client)."), std::string::npos);
  EXPECT_NE(text.find("Inner server: 10.1.2.3"), std::string::npos);
  EXPECT_NE(text.find("Startup application from the virtual channel."), std::string::npos);
  EXPECT_EQ(text.find(kPassword), std::string::npos) << "the password reached the log";
}

// Blocks that are not sound requests from the registered browser change nothing and reach
// no plug-in function; the connector stays up and still serves the next sound block.
TEST_F(ConnectorTest, RefusesHostileBlocks) {
  FakeBrowser browser, stranger;
  const HWND connector = register_with(browser, sample_params());
  ASSERT_TRUE(connector);
  const HWND me = browser.hwnd();
  const std::size_t calls_before = calls().size();

  c::block oversize(c::kReportBlockBytes + 2, 0);
  oversize[0] = 7;
  c::block long_text = *c::encode(c::ImeTextRecord{"abc"});
  long_text[2] = 0xff;  // count far beyond the block
  const struct {
    const char* what;
    c::block bytes;
    HWND from;
    ULONG_PTR dw_data;
  } cases[] = {
      {"foreign sender", *c::encode(c::CommandRecord{7}), stranger.hwnd(), 0},
      {"no sender", *c::encode(c::CommandRecord{7}), nullptr, 0},
      {"wrong dwData", *c::encode(c::CommandRecord{7}), me, 1},
      {"oversize", oversize, me, 0},
      {"short", {7, 0, 2}, me, 0},
      {"length past the end", long_text, me, 0},
      {"type outside the catalogue", {8, 0, 2, 0, 0, 0}, me, 0},
      {"client hand-off type", {41, 0, 2, 0, 0, 0}, me, 0},
      {"a report sent back", *c::encode(c::ConnectorStatusRecord{-1}), me, 0},
  };
  for (const auto& k : cases) send(connector, k.bytes, k.from, k.dw_data);
  EXPECT_EQ(calls().size(), calls_before);
  EXPECT_EQ(::WaitForSingleObject(process_.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "connector died";

  send(connector, *c::encode(c::CommandRecord{13}), me);
  EXPECT_EQ(calls().back(), "ShowLangBar");
  EXPECT_NE(log().find("foreign window ignored"), std::string::npos);

  // A trailer that counts otherwise and a byte after the last field are not refused: the
  // trailer is not read and what follows the fields is left alone.
  c::block newer = *c::encode(c::ValueRecord{15, 2});
  newer.insert(newer.end() - 4, 0x5A);
  newer[newer.size() - 4] = 2;
  send(connector, newer, me);
  EXPECT_EQ(calls().back(), "AvoidMisprintSet|2");
  ::PostMessageW(connector, WM_END_REQUEST, 0, 0);
  EXPECT_TRUE(ended());
}

// Messages anyone on the desktop can post change nothing: an announcement of the plug-in
// (WM_USER+10) whose module is not the plug-in (no module, the connector's own, a system
// library) leaves every request bound as it was, and Esc in the dialog does not end it. The
// plug-in's own announcement is taken.
TEST_F(ConnectorTest, StrayAnnouncementsAndEscChangeNothing) {
  clipper_script(dir_, "AnnounceOnLoad=1\r\n");
  FakeBrowser browser;
  const HWND connector = register_with(browser, sample_params());
  ASSERT_TRUE(connector);
  EXPECT_TRUE(pump_until([&] { return log().find("announced its module again") != std::string::npos; }, 10000));

  const WPARAM modules[] = {0x12340000, 1, 0x00400000, reinterpret_cast<WPARAM>(::GetModuleHandleW(L"kernel32.dll")),
                            reinterpret_cast<WPARAM>(::GetModuleHandleW(L"user32.dll"))};
  for (WPARAM m : modules) ::PostMessageW(connector, WM_USER + 10, m, reinterpret_cast<LPARAM>(browser.hwnd()));
  auto count = [](const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  pump_until([&] { return count(log(), "is not the plug-in, ignored") == std::size(modules); }, 5000);
  EXPECT_EQ(::WaitForSingleObject(process_.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "connector died";
  const HWND me = browser.hwnd();
  send(connector, *c::encode(c::CommandRecord{7}), me);
  send(connector, *c::encode(c::AppStartRecord{5, u"", u"", u"", u"", u""}), me);
  send(connector, *c::encode(c::CommandRecord{10}), me);
  const std::vector<std::string> got = calls();
  EXPECT_EQ(std::vector<std::string>(got.end() - std::min<std::ptrdiff_t>(3, got.size()), got.end()),
            (std::vector<std::string>{"ShowInputDialog", "StartupApp|5|||||0||-1|0|0", "LogoffSession"}));

  // Esc, as the dialog's keyboard handling turns it into a command, and the command itself.
  ::PostMessageW(connector, WM_KEYDOWN, VK_ESCAPE, 0);
  ::PostMessageW(connector, WM_COMMAND, IDCANCEL, 0);
  const auto closing = [&] {
    for (const auto& [msg, wp] : browser.posted)
      if (msg == WM_CLOSING) return true;
    return !::IsWindow(connector);
  };
  EXPECT_FALSE(pump_until(closing, 2000)) << log();
  send(connector, *c::encode(c::CommandRecord{13}), me);
  EXPECT_EQ(calls().back(), "ShowLangBar");
  ::PostMessageW(connector, WM_END_REQUEST, 0, 0);
  EXPECT_TRUE(ended());
}

// With "SeamlessLogon" on the window stays hidden and type 14 is ignored until the remote
// application shows; the plug-in's "shown" notice also reports status -1.
TEST_F(ConnectorTest, HeldHiddenUntilTheApplicationShows) {
  config("[ZNClient]\r\nDebug=1\r\nSeamlessLogon=1\r\n");
  FakeBrowser browser;
  const HWND connector = register_with(browser, sample_params());
  ASSERT_TRUE(connector);
  ASSERT_TRUE(pump_until([&] { return window_text(connector) == L"VANTConnector_10.1.2.3"; }));
  EXPECT_FALSE(::IsWindowVisible(connector));
  send(connector, *c::encode(c::CommandRecord{14}), browser.hwnd());
  EXPECT_EQ(calls().size(), 2u);  // the two handles only

  ::PostMessageW(connector, WM_APP_SHOWN, 0, 0);
  ASSERT_TRUE(pump_until([&] {
    return !browser.blocks.empty() && c::decode_status(browser.blocks.back().bytes) == c::ConnectorStatusRecord{-1};
  }));
  EXPECT_TRUE(pump_until([&] { return ::IsWindowVisible(connector) != FALSE; }));
  send(connector, *c::encode(c::CommandRecord{14}), browser.hwnd());
  EXPECT_EQ(calls().back(), "AddPrinterDriver_Custom");
  ::PostMessageW(connector, WM_END_REQUEST, 0, 0);
  EXPECT_TRUE(ended());
}

// Without arguments it logs and ends; without its plug-in it still registers, takes its
// parameters and ends when asked (every request a no-op).
TEST_F(ConnectorTest, NoArgumentsOrNoPlugin) {
  ASSERT_TRUE(start(L""));
  ASSERT_TRUE(ended());
  EXPECT_NE(log().find("Failed to get parameters."), std::string::npos);
  process_.reset();

  fs::remove(dir_ / "clipper.dll");
  FakeBrowser browser;
  const HWND connector = register_with(browser, sample_params());
  ASSERT_TRUE(connector);
  send(connector, *c::encode(c::AppStartRecord{5, u"", u"", u"", u"", u""}), browser.hwnd());
  send(connector, *c::encode(c::CommandRecord{10}), browser.hwnd());
  ::PostMessageW(connector, WM_END_REQUEST, 0, 0);
  EXPECT_TRUE(ended());
  EXPECT_FALSE(fs::exists(dir_ / "clipper-calls.txt"));
}


// A connector whose browser is gone cannot be registered, so nobody would ever end it: it
// ends by itself, and says why.
TEST_F(ConnectorTest, EndsWhenTheBrowserCannotBeReached) {
  HWND gone = nullptr;
  {
    FakeBrowser browser;
    gone = browser.hwnd();
  }
  ASSERT_FALSE(::IsWindow(gone));
  ASSERT_TRUE(start(L"10.1.2.3 " + std::to_wstring(reinterpret_cast<UINT_PTR>(gone)) + L" 0 42 1"));
  ASSERT_TRUE(ended());
  EXPECT_NE(log().find("SendMessageTimeout fails|register"), std::string::npos);
  EXPECT_NE(log().find("the browser cannot be reached, the connector ends"), std::string::npos);
}

// The plug-in's objects reach the browser: a language list and an active language as type
// 39 blocks from the connector's window with the value of the last WM_USER+16, a report as
// the plug-in encoded it; each object goes back to the plug-in.
TEST_F(ConnectorTest, ForwardsThePluginsReports) {
  clipper_script(dir_, "LanguagesOnLoad=0409:English:1;0804:Chinese (PRC):0\r\n"
                       "ActiveLanguageOnLoad=0x08040804\r\nReportOnLoad=133:0100ff\r\n");
  FakeBrowser browser;
  const HWND connector = register_with(browser, sample_params());
  ASSERT_TRUE(connector);
  auto blocks_of = [&](std::uint16_t type) {
    std::vector<c::block> out;
    for (const auto& b : browser.blocks)
      if (b.bytes.size() >= 2 && (b.bytes[0] | (b.bytes[1] << 8)) == type) out.push_back(b.bytes);
    return out;
  };
  ASSERT_TRUE(pump_until([&] { return blocks_of(39).size() == 2 && blocks_of(133).size() == 1; }));
  const std::uint32_t self = static_cast<std::uint32_t>(reinterpret_cast<UINT_PTR>(connector));
  EXPECT_EQ(c::decode_language_report(blocks_of(39)[0]),
            (c::InputLanguageReportRecord{self, 0, true, 0, {{0x0409, u"English", 1}, {0x0804, u"Chinese (PRC)", 0}}}));
  EXPECT_EQ(c::decode_language_report(blocks_of(39)[1]), (c::InputLanguageReportRecord{self, 0, false, 0x08040804, {}}));
  EXPECT_EQ(blocks_of(133)[0], (c::block{133, 0, 1, 0, 0xff, 5, 0, 0, 0}));

  // the value that comes with a report is the plug-in's last WM_USER+16
  ::PostMessageW(connector, WM_USER + 16, 77, 0);
  const auto before = calls();
  ASSERT_TRUE(pump_until([&] {
    const auto now = calls();
    return has_line(now, "Release|languages|2|0") && has_line(now, "Release|languages|0|134481924") &&
           has_line(now, "Release|report|133|3");
  })) << "objects not given back";
  for (const auto& b : browser.blocks) EXPECT_EQ(b.from, connector);
  ::PostMessageW(connector, WM_END_REQUEST, 0, 0);
  EXPECT_TRUE(ended()) << log();
}

// Objects that are not sound plug-in objects are not forwarded and do not bring the connector
// down: a report beyond the buffer or of a type that is no plug-in report (given back all the
// same), and pointers posted by another process that point to nothing of the plug-in's.
TEST_F(ConnectorTest, RefusesUnsoundPluginObjects) {
  const struct {
    const char* script;
    const char* released;
    const char* logged;
  } cases[] = {
      {"ReportOnLoad=132:*40000\r\n", "Release|report|132|40000", "fields refused"},
      {"ReportOnLoad=37:0000\r\n", "Release|report|37|2", "not a plug-in report"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.script);
    clipper_script(dir_, k.script);
    FakeBrowser browser;
    const HWND connector = register_with(browser, sample_params());
    ASSERT_TRUE(connector);
    ASSERT_TRUE(pump_until([&] { return has_line(calls(), k.released); }));
    EXPECT_EQ(browser.blocks.size(), 2u) << "only the registration and the session's first status";
    EXPECT_NE(log().find(k.logged), std::string::npos);

    // stray pointers: null, a low address, this test's own memory, code of the connector
    static const ClipperLanguageReport forged{sizeof(ClipperLanguageReport), CLIPPER_OBJECT_TAG, nullptr, 0, 0, nullptr};
    for (WPARAM wp : {WPARAM{0}, WPARAM{0x10}, reinterpret_cast<WPARAM>(&forged), WPARAM{0x00401000}}) {
      ::PostMessageW(connector, WM_USER + 14, wp, 1);
      ::PostMessageW(connector, WM_USER + 39, wp, 0);
    }
    // posted, so they may come after a sent block: wait until all eight were turned away
    auto refusals = [&] {
      const std::string text = log();
      std::size_t n = 0;
      for (std::size_t at = text.find("not an object of the plug-in"); at != std::string::npos;
           at = text.find("not an object of the plug-in", at + 1))
        ++n;
      return n;
    };
    EXPECT_TRUE(pump_until([&] { return refusals() == 8; })) << refusals();
    send(connector, *c::encode(c::CommandRecord{13}), browser.hwnd());
    EXPECT_EQ(calls().back(), "ShowLangBar") << "connector no longer serves";
    EXPECT_EQ(browser.blocks.size(), 2u);
    ::PostMessageW(connector, WM_END_REQUEST, 0, 0);
    ASSERT_TRUE(ended());
    process_.reset();
    fs::remove(dir_ / "clipper-calls.txt");
    fs::remove(dir_ / "znconnector.log");
  }
}

// The connector's skin: resource 259 loaded and applied to "Dialog", shut down at the end;
// with "ClientSkin" 0 the engine is not called at all.
TEST_F(ConnectorTest, SkinFollowsClientSkin) {
  fs::copy_file(WinPath(ZN_INPLUS_DLL), dir_ / "InPlus.dll");
  const fs::path calls_file = dir_ / "inplus-calls.txt";
  std::ofstream(dir_ / "InPlus.ini", std::ios::binary) << "[Test]\r\nLog=" << calls_file.string() << "\r\n";
  const struct {
    const char* config;
    std::vector<std::string> expected;
  } cases[] = {
      {"[ZNClient]\r\nDebug=1\r\n", {"1 Dialog", "4 259 SKIN", "8 Dialog", "2"}},
      {"[ZNClient]\r\nDebug=1\r\nClientSkin=0\r\n", {}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.config);
    config(k.config);
    fs::remove(calls_file);
    FakeBrowser browser;
    const HWND connector = register_with(browser, sample_params());
    ASSERT_TRUE(connector);
    ::PostMessageW(connector, WM_END_REQUEST, 0, 0);
    ASSERT_TRUE(ended());
    process_.reset();
    std::vector<std::string> lines = lines_of(read_file(calls_file));
    for (std::string& l : lines)
      if (!l.empty() && l.back() == '\r') l.pop_back();
    EXPECT_EQ(lines, k.expected);
  }
}

// The program carries its fallbacks: the English texts under the language libraries' ids
// (shown when no library loads) and its own skin resource.
TEST(ConnectorProgram, CarriesEnglishTextsAndItsSkin) {
  const std::wstring exe = WinPath(ZN_CONNECTOR_EXE);
  znwin::unique_hmodule m(::LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
  ASSERT_TRUE(m);
  const struct {
    UINT id;
    const wchar_t* text;
  } texts[] = {
      {20267, L"Error: The client proxy initializes failed!"},
      {20270, L"Error: The client proxy starts failed!"},
      {20012, L"VANT Client"},
  };
  for (const auto& t : texts) {
    wchar_t buf[256] = {};
    ::LoadStringW(m.get(), t.id, buf, 256);
    EXPECT_STREQ(buf, t.text) << t.id;
  }
  EXPECT_NE(::FindResourceW(m.get(), MAKEINTRESOURCEW(259), L"SKIN"), nullptr);
}
