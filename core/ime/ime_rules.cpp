#include "ime/ime_rules.h"

namespace zncore::ime {

namespace {
constexpr std::uint32_t kVkBack = 0x08, kVkTab = 0x09, kVkReturn = 0x0D, kVkPrior = 0x21, kVkNext = 0x22,
                        kVkEnd = 0x23, kVkHome = 0x24, kVkLeft = 0x25, kVkUp = 0x26, kVkRight = 0x27,
                        kVkDown = 0x28, kVkInsert = 0x2D, kVkDelete = 0x2E;

// Pictures 335-342 of the client; colours as the table of skins gives them.
constexpr Skin kSkins[kSkinCount] = {
    {335, 336, {255, 255, 255}, {64, 158, 220}},
    {339, 340, {157, 206, 255}, {0, 68, 136}},
    {337, 338, {158, 253, 140}, {1, 92, 11}},
    {341, 342, {200, 200, 200}, {30, 30, 30}},
};
// Preload holds a handful of entries; the bound only keeps a broken registry from looping.
constexpr int kMaxPreload = 1000;
}  // namespace

bool is_letter_key(std::uint32_t vk) { return vk >= 'A' && vk <= 'Z'; }

bool is_editing_key(std::uint32_t vk) {
  switch (vk) {
    case kVkReturn: case kVkTab: case kVkBack: case kVkInsert: case kVkDelete: case kVkHome: case kVkEnd:
    case kVkPrior: case kVkNext: case kVkLeft: case kVkUp: case kVkRight: case kVkDown:
      return true;
    default:
      return false;
  }
}

std::optional<Relay> ctrl_key_relay(std::uint32_t vk) {
  if (!is_letter_key(vk)) return std::nullopt;
  switch (vk) {
    case 'A': return Relay{kMsgSetSel, 0, 0xFFFFFFFFu, false};
    case 'X': return Relay{kMsgCut, 0, 0, false};
    case 'C': return Relay{kMsgCopy, 0, 0, false};
    case 'V': return Relay{kMsgPaste, 0, 0, false};
    case 'S': case 'F': case 'Z': return Relay{kMsgKeyDown, vk, 0, true};
    default: return Relay{kMsgCtrlLetter, vk, 0, false};
  }
}

Relay editing_key_relay(std::uint32_t vk, std::uint32_t key_lparam) { return Relay{kMsgKeyDown, vk, key_lparam, true}; }

Point input_window_place(int right, int bottom) { return Point{right / 2 - right / 4, bottom + 30}; }

Point language_bar_place(int right, int bottom) { return Point{right - 181, bottom - 21}; }

int skin_index(int stored) { return stored >= 0 && stored < kSkinCount ? stored : 0; }

const Skin& skin(int index) { return kSkins[skin_index(index)]; }

std::vector<std::u16string> input_language_ids(
    const std::function<std::optional<std::u16string>(int)>& preload,
    const std::function<std::optional<std::u16string>(const std::u16string&)>& substitute) {
  std::vector<std::u16string> ids;
  for (int i = 1; i <= kMaxPreload; ++i) {
    std::optional<std::u16string> id = preload(i);
    if (!id) break;
    if (std::optional<std::u16string> s = substitute(*id); s && !s->empty()) id = std::move(s);
    ids.push_back(std::move(*id));
  }
  return ids;
}

}  // namespace zncore::ime
