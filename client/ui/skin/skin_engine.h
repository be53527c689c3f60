// The client's side of the skin engine InPlus.dll (entry points by ordinal, see InPlus.h).
//
// Start-up runs initialise (1), load skin (4) and apply to "Dialog" (8), each only after
// the previous one returned 1. Initialise failing leaves the engine alone; load or apply
// failing shuts it down (2). Any failure, a missing DLL or a fault inside the engine turns
// the skin off (state 10) and the program runs unskinned. The other calls do nothing while
// the skin is off. Start-up and shut-down run under call_guarded (fault_guard.h), the
// drawing calls do not: a fault there is a fault of the program.
//
// UI thread only, like the engine itself.
#pragma once
#include "win/handles/handles.h"

#include "InPlus.h"

#include <string>

namespace znclient {

inline constexpr int kSkinOn = 0;
inline constexpr int kSkinOff = 10;
inline constexpr int kSkinOnVista = 20;

inline constexpr unsigned kClientSkinId = 266;
inline constexpr unsigned kConnectorSkinId = 259;

class SkinEngine {
 public:
  SkinEngine() = default;
  SkinEngine(const SkinEngine&) = delete;
  SkinEngine& operator=(const SkinEngine&) = delete;
  // Shuts the engine down if it is on (a fault is ignored).
  ~SkinEngine();

  // Loads program_folder + "\InPlus.dll" and runs the start-up sequence with the "SKIN"
  // resource `skin_id` of `program`. `state` is the skin state decided so far (0 or 20;
  // 10 calls nothing). Returns the resulting state, also kept in state().
  int start(const std::wstring& program_folder, HINSTANCE program, unsigned skin_id,
            int state = kSkinOn);

  int state() const { return state_; }
  bool on() const { return state_ != kSkinOff; }

  // Ordinal 7: skins one window or control.
  void skin_window(HWND window);
  // Ordinal 5: marks the main frame; called right after skin_window.
  void set_frame_class(HWND window, const char* frame_class = "MainFrame");
  // Ordinal 9
  void skin_dialog(HWND dialog, const char* dialog_class = "Dialog");
  // Ordinal 13 while the skin is on, the system's TrackPopupMenu otherwise; either way the
  // chosen command reaches `owner` as WM_COMMAND. Returns the command (0: none).
  int track_popup_menu(HMENU menu, UINT flags, int x, int y, HWND owner);

  // Ordinal 2 at program end (also run by the destructor); afterwards the skin is off.
  void shut_down();

 private:
  void turn_off(bool shut_down_engine);

  int state_ = kSkinOff;
  znwin::unique_hmodule module_;
  inplus::ShutDownFn shut_down_ = nullptr;
  inplus::SkinWindowFn skin_window_ = nullptr;
  inplus::SetFrameClassFn set_frame_class_ = nullptr;
  inplus::SkinDialogFn skin_dialog_ = nullptr;
  inplus::TrackPopupMenuFn track_popup_menu_ = nullptr;
};

}  // namespace znclient
