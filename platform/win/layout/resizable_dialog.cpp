// Anchored layout of a resizable dialog (see the header for the model).
#include "win/layout/resizable_dialog.h"

#include <algorithm>
#include <cmath>

namespace znwin {
namespace {

constexpr int kSizeGripId = 0x7FF0;  // out of the range our templates use

long Scale(double fraction, long length) { return std::lround(fraction * static_cast<double>(length)); }

}  // namespace

// Takes off the anchor's share of the old size and adds its share of the new one. With x = 100,
// anchor.x = 0.5 and a width going from 200 to 300, the result is 100 - 100 + 150 = 150. An
// unchanged size gives back the exact corner, since both terms round alike.
POINT MoveAnchored(POINT corner, Anchor anchor, SIZE from, SIZE to) {
  return {corner.x - Scale(anchor.x, from.cx) + Scale(anchor.x, to.cx),
          corner.y - Scale(anchor.y, from.cy) + Scale(anchor.y, to.cy)};
}

SIZE ResizableDialog::ClientSize() const {
  RECT client{};
  ::GetClientRect(hwnd(), &client);
  return {client.right - client.left, client.bottom - client.top};
}

bool ResizableDialog::AddAnchor(HWND child, Anchor top_left, Anchor bottom_right) {
  if (!hwnd() || !child || ::GetParent(child) != hwnd()) return false;
  RECT rect{};
  if (!::GetWindowRect(child, &rect)) return false;
  ::MapWindowPoints(nullptr, hwnd(), reinterpret_cast<POINT*>(&rect), 2);
  // Keeps one entry per child: anchoring it again replaces the old entry and records the present
  // position and client size as its new baseline.
  RemoveAnchor(child);
  items_.push_back({child, top_left, bottom_right, {rect.left, rect.top}, {rect.right, rect.bottom},
                    ClientSize()});
  return true;
}

void ResizableDialog::RemoveAnchor(HWND child) {
  std::erase_if(items_, [child](const Anchored& item) { return item.window == child; });
}

void ResizableDialog::SetMinTrackSizeToCurrent() {
  RECT rect{};
  // This is the whole window with its frame, the measure ptMinTrackSize uses; the limit stays as
  // it was if the rectangle cannot be read.
  if (::GetWindowRect(hwnd(), &rect)) SetMinTrackSize({rect.right - rect.left, rect.bottom - rect.top});
}

bool ResizableDialog::ShowSizeGrip(bool show) {
  if (!show) {
    if (grip_) {
      // Dropped from items_ before the window goes, so no entry keeps a dead handle.
      RemoveAnchor(grip_);
      ::DestroyWindow(grip_);
      grip_ = nullptr;
    }
    return true;
  }
  if (grip_) return true;
  SIZE client = ClientSize();
  int cx = ::GetSystemMetrics(SM_CXVSCROLL);
  int cy = ::GetSystemMetrics(SM_CYHSCROLL);
  grip_ = ::CreateWindowExW(0, L"SCROLLBAR", nullptr,
                            WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | SBS_SIZEGRIP |
                                SBS_SIZEBOXBOTTOMRIGHTALIGN,
                            client.cx - cx, client.cy - cy, cx, cy, hwnd(),
                            reinterpret_cast<HMENU>(static_cast<INT_PTR>(kSizeGripId)),
                            ::GetModuleHandleW(nullptr), nullptr);
  if (!grip_) return false;
  // drawn over the other children in the corner
  ::SetWindowPos(grip_, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  // Both corners share one anchor, so the grip moves with the corner and keeps its size.
  return AddAnchor(grip_, kBottomRight, kBottomRight);
}

void ResizableDialog::ArrangeLayout() {
  if (items_.empty()) return;
  SIZE now = ClientSize();
  // One batch, so the children move together instead of repainting one by one.
  HDWP batch = ::BeginDeferWindowPos(static_cast<int>(items_.size()));
  for (const Anchored& item : items_) {
    if (!::IsWindow(item.window)) continue;
    // Positions are worked out from the recorded baseline, not from the last layout, so rounding
    // errors do not add up over many resizes.
    POINT tl = MoveAnchored(item.corner_tl, item.top_left, item.client, now);
    POINT br = MoveAnchored(item.corner_br, item.bottom_right, item.client, now);
    // Shrinking can push the right edge past the left. Edges 10 (anchor 0) and 110 (anchor 1) in a
    // width cut from 200 to 80 become 10 and -10, so the width is held at 0.
    int width = std::max(0L, br.x - tl.x);
    int height = std::max(0L, br.y - tl.y);
    constexpr UINT flags = SWP_NOZORDER | SWP_NOACTIVATE;
    if (batch) {
      // The returned handle must replace the old one, as the batch may be reallocated; when it is
      // null, the remaining children are moved directly.
      batch = ::DeferWindowPos(batch, item.window, nullptr, tl.x, tl.y, width, height, flags);
    } else {
      ::SetWindowPos(item.window, nullptr, tl.x, tl.y, width, height, flags);
    }
  }
  if (batch) ::EndDeferWindowPos(batch);
}

ResizableDialog::Result ResizableDialog::HandleMessage(UINT msg, WPARAM wp, LPARAM lp) {
  // A minimized window has no useful client area, so the layout is left alone. Otherwise the
  // children are arranged before the base class calls OnSize, which therefore sees their new
  // places.
  if (msg == WM_SIZE && wp != SIZE_MINIMIZED) {
    if (grip_) ::ShowWindow(grip_, wp == SIZE_MAXIMIZED ? SW_HIDE : SW_SHOW);
    ArrangeLayout();
  } else if (msg == WM_GETMINMAXINFO && (min_track_ || max_track_)) {
    auto* info = reinterpret_cast<MINMAXINFO*>(lp);
    if (min_track_) info->ptMinTrackSize = {min_track_->cx, min_track_->cy};
    if (max_track_) info->ptMaxTrackSize = {max_track_->cx, max_track_->cy};
    // Derived handlers run after the limits are written and can still adjust them, but their
    // result is ignored: returning 0 marks the message as handled.
    Dialog::HandleMessage(msg, wp, lp);
    return 0;
  }
  return Dialog::HandleMessage(msg, wp, lp);
}

}  // namespace znwin
