// CDlgIme (dialog 310): the local input method's invisible input window. Its input box takes
// what the user composes with the input method of his own machine while a remote application
// is in front; every result and editing key goes to the current connector as a type 26
// record, and the switch on and off (hot key Ctrl+Alt+letter, menus) as a type 15 record to
// every connector. It owns the three input hooks, which also stamp the user's last input
// time (app/last_input.h), the language bar, and writes the client shared-data block.
//
// Threads: everything here runs on the UI thread, the hooks included (they are called on
// the thread that set them, from its message loop). The low-level hooks only stamp, post to
// this window and decide whether to swallow; the relays they ask for are sent when the post
// arrives, outside the hook. The language bar's check thread is described in lang_bar.h.
#pragma once
#include "ime/ime_host.h"
#include "ime/lang_bar.h"
#include "ime/ime_rules.h"
#include "win/dialog/dialog.h"

#include <array>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace znclient {
class SkinEngine;
}

namespace znclient::ime {

inline constexpr UINT WM_IME_SHOW = WM_USER + 66;       // to the browser, wParam 1
inline constexpr UINT WM_IME_KEY = WM_USER + 68;        // to the input window, lParam a virtual key
inline constexpr UINT WM_IM_SETUP = WM_USER + 70;       // to the browser
inline constexpr UINT WM_SHARED_CHANGED = WM_USER + 83; // to connectors: 0 language, 1 settings saved
inline constexpr int kHotKeyId = 2008;

using hook_handle = znwin::unique_null<HHOOK, &::UnhookWindowsHookEx>;

class CDlgIme : public znwin::Dialog {
 public:
  // `ini` is the program's Config.ini.
  CDlgIme(ime_host& host, std::wstring ini, SkinEngine* skin);
  ~CDlgIme() override;

  // Creates the window (hidden); false when it could not be made.
  bool Open();
  // WM_USER+66 with wParam 1: show, take the foreground and place again.
  void ShowAndPlace();

  bool Enabled() const { return enabled_; }
  std::uint32_t Mode() const { return mode_; }
  bool HotKeyRegistered() const { return hotkey_registered_; }
  // Registers Ctrl+Alt + the text's first character as hot key 2008 and stores the text.
  bool RegisterHotKeyText(const std::wstring& text);
  void SetClipboard(int value) { clipboard_ = value != 0 ? 1 : 0; }
  // LIM on or off; the connectors learn it by the mode record.
  void Toggle(bool on);
  // The language menu of the tray: one entry per input language, then the settings and the
  // switch to the remote input method. Opens at `at`.
  void LanguageMenu(POINT at);
  HWND InputBox() const { return input_; }
  CDlgDummyIme* LanguageBar() const { return bar_.get(); }

 protected:
  Result HandleMessage(UINT msg, WPARAM wp, LPARAM lp) override;
  Result OnInitDialog(HWND default_focus) override;
  Result OnCommand(int id, int code, HWND control) override;
  Result OnMessage(UINT msg, WPARAM wp, LPARAM lp) override;
  Result OnDestroy() override;

 private:
  struct language {
    HKL layout;
    std::wstring name;
  };
  static LRESULT CALLBACK box_proc(HWND w, UINT msg, WPARAM wp, LPARAM lp);
  static LRESULT CALLBACK call_wnd_hook(int code, WPARAM wp, LPARAM lp);
  static LRESULT CALLBACK keyboard_hook(int code, WPARAM wp, LPARAM lp);
  static LRESULT CALLBACK mouse_hook(int code, WPARAM wp, LPARAM lp);
  // The input box's keys; true when the key is swallowed.
  bool BoxKey(UINT msg, WPARAM wp, LPARAM lp);
  void InstallHooks();
  void Relay(std::uint32_t message, std::uint32_t wparam, std::uint32_t lparam, const std::wstring& text,
             bool modifiers);
  void Relay(const zncore::ime::Relay& r) { Relay(r.message, r.wparam, r.lparam, L"", r.modifiers); }
  void SendMode(std::uint32_t mode);
  void Place();
  void TakeForeground();
  void KeyRequest(LPARAM key);
  void BoxChanged();
  void LanguageChanged();
  void LoadLanguages();
  const language* LanguageOf(HKL layout) const;
  void ApplySkin(int index);
  void IconMenu();
  void ChooseMode(std::uint32_t mode);
  void OnScreenKeyboard();
  void LanguageSettings();
  void HoverIcon(bool hot);
  int ProfileInt(const wchar_t* key, int def) const;
  void WriteProfileInt(const wchar_t* key, int value) const;

  ime_host& host_;
  std::wstring ini_;
  SkinEngine* skin_;
  HWND input_ = nullptr;  // children: gone with the window
  HWND icon_ = nullptr;
  HWND tooltip_ = nullptr;
  WNDPROC box_old_ = nullptr;
  HKL chinese_ = nullptr;
  hook_handle call_wnd_, keyboard_, mouse_;
  std::unique_ptr<CDlgDummyIme> bar_;
  bool enabled_ = true;
  std::uint32_t mode_ = zncore::ime::kModePerception;
  int skin_index_ = 0;
  int clipboard_ = 0;
  bool hotkey_registered_ = false;
  bool clearing_ = false;
  bool hot_ = false;
  bool windows_2000_ = false;
  std::vector<language> languages_;
  std::array<znwin::unique_gdiobj, 2 * zncore::ime::kSkinCount> bitmaps_;
  znwin::unique_gdiobj brush_;
};

}  // namespace znclient::ime
