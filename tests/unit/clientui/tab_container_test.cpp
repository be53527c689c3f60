// The browser's page container: where the strip and its tabs go, the tooltips, the seven
// list pages with their columns, following the container's size, and the page frame.
#include "test_support.h"

#include "tabs/tab_sub_dialog.h"
#include "win/handles/gdi_select.h"

#include <gtest/gtest.h>

namespace {
using namespace clientui_test;
using znclient::CTabSubDlg;

// The null pointer means no skin engine. The host is declared before the container, so it is built
// first and destroyed last, and the parent window outlives its child.
struct Container {
  explicit Container(int start_page = 0) : tabs(nullptr, start_page) {
    RECT client{};
    ::GetClientRect(host.hwnd(), &client);
    // The result is kept in a flag for the tests to assert on, as a fatal assertion cannot be used
    // in a constructor.
    created = tabs.CreateIn(host.hwnd(), {10, 10, client.right - 10, client.bottom - 10});
    // Tied to both corners, the container grows with the host; the page size test relies on this.
    if (created) host.AddAnchor(tabs.hwnd(), znwin::kTopLeft, znwin::kBottomRight);
  }
  Host host;
  CTabSubDlg tabs;
  bool created = false;
};

std::wstring ColumnText(HWND list, int column) {
  wchar_t text[64] = {};
  LVCOLUMNW info{};
  info.mask = LVCF_TEXT;
  info.pszText = text;
  info.cchTextMax = 64;
  if (!::SendMessageW(list, LVM_GETCOLUMNW, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(&info))) return L"<none>";
  return text;
}

TEST(TabContainer, StripAndTabsSitWhereTheContainerPutsThem) {
  Container c;
  ASSERT_TRUE(c.created);
  const int w = c.tabs.tab_width(), h = c.tabs.tab_height();
  ASSERT_EQ(w, 27) << "the tests run at 96 DPI";
  ASSERT_EQ(h, 37);
  RECT strip = ChildRect(c.tabs.strip().hwnd());
  EXPECT_EQ(strip.left, 1);
  EXPECT_EQ(strip.top, 10);
  EXPECT_EQ(strip.right - strip.left, w);
  // Seven steps of 33 plus the 4 pixels by which a selected last tab extends: 235.
  EXPECT_EQ(strip.bottom - strip.top, 7 * (h - 4) + 4);
  ASSERT_EQ(c.tabs.TabCount(), 7);
  for (int i = 0; i < 7; ++i) {
    RECT tab = c.tabs.strip().TabRect(i);
    RECT want{0, i * (h - 4), w, (i + 1) * (h - 4)};
    EXPECT_TRUE(::EqualRect(&tab, &want)) << "tab " << i;
  }
}

TEST(TabContainer, EveryTabIsATooltipToolWithItsText) {
  Container c;
  ASSERT_TRUE(c.created);
  HWND tips = c.tabs.strip().tooltip();
  ASSERT_EQ(::SendMessageW(tips, TTM_GETTOOLCOUNT, 0, 0), 7);
  const wchar_t* texts[] = {L"Applications", L"Application groups", L"Files", L"Folders",
                            L"Web links", L"Desktops", L"Messages"};
  for (int i = 0; i < 7; ++i) {
    wchar_t text[80] = {};
    TOOLINFOW tool{};
    // The shorter structure size is accepted by older versions of the common controls too.
    tool.cbSize = TTTOOLINFOW_V2_SIZE;
    // The message carries no buffer length, so the buffer has to be big enough for the longest
    // text.
    tool.lpszText = text;
    ASSERT_TRUE(::SendMessageW(tips, TTM_ENUMTOOLSW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&tool)));
    // Tool ids start at 1, so id 1 is tab 0. Going by the id keeps the test independent of the
    // order in which the tools are listed.
    int index = static_cast<int>(tool.uId) - 1;
    ASSERT_GE(index, 0);
    ASSERT_LT(index, 7);
    RECT want = c.tabs.strip().TabRect(index);
    EXPECT_TRUE(::EqualRect(&tool.rect, &want)) << "tool " << tool.uId;
    EXPECT_STREQ(text, texts[index]);
  }
}

TEST(TabContainer, ListPagesHaveTheirColumnsAndFillThePageRect) {
  Container c;
  ASSERT_TRUE(c.created);
  // The first round checks the layout as created, the second after the host has grown by 80 by 40.
  for (int grow : {0, 80}) {
    Resize(c.host.hwnd(), grow, grow / 2);
    RECT area = c.tabs.PageRect();
    // Hidden pages are checked too: one that missed the resize would appear at its old size when
    // selected.
    for (int k = 0; k < CTabSubDlg::kPageCount; ++k) {
      SCOPED_TRACE(k);
      HWND page = c.tabs.Page(k);
      ASSERT_TRUE(page);
      RECT at = ChildRect(page);
      EXPECT_TRUE(::EqualRect(&at, &area)) << "grown by " << grow;
      HWND list = c.tabs.PageList(k).hwnd();
      SIZE page_size = ClientSize(page);
      RECT list_at = ChildRect(list);
      EXPECT_EQ(list_at.right, page_size.cx);
      EXPECT_EQ(list_at.bottom, page_size.cy);
      // The last page lists users and has its own headings. Asking for column 2 below shows that
      // each list has exactly two.
      bool users = k == 6;
      EXPECT_EQ(ColumnText(list, 0), users ? L"User" : L"Name");
      EXPECT_EQ(ColumnText(list, 1), users ? L"MAC address" : L"Description");
      EXPECT_EQ(ColumnText(list, 2), L"<none>");
    }
  }
}

TEST(TabContainer, AClickShowsItsPageAndSelectPageOnlyActsOnAChange) {
  Container c;
  ASSERT_TRUE(c.created);
  // Collects all visible pages, so a page that was not hidden on a change fails the comparison as
  // surely as a wrong one.
  auto visible = [&] {
    std::vector<int> shown;
    for (int k = 0; k < CTabSubDlg::kPageCount; ++k) {
      if (::IsWindowVisible(c.tabs.Page(k))) shown.push_back(k);
    }
    return shown;
  };
  EXPECT_EQ(visible(), std::vector<int>{0});
  EXPECT_EQ(c.tabs.selected_page(), 0);

  // The rectangle is in the strip's coordinates, which the mouse messages use as well.
  RECT tab3 = c.tabs.strip().TabRect(3);
  HWND strip = c.tabs.strip().hwnd();
  ::SendMessageW(strip, WM_LBUTTONDOWN, MK_LBUTTON, Point(10, tab3.top + 10));
  ::SendMessageW(strip, WM_LBUTTONUP, 0, Point(10, tab3.top + 10));
  // The click reaches the container through posted messages, so the page changes only once they
  // are delivered. SelectPage below takes effect before it returns.
  ASSERT_TRUE(c.host.Flush());
  EXPECT_EQ(visible(), std::vector<int>{3});
  EXPECT_EQ(c.tabs.selected_page(), 3);

  EXPECT_FALSE(c.tabs.SelectPage(3));
  EXPECT_TRUE(c.tabs.SelectPage(5));
  EXPECT_EQ(visible(), std::vector<int>{5});
  EXPECT_EQ(c.tabs.strip().Selected(), 5);
}

TEST(TabContainer, StartPageOutsideTheRangeOpensTheFirst) {
  // Pages run from 0 to 6, so 6 is the last start page taken as given, while 9 and -1 fall back to
  // 0.
  for (auto [start, expected] : {std::pair{4, 4}, std::pair{6, 6}, std::pair{9, 0}, std::pair{-1, 0}}) {
    Container c(start);
    ASSERT_TRUE(c.created);
    EXPECT_EQ(c.tabs.selected_page(), expected) << "start " << start;
    EXPECT_TRUE(::IsWindowVisible(c.tabs.Page(expected)));
    EXPECT_EQ(c.tabs.strip().Selected(), expected);
  }
}

TEST(TabContainer, PageAreaIsWhiteInsideAOnePixelFrame) {
  Container c;
  ASSERT_TRUE(c.created);
  SIZE size = ClientSize(c.tabs.hwnd());
  znwin::window_dc screen(nullptr);
  znwin::unique_gdiobj bitmap(::CreateCompatibleBitmap(screen.get(), size.cx, size.cy));
  znwin::unique_hdc dc(::CreateCompatibleDC(screen.get()));
  znwin::select_object in(dc.get(), bitmap.get());
  // Black marks what the container does not paint. The print request asks for its client area
  // without PRF_CHILDREN, so the strip and pages are not asked for.
  RECT all{0, 0, size.cx, size.cy};
  ::FillRect(dc.get(), &all, static_cast<HBRUSH>(::GetStockObject(BLACK_BRUSH)));
  ::SendMessageW(c.tabs.hwnd(), WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc.get()), PRF_CLIENT);

  const int w = c.tabs.tab_width();
  const COLORREF border = c.tabs.page_border_colour();
  // The frame's left line is at x w and its right line at size.cx - 1, so the white begins at w +
  // 1 and ends at size.cx - 2.
  struct Case {
    POINT at;
    COLORREF colour;
  } cases[] = {
      {{w, 0}, border},           {{w, size.cy / 2}, border},         {{size.cx - 1, 5}, border},
      {{w + 5, size.cy - 1}, border}, {{w + 1, 1}, RGB(255, 255, 255)}, {{size.cx - 2, size.cy - 2}, RGB(255, 255, 255)},
      {{w - 1, 5}, RGB(0, 0, 0)},  // left of the page area the container paints nothing
  };
  for (const Case& k : cases) EXPECT_EQ(::GetPixel(dc.get(), k.at.x, k.at.y), k.colour) << k.at.x << "," << k.at.y;
  RECT page = c.tabs.PageRect();
  // Right and bottom are exclusive, so the pages fill the white area exactly and leave the frame
  // uncovered.
  RECT want{w + 1, 1, size.cx - 1, size.cy - 1};
  EXPECT_TRUE(::EqualRect(&page, &want));
}

}  // namespace
