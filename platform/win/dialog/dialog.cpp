// The dialog procedure shared by every znwin::Dialog and the message unpacking.
#include "win/dialog/dialog.h"

namespace znwin {
namespace {

// The messages whose result the dialog manager takes from the procedure's return value
// instead of DWLP_MSGRESULT.
bool ReturnsDirectly(UINT msg) {
  switch (msg) {
    case WM_INITDIALOG:
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
    case WM_COMPAREITEM:
    case WM_VKEYTOITEM:
    case WM_CHARTOITEM:
    case WM_QUERYDRAGICON:
      return true;
    default:
      return false;
  }
}

}  // namespace

// The handle leaves owned_ first, so the member's own destructor finds it empty and the window is
// destroyed once. Detach() then clears DWLP_USER, so StaticProc finds no object for the messages
// DestroyWindow sends.
Dialog::~Dialog() {
  HWND window = owned_.release();
  Detach();
  if (window) ::DestroyWindow(window);
}

INT_PTR Dialog::DoModal(HINSTANCE instance, int template_id, HWND parent) {
  if (hwnd_) {
    ::SetLastError(ERROR_ALREADY_EXISTS);
    return -1;
  }
  // Must be set before the call: StaticProc reads it at WM_INITDIALOG to decide ownership, and
  // End() reads it to choose how to close.
  modal_ = true;
  INT_PTR result = ::DialogBoxParamW(instance, MAKEINTRESOURCEW(template_id), parent, &StaticProc,
                                     reinterpret_cast<LPARAM>(this));
  modal_ = false;
  return result;
}

bool Dialog::Create(HINSTANCE instance, int template_id, HWND parent) {
  if (hwnd_) {
    ::SetLastError(ERROR_ALREADY_EXISTS);
    return false;
  }
  modal_ = false;
  // WM_INITDIALOG runs inside this call, so hwnd_ and owned_ are already set when it returns.
  return ::CreateDialogParamW(instance, MAKEINTRESOURCEW(template_id), parent, &StaticProc,
                              reinterpret_cast<LPARAM>(this)) != nullptr;
}

void Dialog::End(INT_PTR result) {
  if (modal_) {
    // EndDialog only marks the dialog as finished; the window goes once the modal loop regains
    // control, so the calling handler can still use hwnd_. The modeless branch drops `result`.
    if (hwnd_) ::EndDialog(hwnd_, result);
  } else {
    Destroy();
  }
}

void Dialog::Destroy() {
  // DestroyWindow sends WM_NCDESTROY, which releases owned_ before reset() finishes.
  owned_.reset();
}

bool Dialog::PreTranslate(MSG* msg) const {
  return hwnd_ && ::IsDialogMessageW(hwnd_, msg);
}

std::wstring Dialog::ItemText(int id) const {
  HWND item = Item(id);
  if (!item) return {};
  // One extra unit holds the NUL: "abc" needs 4 units and the copy returns 3. The reported length
  // may exceed the real one, so the text is cut to the count actually copied.
  std::wstring text(static_cast<size_t>(::GetWindowTextLengthW(item)) + 1, L'\0');
  text.resize(static_cast<size_t>(::GetWindowTextW(item, text.data(), static_cast<int>(text.size()))));
  return text;
}

bool Dialog::SetItemText(int id, const wchar_t* text) const {
  return ::SetDlgItemTextW(hwnd_, id, text) != FALSE;
}

void Dialog::Detach() {
  if (!hwnd_) return;
  ::SetWindowLongPtrW(hwnd_, DWLP_USER, 0);
  hwnd_ = nullptr;
}

Dialog::Result Dialog::HandleMessage(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_INITDIALOG:
      return OnInitDialog(reinterpret_cast<HWND>(wp));
    case WM_COMMAND:
      return OnCommand(LOWORD(wp), HIWORD(wp), reinterpret_cast<HWND>(lp));
    case WM_NOTIFY:
      return OnNotify(reinterpret_cast<NMHDR*>(lp));
    case WM_COPYDATA:
      return OnCopyData(reinterpret_cast<HWND>(wp), reinterpret_cast<const COPYDATASTRUCT*>(lp));
    case WM_TIMER:
      return OnTimer(static_cast<UINT_PTR>(wp));
    case WM_CLOSE:
      return OnClose();
    case WM_DESTROY:
      return OnDestroy();
    case WM_SIZE:
      return OnSize(static_cast<UINT>(wp), LOWORD(lp), HIWORD(lp));
    default:
      return OnMessage(msg, wp, lp);
  }
}

INT_PTR CALLBACK Dialog::StaticProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) noexcept {
  Dialog* self = nullptr;
  if (msg == WM_INITDIALOG) {
    self = reinterpret_cast<Dialog*>(lp);
    if (!self) return TRUE;
    self->hwnd_ = hwnd;
    // A modal window stays out of owned_, because DialogBoxParam destroys it itself.
    if (!self->modal_) self->owned_.reset(hwnd);
    ::SetWindowLongPtrW(hwnd, DWLP_USER, reinterpret_cast<LONG_PTR>(self));
  } else {
    self = reinterpret_cast<Dialog*>(::GetWindowLongPtrW(hwnd, DWLP_USER));
    if (!self) return FALSE;
  }

  // The system is already destroying the window here, so owned_ must let go of the handle or it
  // would be destroyed a second time.
  if (msg == WM_NCDESTROY) {
    // Detach before the handler runs: it is the last message and may free the object.
    self->owned_.release();
    self->Detach();
    self->HandleMessage(msg, wp, lp);
    return FALSE;
  }

  Result result = self->HandleMessage(msg, wp, lp);
  // An unhandled WM_INITDIALOG becomes TRUE, unlike other messages, where no result means FALSE
  // and default handling. From here on only `hwnd` is used, not `self`, as the handler may have
  // closed the dialog.
  if (msg == WM_INITDIALOG) return result ? static_cast<INT_PTR>(*result) : TRUE;
  if (!result) return FALSE;
  // A brush from WM_CTLCOLOREDIT is returned as it is, while a WM_NOTIFY result is stored in
  // DWLP_MSGRESULT and announced with TRUE.
  if (ReturnsDirectly(msg)) return static_cast<INT_PTR>(*result);
  ::SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, *result);
  return TRUE;
}

}  // namespace znwin
