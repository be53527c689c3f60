/*
 * Loads the plug-in library, looks up its entry points by name and turns the connector's requests
 * into calls through the stored pointers. Load comes first and fills every pointer; Rebind can
 * later move the group set in Bind to another accepted module, while the other four stay with the
 * loaded library. The request methods share only those pointers: each tests its own for null,
 * calls through it and answers true. That answer means the call was made, not that the plug-in
 * succeeded, since results are dropped except in IsEmptySession.
 */
#include "session_plugin.h"

#include "cntrmsg/cntr_messages.h"
#include "log/znlog.h"

#include <cwchar>

namespace znconnector {

namespace {
constexpr wchar_t kPluginFileName[] = L"clipper.dll";

template <class F>
void bind(HMODULE m, const char* name, F& out) {
  // GetProcAddress gives null for a missing name and `out` is overwritten regardless, so a second
  // bind never leaves a pointer from the earlier module behind.
  out = reinterpret_cast<F>(reinterpret_cast<void*>(::GetProcAddress(m, name)));
}
}  // namespace

bool SessionPlugin::Load(const std::wstring& folder, HWND connector, HWND browser) {
  const std::wstring path = folder + L"\\" + kPluginFileName;
  module_.reset(::LoadLibraryW(path.c_str()));
  if (!module_) {
    znlog::log_syserr(L"SessionPlugin::Load|LoadLibrary fails|%ls", path.c_str());
    return false;
  }
  // Both setters are needed only here, so they stay local; they run before the request pointers
  // are filled.
  ClipperSetWindowFn set_connector = nullptr, set_browser = nullptr;
  bind(module_.get(), "SetConnectorHandle", set_connector);
  bind(module_.get(), "SetBrowserHandle", set_browser);
  if (set_connector) set_connector(connector);
  if (set_browser) set_browser(browser);
  Bind(module_.get());
  // These four are bound only here. After a Rebind, DisconnectSession still goes to the loaded
  // library while LogoffSession goes to the announced one.
  bind(module_.get(), "DisconnectSession", disconnect_);
  bind(module_.get(), "Get_IsEmptySession", is_empty_);
  bind(module_.get(), "SendImeStr", ime_text_);
  bind(module_.get(), "SendCommand", send_command_);
  return true;
}

bool SessionPlugin::IsPluginModule(HMODULE m) const {
  if (!m) return false;
  if (m == module_.get()) return true;
  // A module of this process: asked for the module at that address, the loader names the
  // same handle. The address is only looked up in the loader's list, never read.
  HMODULE found = nullptr;
  // With the from-address flag the second argument is an address, not a name. The
  // unchanged-refcount flag means no reference is taken, so `found` must not be freed. An address
  // inside a module but not at its base yields `found != m` and is refused, as is the program's
  // own module.
  if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(m), &found) ||
      found != m || m == ::GetModuleHandleW(nullptr))
    return false;
  // ... and a copy of the plug-in, loaded under its file name from wherever the session's
  // control took it.
  wchar_t path[MAX_PATH] = {};
  const DWORD n = ::GetModuleFileNameW(m, path, MAX_PATH);
  // A path that doesn't fit returns the buffer size, so n == MAX_PATH means it was cut and its
  // file name can't be relied on.
  if (n == 0 || n >= MAX_PATH) return false;
  const wchar_t* name = std::wcsrchr(path, L'\\');
  name = name ? name + 1 : path;
  return _wcsicmp(name, kPluginFileName) == 0;
}

bool SessionPlugin::Rebind(HMODULE module) {
  if (!IsPluginModule(module)) return false;
  // Only the latest announced module is remembered; an earlier one no longer counts in owns_code
  // unless it is the loaded library.
  announced_ = module;
  Bind(module);
  return true;
}

bool SessionPlugin::owns_code(const void* p) const {
  HMODULE m = nullptr;
  if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCWSTR>(p), &m))
    return false;
  // Both modules count, because after a Rebind the stored pointers can lead into either.
  return m != nullptr && (m == module_.get() || m == announced_);
}

// The entry points the plug-in may move to another module when it announces itself again.
void SessionPlugin::Bind(HMODULE m) {
  bind(m, "StartupApp", startup_app_);
  bind(m, "ReconnectToTS", reconnect_);
  bind(m, "LogoffSession", logoff_);
  bind(m, "SendMsgToFocusWnd", focus_message_);
  bind(m, "SendSysCommand", send_sys_command_);
  bind(m, "SetInputLanguage", set_input_language_);
  bind(m, "ShowInputDialog", show_input_dialog_);
  bind(m, "ShowVpMonitor", show_vp_monitor_);
  bind(m, "ShowLangBar", show_lang_bar_);
  bind(m, "AddPrinterDriver_Custom", add_printer_driver_);
  bind(m, "AvoidMisprintSet", avoid_misprint_);
}

bool SessionPlugin::StartupApp(int type, const std::wstring& full, const std::wstring& parameter,
                               const std::wstring& dir, const std::wstring& user, unsigned long value,
                               const std::wstring& mac, long flags, int width, int height) const {
  if (!startup_app_) return false;
  // The plug-in gets pointers into the caller's strings, which this call keeps valid only until it
  // returns.
  startup_app_(type, full.c_str(), parameter.c_str(), dir.c_str(), user.c_str(), value, mac.c_str(),
               flags, width, height);
  return true;
}

bool SessionPlugin::Simple(unsigned short type) const {
  namespace c = zncore::cntr;
  ClipperVoidFn f = nullptr;
  switch (type) {
    case c::kShowInputDialog: f = show_input_dialog_; break;
    case c::kDisconnectSession: f = disconnect_; break;
    case c::kLogoffSession: f = logoff_; break;
    case c::kShowLangBar: f = show_lang_bar_; break;
    case c::kAddPrinterDriver: f = add_printer_driver_; break;
    case c::kShowVpMonitor: f = show_vp_monitor_; break;
    // An unknown type leaves `f` null and so answers false, just like a missing entry point.
    default: break;
  }
  if (!f) return false;
  f();
  return true;
}

bool SessionPlugin::Value(unsigned short type, unsigned long value) const {
  ClipperValueFn f = type == zncore::cntr::kSetInputLanguage   ? set_input_language_
                     : type == zncore::cntr::kAvoidMisprintSet ? avoid_misprint_
                                                                : nullptr;
  if (!f) return false;
  f(value);
  return true;
}

bool SessionPlugin::FocusMessage(unsigned long msg, unsigned long wp, unsigned long lp,
                                 const std::wstring& text, unsigned short v1, unsigned short v2,
                                 unsigned short v3) const {
  if (!focus_message_) return false;
  focus_message_(msg, wp, lp, text.c_str(), v1, v2, v3);
  return true;
}

bool SessionPlugin::ImeText(const std::wstring& text) const {
  if (!ime_text_) return false;
  ime_text_(text.c_str());
  return true;
}

bool SessionPlugin::ReconnectToTS() const {
  if (!reconnect_) return false;
  reconnect_();
  return true;
}

bool SessionPlugin::LogoffSession() const {
  if (!logoff_) return false;
  logoff_();
  return true;
}

bool SessionPlugin::IsEmptySession(HWND dialog) const { return is_empty_ && is_empty_(dialog) != 0; }

bool SessionPlugin::SendCommand(unsigned long value) const {
  if (!send_command_) return false;
  send_command_(value);
  return true;
}

bool SessionPlugin::SendSysCommand(unsigned long window_id, unsigned long command) const {
  if (!send_sys_command_) return false;
  send_sys_command_(window_id, command);
  return true;
}

}  // namespace znconnector
