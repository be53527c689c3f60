// The tab container: strip geometry, page frame painting and page selection.
#include "tabs/tab_ex_dialog.h"

#include "tabs/tabs_ids.h"
#include "win/handles/gdi_select.h"

namespace znclient {
namespace {
constexpr int kStripLeft = 1;
constexpr int kStripTop = 10;
constexpr int kOverlap = 4;
}  // namespace

CTabExDlg::CTabExDlg(int tab_count, SkinEngine* skin) : skin_(skin), tab_count_(tab_count) {}

void CTabExDlg::SetTabSize(int width, int height) {
  tab_width_ = width;
  tab_height_ = height;
}

RECT CTabExDlg::PageRect() const {
  RECT client{};
  ::GetClientRect(hwnd(), &client);
  // One pixel in from the frame that PaintPageArea draws, so a page never covers it: a 400 x 300
  // client with 27-pixel tabs gives (28, 1, 399, 299).
  return {tab_width_ + 1, 1, client.right - 1, client.bottom - 1};
}

CTabExDlg::Result CTabExDlg::OnInitDialog(HWND) {
  if (skin_ && skin_->on()) {
    skin_->skin_dialog(hwnd(), "Dialog");
    skinned_ = true;
  }
  // With the default 27 x 37 tabs the step is 33, so seven tabs make a strip 7 x 33 + 4 = 235
  // pixels high. The last 4 rows are room for the bottom tab, which is drawn that much taller when
  // selected.
  int step = tab_height_ - kOverlap;
  RECT place{kStripLeft, kStripTop, kStripLeft + tab_width_, kStripTop + tab_count_ * step + kOverlap};
  if (!strip_.Create(hwnd(), place, IDC_TABSTRIP, ::GetModuleHandleW(nullptr))) return NotHandled();
  for (int i = 0; i < tab_count_; ++i) strip_.SetTabRect(i, {0, i * step, tab_width_, (i + 1) * step});
  strip_.EnableToolTips(true);
  AddAnchor(strip_.hwnd(), znwin::kTopLeft, znwin::kTopLeft);
  return NotHandled();
}

bool CTabExDlg::SelectPage(int i) {
  if (i == selected_page_ || i < 0 || i >= strip_.TabCount()) return false;
  // Select only posts its message, and the strip asks for a page only when the button goes up, so
  // a selection made from code has to show the page itself.
  strip_.Select(i);
  ShowPage(i);
  return true;
}

void CTabExDlg::ShowPage(int i) {
  selected_page_ = i;
  // An index without a page hides them all.
  for (size_t k = 0; k < pages_.size(); ++k) {
    ::ShowWindow(pages_[k], static_cast<int>(k) == i ? SW_SHOW : SW_HIDE);
  }
}

void CTabExDlg::PaintPageArea(HDC dc) const {
  RECT client{};
  ::GetClientRect(hwnd(), &client);
  RECT page{tab_width_, 0, client.right, client.bottom};
  if (skinned_) {
    // no background erasing under the skin: the column below the strip is ours to fill
    RECT column{0, 0, tab_width_, client.bottom};
    ::FillRect(dc, &column, ::GetSysColorBrush(COLOR_BTNFACE));
  }
  ::FillRect(dc, &page, static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH)));
  // If the brush cannot be made, the page area is left without its frame.
  znwin::unique_gdiobj border(::CreateSolidBrush(border_colour_));
  if (border) ::FrameRect(dc, &page, static_cast<HBRUSH>(border.get()));
}

void CTabExDlg::Paint() {
  PAINTSTRUCT paint{};
  HDC dc = ::BeginPaint(hwnd(), &paint);
  if (!dc) return;
  PaintPageArea(dc);
  RECT client{};
  ::GetClientRect(hwnd(), &client);
  SIZE size{client.right, client.bottom};
  // The stored size starts at (-1, -1), so the first paint counts as a resize.
  bool resized = size.cx != last_paint_size_.cx || size.cy != last_paint_size_.cy;
  last_paint_size_ = size;
  if ((resized || button_down_) && strip_.hwnd()) {
    RECT strip{};
    ::GetWindowRect(strip_.hwnd(), &strip);
    ::MapWindowPoints(nullptr, hwnd(), reinterpret_cast<POINT*>(&strip), 2);
    strip_.CopyImageTo(dc, strip.left, strip.top);
  }
  ::EndPaint(hwnd(), &paint);
}

CTabExDlg::Result CTabExDlg::OnMessage(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_PAINT:
      Paint();
      return 0;
    case WM_PRINTCLIENT:  // the strip asks for what lies under it
      PaintPageArea(reinterpret_cast<HDC>(wp));
      return 0;
    case WM_ERASEBKGND:
      if (skinned_) return 1;
      return NotHandled();
    case kTabSelectedMsg:
      // Records the index only; the pages switch when kTabShowPageMsg arrives.
      selected_page_ = static_cast<int>(lp);
      return 0;
    case kTabShowPageMsg:
      // The strip receives the button release, not the dialog, so its message is what clears the
      // flag after a click on a tab.
      button_down_ = false;
      if (static_cast<int>(wp) >= 0) ShowPage(static_cast<int>(wp));
      return 0;
    case WM_PARENTNOTIFY:
      // A press on a child window reaches the dialog as this notification and not as
      // WM_LBUTTONDOWN.
      if (LOWORD(wp) == WM_LBUTTONDOWN) button_down_ = true;
      return NotHandled();
    case WM_LBUTTONDOWN:
      button_down_ = true;
      return NotHandled();
    case WM_LBUTTONUP:
      button_down_ = false;
      return NotHandled();
    default:
      return NotHandled();
  }
}

}  // namespace znclient
