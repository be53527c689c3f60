// The local input method's rules without a window: which relay a key of the input window
// becomes, where the input window and the language bar go, the four skins, and the order of
// the installed input languages. Virtual-key numbers are the system's.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zncore::ime {

// Window messages the relays carry (as the connector's plug-in expects them).
inline constexpr std::uint32_t kMsgKeyDown = 256;     // WM_KEYDOWN
inline constexpr std::uint32_t kMsgSetSel = 177;      // EM_SETSEL
inline constexpr std::uint32_t kMsgCut = 768;         // WM_CUT
inline constexpr std::uint32_t kMsgCopy = 769;        // WM_COPY
inline constexpr std::uint32_t kMsgPaste = 770;       // WM_PASTE
inline constexpr std::uint32_t kMsgImeChar = 646;     // WM_IME_CHAR
inline constexpr std::uint32_t kMsgShiftUp = 1091;    // WM_USER+67
inline constexpr std::uint32_t kMsgCtrlLetter = 1111; // WM_USER+87
inline constexpr std::uint32_t kMsgAltLetter = 1112;  // WM_USER+88
inline constexpr std::uint32_t kMsgEscape = 1113;     // WM_USER+89

inline constexpr std::uint32_t kModeOff = 0, kModeNormal = 2, kModePerception = 4;

// One relay before it is sent: the modifiers are read at sending time when `modifiers` is set,
// otherwise all three go as 0.
struct Relay {
  std::uint32_t message = 0;
  std::uint32_t wparam = 0;
  std::uint32_t lparam = 0;
  bool modifiers = false;
  bool operator==(const Relay&) const = default;
};

bool is_letter_key(std::uint32_t vk);
// Enter, Tab, Backspace, Insert, Delete, Home, End, Page Up, Page Down, the four arrows.
bool is_editing_key(std::uint32_t vk);
// Ctrl with a letter: its relay (the key is then swallowed); nothing for a non-letter.
std::optional<Relay> ctrl_key_relay(std::uint32_t vk);
// The key-down of an editing key, with the key message's lParam.
Relay editing_key_relay(std::uint32_t vk, std::uint32_t key_lparam);

struct Point {
  int x = 0, y = 0;
  bool operator==(const Point&) const = default;
};
// The input window's corner for a work area with right edge W and bottom edge B: parked
// below the work area, a quarter of its width from the left.
Point input_window_place(int right, int bottom);
// The language bar (180 x 20): 181 pixels left of the right edge, 21 above the bottom.
Point language_bar_place(int right, int bottom);
inline constexpr int kLanguageBarWidth = 180, kLanguageBarHeight = 20;

struct Skin {
  std::uint16_t bitmap = 0, hover_bitmap = 0;
  std::uint8_t text[3] = {};        // RGB
  std::uint8_t background[3] = {};  // RGB
};
inline constexpr int kSkinCount = 4;
// The skin of an index; an index out of range is the default skin.
const Skin& skin(int index);
int skin_index(int stored);

// The installed input languages' layout ids in order: "1", "2", ... read by `preload` until
// one is missing, each replaced by its substitute when `substitute` has one.
std::vector<std::u16string> input_language_ids(
    const std::function<std::optional<std::u16string>(int)>& preload,
    const std::function<std::optional<std::u16string>(const std::u16string&)>& substitute);

}  // namespace zncore::ime
