// CTabExDlg: a resizable child dialog with the picture tab strip (CSkinTab) down its left side
// and a white page area framed by a 1-pixel line to its right, where the pages go.
//
// The strip is created when the dialog initialises, at (1, 10), one tab width wide and
// count x (tab height - 4) + 4 high; tab i covers rows i x (tab height - 4) to (i + 1) x
// (tab height - 4), so the pictures of neighbouring tabs overlap by 4 pixels. Each tab is a
// tooltip tool (id = index + 1). A click on a tab selects it (WM_USER+100 from the strip); when
// the button goes up the strip asks for the page (WM_USER+101) and ShowPage runs.
// Under the skin engine the dialog is handed over as a "Dialog" and erases no background.
//
// While the strip repaints, the dialog's own paint copies the strip's last image to where the
// strip is when the size changed or a button is down, so the strip does not flicker.
// UI thread only.
#pragma once
#include "skin_engine.h"
#include "skinctl/skin_tab.h"
#include "win/layout/resizable_dialog.h"

#include <vector>

namespace znclient {

class CTabExDlg : public znwin::ResizableDialog {
 public:
  // `skin` may be null (no skin engine in this program).
  explicit CTabExDlg(int tab_count, SkinEngine* skin = nullptr);

  // Pixels; before the dialog is created.
  void SetTabSize(int width, int height);
  int tab_width() const noexcept { return tab_width_; }
  int tab_height() const noexcept { return tab_height_; }
  void SetPageBorderColour(COLORREF colour) { border_colour_ = colour; }
  COLORREF page_border_colour() const noexcept { return border_colour_; }

  // The strip's operations, valid once the dialog is created.
  CSkinTab& strip() noexcept { return strip_; }
  bool SetTabBitmaps(int i, UINT normal, UINT hot, UINT selected) {
    return strip_.SetTabBitmaps(i, normal, hot, selected);
  }
  bool SetTabIcon(int i, UINT icon, int size = 24) { return strip_.SetTabIcon(i, icon, size); }
  void SetTabTip(int i, const std::wstring& tip) { strip_.SetTabTip(i, tip); }
  bool EnableToolTips(bool on) { return strip_.EnableToolTips(on); }
  int TabCount() const noexcept { return strip_.TabCount(); }

  // Selects tab and page i unless it is the selected one already; false then.
  bool SelectPage(int i);
  int selected_page() const noexcept { return selected_page_; }
  // The client area right of the strip, inside the page frame.
  RECT PageRect() const;
  bool skinned() const noexcept { return skinned_; }

 protected:
  // Creates the strip; a derived class calls it first, then adds its pages.
  Result OnInitDialog(HWND default_focus) override;
  Result OnMessage(UINT msg, WPARAM wp, LPARAM lp) override;

  // The page windows in tab order; ShowPage shows page i and hides the others.
  void AddPage(HWND page) { pages_.push_back(page); }
  virtual void ShowPage(int i);

 private:
  void PaintPageArea(HDC dc) const;
  void Paint();

  SkinEngine* skin_;
  int tab_count_;
  int tab_width_ = 27;
  int tab_height_ = 37;
  COLORREF border_colour_ = RGB(127, 157, 185);
  int selected_page_ = -1;
  bool button_down_ = false;
  bool skinned_ = false;
  SIZE last_paint_size_{-1, -1};
  CSkinTab strip_;
  std::vector<HWND> pages_;  // children: destroyed with the dialog
};

}  // namespace znclient
