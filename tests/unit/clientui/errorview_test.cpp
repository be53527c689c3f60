// The two error dialogs, run modally on this thread and driven from a helper thread as a
// user would: their texts, the fold of the second one, and closing.
#include "test_support.h"

#include "errorview/err_view2.h"
#include "errorview/error_view.h"
#include "errorview/errorview_ids.h"
#include "guidriver.h"

#include <gtest/gtest.h>

namespace {
using namespace clientui_test;

std::wstring Text(HWND window) { return guidriver::GetText(window).value_or(L"<none>"); }

// Outer height in pixels, frame and caption included.
int Height(HWND window) {
  RECT rect{};
  ::GetWindowRect(window, &rect);
  return rect.bottom - rect.top;
}

TEST(ErrorView, ShowsTitleTextAndOneButtonThatClosesIt) {
  struct Case {
    std::wstring title;
    // An empty title falls back to Error, which is also the caption the helper thread searches
    // for.
    std::wstring expected_title;
  } cases[] = {{L"", L"Error"}, {L"Network error", L"Network error"}};
  for (const Case& c : cases) {
    // The line breaks and the ampersand must come back from the control unchanged.
    const std::wstring text = L"The connection was lost.\r\n\r\nTry again & later.";
    znclient::CDlgErrorView view(c.title, text);
    std::wstring seen_text, button;
    bool foreground = false;
    // Show blocks this thread until the dialog closes, so a second thread has to find the window,
    // read it and press the button. It only records what it saw; the checks run here after the
    // join.
    std::thread user([&] {
      // Matching the process id keeps a dialog of another program with the same caption from being
      // picked up.
      HWND box = guidriver::FindTopWindow({c.expected_title, L"#32770", ::GetCurrentProcessId()}, kWaitMs);
      if (!box) return;
      seen_text = Text(guidriver::FindChild(box, IDC_DLGERROR_TEXT));
      button = Text(guidriver::FindChild(box, IDOK));
      // Has to be read before the click, which closes the dialog.
      foreground = ::GetForegroundWindow() == box;
      guidriver::Click(guidriver::FindChild(box, IDOK));
    });
    INT_PTR result = view.Show();
    // The strings and the flag are written by the helper thread, so they may be read only after
    // this.
    user.join();
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(seen_text, text);
    EXPECT_EQ(button, L"OK");
    EXPECT_TRUE(foreground);
  }
}

TEST(ErrorView, ClosingTheWindowCancels) {
  // Built without a title, so the dialog is looked up under the default caption Error.
  znclient::CDlgErrorView view;
  view.SetText(L"x");
  std::thread user([&] {
    if (HWND box = guidriver::FindTopWindow({L"Error", L"#32770", ::GetCurrentProcessId()}, kWaitMs)) {
      ::PostMessageW(box, WM_CLOSE, 0, 0);
    }
  });
  EXPECT_EQ(view.Show(), IDCANCEL);
  user.join();
}

TEST(ErrView2, ToggleGrowsBy130PixelsAndTwiceReturnsToTheFoldedState) {
  znclient::CDlgErrView2 view;
  view.SetTexts(L"The server could not be reached.", L"connect 10.0.0.1:36988\r\nerror 10061");
  // A snapshot of the dialog after each press, compared once the dialog is gone.
  struct Seen {
    int height = 0;
    std::wstring toggle;
    bool details_visible = false;
  };
  std::vector<Seen> seen;
  std::wstring summary, details, ok;
  std::thread user([&] {
    HWND box = guidriver::FindTopWindow({L"VANT Client", L"#32770", ::GetCurrentProcessId()}, kWaitMs);
    if (!box) return;
    HWND toggle = guidriver::FindChild(box, IDC_ERRVIEW2_TOGGLE);
    HWND detail_box = guidriver::FindChild(box, IDC_ERRVIEW2_DETAILS);
    summary = Text(guidriver::FindChild(box, IDC_ERRVIEW2_SUMMARY));
    details = Text(detail_box);
    ok = Text(guidriver::FindChild(box, IDOK));
    // Three snapshots but two clicks: pass 0 records the dialog as it opens, pass 1 unfolded, pass
    // 2 folded again.
    for (int press = 0; press < 3; ++press) {
      if (press > 0) guidriver::Click(toggle);
      seen.push_back({Height(box), Text(toggle), ::IsWindowVisible(detail_box) != FALSE});
    }
    guidriver::Click(guidriver::FindChild(box, IDOK));
  });
  EXPECT_EQ(view.Show(), IDOK);
  user.join();

  EXPECT_EQ(summary, L"The server could not be reached.");
  EXPECT_EQ(details, L"connect 10.0.0.1:36988\r\nerror 10061");
  EXPECT_EQ(ok, L"OK");
  // Guards the indexing below: if the helper thread found no dialog, the list is empty.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].toggle, L"Show details >>");
  EXPECT_FALSE(seen[0].details_visible);
  // Compared with the first snapshot rather than a fixed number, as the folded height depends on
  // the system's font and frame sizes.
  EXPECT_EQ(seen[1].height, seen[0].height + 130);
  EXPECT_EQ(seen[1].toggle, L"Hide details <<");
  EXPECT_TRUE(seen[1].details_visible);
  EXPECT_EQ(seen[2].height, seen[0].height);
  EXPECT_EQ(seen[2].toggle, seen[0].toggle);
  EXPECT_FALSE(seen[2].details_visible);
  // Asked after the dialog has closed: the object itself keeps the fold state, here folded after
  // the second click.
  EXPECT_FALSE(view.expanded());
}

}  // namespace
