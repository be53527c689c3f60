// The input window against a browser stand-in: the relays its keys and texts become, the
// mode record, the low-level hooks, the language switch and the shared flag, the last-input
// time, and the settings dialog. Key states are set on the test's thread the way the
// system keeps them for a real key, so the window sees the modifiers a user holds.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <functional>
#include <thread>

#include "app/last_input.h"
#include "cntrmsg/cntr_messages.h"
#include "ime/im_setup.h"
#include "ime/ime_ids.h"
#include "ime/ime_window.h"
#include "ime/shared_block.h"
#include "guidriver.h"

namespace {

namespace c = zncore::cntr;
using znclient::ime::CDlgIme;

constexpr DWORD kWaitMs = 10000;

// What connectors got posted (a window class of ours records it).
struct posted {
  HWND to;
  UINT msg;
  WPARAM wp;
};
std::vector<posted> g_posted;
std::vector<std::pair<UINT, WPARAM>> g_keys;  // key messages a stand-in connector received

LRESULT CALLBACK connector_proc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_USER + 83) g_posted.push_back({w, msg, wp});
  if (msg == WM_KEYDOWN || msg == WM_KEYUP) g_keys.push_back({msg, wp});
  return ::DefWindowProcW(w, msg, wp, lp);
}

HWND make_connector(const wchar_t* title, bool visible) {
  static const ATOM cls = [] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = &connector_proc;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = L"ImeTestConnector";
    return ::RegisterClassW(&wc);
  }();
  (void)cls;
  return ::CreateWindowExW(0, L"ImeTestConnector", title, WS_OVERLAPPEDWINDOW | (visible ? WS_VISIBLE : 0), 50, 50,
                           300, 200, nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
}

struct sent_block {
  HWND to;
  c::block bytes;
};

class FakeBrowser : public znclient::ime::ime_host {
 public:
  HWND browser_window() const override { return nullptr; }
  HWND current_connector() const override { return current; }
  std::vector<HWND> connector_windows() const override { return windows; }
  bool logged_on() const override { return logged; }
  bool send_to_connector(HWND to, const std::optional<c::block>& b, const char*) override {
    if (b) sent.push_back({to, *b});
    return true;
  }
  std::vector<c::FocusMessageRecord> relays() const {
    std::vector<c::FocusMessageRecord> out;
    for (const sent_block& s : sent)
      if (s.bytes.size() >= 2 && s.bytes[0] == c::kFocusMessage) {
        auto r = c::decode_focus_message(s.bytes);
        EXPECT_TRUE(r);
        if (r) out.push_back(*r);
      }
    return out;
  }
  // The mode records in order, with their receivers.
  std::vector<std::pair<HWND, std::uint32_t>> modes() const {
    std::vector<std::pair<HWND, std::uint32_t>> out;
    for (const sent_block& s : sent)
      if (s.bytes.size() >= 2 && s.bytes[0] == c::kAvoidMisprintSet) {
        auto r = c::decode_value(s.bytes);
        EXPECT_TRUE(r);
        if (r) out.push_back({s.to, r->value});
      }
    return out;
  }

  HWND current = nullptr;
  std::vector<HWND> windows;
  bool logged = true;
  std::vector<sent_block> sent;
};

void pump_until(const std::function<bool()>& done, DWORD timeout_ms = kWaitMs) {
  const DWORD start = ::GetTickCount();
  while (!done() && ::GetTickCount() - start < timeout_ms) {
    MSG m;
    while (::PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      ::TranslateMessage(&m);
      ::DispatchMessageW(&m);
    }
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
  }
}
void pump_for(DWORD ms) { pump_until([] { return false; }, ms); }

void hold_keys(std::initializer_list<int> vks) {
  BYTE state[256] = {};
  for (int vk : vks) state[vk] = 0x80;
  ::SetKeyboardState(state);
}

std::string ini_text(const std::filesystem::path& ini) {
  std::ifstream in(ini, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class ImeWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ini_ = std::filesystem::temp_directory_path() / "ime_window_test.ini";
    std::ofstream(ini_) << "[ZNClient]\r\nLIMClipboard=1\r\nLIMHotKey=j\r\nto_dmyimechk=50\r\n";
    a_ = make_connector(L"VANTConnector_a", false);
    b_ = make_connector(L"VANTConnector_b", false);
    host_.windows = {a_, b_};
    host_.current = a_;
    ime_ = std::make_unique<CDlgIme>(host_, ini_.wstring(), nullptr);
    ASSERT_TRUE(ime_->Open());
    ime_->ShowAndPlace();
    box_ = ime_->InputBox();
    g_posted.clear();
    g_keys.clear();
  }
  void TearDown() override {
    hold_keys({});
    ime_.reset();
    ::DestroyWindow(a_);
    ::DestroyWindow(b_);
    std::filesystem::remove(ini_);
  }

  // A key as the system delivers it to the focused box.
  void key(UINT msg, int vk, LPARAM lp = 1) { ::SendMessageW(box_, msg, vk, lp); }

  std::filesystem::path ini_;
  FakeBrowser host_;
  HWND a_ = nullptr, b_ = nullptr, box_ = nullptr;
  std::unique_ptr<CDlgIme> ime_;
};

TEST_F(ImeWindow, CtrlLettersAndEditingKeysRelayToTheCurrentConnector) {
  hold_keys({VK_CONTROL});
  key(WM_KEYDOWN, 'A');
  key(WM_KEYDOWN, 'Q');
  key(WM_KEYDOWN, 'S');
  key(WM_KEYDOWN, '5');  // no letter: the box has it, nothing relayed
  hold_keys({VK_SHIFT});
  key(WM_KEYDOWN, VK_LEFT, 0x014B0001);
  key(WM_KEYUP, VK_SHIFT, static_cast<LPARAM>(0xC02A0001u));
  const auto r = host_.relays();
  ASSERT_EQ(r.size(), 5u);
  EXPECT_EQ(r[0], (c::FocusMessageRecord{177, 0, 0xFFFFFFFFu, u"", 0, 0, 0}));
  EXPECT_EQ(r[1], (c::FocusMessageRecord{1111, 'Q', 0, u"", 0, 0, 0}));
  EXPECT_EQ(r[2], (c::FocusMessageRecord{256, 'S', 0, u"", 1, 0, 0}));  // Ctrl held: captured
  EXPECT_EQ(r[3], (c::FocusMessageRecord{256, VK_LEFT, 0x014B0001u, u"", 0, 1, 0}));
  EXPECT_EQ(r[4], (c::FocusMessageRecord{1091, 0, 0, u"", 0, 1, 0}));
  for (const sent_block& s : host_.sent) EXPECT_EQ(s.to, a_);
}

TEST_F(ImeWindow, TheBoxTextGoesAsOneImeCharRelayAndTheBoxEmpties) {
  ::SetWindowTextW(box_, L"\x4E2D\x6587");
  const auto r = host_.relays();
  ASSERT_EQ(r.size(), 1u);
  // wParam is the clipboard option of the settings
  EXPECT_EQ(r[0], (c::FocusMessageRecord{646, 1, 0, u"\x4E2D\x6587", 0, 0, 0}));
  wchar_t left[8] = L"x";
  ::GetWindowTextW(box_, left, 8);
  EXPECT_STREQ(left, L"");
}

TEST_F(ImeWindow, NothingIsRelayedWithoutACurrentConnector) {
  host_.current = nullptr;
  hold_keys({VK_CONTROL});
  key(WM_KEYDOWN, 'A');
  ::SetWindowTextW(box_, L"abc");
  host_.current = make_connector(L"gone", false);
  ::DestroyWindow(host_.current);  // a window that went away in between
  key(WM_KEYDOWN, 'C');
  EXPECT_TRUE(host_.sent.empty());
}

TEST_F(ImeWindow, SwitchingSendsTheModeRecordToEveryConnectorOnce) {
  ASSERT_TRUE(ime_->Enabled());  // no stored value: on
  ime_->Toggle(false);
  ime_->Toggle(false);  // no change, nothing sent
  ::SendMessageW(ime_->hwnd(), WM_HOTKEY, 2008, 0);  // the hot key switches it on again
  ::SendMessageW(ime_->hwnd(), WM_HOTKEY, 2009, 0);  // another id does nothing
  using m = std::vector<std::pair<HWND, std::uint32_t>>;
  EXPECT_EQ(host_.modes(), (m{{a_, 0}, {b_, 0}, {a_, 4}, {b_, 4}}));
  EXPECT_NE(ini_text(ini_).find("LocalIMEnabled=1"), std::string::npos) << ini_text(ini_);
  // the input window is parked below the work area again
  RECT work, r;
  ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  ::GetWindowRect(ime_->hwnd(), &r);
  EXPECT_EQ(r.left, work.right / 2 - work.right / 4);
  EXPECT_EQ(r.top, work.bottom + 30);
}

// Under Wine no input method composes: the Ctrl+Space the window makes for it types a space
// into the box, which goes on as the box's text.
void expect_switch_relay(const std::vector<c::FocusMessageRecord>& r) {
  ASSERT_FALSE(r.empty());
  EXPECT_EQ(r[0], (c::FocusMessageRecord{0, 0, 0, u"", 0, 0, 0}));
  for (std::size_t i = 1; i < r.size(); ++i) EXPECT_EQ(r[i].message, 646u) << i;
}

TEST_F(ImeWindow, KeyRequestForCtrlSpaceSendsTheEmptyRelay) {
  ::SendMessageW(ime_->hwnd(), WM_USER + 68, 0, VK_SPACE);
  ::SendMessageW(ime_->hwnd(), WM_USER + 68, 0, 0x1FF);  // no virtual key: nothing
  pump_for(200);
  expect_switch_relay(host_.relays());
  EXPECT_EQ(::GetForegroundWindow(), ime_->hwnd());
}

void send_keys(std::initializer_list<std::pair<WORD, bool>> keys) {
  std::vector<INPUT> in;
  for (auto [vk, up] : keys) {
    INPUT i{};
    i.type = INPUT_KEYBOARD;
    i.ki.wVk = vk;
    i.ki.wScan = static_cast<WORD>(::MapVirtualKeyW(vk, 0));
    i.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    in.push_back(i);
  }
  ::SendInput(static_cast<UINT>(in.size()), in.data(), sizeof(INPUT));
}

TEST_F(ImeWindow, AltLetterAndEscInTheBoxAreRelayedForPressAndRelease) {
  ::SetForegroundWindow(ime_->hwnd());
  ::SetFocus(box_);
  ASSERT_EQ(::GetFocus(), box_);
  send_keys({{VK_MENU, false}, {'K', false}, {'K', true}, {VK_MENU, true}, {VK_ESCAPE, false}, {VK_ESCAPE, true}});
  pump_until([&] { return host_.relays().size() >= 4; });
  const auto r = host_.relays();
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[0], (c::FocusMessageRecord{1112, 'K', 0, u"", 0, 0, 0}));
  EXPECT_EQ(r[1], r[0]);
  EXPECT_EQ(r[2], (c::FocusMessageRecord{1113, 27, 0, u"", 0, 0, 0}));
  EXPECT_EQ(r[3], r[2]);
}

TEST_F(ImeWindow, CtrlSpaceInTheConnectorIsSwallowedOnlyWithTheLocalInputMethodOn) {
  HWND front = make_connector(L"VANTConnector_front", true);
  host_.windows.push_back(front);
  host_.current = front;
  ::SetForegroundWindow(front);
  ::SetFocus(front);
  pump_for(100);
  ASSERT_EQ(::GetForegroundWindow(), front);
  send_keys({{VK_CONTROL, false}, {VK_SPACE, false}, {VK_SPACE, true}, {VK_CONTROL, true}});
  // on: the input window takes it (WM_USER+68) and tells the connector with the empty relay
  pump_until([&] { return !host_.relays().empty(); });
  pump_for(200);
  const auto r = host_.relays();
  expect_switch_relay(r);
  EXPECT_EQ(std::count_if(r.begin(), r.end(), [](const auto& x) { return x.message == 0; }), 1)
      << "one press, one switch";
  for (auto [msg, vk] : g_keys) EXPECT_NE(vk, static_cast<WPARAM>(VK_SPACE)) << "space reached the connector";

  ime_->Toggle(false);
  host_.sent.clear();
  g_keys.clear();
  ::SetForegroundWindow(front);
  ::SetFocus(front);
  pump_for(100);
  send_keys({{VK_CONTROL, false}, {VK_SPACE, false}, {VK_SPACE, true}, {VK_CONTROL, true}});
  pump_until([&] {
    for (auto [msg, vk] : g_keys)
      if (msg == WM_KEYDOWN && vk == VK_SPACE) return true;
    return false;
  });
  bool space = false;
  for (auto [msg, vk] : g_keys) space = space || (msg == WM_KEYDOWN && vk == VK_SPACE);
  EXPECT_TRUE(space) << "off: Ctrl+Space reaches the connector";
  EXPECT_TRUE(host_.relays().empty());
  ::DestroyWindow(front);
}

TEST_F(ImeWindow, TheLanguageBarShowsOverTheCurrentConnectorOnlyWhileLoggedOnAndOn) {
  znclient::ime::CDlgDummyIme* bar = ime_->LanguageBar();
  ASSERT_TRUE(bar);
  HWND front = make_connector(L"VANTConnector_front", true);
  host_.logged = false;  // the checks run, every show request is dropped
  host_.windows.push_back(front);
  host_.current = front;
  ::SetForegroundWindow(front);
  pump_for(100);
  ASSERT_EQ(::GetForegroundWindow(), front);
  bar->Wake();
  bar->ShowBar();
  pump_for(300);
  EXPECT_FALSE(bar->Visible());

  host_.logged = true;
  bar->Wake();
  pump_until([&] { return bar->Visible(); });
  EXPECT_TRUE(bar->Visible());
  RECT work, r;
  ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  ::GetWindowRect(bar->hwnd(), &r);
  EXPECT_EQ(r.left, work.right - 181);
  EXPECT_EQ(r.top, work.bottom - 21);
  EXPECT_EQ(r.right - r.left, 180);
  EXPECT_EQ(r.bottom - r.top, 20);
  EXPECT_EQ(::GetForegroundWindow(), front) << "shown without taking the foreground";

  ime_->Toggle(false);  // off: the next check hides it
  pump_until([&] { return !bar->Visible(); });
  EXPECT_FALSE(bar->Visible());
  ::DestroyWindow(front);
}

TEST_F(ImeWindow, LastInputTimeCountsOnlyTheUsersOwnInput) {
  znclient::g_last_input_tick = 1;
  // a busy connector window: messages, no input
  ::SendMessageW(a_, WM_MOUSEMOVE, 0, MAKELPARAM(5, 5));
  ::PostMessageW(a_, WM_KEYDOWN, 'A', 1);
  pump_for(100);
  EXPECT_EQ(znclient::g_last_input_tick.load(), 1u);
  INPUT i{};
  i.type = INPUT_MOUSE;
  i.mi.dx = 3;
  i.mi.dy = 3;
  i.mi.dwFlags = MOUSEEVENTF_MOVE;
  ::SendInput(1, &i, sizeof i);
  pump_until([] { return znclient::g_last_input_tick.load() != 1u; });
  EXPECT_NE(znclient::g_last_input_tick.load(), 1u);
}

// Wine 8 switches no layout (ActivateKeyboardLayout is not implemented, LoadKeyboardLayout
// answers with the current one), so the language change arrives here as the system sends it
// after a switch, and only the change to a language other than simplified Chinese is seen.
TEST_F(ImeWindow, ALanguageChangeRewritesTheSharedFlagAndTellsEveryConnector) {
  ASSERT_TRUE(znclient::ime::open_shared_block());
  ASSERT_NE(LOWORD(reinterpret_cast<UINT_PTR>(::GetKeyboardLayout(0))), 0x0804);
  znclient::ime::write_shared_flag(1);  // as left by simplified Chinese
  ::SendMessageW(box_, WM_INPUTLANGCHANGE, 0, reinterpret_cast<LPARAM>(::GetKeyboardLayout(0)));
  EXPECT_EQ(znclient::ime::shared_flag(), 0u);
  pump_until([] { return g_posted.size() >= 2; });
  ASSERT_EQ(g_posted.size(), 2u);
  EXPECT_EQ(g_posted[0].to, a_);
  EXPECT_EQ(g_posted[1].to, b_);
  EXPECT_EQ(g_posted[0].wp, 0u);
  EXPECT_EQ(g_posted[1].wp, 0u);
}

TEST_F(ImeWindow, AHotKeyTakenByAnotherProgramLeavesItWithoutOne) {
  EXPECT_TRUE(ime_->HotKeyRegistered());  // Ctrl+Alt+J from the settings
  ASSERT_TRUE(::RegisterHotKey(a_, 7, MOD_CONTROL | MOD_ALT, 'M'));
  EXPECT_FALSE(ime_->RegisterHotKeyText(L"m"));
  EXPECT_FALSE(ime_->HotKeyRegistered());
  EXPECT_NE(ini_text(ini_).find("LIMHotKey=m"), std::string::npos) << "stored as typed all the same";
  ::UnregisterHotKey(a_, 7);
  EXPECT_TRUE(ime_->RegisterHotKeyText(L"m"));
  EXPECT_FALSE(ime_->RegisterHotKeyText(L""));
}

TEST_F(ImeWindow, SettingsKeepAnEmptyHotKeyOpenAndSaveTheRest) {
  znclient::ime::CDlgIMSetup setup(host_, ime_.get(), ini_.wstring());
  std::wstring shown, status_empty;
  std::thread user([&] {
    HWND d = guidriver::FindTopWindow({L"Local Input Method Settings", L"#32770", ::GetCurrentProcessId()}, kWaitMs);
    if (!d) return;
    shown = guidriver::GetText(::GetDlgItem(d, IDC_IMSETUP_KEY)).value_or(L"?");
    guidriver::SetText(::GetDlgItem(d, IDC_IMSETUP_KEY), L"");
    guidriver::Click(::GetDlgItem(d, IDOK));
    status_empty = guidriver::GetText(::GetDlgItem(d, IDC_IMSETUP_STATUS)).value_or(L"?");
    guidriver::SetText(::GetDlgItem(d, IDC_IMSETUP_KEY), L"q");
    guidriver::Click(::GetDlgItem(d, IDC_IMSETUP_CLIPBOARD));  // was on: now off
    // Saved by a posted command, as a user's click arrives. A click sent from this thread is
    // handled inside the dialog loop's PeekMessage; Wine's loop then takes the next posted
    // message (the save's notice to the first connector window of this thread) and, the
    // dialog having ended, drops it undelivered.
    ::PostMessageW(d, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(::GetDlgItem(d, IDOK)));
  });
  const INT_PTR result = setup.Show(nullptr);
  user.join();
  EXPECT_EQ(result, IDOK);
  EXPECT_EQ(shown, L"J");  // stored as typed, shown upper-case
  EXPECT_EQ(status_empty, L"Please enter a hot key.");
  const std::string ini = ini_text(ini_);
  EXPECT_NE(ini.find("LIMHotKey=Q"), std::string::npos) << ini;
  EXPECT_NE(ini.find("LIMClipboard=0"), std::string::npos) << ini;
  EXPECT_TRUE(ime_->HotKeyRegistered());
  pump_until([] { return g_posted.size() >= 2; });
  ASSERT_EQ(g_posted.size(), 2u);
  EXPECT_EQ(g_posted[0].wp, 1u);
  EXPECT_EQ(g_posted[1].wp, 1u);
  // the input window relays with the new clipboard option at once
  ::SetWindowTextW(box_, L"x");
  ASSERT_EQ(host_.relays().size(), 1u);
  EXPECT_EQ(host_.relays()[0].wparam, 0u);
}

}  // namespace
