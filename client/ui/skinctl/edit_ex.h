// CEditEx: an edit box that takes a file dropped from the shell. The first dropped path, up to
// 260 characters, replaces the box's text; further files of the same drop are ignored.
// Attach it to an edit control of a dialog; it lets go of the control when the control is
// destroyed or the object is. UI thread only.
#pragma once
#include "win/handles/handles.h"

#include <commctrl.h>

namespace znclient {

inline constexpr int kDroppedPathMax = 260;

class CEditEx {
 public:
  CEditEx() = default;
  CEditEx(const CEditEx&) = delete;
  CEditEx& operator=(const CEditEx&) = delete;
  ~CEditEx() { Detach(); }

  // False (GetLastError set) when the control could not be subclassed.
  bool Attach(HWND edit);
  void Detach();
  HWND hwnd() const noexcept { return edit_; }

 private:
  static LRESULT CALLBACK SubclassProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR id,
                                       DWORD_PTR self) noexcept;
  void OnDropFiles(HDROP drop);

  HWND edit_ = nullptr;  // borrowed: the dialog owns the control
};

}  // namespace znclient
