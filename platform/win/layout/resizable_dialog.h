// A dialog whose child windows follow its size by anchors.
//
// Each anchored child keeps two points: its top-left corner is tied to one anchor point of the
// client area and its bottom-right corner to another, both given as fractions of the client
// width and height ({0,0} top-left, {1,1} bottom-right, {0.5,0} middle of the top edge). When
// the child is added, the pixel distance of each corner to its anchor point is recorded; after
// a resize the corner is put back at the same distance from where the anchor point now is.
// So {0,0}-{1,1} stretches a child with the dialog, {1,1}-{1,1} keeps it in the bottom-right
// corner, {0,0}-{0.5,1} gives it the left half of the growth.
//
// The dialog can show a size grip and limits its window size to a minimum and maximum tracking
// size. Placement is never saved: the window opens as its template or its owner says.
// UI thread only, like the dialog itself.
#pragma once
#include "win/dialog/dialog.h"

#include <optional>
#include <vector>

namespace znwin {

// A point of the client area as fractions of its width and height.
struct Anchor {
  double x = 0;
  double y = 0;
};

inline constexpr Anchor kTopLeft{0, 0};
inline constexpr Anchor kTopRight{1, 0};
inline constexpr Anchor kBottomLeft{0, 1};
inline constexpr Anchor kBottomRight{1, 1};

// Where a corner recorded at `corner` in a client area of `from` goes in one of `to`.
POINT MoveAnchored(POINT corner, Anchor anchor, SIZE from, SIZE to);

class ResizableDialog : public Dialog {
 public:
  // Ties `child` (a child window of this dialog) to the two anchor points at its current
  // place. Adding it again replaces its anchors. False when it is not a child of the dialog.
  bool AddAnchor(HWND child, Anchor top_left, Anchor bottom_right);
  bool AddAnchor(int id, Anchor top_left, Anchor bottom_right) {
    return AddAnchor(Item(id), top_left, bottom_right);
  }
  void RemoveAnchor(HWND child);
  void RemoveAllAnchors() { items_.clear(); }

  // Window sizes (not client sizes) the user can drag the frame to; unset means no limit.
  void SetMinTrackSize(SIZE size) { min_track_ = size; }
  void SetMaxTrackSize(SIZE size) { max_track_ = size; }
  // The current window size as the minimum: the usual choice for a dialog laid out in its
  // template at its smallest sensible size.
  void SetMinTrackSizeToCurrent();

  // A size grip in the bottom-right corner (anchored there; hidden while maximised).
  // False when it could not be created.
  bool ShowSizeGrip(bool show);
  HWND size_grip() const noexcept { return grip_; }

  // Moves every anchored child for the current client size (done on every WM_SIZE).
  void ArrangeLayout();

 protected:
  // Sees WM_SIZE and WM_GETMINMAXINFO first, then unpacks as Dialog does (OnSize still runs).
  Result HandleMessage(UINT msg, WPARAM wp, LPARAM lp) override;

 private:
  struct Anchored {
    HWND window;
    Anchor top_left;
    Anchor bottom_right;
    POINT corner_tl;  // where the corners were, in the client area of size `client`
    POINT corner_br;
    SIZE client;
  };
  SIZE ClientSize() const;

  std::vector<Anchored> items_;
  std::optional<SIZE> min_track_;
  std::optional<SIZE> max_track_;
  HWND grip_ = nullptr;  // a child: destroyed with the dialog
};

}  // namespace znwin
