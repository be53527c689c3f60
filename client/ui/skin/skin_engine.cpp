/*
 * Loads the engine library, resolves its entry points, takes it through a guarded start-up and
 * then forwards the program's drawing calls to it. state_ is the switch for everything: start sets
 * it to something other than kSkinOff only after the last step has succeeded. While on() holds,
 * the five kept pointers are therefore set, and the forwarding methods call them without a null
 * test. turn_off is the common way back to the off state, for a failed start as well as for
 * shut_down.
 */
#include "skin_engine.h"

#include "fault_guard.h"
#include "log/znlog.h"

namespace znclient {
namespace {

template <typename Fn>
Fn entry(HMODULE module, WORD ordinal) {
  // MAKEINTRESOURCEA passes the ordinal in place of a name. A missing ordinal gives null, which
  // start checks before it calls anything.
  return reinterpret_cast<Fn>(
      reinterpret_cast<void*>(::GetProcAddress(module, MAKEINTRESOURCEA(ordinal))));
}

}  // namespace

SkinEngine::~SkinEngine() { shut_down(); }

int SkinEngine::start(const std::wstring& program_folder, HINSTANCE program, unsigned skin_id,
                      int state) {
  state_ = kSkinOff;
  if (state == kSkinOff) return state_;
  module_.reset(::LoadLibraryW((program_folder + L"\\InPlus.dll").c_str()));
  if (!module_) {
    znlog::log_syserr(L"skin_start|LoadLibrary InPlus.dll fails");
    return state_;
  }
  const auto init = entry<inplus::InitialiseFn>(module_.get(), inplus::kInitialise);
  const auto load = entry<inplus::LoadSkinFn>(module_.get(), inplus::kLoadSkin);
  const auto apply = entry<inplus::ApplyToClassFn>(module_.get(), inplus::kApplyToClass);
  shut_down_ = entry<inplus::ShutDownFn>(module_.get(), inplus::kShutDown);
  skin_window_ = entry<inplus::SkinWindowFn>(module_.get(), inplus::kSkinWindow);
  set_frame_class_ = entry<inplus::SetFrameClassFn>(module_.get(), inplus::kSetFrameClass);
  skin_dialog_ = entry<inplus::SkinDialogFn>(module_.get(), inplus::kSkinDialog);
  track_popup_menu_ = entry<inplus::TrackPopupMenuFn>(module_.get(), inplus::kTrackPopupMenu);
  if (!init || !load || !apply || !shut_down_ || !skin_window_ || !set_frame_class_ ||
      !skin_dialog_ || !track_popup_menu_) {
    znlog::log("skin_start|InPlus.dll lacks an entry point");
    turn_off(false);
    return state_;
  }

  int result = 0;
  std::uint32_t code = 0;
  auto step1 = [&] { result = init(program, "Dialog", 0, 0); };
  if (!call_guarded(step1, &code)) {
    znlog::log("skin_start|initialise faults|code:0x%08lx", static_cast<unsigned long>(code));
    module_.release();  // a faulted engine is not unloaded: its detach code could fault too
    // module_ is already empty here, so the reset inside turn_off unloads nothing.
    turn_off(false);
    return state_;
  }
  if (result != 1) {
    znlog::log("skin_start|initialise fails|%d", result);
    turn_off(false);
    return state_;
  }
  // The engine is running now: from here every failure shuts it down.
  auto step_ok = [&](const char* what, auto& call) {
    // The call writes `result` through its capture, so the value is tested only after the guarded
    // call has returned.
    if (!call_guarded(call, &code)) {
      znlog::log("skin_start|%s faults|code:0x%08lx", what, static_cast<unsigned long>(code));
      turn_off(true);
      return false;
    }
    if (result != 1) {
      znlog::log("skin_start|%s fails|%d", what, result);
      turn_off(true);
      return false;
    }
    return true;
  };
  auto load_skin = [&] { result = load(program, skin_id, "SKIN"); };
  auto apply_dialog = [&] { result = apply("Dialog"); };
  // The && keeps apply from running after a failed load. With state 20 and both results 1, state_
  // becomes 20; if load returns 0, it stays 10.
  if (step_ok("load skin", load_skin) && step_ok("apply to Dialog", apply_dialog))
    state_ = state;
  return state_;
}

void SkinEngine::turn_off(bool shut_down_engine) {
  // The engine's shut-down code lives in the module, so it runs before the pointers are cleared
  // and the library is freed.
  if (shut_down_engine && shut_down_) {
    std::uint32_t code = 0;
    auto call = [this] { shut_down_(); };
    if (!call_guarded(call, &code)) {
      znlog::log("skin_shut_down|faults|code:0x%08lx", static_cast<unsigned long>(code));
      module_.release();
    }
  }
  state_ = kSkinOff;
  shut_down_ = nullptr;
  skin_window_ = nullptr;
  set_frame_class_ = nullptr;
  skin_dialog_ = nullptr;
  track_popup_menu_ = nullptr;
  module_.reset();
}

void SkinEngine::shut_down() {
  // turn_off sets the state to off, so the destructor does nothing after an explicit shut_down.
  if (on()) turn_off(true);
}

void SkinEngine::skin_window(HWND window) {
  if (on()) skin_window_(window);
}

void SkinEngine::set_frame_class(HWND window, const char* frame_class) {
  if (on()) set_frame_class_(window, frame_class);
}

void SkinEngine::skin_dialog(HWND dialog, const char* dialog_class) {
  if (on()) skin_dialog_(dialog, dialog_class);
}

int SkinEngine::track_popup_menu(HMENU menu, UINT flags, int x, int y, HWND owner) {
  if (on()) return track_popup_menu_(menu, flags, x, y, owner);
  // TPM_RETURNCMD hands the choice back and TPM_NONOTIFY suppresses the menu's own messages, so
  // the command is sent by hand below, once.
  const int cmd = static_cast<int>(
      ::TrackPopupMenu(menu, flags | TPM_RETURNCMD | TPM_NONOTIFY, x, y, 0, owner, nullptr));
  if (cmd) ::SendMessageW(owner, WM_COMMAND, MAKEWPARAM(cmd, 0), 0);
  return cmd;
}

}  // namespace znclient
