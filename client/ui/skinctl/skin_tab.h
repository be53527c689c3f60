// CSkinTab: the browser's vertical strip of picture tabs, drawn by us on a static control.
//
// Every tab has a rectangle in strip coordinates, three pictures (normal, hot, selected: the
// program's bitmap resources, magenta is transparent), an optional icon and a tooltip. Tabs are
// drawn from the last to the first, so each covers the top of the one below where their
// pictures overlap; the selected tab is drawn last and 4 pixels taller than its rectangle.
// Drawing goes through an off-screen bitmap that is kept, so the container can copy the
// strip's image while the strip itself is being repainted.
//
// Messages to the parent window:
//  - kTabSelectedMsg (WM_USER+100), posted when a click selects another tab; lParam = index.
//    A click on the selected tab posts nothing.
//  - kTabShowPageMsg (WM_USER+101), sent when the left button goes up; wParam = selected index.
// The messaging tab (index 6) refuses to open while messaging is off: it shows the error box
// once (guarded by an open-dialog set, the browser's when it gives one) and keeps the selection.
// A strip with tabs always has a selected tab: the first tab added is selected.
//
// UI thread only.
#pragma once
#include "skinctl/open_dialog_set.h"
#include "win/handles/handles.h"

#include <commctrl.h>

#include <map>
#include <string>
#include <vector>

namespace znclient {

inline constexpr UINT kTabSelectedMsg = WM_USER + 100;
inline constexpr UINT kTabShowPageMsg = WM_USER + 101;
inline constexpr int kMessagingTab = 6;
// How much taller than its rectangle the selected tab is drawn.
inline constexpr int kSelectedExtra = 4;

class CSkinTab {
 public:
  CSkinTab() = default;
  CSkinTab(const CSkinTab&) = delete;
  CSkinTab& operator=(const CSkinTab&) = delete;
  ~CSkinTab();

  // Creates the strip as child `id` of `parent` at `rect` (parent coordinates), with its
  // tooltip control. Pictures and icons come from `pictures` (the program module).
  // False (GetLastError set) when a window could not be created.
  bool Create(HWND parent, const RECT& rect, int id, HINSTANCE pictures);
  HWND hwnd() const noexcept { return hwnd_.get(); }
  HWND tooltip() const noexcept { return tooltip_.get(); }

  // Tab i's rectangle; setting tab i adds tabs up to i.
  void SetTabRect(int i, const RECT& rect);
  RECT TabRect(int i) const;
  int TabCount() const noexcept { return static_cast<int>(tabs_.size()); }

  // Registers every tab with the tooltip control (tool id = index + 1) and activates it, or
  // removes every tab. False when the tooltip control refused a tab.
  bool EnableToolTips(bool on);
  bool SetTabBitmaps(int i, UINT normal_id, UINT hot_id, UINT selected_id);
  // icon_id 0 removes the icon. `size` is the icon's width and height in pixels.
  bool SetTabIcon(int i, UINT icon_id, int size = 24);
  void SetTabTip(int i, const std::wstring& tip);

  // Selects tab i, redraws and posts kTabSelectedMsg to the parent.
  void Select(int i);
  int Selected() const noexcept { return selected_; }
  int Hot() const noexcept { return hot_; }
  // The tab at a point of the strip, -1 for none; the selected tab counts with its extra
  // height, as it is drawn.
  int HitTest(POINT point) const;

  // Whether the messaging tab may open, and the set that guards its refusal box (null: the
  // strip's own set).
  void SetMessagingGate(bool enabled, OpenDialogSet* boxes = nullptr);

  // Draws the tabs onto `dc` (strip coordinates) over what is already there.
  bool Render(HDC dc);
  // Copies the last drawn image of the strip to (x, y) of `dest`; false before the first paint.
  bool CopyImageTo(HDC dest, int x, int y) const;

 private:
  struct Tab {
    RECT rect{};
    HBITMAP normal = nullptr;  // borrowed from pictures_
    HBITMAP hot = nullptr;
    HBITMAP selected = nullptr;
    znwin::unique_hicon icon;
    int icon_size = 0;
    std::wstring tip;
  };

  static LRESULT CALLBACK SubclassProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR id,
                                       DWORD_PTR self) noexcept;
  LRESULT Proc(UINT msg, WPARAM wp, LPARAM lp);
  void Paint();
  void FillBackground(HDC dc, SIZE size);
  void OnMouseMove(POINT point);
  void OnButtonDown(POINT point);
  void RefuseMessaging();
  void Redraw();
  HBITMAP Picture(UINT id);
  bool AddTool(int i);
  Tab* TabAt(int i);

  znwin::unique_hwnd hwnd_;     // released at WM_NCDESTROY when the parent destroyed it
  znwin::unique_hwnd tooltip_;  // destroyed with the strip
  HINSTANCE pictures_ = nullptr;
  std::vector<Tab> tabs_;
  std::map<UINT, znwin::unique_gdiobj> bitmaps_;  // one copy of each picture
  int hot_ = -1;
  int selected_ = -1;
  bool tracking_ = false;
  bool tips_on_ = false;
  bool messaging_enabled_ = true;
  OpenDialogSet own_boxes_;
  OpenDialogSet* boxes_ = &own_boxes_;
  znwin::unique_gdiobj image_;  // the off-screen picture of the strip
  SIZE image_size_{};
};

}  // namespace znclient
