// The folding error report (dialog 243).
#include "errorview/err_view2.h"

#include "app/language.h"
#include "errorview/errorview_ids.h"
#include "string_ids.h"

namespace znclient {

// SetTexts has to come first: OnInitDialog copies both texts into the controls once, and later
// changes do not reach an open dialog.
INT_PTR CDlgErrView2::Show(HWND parent) {
  return DoModal(::GetModuleHandleW(nullptr), IDD_DLGERRVIEW2, parent);
}

CDlgErrView2::Result CDlgErrView2::OnInitDialog(HWND) {
  ::SetWindowTextW(hwnd(), load_text(IDS_VANT_CLIENT_TITLE).c_str());
  SetItemText(IDOK, load_text(IDS_SETTING_BUTTON_SAVE).c_str());
  SetItemText(IDC_ERRVIEW2_SUMMARY, summary_.c_str());
  SetItemText(IDC_ERRVIEW2_DETAILS, details_.c_str());
  // The template is laid out in dialog units, which grow with the screen's DPI; the fold
  // grows with them so it still hides the details box.
  znwin::window_dc screen(hwnd());
  int dpi = screen.get() ? ::GetDeviceCaps(screen.get(), LOGPIXELSY) : 96;
  // At 96 DPI this gives 130 pixels, at 144 DPI 130 * 144 / 96 = 195.
  fold_pixels_ = ::MulDiv(kErrView2FoldPixels, dpi, 96);
  // A new window has the template's full height, but the flag may still be false from an earlier
  // run. Without this reset Fold(false) would return at once and leave the details showing.
  expanded_ = true;
  Fold(false);
  ::SetForegroundWindow(hwnd());
  return NotHandled();
}

void CDlgErrView2::Fold(bool expanded) {
  // The height changes relative to the current one, so folding twice in a row would shrink the
  // window twice; this test prevents that.
  if (expanded == expanded_) return;
  RECT window{};
  ::GetWindowRect(hwnd(), &window);
  int height = window.bottom - window.top + (expanded ? fold_pixels_ : -fold_pixels_);
  ::SetWindowPos(hwnd(), nullptr, 0, 0, window.right - window.left, height,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  ::ShowWindow(Item(IDC_ERRVIEW2_DETAILS), expanded ? SW_SHOW : SW_HIDE);
  std::wstring label = expanded ? load_text(IDS_BTN_SHDETAILS_HIDE) + L" <<"
                                : load_text(IDS_BTN_SHDETAILS_SHOW) + L" >>";
  SetItemText(IDC_ERRVIEW2_TOGGLE, label.c_str());
  expanded_ = expanded;
}

CDlgErrView2::Result CDlgErrView2::OnCommand(int id, int, HWND) {
  switch (id) {
    case IDC_ERRVIEW2_TOGGLE:
      Fold(!expanded_);
      return 0;
    case IDOK:
    case IDCANCEL:
      End(id);
      return 0;
    default:
      return NotHandled();
  }
}

// Closing the window counts as cancelling, so Show returns IDCANCEL.
CDlgErrView2::Result CDlgErrView2::OnClose() {
  End(IDCANCEL);
  return 0;
}

}  // namespace znclient
