// The tray's owner window against a browser stand-in: what each menu holds in each
// situation (read from the open menu, in this process), and what each entry does.
#include "win/handles/handles.h"  // before <windows.h>: it brings <winsock2.h> first
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "cntrmsg/cntr_messages.h"
#include "guidriver.h"
#include "string_ids.h"
#include "tray/tray_ids.h"
#include "tray/tray_window.h"
#include "ui/skinctl/open_dialog_set.h"

namespace {

namespace c = zncore::cntr;
using znclient::tray::CDlgTray;

// Messages posted to the stand-in windows (browser and connectors).
struct posted {
  HWND to;
  UINT msg;
  WPARAM wp;
};
std::vector<posted> g_posted;

LRESULT CALLBACK record_proc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg >= WM_USER && msg < WM_APP) g_posted.push_back({w, msg, wp});
  return ::DefWindowProcW(w, msg, wp, lp);
}

HWND make_window(const wchar_t* title) {
  static const ATOM cls = [] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = &record_proc;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = L"TrayTestWindow";
    return ::RegisterClassW(&wc);
  }();
  (void)cls;
  return ::CreateWindowExW(0, L"TrayTestWindow", title, WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr,
                           ::GetModuleHandleW(nullptr), nullptr);
}

void pump() {
  MSG m;
  while (::PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&m);
}

class FakeBrowser : public znclient::tray::tray_host {
 public:
  HWND browser_window() const override { return window; }
  HWND current_connector() const override { return current; }
  std::vector<HWND> connector_windows() const override { return windows; }
  bool send_to_connector(HWND to, const std::optional<c::block>& b, const char*) override {
    if (b) sent.push_back({to, *b});
    return true;
  }
  const c::ConnectorLanguages& reported_languages() const override { return languages; }
  bool web_start_mode() const override { return web; }
  znclient::ime::CDlgIme* input_window() const override { return nullptr; }
  bool ask_once(int box, UINT text) override {
    asked.push_back({box, text});
    return answer;
  }
  void connectors_abandoned() override { ++abandoned; }

  // Types of the records sent, with their receivers.
  std::vector<std::pair<HWND, std::uint16_t>> types() const {
    std::vector<std::pair<HWND, std::uint16_t>> out;
    for (const auto& [to, b] : sent) out.push_back({to, static_cast<std::uint16_t>(b[0] | b[1] << 8)});
    return out;
  }

  HWND window = nullptr;
  HWND current = nullptr;
  std::vector<HWND> windows;
  c::ConnectorLanguages languages;
  bool web = false;
  bool answer = true;
  int abandoned = 0;
  std::vector<std::pair<int, UINT>> asked;
  std::vector<std::pair<HWND, c::block>> sent;
};

// An entry as the test compares it: id, greyed, checked, text ("-" text for a separator).
struct entry {
  UINT id;
  bool grey, check;
  std::wstring text;
  bool operator==(const entry&) const = default;
};
std::ostream& operator<<(std::ostream& o, const entry& e) {
  return o << e.id << (e.grey ? " grey" : "") << (e.check ? " checked" : "") << " " << guidriver::ToUtf8(e.text);
}
const entry sep{0, false, false, L"-"};

class Tray : public ::testing::Test {
 protected:
  void SetUp() override {
    ini_ = std::filesystem::temp_directory_path() / "tray_window_test.ini";
    std::ofstream(ini_) << "[ZNClient]\r\nAutoLogon=1\r\n";
    host_.window = make_window(L"TrayTestBrowser");
    a_ = make_window(L"VANTConnector_a");
    b_ = make_window(L"VANTConnector_b");
    host_.windows = {a_, b_};
    tray_ = std::make_unique<CDlgTray>(host_, ini_.wstring(), nullptr);
    ASSERT_TRUE(tray_->Open());
    g_posted.clear();
  }
  void TearDown() override {
    tray_.reset();
    for (HWND w : {host_.window, a_, b_}) ::DestroyWindow(w);
    std::filesystem::remove(ini_);
  }

  // A click on the icon as the shell reports it; the entries of the menu it opened, which
  // a second thread reads and closes (empty when no menu opened).
  std::vector<entry> click(UINT button) {
    std::vector<entry> seen;
    std::thread reader([&] {
      HWND popup = nullptr;
      auto items = guidriver::ReadPopupMenu(0, 3000, &popup);
      if (!items) return;
      for (const guidriver::PopupItem& i : *items)
        seen.push_back(i.separator ? sep : entry{i.id, (i.state & MFS_GRAYED) != 0, (i.state & MFS_CHECKED) != 0, i.text});
      guidriver::ClosePopupMenu(popup, 3000);
    });
    ::SendMessageW(tray_->hwnd(), znclient::tray::WM_TRAY_NOTIFY, znclient::tray::kIconId, button);
    reader.join();
    pump();
    return seen;
  }
  // Clicks of one button further apart than the double-click time.
  std::vector<entry> menu(UINT button = WM_RBUTTONDOWN) {
    ::Sleep(550);
    return click(button);
  }
  void choose(int id) {
    ::SendMessageW(tray_->hwnd(), WM_COMMAND, MAKEWPARAM(id, 0), 0);
    pump();
  }
  std::string ini_value(const char* key) const {
    char buf[64] = {};
    ::GetPrivateProfileStringA("ZNClient", key, "<none>", buf, sizeof buf, ini_.string().c_str());
    return buf;
  }
  int posted_to(HWND w, UINT msg) const {
    int n = 0;
    for (const posted& p : g_posted) n += p.to == w && p.msg == msg;
    return n;
  }

  std::filesystem::path ini_;
  FakeBrowser host_;
  HWND a_ = nullptr, b_ = nullptr;
  std::unique_ptr<CDlgTray> tray_;
};

TEST_F(Tray, MainMenuWithoutAConnectorGreysItsEntriesAndShowsForeConnectChecked) {
  const std::vector<entry> expected = {
      {30, false, false, L"Show the browser"}, {60, false, false, L"Cancel automatic logon"}, sep,
      {91, false, false, L"Local input method settings..."}, {94, false, false, L"Virtual printing settings..."},
      {92, false, false, L"Connection settings..."}, sep, {95, true, false, L"Print monitor"}, sep,
      {40, true, false, L"Install printer driver"}, {93, false, true, L"Connect an application at logon"}, sep,
      {70, true, false, L"Disconnect all"}, {80, true, false, L"Log off all"}, sep, {90, false, false, L"Exit"}};
  EXPECT_EQ(menu(), expected);

  // web start mode has no browser to show; "AutoLogon" 0 greys its entry
  host_.web = true;
  ::WritePrivateProfileStringW(L"ZNClient", L"AutoLogon", L"0", ini_.wstring().c_str());
  const std::vector<entry> web = menu();
  ASSERT_FALSE(web.empty());
  EXPECT_EQ(web.front(), (entry{60, true, false, L"Cancel automatic logon"}));
  EXPECT_EQ(web.size(), expected.size() - 1);

  // the connector's entries chosen anyway send nothing
  for (int id : {IDM_TRAY_VPMONITOR, IDM_TRAY_ADDPRINTERDRIVER, IDM_TRAY_DISCONNECT, IDM_TRAY_LOGOFF}) choose(id);
  EXPECT_TRUE(host_.sent.empty());
  EXPECT_TRUE(host_.asked.empty());
}

TEST_F(Tray, ClicksOfOneButtonWithin501MsToggleTheBrowserInsteadOfAMenu) {
  EXPECT_FALSE(menu().empty());
  // at once after: the browser toggles, no menu (the reader finds none)
  EXPECT_TRUE(click(WM_RBUTTONDOWN).empty());
  EXPECT_EQ(posted_to(host_.window, WM_USER + 24), 1);
  // the other button keeps its own time
  EXPECT_FALSE(click(WM_LBUTTONDOWN).empty());
  EXPECT_FALSE(menu().empty());
  // the shell's double clicks toggle too
  click(WM_LBUTTONDBLCLK);
  click(WM_RBUTTONDBLCLK);
  EXPECT_EQ(posted_to(host_.window, WM_USER + 24), 3);
}

TEST_F(Tray, EntriesPostToTheBrowserOrWriteTheProfile) {
  for (int id : {IDM_TRAY_SHBROWSER, IDM_TRAY_IMSETUP, IDM_TRAY_VPRINT, IDM_TRAY_CNTRTIMEOUT}) choose(id);
  std::vector<UINT> msgs;
  for (const posted& p : g_posted)
    if (p.to == host_.window) msgs.push_back(p.msg - WM_USER);
  EXPECT_EQ(msgs, (std::vector<UINT>{24, 70, 74, 73}));

  // "ForeConnect" absent is on; 1 becomes 0, anything else 1
  choose(IDM_TRAY_FORECONNECT);
  EXPECT_EQ(ini_value("ForeConnect"), "0");
  EXPECT_FALSE(menu()[10].check);
  choose(IDM_TRAY_FORECONNECT);
  EXPECT_EQ(ini_value("ForeConnect"), "1");
  ::WritePrivateProfileStringW(L"ZNClient", L"ForeConnect", L"7", ini_.wstring().c_str());
  choose(IDM_TRAY_FORECONNECT);
  EXPECT_EQ(ini_value("ForeConnect"), "1");

  choose(IDM_TRAY_CANCELAUTOLOGON);
  EXPECT_EQ(ini_value("AutoLogon"), "0");
}

TEST_F(Tray, ConnectorEntriesGoToTheCurrentConnectorAndTheAllEntriesToEvery) {
  host_.current = a_;
  const std::vector<entry> m = menu();
  ASSERT_EQ(m.size(), 16u);
  for (std::size_t i : {7u, 9u, 12u, 13u}) EXPECT_FALSE(m[i].grey) << m[i];
  choose(IDM_TRAY_VPMONITOR);
  choose(IDM_TRAY_ADDPRINTERDRIVER);
  using sent = std::vector<std::pair<HWND, std::uint16_t>>;
  EXPECT_EQ(host_.types(), (sent{{a_, c::kShowVpMonitor}, {a_, c::kAddPrinterDriver}}));

  // Cancel sends nothing
  host_.sent.clear();
  host_.answer = false;
  choose(IDM_TRAY_DISCONNECT);
  EXPECT_TRUE(host_.sent.empty());
  EXPECT_EQ(host_.abandoned, 0);
  host_.answer = true;
  choose(IDM_TRAY_DISCONNECT);
  choose(IDM_TRAY_LOGOFF);
  EXPECT_EQ(host_.types(), (sent{{a_, c::kDisconnectSession}, {b_, c::kDisconnectSession},
                                 {a_, c::kLogoffSession}, {b_, c::kLogoffSession}}));
  EXPECT_EQ(host_.abandoned, 2);
  using asked = std::vector<std::pair<int, UINT>>;
  EXPECT_EQ(host_.asked, (asked{{znclient::kBoxDisconnectAll, IDS_VANT_CLIENT_QUESTION_002},
                                {znclient::kBoxDisconnectAll, IDS_VANT_CLIENT_QUESTION_002},
                                {znclient::kBoxLogoffAll, IDS_VANT_CLIENT_QUESTION_003}}));

  // a connector window that is gone gets no printer-driver record
  host_.sent.clear();
  ::DestroyWindow(b_);
  host_.current = b_;
  choose(IDM_TRAY_ADDPRINTERDRIVER);
  EXPECT_TRUE(host_.sent.empty());
  b_ = make_window(L"VANTConnector_b");
}

TEST_F(Tray, LanguageMenuListsTheCurrentConnectorsReportedLanguages) {
  // without a connector only the switch to the local input method
  EXPECT_EQ(menu(WM_LBUTTONDOWN), (std::vector<entry>{{33, false, false, L"Use the local input method"}}));

  c::InputLanguageReportRecord list;
  list.is_list = true;
  list.languages = {{0x04090409, u"English", 1}, {0x0804, u"Chinese", 0}};
  host_.languages.apply(static_cast<std::uint32_t>(reinterpret_cast<UINT_PTR>(a_)), list);
  host_.current = a_;
  const std::vector<entry> expected = {{33, false, false, L"Use the local input method"}, sep,
                                       {0x0409, false, true, L"English"}, {0x0804, false, false, L"Chinese"}, sep,
                                       {25, false, false, L"Show the language bar"}, sep,
                                       {26, false, false, L"Input language settings..."}};
  EXPECT_EQ(menu(WM_LBUTTONDOWN), expected);
  // the connector's state (the plug-in's value of its reports) 2 or 3 greys the language bar
  for (std::uint32_t state : {2u, 3u, 4u}) {
    c::InputLanguageReportRecord active;
    active.value = state;
    active.active = 0x0804;
    host_.languages.apply(static_cast<std::uint32_t>(reinterpret_cast<UINT_PTR>(a_)), active);
    const std::vector<entry> m = menu(WM_LBUTTONDOWN);
    ASSERT_EQ(m.size(), expected.size());
    EXPECT_EQ(m[5].grey, state != 4u) << state;
    EXPECT_TRUE(m[3].check && !m[2].check) << "the single report marks Chinese active";
  }
  // another connector in front: it reported nothing
  host_.current = b_;
  EXPECT_EQ(menu(WM_LBUTTONDOWN).size(), 1u);

  host_.current = a_;
  choose(0x0409);
  choose(IDM_TRAY_SHLANGBAR);
  choose(IDM_TRAY_LANGSETUP);
  choose(0x0411);  // no language of this connector
  using sent = std::vector<std::pair<HWND, std::uint16_t>>;
  EXPECT_EQ(host_.types(), (sent{{a_, c::kSetInputLanguage}, {a_, c::kShowLangBar}, {a_, c::kShowInputDialog}}));
  EXPECT_EQ(c::decode_value(host_.sent[0].second)->value, 0x04090409u);
  EXPECT_EQ(posted_to(a_, WM_USER + 72), 1);  // brought to the front
}

}  // namespace
