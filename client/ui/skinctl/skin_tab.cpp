// The picture tab strip: a subclassed static control that draws itself (see the header).
#include "skinctl/skin_tab.h"

#include "app/language.h"
#include "skinctl/keyed_draw.h"
#include "string_ids.h"
#include "win/compat/compat.h"
#include "win/handles/gdi_select.h"

#include <windowsx.h>

#include <algorithm>

namespace znclient {
namespace {

constexpr UINT_PTR kSubclassId = 1;

SIZE BitmapSize(HBITMAP bitmap) {
  BITMAP info{};
  if (!bitmap || !::GetObjectW(bitmap, sizeof info, &info)) return {};
  return {info.bmWidth, info.bmHeight};
}

// The part of a picture that fits the place it is drawn at.
bool DrawPicture(HDC dc, const RECT& place, HBITMAP picture) {
  if (!picture) return true;  // a tab without pictures shows only its icon
  SIZE size = BitmapSize(picture);
  // A picture larger than the place is cut, not scaled: one 100 pixels wide in an 80-pixel tab
  // shows its left 80.
  int width = std::min<int>(size.cx, place.right - place.left);
  int height = std::min<int>(size.cy, place.bottom - place.top);
  if (width <= 0 || height <= 0) return true;
  return DrawKeyed(dc, place.left, place.top, width, height, picture);
}

// Right and bottom are outside, so neighbours that share an edge never both claim a point: with
// tabs at 0..50 and 50..100, x = 50 belongs to the second.
bool Contains(const RECT& rect, POINT point) {
  return point.x >= rect.left && point.x < rect.right && point.y >= rect.top && point.y < rect.bottom;
}

}  // namespace

CSkinTab::~CSkinTab() {
  tooltip_.reset();
  if (hwnd_) {
    // The subclass goes before the window, so the messages of its destruction no longer reach Proc
    // on an object being torn down.
    znwin::remove_window_subclass(hwnd_.get(), &SubclassProc, kSubclassId);
    hwnd_.reset();
  }
}

bool CSkinTab::Create(HWND parent, const RECT& rect, int id, HINSTANCE pictures) {
  if (hwnd_) {
    ::SetLastError(ERROR_ALREADY_EXISTS);
    return false;
  }
  pictures_ = pictures;
  // SS_NOTIFY: a plain static is transparent to the mouse.
  hwnd_.reset(::CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE | SS_NOTIFY, rect.left,
                                rect.top, rect.right - rect.left, rect.bottom - rect.top, parent,
                                reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                ::GetModuleHandleW(nullptr), nullptr));
  if (!hwnd_) return false;
  if (!znwin::set_window_subclass(hwnd_.get(), &SubclassProc, kSubclassId, reinterpret_cast<DWORD_PTR>(this))) {
    // Without the subclass this would be a plain static that draws no tabs, so the window is given
    // up and Create can be called again.
    hwnd_.reset();
    return false;
  }
  tooltip_.reset(::CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP,
                                   CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                                   hwnd_.get(), nullptr, ::GetModuleHandleW(nullptr), nullptr));
  return static_cast<bool>(tooltip_);
}

// The pointer leads into tabs_, so don't keep it across a SetTabRect that adds tabs.
CSkinTab::Tab* CSkinTab::TabAt(int i) {
  return i >= 0 && i < TabCount() ? &tabs_[static_cast<size_t>(i)] : nullptr;
}

void CSkinTab::SetTabRect(int i, const RECT& rect) {
  if (i < 0) return;
  // Setting a rectangle is also how tabs come to exist. With one tab present, i = 3 makes four,
  // and tabs 1 and 2 stay empty until they get their own.
  if (i >= TabCount()) tabs_.resize(static_cast<size_t>(i) + 1);
  // The first tab becomes the selected one without a message to the parent; only Select posts
  // that.
  if (selected_ < 0) selected_ = 0;
  tabs_[static_cast<size_t>(i)].rect = rect;
  // This moves a tool that exists but adds none: a tab created while tips are on gets its tool at
  // the next EnableToolTips(true).
  if (tips_on_) {
    TOOLINFOW tool{};
    tool.cbSize = TTTOOLINFOW_V2_SIZE;
    tool.hwnd = hwnd_.get();
    tool.uId = static_cast<UINT_PTR>(i) + 1;
    tool.rect = rect;
    ::SendMessageW(tooltip_.get(), TTM_NEWTOOLRECTW, 0, reinterpret_cast<LPARAM>(&tool));
  }
  Redraw();
}

RECT CSkinTab::TabRect(int i) const {
  return i >= 0 && i < TabCount() ? tabs_[static_cast<size_t>(i)].rect : RECT{};
}

// The caller makes sure that i is a valid index and that the tooltip window exists.
bool CSkinTab::AddTool(int i) {
  Tab& tab = tabs_[static_cast<size_t>(i)];
  TOOLINFOW tool{};
  tool.cbSize = TTTOOLINFOW_V2_SIZE;  // the size every version of the control accepts
  // The tooltip control watches the strip's mouse messages itself, so Proc has none to relay.
  tool.uFlags = TTF_SUBCLASS;
  tool.hwnd = hwnd_.get();
  // Tool ids are the tab index plus one, tab 0 having id 1. The calls that move, retitle or delete
  // a tool must use the same id to find it.
  tool.uId = static_cast<UINT_PTR>(i) + 1;
  tool.rect = tab.rect;
  tool.lpszText = tab.tip.data();
  return ::SendMessageW(tooltip_.get(), TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool)) != FALSE;
}

bool CSkinTab::EnableToolTips(bool on) {
  if (!tooltip_) return false;
  bool ok = true;
  // Each tool is deleted before it is added again, so a repeated call renews texts and rectangles
  // without duplicates. One failed add doesn't stop the others.
  for (int i = 0; i < TabCount(); ++i) {
    TOOLINFOW tool{};
    tool.cbSize = TTTOOLINFOW_V2_SIZE;
    tool.hwnd = hwnd_.get();
    tool.uId = static_cast<UINT_PTR>(i) + 1;
    ::SendMessageW(tooltip_.get(), TTM_DELTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    if (on && !AddTool(i)) ok = false;
  }
  ::SendMessageW(tooltip_.get(), TTM_ACTIVATE, on ? TRUE : FALSE, 0);
  tips_on_ = on;
  return ok;
}

// bitmaps_ owns the pictures and the tabs only borrow the handles, so tabs naming the same id
// share one bitmap. A failed load is not stored and is tried again next time.
HBITMAP CSkinTab::Picture(UINT id) {
  if (id == 0) return nullptr;
  auto found = bitmaps_.find(id);
  if (found != bitmaps_.end()) return static_cast<HBITMAP>(found->second.get());
  HANDLE loaded = ::LoadImageW(pictures_, MAKEINTRESOURCEW(id), IMAGE_BITMAP, 0, 0, LR_DEFAULTCOLOR);
  if (!loaded) return nullptr;
  bitmaps_[id].reset(loaded);
  return static_cast<HBITMAP>(loaded);
}

bool CSkinTab::SetTabBitmaps(int i, UINT normal_id, UINT hot_id, UINT selected_id) {
  Tab* tab = TabAt(i);
  if (!tab) {
    ::SetLastError(ERROR_INVALID_INDEX);
    return false;
  }
  tab->normal = Picture(normal_id);
  tab->hot = Picture(hot_id);
  tab->selected = Picture(selected_id);
  Redraw();
  // An id of 0 means no picture is wanted and is no failure. When one load fails, the pictures
  // that did load stay in use.
  return (tab->normal || !normal_id) && (tab->hot || !hot_id) && (tab->selected || !selected_id);
}

bool CSkinTab::SetTabIcon(int i, UINT icon_id, int size) {
  Tab* tab = TabAt(i);
  if (!tab) {
    ::SetLastError(ERROR_INVALID_INDEX);
    return false;
  }
  // The old icon goes first, so a failed load leaves the tab without one. An icon_id of 0 just
  // removes it.
  tab->icon.reset();
  tab->icon_size = size;
  if (icon_id) {
    tab->icon.reset(static_cast<HICON>(
        ::LoadImageW(pictures_, MAKEINTRESOURCEW(icon_id), IMAGE_ICON, size, size, LR_DEFAULTCOLOR)));
    if (!tab->icon) return false;
  }
  Redraw();
  return true;
}

void CSkinTab::SetTabTip(int i, const std::wstring& tip) {
  Tab* tab = TabAt(i);
  if (!tab) return;
  // The text is kept even while tips are off; AddTool reads it when they are switched on.
  tab->tip = tip;
  if (tips_on_) {
    TOOLINFOW tool{};
    tool.cbSize = TTTOOLINFOW_V2_SIZE;
    tool.hwnd = hwnd_.get();
    tool.uId = static_cast<UINT_PTR>(i) + 1;
    tool.lpszText = tab->tip.data();
    ::SendMessageW(tooltip_.get(), TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&tool));
  }
}

// The messaging gate is not tested here, only for clicks in OnButtonDown, so code that calls
// Select directly gets past it.
void CSkinTab::Select(int i) {
  if (!TabAt(i)) return;
  selected_ = i;
  if (hot_ == i) hot_ = -1;
  Redraw();
  // Posted, so the parent acts on it after the caller has finished. It is also posted when tab i
  // was already selected.
  if (hwnd_) ::PostMessageW(::GetParent(hwnd_.get()), kTabSelectedMsg, 0, static_cast<LPARAM>(i));
}

int CSkinTab::HitTest(POINT point) const {
  // The selected tab is drawn last and kSelectedExtra taller, so it is tested first, with that
  // height, and wins wherever it overlaps another.
  if (selected_ >= 0 && selected_ < TabCount()) {
    RECT drawn = tabs_[static_cast<size_t>(selected_)].rect;
    drawn.bottom += kSelectedExtra;
    if (Contains(drawn, point)) return selected_;
  }
  for (int i = 0; i < TabCount(); ++i) {
    if (Contains(tabs_[static_cast<size_t>(i)].rect, point)) return i;
  }
  return -1;
}

void CSkinTab::SetMessagingGate(bool enabled, OpenDialogSet* boxes) {
  messaging_enabled_ = enabled;
  // boxes_ must point to a set before RefuseMessaging uses it; null selects the strip's own, which
  // no other code's boxes are marked in.
  boxes_ = boxes ? boxes : &own_boxes_;
}

bool CSkinTab::Render(HDC dc) {
  bool ok = true;
  auto draw = [&](int i, HBITMAP picture, int extra) {
    const Tab& tab = tabs_[static_cast<size_t>(i)];
    RECT place = tab.rect;
    place.bottom += extra;
    if (!DrawPicture(dc, place, picture)) ok = false;
    if (tab.icon) {
      int width = tab.rect.right - tab.rect.left;
      // centred the way the pictures were drawn: (width - 23) / 2 for a 24-pixel icon
      int x = tab.rect.left + (width - (tab.icon_size - 1)) / 2;
      // The top margin grows with the icon but is at least 2: 24 pixels give 2, 48 give 4.
      int y = tab.rect.top + std::max(2, tab.icon_size / 12);
      if (!::DrawIconEx(dc, x, y, tab.icon.get(), tab.icon_size, tab.icon_size, 0, nullptr, DI_NORMAL)) {
        ok = false;
      }
    }
  };
  // Drawing from the last tab to the first puts the lower index on top where two overlap, which
  // matches the search order in HitTest.
  for (int i = TabCount() - 1; i >= 0; --i) {
    if (i == selected_) continue;
    const Tab& tab = tabs_[static_cast<size_t>(i)];
    draw(i, i == hot_ && tab.hot ? tab.hot : tab.normal, 0);
  }
  if (selected_ >= 0 && selected_ < TabCount()) {
    const Tab& tab = tabs_[static_cast<size_t>(selected_)];
    draw(selected_, tab.selected ? tab.selected : tab.normal, kSelectedExtra);
  }
  return ok;
}

bool CSkinTab::CopyImageTo(HDC dest, int x, int y) const {
  // The copy shows the strip as last painted: there is none before the first Paint, and later
  // changes are missing until the next.
  if (!image_) return false;
  znwin::unique_hdc image_dc(::CreateCompatibleDC(dest));
  if (!image_dc) return false;
  znwin::select_object image_in(image_dc.get(), image_.get());
  return image_in && ::BitBlt(dest, x, y, image_size_.cx, image_size_.cy, image_dc.get(), 0, 0, SRCCOPY);
}

void CSkinTab::Redraw() {
  if (hwnd_) ::InvalidateRect(hwnd_.get(), nullptr, FALSE);
}

// Between and around the tabs the strip shows its parent: the parent's static-control brush,
// then whatever the parent paints for WM_PRINTCLIENT at that place (the page frame of the
// tab container), so transparent parts of the pictures look through to it.
void CSkinTab::FillBackground(HDC dc, SIZE size) {
  HWND parent = ::GetParent(hwnd_.get());
  RECT all{0, 0, size.cx, size.cy};
  auto brush = reinterpret_cast<HBRUSH>(
      ::SendMessageW(parent, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(hwnd_.get())));
  ::FillRect(dc, &all, brush ? brush : ::GetSysColorBrush(COLOR_BTNFACE));
  // The parent paints in its own coordinates, so the origin is shifted by the strip's place in it.
  // With the strip at (10, 30) the origin becomes (-10, -30), and the parent's point (10, 30)
  // lands on (0, 0). It is put back afterwards because Render draws in strip coordinates.
  POINT origin{0, 0};
  ::MapWindowPoints(hwnd_.get(), parent, &origin, 1);
  POINT old{};
  ::SetViewportOrgEx(dc, -origin.x, -origin.y, &old);
  ::SendMessageW(parent, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc), PRF_CLIENT);
  ::SetViewportOrgEx(dc, old.x, old.y, nullptr);
}

void CSkinTab::Paint() {
  PAINTSTRUCT paint{};
  HDC dc = ::BeginPaint(hwnd_.get(), &paint);
  if (!dc) return;
  RECT client{};
  ::GetClientRect(hwnd_.get(), &client);
  SIZE size{client.right, client.bottom};
  if (!image_ || size.cx != image_size_.cx || size.cy != image_size_.cy) {
    // An empty client area still gets a bitmap of at least 1 x 1. image_size_ keeps the real size,
    // so the next paint at that size doesn't build it again.
    image_.reset(::CreateCompatibleBitmap(dc, std::max(1L, size.cx), std::max(1L, size.cy)));
    image_size_ = size;
  }
  znwin::unique_hdc image_dc(::CreateCompatibleDC(dc));
  // If the buffer can't be made, nothing is drawn, but EndPaint is still reached and ends the
  // paint request.
  if (image_ && image_dc) {
    znwin::select_object image_in(image_dc.get(), image_.get());
    if (image_in) {
      FillBackground(image_dc.get(), size);
      Render(image_dc.get());
      ::BitBlt(dc, 0, 0, size.cx, size.cy, image_dc.get(), 0, 0, SRCCOPY);
    }
  }
  ::EndPaint(hwnd_.get(), &paint);
}

void CSkinTab::OnMouseMove(POINT point) {
  int under = HitTest(point);
  // The selected tab is never hot, so moving onto it clears the highlight of its neighbour.
  int hot = under == selected_ ? -1 : under;
  if (hot != hot_) {
    hot_ = hot;
    Redraw();
  }
  // A tracking request is used up by one WM_MOUSELEAVE. Proc then clears the flag, and the next
  // move asks again.
  if (!tracking_) {
    TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, hwnd_.get(), 0};
    tracking_ = ::TrackMouseEvent(&track) != FALSE;
  }
}

void CSkinTab::OnButtonDown(POINT point) {
  int i = HitTest(point);
  if (i < 0 || i == selected_) return;
  if (i == kMessagingTab && !messaging_enabled_) {
    RefuseMessaging();
    return;
  }
  Select(i);
}

void CSkinTab::RefuseMessaging() {
  // The mark lasts until this method returns, which covers the time MessageBoxW runs its own
  // message loop.
  OpenDialogSet::Mark mark(*boxes_, kBoxMessagingOff);
  if (!mark) return;  // the box is already up
  ::MessageBoxW(::GetAncestor(hwnd_.get(), GA_ROOT), load_text(IDS_ZNBROWSER_ERROR_3001).c_str(),
                load_text(IDS_VANT_CLIENT_TITLE).c_str(), MB_OK | MB_ICONERROR | MB_TOPMOST);
}

LRESULT CSkinTab::Proc(UINT msg, WPARAM wp, LPARAM lp) {
  HWND self = hwnd_.get();
  switch (msg) {
    case WM_ERASEBKGND:
      return 1;  // the paint covers everything; erasing would only flicker
    case WM_PAINT:
      Paint();
      return 0;
    case WM_NCHITTEST:
      // The gaps between tabs take the mouse as well; HitTest answers -1 there, which clears the
      // highlight.
      return HTCLIENT;
    case WM_MOUSEMOVE:
      OnMouseMove({GET_X_LPARAM(lp), GET_Y_LPARAM(lp)});
      return 0;
    case WM_MOUSELEAVE:
      tracking_ = false;
      if (hot_ != -1) {
        hot_ = -1;
        Redraw();
      }
      return 0;
    case WM_LBUTTONDOWN:
      OnButtonDown({GET_X_LPARAM(lp), GET_Y_LPARAM(lp)});
      return 0;
    // A release anywhere on the strip reports the current selection, even if the press changed
    // nothing. Unlike Select's message it is sent, and the index travels in wParam.
    case WM_LBUTTONUP:
      ::SendMessageW(::GetParent(self), kTabShowPageMsg, static_cast<WPARAM>(selected_), 0);
      return 0;
    case WM_DESTROY:
      tooltip_.reset();
      break;
    case WM_NCDESTROY:
      znwin::remove_window_subclass(self, &SubclassProc, kSubclassId);
      // The system is already destroying the window, so the handle is let go without destroying it
      // again. `self` was copied at the top and stays usable for the final call.
      hwnd_.release();
      return znwin::def_subclass_proc(self, msg, wp, lp);
    default:
      break;
  }
  return znwin::def_subclass_proc(self, msg, wp, lp);
}

LRESULT CALLBACK CSkinTab::SubclassProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR,
                                        DWORD_PTR self) noexcept {
  auto* strip = reinterpret_cast<CSkinTab*>(self);
  // Once WM_NCDESTROY has emptied hwnd_, the handles no longer match and messages go past the
  // object.
  if (!strip || strip->hwnd_.get() != hwnd) return znwin::def_subclass_proc(hwnd, msg, wp, lp);
  return strip->Proc(msg, wp, lp);
}

}  // namespace znclient
