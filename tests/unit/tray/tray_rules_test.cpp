#include <gtest/gtest.h>

#include "tray/tray_rules.h"

namespace {
using namespace zncore::tray;

TEST(TrayClicks, ASecondClickWithin501MsTogglesAndEveryClickIsRemembered) {
  ClickTiming t;
  EXPECT_FALSE(t.click(10000));  // the first opens the menu
  EXPECT_TRUE(t.click(10400));   // 400 ms later: the browser toggles
  EXPECT_FALSE(t.click(11000));  // 600 ms after that one: the menu again
  EXPECT_FALSE(t.click(11501));  // exactly 501 ms is no double click
  EXPECT_TRUE(t.click(12001));
  // across the tick counter's wrap
  ClickTiming w;
  EXPECT_FALSE(w.click(0xFFFFFF00u));
  EXPECT_TRUE(w.click(0x00000010u));
}

TEST(TrayForeConnect, OneBecomesZeroAnythingElseOne) {
  EXPECT_EQ(toggled_fore_connect(1), 0);
  EXPECT_EQ(toggled_fore_connect(0), 1);
  EXPECT_EQ(toggled_fore_connect(5), 1);
  EXPECT_EQ(toggled_fore_connect(-1), 1);
}

TEST(TrayTip, CutAt127BytesNeverInsideADoubleByteCharacter) {
  auto single = [](unsigned char) { return false; };
  auto gbk = [](unsigned char b) { return b >= 0x81 && b <= 0xFE; };
  EXPECT_EQ(cut_tip(std::string(200, 'a'), single), std::string(127, 'a'));
  EXPECT_EQ(cut_tip("Input language", single), "Input language");
  // 63 two-byte characters fill 126 bytes; the 64th would end at byte 128
  std::string cn;
  for (int i = 0; i < 70; ++i) cn += "\xc4\xe3";
  EXPECT_EQ(cut_tip(cn, gbk), cn.substr(0, 126));
  EXPECT_EQ(cut_tip("a" + cn, gbk), ("a" + cn).substr(0, 127));
}

}  // namespace
