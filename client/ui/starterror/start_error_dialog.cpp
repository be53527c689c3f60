#include "starterror/start_error_dialog.h"

#include "app/language.h"
#include "starterror/start_error_ids.h"
#include "string_ids.h"

namespace znclient {

INT_PTR CDlgErrorView::Show(HWND parent) {
  // the template is ours; language libraries hold only texts
  return DoModal(::GetModuleHandleW(nullptr), IDD_START_ERROR, parent);
}

CDlgErrorView::Result CDlgErrorView::OnInitDialog(HWND) {
  if (!title_.empty()) ::SetWindowTextW(hwnd(), title_.c_str());
  SetItemText(IDC_START_ERROR_TEXT, text_.c_str());
  return NotHandled();
}

CDlgErrorView::Result CDlgErrorView::OnCommand(int id, int, HWND) {
  if (id == IDOK || id == IDCANCEL) {
    End(id);
    return 0;
  }
  return NotHandled();
}

CDlgErrorView::Result CDlgErrorView::OnClose() {
  End(IDCANCEL);
  return 0;
}

void show_start_error(unsigned first_id, unsigned second_id) {
  CDlgErrorView view(load_text(IDS_DLGERROR_VIEW),
                     load_text(first_id) + L"\r\n\r\n" + load_text(second_id));
  view.Show();
}

}  // namespace znclient
