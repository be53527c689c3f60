// The picture tab strip on its own: hit testing, hot tracking, what a click posts, the drawing
// order of overlapping tabs, and the messaging tab's refusal box.
#include "test_support.h"

#include "guidriver.h"
#include "skinctl/open_dialog_set.h"
#include "tabs/tabs_ids.h"
#include "win/handles/gdi_select.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {
using namespace clientui_test;
using znclient::CSkinTab;

// Tabs cover x 0 to 26; kW itself is already outside, as a hit test case checks.
constexpr int kW = 27;
constexpr int kStep = 33;  // tab height 37 less the 4-pixel overlap
constexpr COLORREF kBackground = RGB(0, 128, 0);  // in none of the pictures

// The strip gets 4 pixels more than its tabs' rectangles, room for the last tab when it is
// selected: three tabs need 3 * 33 + 4 = 103. An ASSERT in here leaves only this function, so the
// calling test runs on after a failure.
void MakeStrip(CSkinTab& strip, HWND parent, int count) {
  ASSERT_TRUE(strip.Create(parent, {10, 10, 10 + kW, 10 + count * kStep + 4}, 100, ::GetModuleHandleW(nullptr)));
  for (int i = 0; i < count; ++i) {
    // Rectangles are in the strip's own coordinates and meet without overlapping: tab 1 covers y
    // 33 to 65. The 4-pixel overlap comes from the drawing and hit testing.
    strip.SetTabRect(i, {0, i * kStep, kW, (i + 1) * kStep});
    ASSERT_TRUE(strip.SetTabBitmaps(i, IDB_TAB_NORMAL, IDB_TAB_HOT, IDB_TAB_SELECTED));
  }
}

// Sending runs the strip's handlers before this returns, but whatever they post to the host
// arrives only after a Flush.
void Press(HWND strip, int x, int y) {
  ::SendMessageW(strip, WM_LBUTTONDOWN, MK_LBUTTON, Point(x, y));
  ::SendMessageW(strip, WM_LBUTTONUP, 0, Point(x, y));
}

// A 24-bit surface of one colour to draw on and read back exactly.
class Surface {
 public:
  Surface(int width, int height) {
    BITMAPINFO info{};
    // The negative height makes the rows run from the top down.
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, -height, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    dc_.reset(::CreateCompatibleDC(nullptr));
    bitmap_.reset(::CreateDIBSection(dc_.get(), &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    selected_.emplace(dc_.get(), bitmap_.get());
    znwin::unique_gdiobj brush(::CreateSolidBrush(kBackground));
    RECT all{0, 0, width, height};
    ::FillRect(dc_.get(), &all, static_cast<HBRUSH>(brush.get()));
  }
  HDC dc() const { return dc_.get(); }
  COLORREF At(int x, int y) const { return ::GetPixel(dc_.get(), x, y); }

 private:
  znwin::unique_hdc dc_;
  znwin::unique_gdiobj bitmap_;
  // Declared last so that it is destroyed first, while the DC and bitmap it refers to still exist.
  // It is optional because both are only made in the constructor's body.
  std::optional<znwin::select_object> selected_;
};

// A pixel of one of the program's pictures (magenta where it is transparent).
COLORREF PicturePixel(UINT id, int x, int y) {
  // LR_CREATEDIBSECTION keeps the colours as stored instead of converting them to the display's
  // format, and the zero sizes load the picture at its own size.
  znwin::unique_gdiobj picture(::LoadImageW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(id), IMAGE_BITMAP, 0, 0,
                                            LR_CREATEDIBSECTION));
  znwin::unique_hdc dc(::CreateCompatibleDC(nullptr));
  znwin::select_object in(dc.get(), picture.get());
  return ::GetPixel(dc.get(), x, y);
}

TEST(SkinTab, HitTestFindsTheTabUnderAPoint) {
  Host host;
  CSkinTab strip;
  MakeStrip(strip, host.hwnd(), 3);
  ASSERT_EQ(strip.TabCount(), 3);
  ASSERT_EQ(strip.Selected(), 0) << "the first tab is selected from the start";
  // The same point can change owner with the selection. At y 35 the selected tab 0 still answers,
  // as it reaches down to 36, and y 37 belongs to tab 1. At y 100 nothing is hit unless the last
  // tab is selected, which then reaches to 102.
  struct Case {
    POINT point;
    int selected;
    int expected;
  } cases[] = {
      {{13, 0}, 0, 0},
      {{13, kStep - 1}, 0, 0},
      {{13, kStep}, 1, 1},
      {{13, kStep + 2}, 0, 0},  // the selected tab is drawn 4 pixels taller
      {{13, kStep + 4}, 0, 1},
      {{13, 2 * kStep + 3}, 1, 1},
      {{13, 2 * kStep + 3}, 2, 2},
      {{kW, 10}, 0, -1},
      {{13, 3 * kStep + 1}, 1, -1},
      {{13, 3 * kStep + 1}, 2, 2},
      {{-1, 10}, 0, -1},
  };
  for (const Case& c : cases) {
    strip.Select(c.selected);
    EXPECT_EQ(strip.HitTest(c.point), c.expected) << c.point.x << "," << c.point.y << " selected " << c.selected;
  }
}

TEST(SkinTab, ClickOnAnotherTabPostsItsIndexAndButtonUpAsksForThePage) {
  Host host;
  CSkinTab strip;
  MakeStrip(strip, host.hwnd(), 4);
  ASSERT_TRUE(host.Flush());

  // y 76 lies in tab 2, which covers 66 to 98. The press changes the selection and posts the
  // index; the release asks for the page.
  Press(strip.hwnd(), 13, 2 * kStep + 10);
  ASSERT_TRUE(host.Flush());
  EXPECT_EQ(strip.Selected(), 2);
  EXPECT_EQ(host.selected, (std::vector<LPARAM>{2}));
  EXPECT_EQ(host.shown, (std::vector<WPARAM>{2}));

  Press(strip.hwnd(), 13, 2 * kStep + 10);  // the selected tab again
  // y 152 is below the strip window, which is 136 high; the message still arrives because it is
  // sent straight to the handle.
  Press(strip.hwnd(), 13, 4 * kStep + 20);  // below the tabs
  ASSERT_TRUE(host.Flush());
  EXPECT_EQ(host.selected, (std::vector<LPARAM>{2})) << "a click on the selected tab posts nothing";
  EXPECT_EQ(strip.Selected(), 2);
  // Three releases, three requests: the page is asked for again even if the press changed nothing
  // or hit no tab.
  EXPECT_EQ(host.shown, (std::vector<WPARAM>{2, 2, 2}));
}

TEST(SkinTab, HotTabFollowsTheMouseButNeverTheSelectedTab) {
  Host host;
  CSkinTab strip;
  MakeStrip(strip, host.hwnd(), 3);
  // The steps depend on their order, as each starts from the hot tab the last one left. Moving to
  // y 10, over the selected tab, has to clear hot tab 1.
  struct Step {
    UINT msg;
    int y;
    int hot;
  } steps[] = {
      {WM_MOUSEMOVE, kStep + 10, 1},  {WM_MOUSEMOVE, 10, -1}, {WM_MOUSEMOVE, 2 * kStep + 10, 2},
      {WM_MOUSEMOVE, 3 * kStep + 20, -1}, {WM_MOUSEMOVE, kStep + 10, 1}, {WM_MOUSELEAVE, 0, -1},
  };
  for (const Step& s : steps) {
    ::SendMessageW(strip.hwnd(), s.msg, 0, Point(13, s.y));
    EXPECT_EQ(strip.Hot(), s.hot) << "y " << s.y;
  }
  ::SendMessageW(strip.hwnd(), WM_MOUSEMOVE, 0, Point(13, kStep + 10));
  // The move above made tab 1 hot, so the press has a hot state to clear.
  Press(strip.hwnd(), 13, kStep + 10);
  EXPECT_EQ(strip.Hot(), -1) << "the hot tab became the selected one";
}

TEST(SkinTab, OneTabIsDrawnSelectedAndNeverHot) {
  Host host;
  CSkinTab strip;
  MakeStrip(strip, host.hwnd(), 1);
  EXPECT_EQ(strip.Selected(), 0);
  ::SendMessageW(strip.hwnd(), WM_MOUSEMOVE, 0, Point(13, 10));
  EXPECT_EQ(strip.Hot(), -1);

  Surface surface(kW, kStep + 4);
  ASSERT_TRUE(strip.Render(surface.dc()));
  // (13, 35) lies below the tab's 33-pixel rectangle, so it shows that the selected picture is
  // drawn to its full height.
  for (POINT p : {POINT{13, 30}, POINT{13, kStep + 2}, POINT{1, 20}}) {
    EXPECT_EQ(surface.At(p.x, p.y), PicturePixel(IDB_TAB_SELECTED, p.x, p.y)) << p.x << "," << p.y;
  }
}

TEST(SkinTab, TabsOverlapFromLastToFirstWithTheSelectedOnTop) {
  Host host;
  CSkinTab strip;
  MakeStrip(strip, host.hwnd(), 3);
  // The two points name the same pixel in different coordinates. Tab i's picture starts at y i *
  // kStep, so (13, 39) on the strip is (13, 6) in tab 1's picture.
  struct Expect {
    POINT at;
    UINT picture;  // 0: the background shows
    POINT in_picture;
  };
  // In the second case (13, 68) is inside tab 2's rectangle but must show row 35 of tab 1's
  // selected picture: the selected tab covers the top four rows of the tab below it.
  struct Case {
    int selected;
    int hot;
    std::vector<Expect> pixels;
  } cases[] = {
      {0, -1,
       {{{13, 30}, IDB_TAB_SELECTED, {13, 30}},
        {{13, kStep + 2}, IDB_TAB_SELECTED, {13, kStep + 2}},
        {{13, kStep + 6}, IDB_TAB_NORMAL, {13, 6}},
        {{13, 2 * kStep + 6}, IDB_TAB_NORMAL, {13, 6}},
        {{13, 3 * kStep + 1}, 0, {}},
        {{0, 0}, 0, {}}}},
      {1, 2,
       {{{13, 30}, IDB_TAB_NORMAL, {13, 30}},
        {{13, kStep + 8}, IDB_TAB_SELECTED, {13, 8}},
        {{13, 2 * kStep + 2}, IDB_TAB_SELECTED, {13, kStep + 2}},
        {{13, 2 * kStep + 9}, IDB_TAB_HOT, {13, 9}},
        {{kW - 1, 2 * kStep + 20}, IDB_TAB_HOT, {kW - 1, 20}}}},
  };
  for (const Case& c : cases) {
    strip.Select(c.selected);
    // No mouse leave is sent between cases, so a case without a hot tab belongs before those that
    // have one.
    if (c.hot >= 0) ::SendMessageW(strip.hwnd(), WM_MOUSEMOVE, 0, Point(13, c.hot * kStep + 10));
    ASSERT_EQ(strip.Hot(), c.hot);
    Surface surface(kW, 3 * kStep + 4);
    ASSERT_TRUE(strip.Render(surface.dc()));
    for (const Expect& e : c.pixels) {
      COLORREF expected = e.picture ? PicturePixel(e.picture, e.in_picture.x, e.in_picture.y) : kBackground;
      // At a magenta pixel the strip leaves what was there before, so such a point would say
      // nothing about the picture expected.
      ASSERT_NE(expected, RGB(255, 0, 255)) << "a case must point at an opaque pixel";
      EXPECT_EQ(surface.At(e.at.x, e.at.y), expected) << "selected " << c.selected << " at " << e.at.x << "," << e.at.y;
    }
  }
}

struct BoxCount {
  const wchar_t* title;
  int n = 0;
};

BOOL CALLBACK CountBox(HWND w, LPARAM p) {
  auto* c = reinterpret_cast<BoxCount*>(p);
  DWORD pid = 0;
  ::GetWindowThreadProcessId(w, &pid);
  wchar_t cls[32] = {}, text[64] = {};
  ::GetClassNameW(w, cls, 32);
  ::GetWindowTextW(w, text, 64);
  // #32770 is the system's dialog class, which message boxes use too. Reading the title of a
  // window in this process sends a message to its thread, so a count from another thread needs
  // that thread to be handling messages.
  if (pid == ::GetCurrentProcessId() && ::IsWindowVisible(w) && !wcscmp(cls, L"#32770") && !wcscmp(text, c->title)) {
    ++c->n;
  }
  // TRUE keeps the enumeration going, so a second box is counted as well.
  return TRUE;
}

// Visible dialogs of this process with that title.
int CountBoxes(const wchar_t* title) {
  BoxCount count{title};
  ::EnumWindows(&CountBox, reinterpret_cast<LPARAM>(&count));
  return count.n;
}

// The first click blocks this thread inside the modal box, so a helper thread makes the second
// click, counts the boxes, reads the text and closes them. Results are compared after the helper
// has been joined.
TEST(SkinTab, MessagingTabShowsOneBoxWhenClickedTwiceAndKeepsTheSelection) {
  Host host;
  CSkinTab strip;
  MakeStrip(strip, host.hwnd(), 7);
  znclient::OpenDialogSet boxes;
  strip.SetMessagingGate(false, &boxes);
  // Selects a tab other than the initial 0, so that a kept selection can be told from a reset one.
  // The index this may post is flushed and cleared before the click.
  strip.Select(2);
  ASSERT_TRUE(host.Flush());
  host.selected.clear();
  const LPARAM messaging = Point(13, 6 * kStep + 10);

  // Stays at -1 if the helper never found a box, which tells that failure apart from a wrong
  // count.
  std::atomic<int> boxes_seen{-1};
  // These two strings need no lock: the helper writes them, and this thread reads them only after
  // join.
  std::wstring text;
  std::string trouble;
  std::atomic<bool> helper_done{false};
  std::thread helper([&] {
    struct Done {
      // Sets the flag however the thread function ends; without it the pumping below would run for
      // its full 60 seconds.
      std::atomic<bool>& flag;
      ~Done() { flag = true; }
    } done{helper_done};
    guidriver::WindowQuery query{L"VANT Client", L"#32770", ::GetCurrentProcessId()};
    HWND box = guidriver::FindTopWindow(query, kWaitMs);
    if (!box) trouble = guidriver::LastError();
    if (box) {
      // The second click reaches the strip inside the first box's message loop.
      DWORD_PTR ignored = 0;
      ::SendMessageTimeoutW(strip.hwnd(), WM_LBUTTONDOWN, MK_LBUTTON, messaging, SMTO_NORMAL, 3000, &ignored);
      // If the guard failed, the second click would be held inside a box of its own; the 3-second
      // limit on the send lets the helper get here and count two.
      boxes_seen = CountBoxes(L"VANT Client");
      if (auto info = guidriver::WaitMessageBox(host.hwnd(), kWaitMs)) text = info->text;
    }
    // Close whatever is open, so a failing guard cannot hang the test; a box that will not
    // close by its button gets WM_CLOSE.
    for (int round = 0; round < 5; ++round) {
      // Waits the full time only when no box was found before, in case one comes late; otherwise
      // half a second without a box ends the loop.
      HWND open = guidriver::FindTopWindow(query, round == 0 && !box ? kWaitMs : 500);
      if (!open) break;
      if (!guidriver::PressMessageBoxButton(open, IDOK)) {
        trouble += " " + guidriver::LastError();
        ::PostMessageW(open, WM_CLOSE, 0, 0);
      }
    }
  });
  ::SendMessageW(strip.hwnd(), WM_LBUTTONDOWN, MK_LBUTTON, messaging);  // returns when the box closes
  // The driver reads window titles, which asks this thread: keep serving it until it ends.
  PumpUntil([&] { return helper_done.load(); }, 60000);
  helper.join();

  EXPECT_EQ(boxes_seen, 1) << trouble;
  EXPECT_EQ(text, L"Messaging is not enabled for this account.");
  EXPECT_EQ(strip.Selected(), 2);
  // Closing the box must free its entry, or later refusals would be suppressed for good.
  EXPECT_FALSE(boxes.is_open(znclient::kBoxMessagingOff));
  ASSERT_TRUE(host.Flush());
  EXPECT_TRUE(host.selected.empty());

  // The same point as before now gives index 6, so it was the gate that stopped the click and not
  // the position.
  strip.SetMessagingGate(true);
  Press(strip.hwnd(), 13, 6 * kStep + 10);
  ASSERT_TRUE(host.Flush());
  EXPECT_EQ(host.selected, (std::vector<LPARAM>{6})) << "with messaging on the tab opens";
}

TEST(SkinTab, ABoxAlreadyOpenInTheBrowsersSetSuppressesTheRefusal) {
  Host host;
  CSkinTab strip;
  MakeStrip(strip, host.hwnd(), 7);
  znclient::OpenDialogSet boxes;
  // Takes the entry before any click, as if another part of the program already had this box open.
  ASSERT_TRUE(boxes.try_open(znclient::kBoxMessagingOff));
  strip.SetMessagingGate(false, &boxes);
  std::atomic<bool> box_seen{false};
  std::atomic<bool> watchdog_done{false};
  // Started before the press, because an unwanted box would block this thread inside it.
  std::thread watchdog([&] {  // closes a box that should not be there, so the test ends
    struct Done {
      std::atomic<bool>& flag;
      ~Done() { flag = true; }
    } done{watchdog_done};
    guidriver::WindowQuery query{L"VANT Client", L"#32770", ::GetCurrentProcessId()};
    // Finding nothing is the expected outcome, so a passing run waits out these 1.5 seconds.
    if (HWND box = guidriver::FindTopWindow(query, 1500)) {
      box_seen = true;
      guidriver::PressMessageBoxButton(box, IDOK);
    }
  });
  Press(strip.hwnd(), 13, 6 * kStep + 10);
  PumpUntil([&] { return watchdog_done.load(); }, 60000);
  watchdog.join();
  EXPECT_FALSE(box_seen);
  EXPECT_EQ(CountBoxes(L"VANT Client"), 0);
  EXPECT_EQ(strip.Selected(), 0);
  // The suppressed click must not release an entry that it did not take.
  EXPECT_TRUE(boxes.is_open(znclient::kBoxMessagingOff));
}

}  // namespace
