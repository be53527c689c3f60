// The error view (dialog 228): texts from the language library, one closing button.
#include "errorview/error_view.h"

#include "app/language.h"
#include "errorview/errorview_ids.h"
#include "string_ids.h"

namespace znclient {

INT_PTR CDlgErrorView::Show(HWND parent) {
  return DoModal(::GetModuleHandleW(nullptr), IDD_DLGERROR_VIEW, parent);
}

CDlgErrorView::Result CDlgErrorView::OnInitDialog(HWND) {
  // The default title is looked up at each opening and not stored in title_, so it follows the
  // language loaded at that moment.
  std::wstring title = title_.empty() ? load_text(IDS_DLGERROR_VIEW) : title_;
  ::SetWindowTextW(hwnd(), title.c_str());
  SetItemText(IDC_DLGERROR_TEXT, text_.c_str());
  SetItemText(IDOK, load_text(IDS_SETTING_BUTTON_SAVE).c_str());
  ::SetForegroundWindow(hwnd());
  return NotHandled();
}

// Both ids close the box, and Show returns the one that was used.
CDlgErrorView::Result CDlgErrorView::OnCommand(int id, int, HWND) {
  if (id == IDOK || id == IDCANCEL) {
    End(id);
    return 0;
  }
  return NotHandled();
}

// Closing the window gives the same result as IDCANCEL.
CDlgErrorView::Result CDlgErrorView::OnClose() {
  End(IDCANCEL);
  return 0;
}

}  // namespace znclient
