// The tray's rules that need no window: the click timing, the "ForeConnect" toggle and the
// icon's tip.
#pragma once
#include <cstdint>
#include <string>

namespace zncore::tray {

// A second click of the same button sooner than this after the previous one toggles the
// browser instead of opening the menu again.
inline constexpr std::uint32_t kDoubleClickMs = 501;

// The last click of one mouse button on the icon (tick counter milliseconds, 0 at start).
class ClickTiming {
 public:
  // Takes a click at `now`; true when it follows the previous one within kDoubleClickMs.
  // The tick counter wraps after 49.7 days; unsigned difference keeps that right.
  bool click(std::uint32_t now) {
    const bool quick = last_ != 0 && now - last_ < kDoubleClickMs;
    last_ = now;
    return quick;
  }

 private:
  std::uint32_t last_ = 0;
};

// "ForeConnect": 1 becomes 0, anything else becomes 1.
inline int toggled_fore_connect(int value) { return value == 1 ? 0 : 1; }

// The icon's tip holds at most 127 ANSI bytes: cut there, never inside a double-byte
// character (`lead` says which bytes begin one in the code page).
template <typename LeadByte>
std::string cut_tip(const std::string& ansi, LeadByte lead) {
  constexpr std::size_t kMax = 127;
  std::size_t i = 0;
  while (i < ansi.size()) {
    const std::size_t step = lead(static_cast<unsigned char>(ansi[i])) && i + 1 < ansi.size() ? 2 : 1;
    if (i + step > kMax) break;
    i += step;
  }
  return ansi.substr(0, i);
}

}  // namespace zncore::tray
