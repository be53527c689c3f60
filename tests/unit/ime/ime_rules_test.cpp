#include "ime/ime_rules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace zncore::ime {
namespace {

TEST(ImeRules, CtrlLetterRelays) {
  struct Case {
    char key;
    Relay relay;
  };
  const Case cases[] = {
      {'A', {kMsgSetSel, 0, 0xFFFFFFFFu, false}}, {'X', {kMsgCut, 0, 0, false}},
      {'C', {kMsgCopy, 0, 0, false}},             {'V', {kMsgPaste, 0, 0, false}},
      {'S', {kMsgKeyDown, 'S', 0, true}},         {'F', {kMsgKeyDown, 'F', 0, true}},
      {'Z', {kMsgKeyDown, 'Z', 0, true}},         {'Q', {kMsgCtrlLetter, 'Q', 0, false}},
      {'B', {kMsgCtrlLetter, 'B', 0, false}},     {'Y', {kMsgCtrlLetter, 'Y', 0, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    ASSERT_EQ(ctrl_key_relay(static_cast<std::uint32_t>(c.key)), c.relay);
  }
  // Ctrl with anything but a letter goes on to the box: digits, space, lower-case codes
  for (std::uint32_t vk : {0x30u, 0x39u, 0x20u, 0x40u, 0x5Bu, 0x61u, 0x7Au, 0x70u, 0x0Du})
    EXPECT_FALSE(ctrl_key_relay(vk)) << vk;
}

TEST(ImeRules, EditingKeysAreExactlyTheListedOnes) {
  const std::uint32_t editing[] = {0x0D, 0x09, 0x08, 0x2D, 0x2E, 0x24, 0x23, 0x21, 0x22, 0x25, 0x26, 0x27, 0x28};
  int count = 0;
  for (std::uint32_t vk = 0; vk < 256; ++vk) {
    if (!is_editing_key(vk)) continue;
    ++count;
    EXPECT_NE(std::find(std::begin(editing), std::end(editing), vk), std::end(editing)) << vk;
  }
  EXPECT_EQ(count, 13);
  EXPECT_EQ(editing_key_relay(0x25, 0x014B0001u), (Relay{kMsgKeyDown, 0x25, 0x014B0001u, true}));
}

TEST(ImeRules, Placements) {
  // halves and quarters rounded toward zero
  EXPECT_EQ(input_window_place(1024, 738), (Point{256, 768}));
  EXPECT_EQ(input_window_place(1023, 0), (Point{511 - 255, 30}));
  EXPECT_EQ(input_window_place(3, 10), (Point{1, 40}));
  EXPECT_EQ(language_bar_place(1024, 738), (Point{843, 717}));
}

TEST(ImeRules, Skins) {
  EXPECT_EQ(skin(0).bitmap, 335);
  EXPECT_EQ(skin(1).bitmap, 339);
  EXPECT_EQ(skin(2).hover_bitmap, 338);
  EXPECT_EQ(skin(3).background[0], 30);
  // a stored value out of range is the default skin
  EXPECT_EQ(skin_index(4), 0);
  EXPECT_EQ(skin_index(-1), 0);
  EXPECT_EQ(&skin(7), &skin(0));
}

TEST(ImeRules, InputLanguagesInPreloadOrderWithSubstitutes) {
  const std::map<int, std::u16string> preload = {{1, u"00000409"}, {2, u"00000804"}, {3, u"00000407"}, {5, u"x"}};
  const std::map<std::u16string, std::u16string> subst = {{u"00000407", u"00010407"}, {u"00000409", u""}};
  int asked = 0;
  const auto ids = input_language_ids(
      [&](int i) -> std::optional<std::u16string> {
        ++asked;
        auto it = preload.find(i);
        return it == preload.end() ? std::nullopt : std::optional(it->second);
      },
      [&](const std::u16string& id) -> std::optional<std::u16string> {
        auto it = subst.find(id);
        return it == subst.end() ? std::nullopt : std::optional(it->second);
      });
  // stops at the first missing value (4); an empty substitute keeps the id
  EXPECT_EQ(ids, (std::vector<std::u16string>{u"00000409", u"00000804", u"00010407"}));
  EXPECT_EQ(asked, 4);
}

}  // namespace
}  // namespace zncore::ime
