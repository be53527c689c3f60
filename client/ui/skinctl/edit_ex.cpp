// The drop edit box: the shell's WM_DROPFILES handled in a subclass of the edit control.
#include "skinctl/edit_ex.h"

#include <shellapi.h>

#include "win/compat/compat.h"

namespace znclient {
namespace {
constexpr UINT_PTR kSubclassId = 1;
}

bool CEditEx::Attach(HWND edit) {
  // One object holds one control, so an earlier one is let go first.
  Detach();
  if (!znwin::set_window_subclass(edit, &SubclassProc, kSubclassId, reinterpret_cast<DWORD_PTR>(this))) {
    return false;
  }
  edit_ = edit;
  ::DragAcceptFiles(edit, TRUE);
  return true;
}

void CEditEx::Detach() {
  if (!edit_) return;
  ::DragAcceptFiles(edit_, FALSE);
  znwin::remove_window_subclass(edit_, &SubclassProc, kSubclassId);
  edit_ = nullptr;
}

void CEditEx::OnDropFiles(HDROP drop) {
  // The extra element is for the terminating null: 260 characters need 261.
  wchar_t path[kDroppedPathMax + 1] = {};
  if (::DragQueryFileW(drop, 0, path, kDroppedPathMax + 1) > 0) ::SetWindowTextW(edit_, path);
  ::DragFinish(drop);
}

LRESULT CALLBACK CEditEx::SubclassProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR,
                                       DWORD_PTR self) noexcept {
  auto* box = reinterpret_cast<CEditEx*>(self);
  // The message ends here, and OnDropFiles releases the drop handle whether or not a path was
  // read.
  if (msg == WM_DROPFILES && box) {
    box->OnDropFiles(reinterpret_cast<HDROP>(wp));
    return 0;
  }
  if (msg == WM_NCDESTROY && box) {
    // The rest of the chain handles the message first, while the subclass is still in place.
    // Clearing edit_ then makes a later Detach do nothing.
    LRESULT result = znwin::def_subclass_proc(hwnd, msg, wp, lp);
    znwin::remove_window_subclass(hwnd, &SubclassProc, kSubclassId);
    box->edit_ = nullptr;
    return result;
  }
  return znwin::def_subclass_proc(hwnd, msg, wp, lp);
}

}  // namespace znclient
