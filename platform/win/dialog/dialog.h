// Base class for every dialog of the product, modal or modeless, built from .rc templates.
//
// The static dialog procedure keeps `this` in DWLP_USER from WM_INITDIALOG (the parameter of
// DialogBoxParam/CreateDialogParam) until WM_NCDESTROY and forwards each message to
// HandleMessage, which unpacks the common ones into typed handlers. A handler returns
// NotHandled() to let the dialog manager do its default, or a value:
//  - for WM_INITDIALOG, WM_CTLCOLOR*, WM_COMPAREITEM, WM_VKEYTOITEM, WM_CHARTOITEM and
//    WM_QUERYDRAGICON the value is what the procedure returns, as the dialog manager expects;
//  - for every other message it goes to DWLP_MSGRESULT (WM_NOTIFY and WM_COPYDATA results),
//    so a handler never touches SetWindowLongPtr itself.
// Messages that arrive before WM_INITDIALOG (WM_SETFONT, WM_NCCREATE, ...) reach no object.
//
// A modeless dialog is owned by its object: destroying the object destroys the window. The
// object is detached first, so the derived part (already gone by then) sees no message; a
// class that wants OnDestroy on that path calls Destroy() from its own destructor.
// All of this runs on the thread that created the window. The procedure is noexcept: an
// exception escaping a handler ends the process instead of unwinding through user32.
#pragma once
#include "win/handles/handles.h"  // brings <winsock2.h> before <windows.h>

#include <optional>
#include <string>

namespace znwin {

class Dialog {
 public:
  using Result = std::optional<LRESULT>;

  Dialog() = default;
  Dialog(const Dialog&) = delete;
  Dialog& operator=(const Dialog&) = delete;
  virtual ~Dialog();

  // Runs a modal dialog; returns the value given to End(), or -1 when the template could
  // not be loaded (GetLastError tells why).
  INT_PTR DoModal(HINSTANCE instance, int template_id, HWND parent);
  // Creates a modeless dialog owned by this object; the caller's message loop passes
  // messages through IsDialogMessage(). False (GetLastError set) when creation failed.
  bool Create(HINSTANCE instance, int template_id, HWND parent);

  // Ends a modal dialog with `result`, or destroys a modeless one.
  void End(INT_PTR result);
  // Destroys a modeless window now (WM_DESTROY still reaches this object).
  void Destroy();
  // For a modeless dialog's message loop: true when the message was for this dialog
  // (keyboard navigation included) and must not be dispatched again.
  bool PreTranslate(MSG* msg) const;

  HWND hwnd() const noexcept { return hwnd_; }
  HWND Item(int id) const { return ::GetDlgItem(hwnd_, id); }
  std::wstring ItemText(int id) const;
  bool SetItemText(int id, const wchar_t* text) const;

 protected:
  static Result NotHandled() { return std::nullopt; }

  // Unpacks the messages below; a derived class overrides it only to see everything first.
  virtual Result HandleMessage(UINT msg, WPARAM wp, LPARAM lp);

  // Not handled means "let the system set the focus" (TRUE); return FALSE after SetFocus.
  virtual Result OnInitDialog(HWND /*default_focus*/) { return NotHandled(); }
  virtual Result OnCommand(int /*id*/, int /*code*/, HWND /*control*/) { return NotHandled(); }
  virtual Result OnNotify(NMHDR* /*header*/) { return NotHandled(); }
  // The block comes from another process: check its size before reading it.
  virtual Result OnCopyData(HWND /*from*/, const COPYDATASTRUCT* /*data*/) { return NotHandled(); }
  virtual Result OnTimer(UINT_PTR /*id*/) { return NotHandled(); }
  virtual Result OnClose() { return NotHandled(); }
  virtual Result OnDestroy() { return NotHandled(); }
  virtual Result OnSize(UINT /*kind*/, int /*width*/, int /*height*/) { return NotHandled(); }
  // Everything else: user and registered messages, tray callbacks. WM_NCDESTROY comes here
  // last, after the object is detached (hwnd() is null); the object may free itself there.
  virtual Result OnMessage(UINT /*msg*/, WPARAM /*wp*/, LPARAM /*lp*/) { return NotHandled(); }

 private:
  static INT_PTR CALLBACK StaticProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) noexcept;
  void Detach();

  HWND hwnd_ = nullptr;      // valid from WM_INITDIALOG to WM_NCDESTROY
  unique_hwnd owned_;        // modeless only; released at WM_NCDESTROY
  bool modal_ = false;
};

}  // namespace znwin
