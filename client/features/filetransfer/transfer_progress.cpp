/*
 * Shows the bytes and average rate of one transfer and lets the user cancel it. step() adds to the
 * count, opens the window after the delay, refreshes its text at intervals and pumps messages, so
 * a Cancel click reaches proc() on the same thread and step() then returns false. That thread owns
 * the window, so the object must be destroyed there too.
 */
#include "features/filetransfer/transfer_progress.h"

#include <commctrl.h>

#include <cwchar>
#include <string>

#include "app/language.h"
#include "features/filetransfer/file_transfer_ids.h"
#include "string_ids.h"

namespace znclient::filetransfer {

namespace {

constexpr DWORD kProgressAfterMs = 1000;
constexpr DWORD kProgressEveryMs = 250;

// Divides by 1024 until the value drops below it or TB is reached: 1536 gives "1.5 KB", 500 gives
// "500 B" without a decimal.
std::wstring size_text(double bytes) {
  const wchar_t* units[] = {L"B", L"KB", L"MB", L"GB", L"TB"};
  int unit = 0;
  while (bytes >= 1024.0 && unit < 4) {
    bytes /= 1024.0;
    ++unit;
  }
  wchar_t text[32];
  std::swprintf(text, 32, unit ? L"%.1f %ls" : L"%.0f %ls", bytes, units[unit]);
  return text;
}

void replace(std::wstring& text, const wchar_t* key, const std::wstring& value) {
  const std::size_t at = text.find(key);
  if (at != std::wstring::npos) text.replace(at, 2, value);
}

}  // namespace

transfer_progress::~transfer_progress() {
  if (window_) ::DestroyWindow(window_);
}

bool transfer_progress::step(int bytes) {
  if (bytes > 0) bytes_ += static_cast<unsigned long long>(bytes);
  const ULONGLONG now = znwin::tick_count64();
  if (!window_ && !shown_once_ && now - start_ >= kProgressAfterMs) open();
  // shown_ starts at 0, so the first text is set as soon as the window opens; later ones wait 250
  // ms.
  if (window_ && now - shown_ >= kProgressEveryMs) {
    shown_ = now;
    show_text(static_cast<double>(now - start_) / 1000.0);
  }
  pump();
  return !cancelled();
}

void transfer_progress::show_now(unsigned long long bytes, double seconds) {
  bytes_ = bytes;
  if (!window_) open();
  if (window_) show_text(seconds);
}

void transfer_progress::show_text(double seconds) {
  std::wstring text = load_text(receiving_ ? IDS_TRANSFER_RECEIVED : IDS_TRANSFER_SENT);
  replace(text, L"%1", size_text(static_cast<double>(bytes_)));
  // The rate is the average since the start: 3 MB in 2 seconds gives 1.5 MB. Zero seconds gives 0
  // instead of a division by zero.
  replace(text, L"%2", size_text(seconds > 0 ? static_cast<double>(bytes_) / seconds : 0));
  ::SetDlgItemTextW(window_, IDC_TP_TEXT, text.c_str());
}

INT_PTR CALLBACK transfer_progress::proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_INITDIALOG) {
    ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, lp);
    return TRUE;
  }
  // Null for messages that arrive before WM_INITDIALOG has stored the pointer.
  auto* self = reinterpret_cast<transfer_progress*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self && msg == WM_COMMAND && LOWORD(wp) == IDCANCEL) {
    self->cancelled_ = true;
    ::EnableWindow(::GetDlgItem(hwnd, IDCANCEL), FALSE);
    return TRUE;
  }
  return FALSE;
}

void transfer_progress::open() {
  // Set before the creation is tried, so a window that fails to open is not tried again on every
  // step.
  shown_once_ = true;
  window_ = ::CreateDialogParamW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_TRANSFER_PROGRESS),
                                 nullptr, &transfer_progress::proc, reinterpret_cast<LPARAM>(this));
  if (!window_) return;
  ::SetWindowTextW(window_, load_text(IDS_CHOOSE_INFO_WARNING).c_str());
  ::SetDlgItemTextW(window_, IDCANCEL, load_text(IDS_CANCEL).c_str());
  ::SendDlgItemMessageW(window_, IDC_TP_BAR, PBM_SETMARQUEE, TRUE, 50);
  ::ShowWindow(window_, SW_SHOWNOACTIVATE);
}

void transfer_progress::pump() {
  if (!window_) return;
  MSG msg;
  while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (!::IsDialogMessageW(window_, &msg)) {
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
  }
}

}  // namespace znclient::filetransfer
