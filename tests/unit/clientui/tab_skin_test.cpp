// The tab container and the skin engine: handed over as a "Dialog" only while the skin is on,
// and then it erases no background of its own. The engine is the InPlus.dll stand-in beside
// this program, steered and logged through its INI file (ZN_INPLUS_INI).
#include "test_support.h"

#include "skin_engine.h"
#include "tabs/tab_sub_dialog.h"
#include "win/handles/gdi_select.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {
namespace fs = std::filesystem;
using namespace clientui_test;

std::wstring ProgramFolder() {
  wchar_t path[MAX_PATH] = {};
  std::wstring p(path, ::GetModuleFileNameW(nullptr, path, MAX_PATH));
  return p.substr(0, p.find_last_of(L'\\'));
}

std::vector<std::string> Lines(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(line);
  }
  return out;
}

TEST(TabSkin, HandedToTheEngineAsADialogOnlyWhenTheSkinIsOn) {
  const fs::path dir = fs::temp_directory_path() / ("clientui_skin_" + std::to_string(::GetCurrentProcessId()));
  fs::create_directories(dir);
  struct Case {
    const char* settings;
    bool skinned;
  } cases[] = {{"", true}, {"FailInit=1\r\n", false}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.skinned ? "skin on" : "skin off");
    const fs::path log = dir / ("calls" + std::to_string(++n) + ".log");
    const fs::path ini = dir / ("InPlus" + std::to_string(n) + ".ini");
    std::ofstream(ini, std::ios::binary) << "[Test]\r\nLog=" << log.string() << "\r\n" << c.settings;
    ::SetEnvironmentVariableW(L"ZN_INPLUS_INI", ini.wstring().c_str());
    {
      znclient::SkinEngine skin;
      skin.start(ProgramFolder(), ::GetModuleHandleW(nullptr), znclient::kClientSkinId);
      ASSERT_EQ(skin.on(), c.skinned);
      Host host;
      znclient::CTabSubDlg tabs(&skin);
      ASSERT_TRUE(tabs.CreateIn(host.hwnd(), {0, 0, 300, 300}));
      EXPECT_EQ(tabs.skinned(), c.skinned);
      EXPECT_EQ(::GetPropW(tabs.hwnd(), L"InPlus.Skinned") != nullptr, c.skinned);
      // erasing: the dialog's brush when unskinned, nothing at all under the engine
      znwin::window_dc screen(nullptr);
      znwin::unique_gdiobj bitmap(::CreateCompatibleBitmap(screen.get(), 8, 8));
      znwin::unique_hdc dc(::CreateCompatibleDC(screen.get()));
      znwin::select_object in(dc.get(), bitmap.get());
      RECT all{0, 0, 8, 8};
      ::FillRect(dc.get(), &all, static_cast<HBRUSH>(::GetStockObject(BLACK_BRUSH)));
      ::SendMessageW(tabs.hwnd(), WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc.get()), 0);
      EXPECT_EQ(::GetPixel(dc.get(), 4, 4) == RGB(0, 0, 0), c.skinned);
      ::RemovePropW(tabs.hwnd(), L"InPlus.Skinned");
    }
    std::vector<std::string> calls = Lines(log);
    int dialogs = 0;
    for (const auto& call : calls) dialogs += call == "9 Dialog";
    EXPECT_EQ(dialogs, c.skinned ? 1 : 0);
  }
  ::SetEnvironmentVariableW(L"ZN_INPLUS_INI", nullptr);
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
