// Thin wrappers over common controls: a borrowed HWND and one SendMessage per method, so
// the call site reads as the control's own vocabulary. The window belongs to its dialog.
#pragma once
#include <windows.h>
#include <commctrl.h>

#include <string>

namespace znwin {

class Control {
 public:
  Control() noexcept = default;
  explicit Control(HWND hwnd) noexcept : hwnd_(hwnd) {}
  HWND hwnd() const noexcept { return hwnd_; }
  explicit operator bool() const noexcept { return hwnd_ != nullptr; }

 protected:
  LRESULT Send(UINT msg, WPARAM wp = 0, LPARAM lp = 0) const {
    return ::SendMessageW(hwnd_, msg, wp, lp);
  }

 private:
  HWND hwnd_ = nullptr;
};

// A list-view in report mode.
class ListView : public Control {
 public:
  using Control::Control;

  // Index of the new column, or -1.
  int InsertColumn(int index, const wchar_t* title, int width, int format = LVCFMT_LEFT) const {
    LVCOLUMNW column{};
    column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT | LVCF_SUBITEM;
    column.fmt = format;
    column.cx = width;
    column.pszText = const_cast<wchar_t*>(title);
    column.iSubItem = index;
    return static_cast<int>(Send(LVM_INSERTCOLUMNW, static_cast<WPARAM>(index),
                                 reinterpret_cast<LPARAM>(&column)));
  }

  // Index of the new row (which may differ from `index` in a sorted list), or -1.
  int InsertItem(int index, const wchar_t* text) const {
    LVITEMW item{};
    item.mask = LVIF_TEXT;
    item.iItem = index;
    item.pszText = const_cast<wchar_t*>(text);
    return static_cast<int>(Send(LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
  }

  bool SetItemText(int index, int subitem, const wchar_t* text) const {
    LVITEMW item{};
    item.iSubItem = subitem;
    item.pszText = const_cast<wchar_t*>(text);
    return Send(LVM_SETITEMTEXTW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item)) != 0;
  }

  // In-process only: the buffer pointer is this process's.
  std::wstring GetItemText(int index, int subitem, size_t max_chars = 1024) const {
    std::wstring text(max_chars + 1, L'\0');
    LVITEMW item{};
    item.iSubItem = subitem;
    item.pszText = text.data();
    item.cchTextMax = static_cast<int>(text.size());
    text.resize(static_cast<size_t>(
        Send(LVM_GETITEMTEXTW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item))));
    return text;
  }

  int GetItemCount() const { return static_cast<int>(Send(LVM_GETITEMCOUNT)); }
  bool DeleteAllItems() const { return Send(LVM_DELETEALLITEMS) != 0; }
  void SetExtendedStyle(DWORD mask, DWORD style) const {
    Send(LVM_SETEXTENDEDLISTVIEWSTYLE, mask, style);
  }
};

}  // namespace znwin
