// The session plug-in ("clipper.dll" in the program folder): loaded once at start-up, its
// entry points bound by name. A missing library or entry point turns the matching request
// into nothing; each call says whether it reached the plug-in.
#pragma once
#include "win/handles/handles.h"

#include <string>

#include "Clipper.h"

namespace znconnector {

class SessionPlugin {
 public:
  // Loads the library from `folder` and binds everything; false (and logged) when it is not
  // there. The two handles are handed over at once, as the plug-in expects.
  bool Load(const std::wstring& folder, HWND connector, HWND browser);
  // Binds the entry points again from a module the plug-in announced (WM_USER+10). Anyone
  // on the desktop can post that message, so only a module of this process that is the
  // plug-in (the loaded library, or another copy of it loaded for the session) is taken;
  // false, and nothing changed, for any other handle.
  bool Rebind(HMODULE module);
  bool loaded() const noexcept { return static_cast<bool>(module_); }
  // Whether code at `p` belongs to the plug-in (the loaded library or a module it announced).
  bool owns_code(const void* p) const;

  bool StartupApp(int type, const std::wstring& full, const std::wstring& parameter,
                  const std::wstring& dir, const std::wstring& user, unsigned long value,
                  const std::wstring& mac, long flags, int width, int height) const;
  bool Simple(unsigned short type) const;  // requests 7, 9, 10, 13, 14, 158
  bool Value(unsigned short type, unsigned long value) const;  // requests 6, 15
  bool FocusMessage(unsigned long msg, unsigned long wp, unsigned long lp, const std::wstring& text,
                    unsigned short v1, unsigned short v2, unsigned short v3) const;
  bool ImeText(const std::wstring& text) const;

  // The session's own calls (a missing entry point makes each a no-op and answers false).
  bool can_start_apps() const noexcept { return startup_app_ != nullptr; }
  bool can_reconnect() const noexcept { return reconnect_ != nullptr; }
  bool ReconnectToTS() const;
  bool LogoffSession() const;
  // Whether the plug-in reports an empty session for the dialog; false when it cannot tell.
  bool IsEmptySession(HWND dialog) const;
  bool SendCommand(unsigned long value) const;
  bool SendSysCommand(unsigned long window_id, unsigned long command) const;

 private:
  void Bind(HMODULE m);
  bool IsPluginModule(HMODULE m) const;

  znwin::unique_hmodule module_;
  HMODULE announced_ = nullptr;  // borrowed: the plug-in's own module, kept alive by it
  ClipperStartupAppFn startup_app_ = nullptr;
  ClipperVoidFn reconnect_ = nullptr, disconnect_ = nullptr, logoff_ = nullptr;
  ClipperIsEmptySessionFn is_empty_ = nullptr;
  ClipperFocusMessageFn focus_message_ = nullptr;
  ClipperTextFn ime_text_ = nullptr;
  ClipperValueFn send_command_ = nullptr;
  ClipperSysCommandFn send_sys_command_ = nullptr;
  ClipperValueFn set_input_language_ = nullptr, avoid_misprint_ = nullptr;
  ClipperVoidFn show_input_dialog_ = nullptr, show_lang_bar_ = nullptr, show_vp_monitor_ = nullptr;
  ClipperVoidFn add_printer_driver_ = nullptr;
};

}  // namespace znconnector
