// The anchored layout kit: children follow their anchors through resizes, the size grip stays
// in the corner, and the window answers the system's question for its tracking sizes.
#include "test_support.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {
using namespace clientui_test;
using znwin::Anchor;

// Each corner of the child has its own anchor, given as fractions of the parent's client size: 0
// is the left or top edge, 1 the right or bottom.
struct AnchorCase {
  int id;
  Anchor top_left;
  Anchor bottom_right;
};

// The last entry mixes the axes: its left edge stays, its right edge moves by half the change in
// width, and its top and bottom both follow the parent's bottom edge.
const AnchorCase kAnchors[] = {
    {IDC_HOST_FIXED, znwin::kTopLeft, znwin::kTopLeft},
    {IDC_HOST_STRETCH, znwin::kTopLeft, znwin::kBottomRight},
    {IDC_HOST_CORNER, znwin::kBottomRight, znwin::kBottomRight},
    {IDC_HOST_HALF, {0, 1}, {0.5, 1}},
};

struct ResizeCase {
  int dx;
  int dy;
};

class LayoutTest : public ::testing::TestWithParam<ResizeCase> {};

TEST_P(LayoutTest, ChildrenKeepTheirDistanceToTheirAnchors) {
  Host host;
  ASSERT_TRUE(host.hwnd());
  std::vector<RECT> before;
  for (const AnchorCase& c : kAnchors) {
    ASSERT_TRUE(host.AddAnchor(c.id, c.top_left, c.bottom_right));
    // Filled in the order of kAnchors, because the checking loop reads both by the same index.
    before.push_back(ChildRect(host.Item(c.id)));
  }
  SIZE from = ClientSize(host.hwnd());
  Resize(host.hwnd(), GetParam().dx, GetParam().dy);
  SIZE to = ClientSize(host.hwnd());
  // Makes sure the client area really changed by the requested amount before the children are
  // judged by it.
  ASSERT_EQ(to.cx - from.cx, GetParam().dx);
  ASSERT_EQ(to.cy - from.cy, GetParam().dy);

  // Rounds both anchor positions and subtracts, which is not the same as rounding the scaled
  // difference. With fraction 0.5 and a length going from 301 to 334 it gives 167 - 151 = 16,
  // while 16.5 rounded by itself would give 17.
  auto moved = [&](double fraction, long from_len, long to_len) {
    return std::lround(fraction * to_len) - std::lround(fraction * from_len);
  };
  for (size_t i = 0; i < std::size(kAnchors); ++i) {
    const AnchorCase& c = kAnchors[i];
    RECT now = ChildRect(host.Item(c.id));
    SCOPED_TRACE(c.id);
    EXPECT_EQ(now.left, before[i].left + moved(c.top_left.x, from.cx, to.cx));
    EXPECT_EQ(now.top, before[i].top + moved(c.top_left.y, from.cy, to.cy));
    EXPECT_EQ(now.right, before[i].right + moved(c.bottom_right.x, from.cx, to.cx));
    EXPECT_EQ(now.bottom, before[i].bottom + moved(c.bottom_right.y, from.cy, to.cy));
  }
}

INSTANTIATE_TEST_SUITE_P(Resizes, LayoutTest,
                         ::testing::Values(ResizeCase{120, 80}, ResizeCase{-40, -30}, ResizeCase{33, -17}),
                         [](const auto& info) {
                           // Test names may not contain a minus sign, so {-40, -30} becomes
                           // width_less40_height_less30.
                           auto sign = [](int v) { return (v < 0 ? "less" : "more") + std::to_string(v < 0 ? -v : v); };
                           return "width_" + sign(info.param.dx) + "_height_" + sign(info.param.dy);
                         });

// The three resizes add up to zero both ways (101 - 37 - 64 and 57 + 13 - 70). With quarter
// anchors the steps involve rounding, so a layout that built on its last rounded position could
// drift and not come back exactly.
TEST(Layout, BackToTheFirstSizeRestoresEveryChild) {
  Host host;
  HWND stretch = host.Item(IDC_HOST_STRETCH);
  ASSERT_TRUE(host.AddAnchor(IDC_HOST_STRETCH, {0.25, 0.25}, {0.75, 1}));
  RECT first = ChildRect(stretch);
  Resize(host.hwnd(), 101, 57);
  Resize(host.hwnd(), -37, 13);
  Resize(host.hwnd(), -64, -70);
  RECT back = ChildRect(stretch);
  EXPECT_TRUE(::EqualRect(&first, &back));
}

TEST(Layout, SizeGripStaysInTheBottomRightCorner) {
  Host host;
  ASSERT_TRUE(host.ShowSizeGrip(true));
  ASSERT_TRUE(host.size_grip());
  // The 0 checks the grip where it was first placed; the next two move the corner out and then
  // back in.
  for (int grow : {0, 90, -30}) {
    Resize(host.hwnd(), grow, grow);
    SIZE client = ClientSize(host.hwnd());
    RECT grip = ChildRect(host.size_grip());
    EXPECT_EQ(grip.right, client.cx);
    EXPECT_EQ(grip.bottom, client.cy);
  }
  ASSERT_TRUE(host.ShowSizeGrip(false));
  EXPECT_EQ(host.size_grip(), nullptr);
}

TEST(Layout, AnswersTheTrackingSizesItWasGiven) {
  Host host;
  MINMAXINFO info{};
  info.ptMinTrackSize = {1, 2};
  info.ptMaxTrackSize = {3000, 4000};
  ::SendMessageW(host.hwnd(), WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
  // The caller fills the structure in beforehand, so a window without limits must leave the values
  // alone.
  EXPECT_EQ(info.ptMinTrackSize.x, 1) << "no limit given: the system's value stays";

  host.SetMinTrackSizeToCurrent();
  host.SetMaxTrackSize({900, 700});
  RECT window{};
  ::GetWindowRect(host.hwnd(), &window);
  ::SendMessageW(host.hwnd(), WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
  // Tracking sizes apply to the whole window, frame included, hence the window rectangle and not
  // the client size. The same structure is sent again, so the 1 and 2 from above must have been
  // overwritten.
  EXPECT_EQ(info.ptMinTrackSize.x, window.right - window.left);
  EXPECT_EQ(info.ptMinTrackSize.y, window.bottom - window.top);
  EXPECT_EQ(info.ptMaxTrackSize.x, 900);
  EXPECT_EQ(info.ptMaxTrackSize.y, 700);
}

TEST(Layout, RefusesAWindowThatIsNotItsChild) {
  Host host;
  Host other;
  // A real window with an id that the host also uses: it has to be refused for its parent, not for
  // its id.
  EXPECT_FALSE(host.AddAnchor(other.Item(IDC_HOST_FIXED), znwin::kTopLeft, znwin::kBottomRight));
  EXPECT_FALSE(host.AddAnchor(nullptr, znwin::kTopLeft, znwin::kBottomRight));
}

TEST(Layout, MoveAnchoredKeepsTheOffsetFromTheAnchorPoint) {
  struct Case {
    POINT corner;
    Anchor anchor;
    SIZE from, to;
    POINT expected;
  } cases[] = {
      {{10, 20}, {0, 0}, {100, 100}, {300, 50}, {10, 20}},
      {{90, 95}, {1, 1}, {100, 100}, {300, 50}, {290, 45}},
      {{40, 30}, {0.5, 0.5}, {100, 100}, {200, 40}, {90, 0}},
  };
  // Second case: (90, 95) lies (-10, -5) from the anchor point (100, 100), and the same offset
  // from (300, 50) gives (290, 45). Third case: the anchor point goes from (50, 50) to (100, 20),
  // so (-10, -20) leads to (90, 0).
  for (const Case& c : cases) {
    POINT got = znwin::MoveAnchored(c.corner, c.anchor, c.from, c.to);
    EXPECT_EQ(got.x, c.expected.x);
    EXPECT_EQ(got.y, c.expected.y);
  }
}

}  // namespace
