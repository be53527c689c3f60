// The client's skin start-up, fallbacks and calls against the InPlus.dll stand-in: the
// order of the engine's calls (from the stand-in's call log), the resulting skin state,
// and that nothing reaches the engine while the skin is off.
#include "skin_engine.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::wstring program_folder() {
  wchar_t buf[MAX_PATH];
  std::wstring p(buf, ::GetModuleFileNameW(nullptr, buf, MAX_PATH));
  return p.substr(0, p.find_last_of(L'\\'));
}

// A temp folder with the stand-in's INI (pointed to by ZN_INPLUS_INI) and its call log.
class SkinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static int n = 0;
    dir_ = fs::temp_directory_path() /
           ("clientskin_" + std::to_string(::GetCurrentProcessId()) + "_" + std::to_string(++n));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    configure("");
  }
  void TearDown() override {
    ::SetEnvironmentVariableW(L"ZN_INPLUS_INI", nullptr);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // `settings`: extra lines of the [Test] section. Each call writes a new file, so no
  // cached copy of an older one is read.
  void configure(const std::string& settings) {
    const fs::path ini = dir_ / ("InPlus" + std::to_string(++ini_count_) + ".ini");
    std::ofstream(ini, std::ios::binary)
        << "[Test]\r\nLog=" << (dir_ / "calls.log").string() << "\r\n" << settings;
    ::SetEnvironmentVariableW(L"ZN_INPLUS_INI", ini.wstring().c_str());
  }
  std::vector<std::string> calls() const {
    std::ifstream f(dir_ / "calls.log", std::ios::binary);
    std::vector<std::string> out;
    for (std::string line; std::getline(f, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      out.push_back(line);
    }
    return out;
  }

  fs::path dir_;
  int ini_count_ = 0;
};

using Calls = std::vector<std::string>;

TEST_F(SkinTest, StartUpRunsOneFourEightAndFallsBackAfterAnyFailureOrFault) {
  const Calls all_steps{"1 Dialog", "4 266 SKIN", "8 Dialog"};
  const struct {
    const char* settings;
    int state;
    Calls at_start;  // what the engine saw during start-up
  } cases[] = {
      {"", znclient::kSkinOn, all_steps},
      {"FailInit=1\r\n", znclient::kSkinOff, {"1 Dialog"}},
      {"FaultInit=1\r\n", znclient::kSkinOff, {"1 Dialog"}},
      {"FaultInit=2\r\n", znclient::kSkinOff, {"1 Dialog"}},
      {"FailLoad=1\r\n", znclient::kSkinOff, {"1 Dialog", "4 266 SKIN", "2"}},
      {"FaultLoad=1\r\n", znclient::kSkinOff, {"1 Dialog", "4 266 SKIN", "2"}},
      {"FailApply=1\r\n", znclient::kSkinOff, {"1 Dialog", "4 266 SKIN", "8 Dialog", "2"}},
      {"FaultApply=2\r\n", znclient::kSkinOff, {"1 Dialog", "4 266 SKIN", "8 Dialog", "2"}},
      // the shut-down after a failed step faults too: still only the skin goes off
      {"FailApply=1\r\nFaultShutDown=1\r\n", znclient::kSkinOff,
       {"1 Dialog", "4 266 SKIN", "8 Dialog", "2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings);
    fs::remove(dir_ / "calls.log");
    configure(c.settings);
    {
      znclient::SkinEngine skin;
      EXPECT_EQ(skin.start(program_folder(), ::GetModuleHandleW(nullptr), znclient::kClientSkinId),
                c.state);
      EXPECT_EQ(skin.state(), c.state);
      EXPECT_EQ(calls(), c.at_start);
    }
    // at program end only an engine that is on is shut down
    Calls at_end = c.at_start;
    if (c.state == znclient::kSkinOn) at_end.push_back("2");
    EXPECT_EQ(calls(), at_end);
  }
}

TEST_F(SkinTest, LoadFailsWhenTheProgramHasNoSuchSkinResource) {
  znclient::SkinEngine skin;
  // this program carries only the client's skin (266), not the connector's (259)
  EXPECT_EQ(skin.start(program_folder(), ::GetModuleHandleW(nullptr),
                       znclient::kConnectorSkinId),
            znclient::kSkinOff);
  EXPECT_EQ(calls(), (Calls{"1 Dialog", "4 259 SKIN", "2"}));
}

TEST_F(SkinTest, StateDecidedBeforehandIsKeptOrNothingIsCalled) {
  {
    znclient::SkinEngine skin;
    EXPECT_EQ(skin.start(program_folder(), ::GetModuleHandleW(nullptr), znclient::kClientSkinId,
                         znclient::kSkinOnVista),
              znclient::kSkinOnVista);
    EXPECT_TRUE(skin.on());
  }
  fs::remove(dir_ / "calls.log");
  {
    znclient::SkinEngine skin;
    EXPECT_EQ(skin.start(program_folder(), ::GetModuleHandleW(nullptr), znclient::kClientSkinId,
                         znclient::kSkinOff),
              znclient::kSkinOff);
  }
  EXPECT_EQ(calls(), Calls{});
}

TEST_F(SkinTest, MissingEngineTurnsTheSkinOff) {
  znclient::SkinEngine skin;
  EXPECT_EQ(skin.start((dir_ / "nowhere").wstring(), ::GetModuleHandleW(nullptr),
                       znclient::kClientSkinId),
            znclient::kSkinOff);
  EXPECT_FALSE(skin.on());
}

TEST_F(SkinTest, FaultAtShutDownIsIgnored) {
  configure("FaultShutDown=1\r\n");
  znclient::SkinEngine skin;
  ASSERT_EQ(skin.start(program_folder(), ::GetModuleHandleW(nullptr), znclient::kClientSkinId),
            znclient::kSkinOn);
  skin.shut_down();
  EXPECT_FALSE(skin.on());
  skin.shut_down();  // once only
  EXPECT_EQ(calls(), (Calls{"1 Dialog", "4 266 SKIN", "8 Dialog", "2"}));
}

// An owner window that records the menu commands it is sent.
struct Owner {
  static LRESULT CALLBACK proc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_COMMAND) last_command = LOWORD(wp);
    return ::DefWindowProcW(w, msg, wp, lp);
  }
  Owner() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = proc;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = L"ZnSkinTestOwner";
    ::RegisterClassW(&wc);
    window.reset(::CreateWindowW(L"ZnSkinTestOwner", L"owner", WS_OVERLAPPEDWINDOW, 0, 0, 200,
                                 200, nullptr, nullptr, wc.hInstance, nullptr));
    last_command = 0;
  }
  static inline int last_command = 0;
  znwin::unique_hwnd window;
};

TEST_F(SkinTest, WindowCallsReachTheEngineOnlyWhileTheSkinIsOn) {
  for (const bool fail : {false, true}) {
    SCOPED_TRACE(fail ? "skin off" : "skin on");
    fs::remove(dir_ / "calls.log");
    configure(fail ? "FailInit=1\r\n" : "");
    Owner owner;
    ASSERT_TRUE(owner.window);
    znclient::SkinEngine skin;
    skin.start(program_folder(), ::GetModuleHandleW(nullptr), znclient::kClientSkinId);
    skin.skin_window(owner.window.get());
    skin.set_frame_class(owner.window.get());
    skin.skin_dialog(owner.window.get());
    const bool marked = ::GetPropW(owner.window.get(), L"InPlus.Skinned") != nullptr;
    EXPECT_EQ(marked, !fail);
    const Calls expected =
        fail ? Calls{"1 Dialog"}
             : Calls{"1 Dialog", "4 266 SKIN", "8 Dialog", "7", "5 MainFrame", "9 Dialog"};
    EXPECT_EQ(calls(), expected);
    ::RemovePropW(owner.window.get(), L"InPlus.Skinned");
    ::RemovePropW(owner.window.get(), L"InPlus.Frame");
  }
}

TEST_F(SkinTest, PopupMenuChoiceReachesTheOwnerAsACommandSkinnedOrNot) {
  for (const bool fail : {false, true}) {
    SCOPED_TRACE(fail ? "skin off" : "skin on");
    configure(fail ? "FailInit=1\r\n" : "");
    Owner owner;
    ASSERT_TRUE(owner.window);
    znwin::unique_hmenu menu(::CreatePopupMenu());
    ::AppendMenuW(menu.get(), MF_STRING, 101, L"Open");
    ::AppendMenuW(menu.get(), MF_STRING, 102, L"Shortcut");
    znclient::SkinEngine skin;
    skin.start(program_folder(), ::GetModuleHandleW(nullptr), znclient::kClientSkinId);
    ASSERT_EQ(skin.on(), !fail);
    ::ShowWindow(owner.window.get(), SW_SHOW);
    ::SetForegroundWindow(owner.window.get());
    // the user's keys, already waiting when the menu loop starts: second item, Enter
    for (WPARAM key : {VK_DOWN, VK_DOWN, VK_RETURN})
      ::PostMessageW(owner.window.get(), WM_KEYDOWN, key, 0);
    EXPECT_EQ(skin.track_popup_menu(menu.get(), TPM_RIGHTBUTTON, 10, 10, owner.window.get()), 102);
    EXPECT_EQ(Owner::last_command, 102);
  }
}

}  // namespace
