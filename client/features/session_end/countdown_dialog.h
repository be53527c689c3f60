// CDlgCountdownClose (dialog 364): the modeless countdown window, in mode 0 for the server's
// announcement (button "Exit") and mode 1 for the idle log-off (button "Cancel"). Each
// WM_USER+80 (wParam s) replaces the text with the mode's text for s seconds. The text box
// takes no keyboard input but Ctrl+A and Ctrl+C, and no right click.
//
// UI thread only; the countdown threads reach it by WM_USER+80 alone.
#pragma once
#include "win/dialog/dialog.h"

#include <functional>
#include <string>

namespace znclient {
class SkinEngine;

// `format` with every "%d" replaced by `number` and every "%s" by `text` ("%%" is "%");
// the texts come from the language library and the server, so neither is used as a
// printf format.
std::wstring fill_in(const std::wstring& format, int number, const std::wstring& text = {});

class CDlgCountdownClose : public znwin::Dialog {
 public:
  static constexpr int kAnnouncement = 0;
  static constexpr int kIdle = 1;

  // `on_button` runs when the button is pressed, before the window closes itself.
  CDlgCountdownClose(int mode, std::wstring server_text, SkinEngine* skin, std::function<void()> on_button);
  ~CDlgCountdownClose() override;

  bool Create(HWND owner);
  int mode() const noexcept { return mode_; }
  // The text of the mode for s seconds left.
  std::wstring text_for(int seconds) const;

 protected:
  Result OnInitDialog(HWND focus) override;
  Result OnCommand(int id, int code, HWND control) override;
  Result OnMessage(UINT msg, WPARAM wp, LPARAM lp) override;

 private:
  // A text in Chinese gets a font of the dialog's size that has its characters.
  void font_for(const std::wstring& text);
  static LRESULT CALLBACK EditProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR id, DWORD_PTR data) noexcept;

  int mode_;
  std::wstring server_text_;
  SkinEngine* skin_;
  std::function<void()> on_button_;
  znwin::unique_gdiobj font_;  // the text box's own, when it needs one; freed after the window
};

}  // namespace znclient
