// The browser's container: seven tabs with their pictures, icons and tips, seven list pages.
#include "tabs/tab_sub_dialog.h"

#include "app/language.h"
#include "string_ids.h"
#include "tabs/tabs_ids.h"

namespace znclient {
namespace {

constexpr int kLargeDpi = 132;  // from here on the 144-DPI pictures fit better

// Vertical DPI of the screen, or 96 when no screen DC can be had.
int ScreenDpi() {
  znwin::window_dc screen(nullptr);
  return screen.get() ? ::GetDeviceCaps(screen.get(), LOGPIXELSY) : 96;
}

constexpr UINT kTabIcons[CTabSubDlg::kPageCount] = {IDI_TAB_APPS,    IDI_TAB_GROUPS, IDI_TAB_FILES,
                                                    IDI_TAB_FOLDERS, IDI_TAB_WEB,    IDI_TAB_DESKTOPS,
                                                    IDI_TAB_MESSAGES};
constexpr UINT kTabTips[CTabSubDlg::kPageCount] = {IDS_SKINTAB_TIP_1, IDS_SKINTAB_TIP_2, IDS_SKINTAB_TIP_3,
                                                   IDS_SKINTAB_TIP_4, IDS_SKINTAB_TIP_5, IDS_SKINTAB_TIP_6,
                                                   IDS_SKINTAB_TIP_7};
constexpr int kUsersPage = 6;

}  // namespace

// One list page: the list-view fills the page whatever its size. Its notifications go on
// to the top-level window (the browser), which owns what the lists show.
class CTabSubDlg::ListPage : public znwin::ResizableDialog {
 protected:
  Result OnInitDialog(HWND) override {
    AddAnchor(IDC_TABPAGE_LIST, znwin::kTopLeft, znwin::kBottomRight);
    return NotHandled();
  }
  Result OnNotify(NMHDR* header) override {
    HWND root = ::GetAncestor(hwnd(), GA_ROOT);
    // A page that is its own root would send the notification back to itself without end.
    if (!root || root == hwnd()) return NotHandled();
    // Sent, not posted: the header is valid only during the call, and the list needs the root
    // window's answer as its result.
    return ::SendMessageW(root, WM_NOTIFY, header->idFrom, reinterpret_cast<LPARAM>(header));
  }
};

CTabSubDlg::CTabSubDlg(SkinEngine* skin, int start_page)
    : CTabExDlg(kPageCount, skin), start_page_(start_page), dpi_(ScreenDpi()) {
  // The tab size has to be settled here, because the base class lays out the strip from it as soon
  // as the dialog is created.
  if (dpi_ >= kLargeDpi) {
    SetTabSize(41, 56);
  } else {
    SetTabSize(27, 37);
  }
}

CTabSubDlg::~CTabSubDlg() {
  // the pages are children of this window: destroy them while it still exists
  for (auto& page : list_pages_) page.reset();
  Destroy();
}

bool CTabSubDlg::CreateIn(HWND parent, const RECT& place) {
  // Create runs OnInitDialog, so the strip and pages already exist at the template's size when the
  // move below stretches the container to its place.
  if (!Create(::GetModuleHandleW(nullptr), IDD_TABSUB, parent)) return false;
  ::SetWindowPos(hwnd(), nullptr, place.left, place.top, place.right - place.left,
                 place.bottom - place.top, SWP_NOZORDER | SWP_NOACTIVATE);
  // OnInitDialog cannot report a failed page; it leaves the slot null, and this loop turns that
  // into a failure of the whole call.
  for (const auto& page : list_pages_) {
    if (!page || !page->hwnd()) {
      ::SetLastError(ERROR_RESOURCE_NOT_FOUND);
      return false;
    }
  }
  return true;
}

void CTabSubDlg::SetMessaging(bool enabled, OpenDialogSet* boxes) {
  strip().SetMessagingGate(enabled, boxes);
}

HWND CTabSubDlg::Page(int k) const {
  // Null for an index outside 0 to 6 and for a page that was not created.
  return k >= 0 && k < kPageCount && list_pages_[static_cast<size_t>(k)] ? list_pages_[static_cast<size_t>(k)]->hwnd()
                                                                   : nullptr;
}

znwin::ListView CTabSubDlg::PageList(int k) const {
  HWND page = Page(k);
  return znwin::ListView(page ? ::GetDlgItem(page, IDC_TABPAGE_LIST_FIRST + k) : nullptr);
}

CTabSubDlg::Result CTabSubDlg::OnInitDialog(HWND focus) {
  // The base creates the strip and its tabs, which the pictures, icons and tips below are attached
  // to.
  CTabExDlg::OnInitDialog(focus);
  bool large = dpi_ >= kLargeDpi;
  // The 36-pixel icon is the 24-pixel one at 144 DPI: 24 x 144 / 96.
  int icon = large ? 36 : 24;
  for (int i = 0; i < kPageCount; ++i) {
    if (large) {
      SetTabBitmaps(i, IDB_TAB_NORMAL_144, IDB_TAB_HOT_144, IDB_TAB_SELECTED_144);
    } else {
      SetTabBitmaps(i, IDB_TAB_NORMAL, IDB_TAB_HOT, IDB_TAB_SELECTED);
    }
    SetTabIcon(i, kTabIcons[i], icon);
    SetTabTip(i, load_text(kTabTips[i]));
  }

  RECT area = PageRect();
  // Column widths are given for 96 DPI: 150 becomes 225 at 144 DPI, and 250 becomes 375.
  auto scaled = [this](int width) { return ::MulDiv(width, dpi_, 96); };
  for (int k = 0; k < kPageCount; ++k) {
    auto page = std::make_unique<ListPage>();
    if (!page->Create(::GetModuleHandleW(nullptr), IDD_TABPAGE, hwnd())) continue;
    ::SetWindowPos(page->hwnd(), nullptr, area.left, area.top, area.right - area.left,
                   area.bottom - area.top, SWP_NOZORDER | SWP_NOACTIVATE);
    AddAnchor(page->hwnd(), znwin::kTopLeft, znwin::kBottomRight);
    AddPage(page->hwnd());
    // Fetched by the template's id, which works only until the id is replaced below. From then on
    // PageList finds it by the new one, for example 4430 + 3 = 4433 on page 3.
    znwin::ListView list(::GetDlgItem(page->hwnd(), IDC_TABPAGE_LIST));
    // each page's list has its own id, so its notifications and tests tell them apart
    ::SetWindowLongPtrW(list.hwnd(), GWLP_ID, IDC_TABPAGE_LIST_FIRST + k);
    list.SetExtendedStyle(LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
    if (k == kUsersPage) {
      list.InsertColumn(0, load_text(IDS_BROWSER_COLUMN_USER).c_str(), scaled(150));
      list.InsertColumn(1, load_text(IDS_BROWSER_COLUMN_MAC).c_str(), scaled(150));
    } else {
      list.InsertColumn(0, load_text(IDS_BROWSER_COLUMN_APPNAME).c_str(), scaled(150));
      list.InsertColumn(1, load_text(IDS_BROWSER_COLUMN_DESCRIPTION).c_str(), scaled(250));
    }
    // The array owns the page object; the base class was given only its window handle.
    list_pages_[static_cast<size_t>(k)] = std::move(page);
  }
  // A start page out of range falls back to the first tab.
  int first = start_page_ >= 0 && start_page_ < kPageCount ? start_page_ : 0;
  // Done after the loop, since ShowPage can only show or hide pages that have been added.
  strip().Select(first);
  ShowPage(first);
  return NotHandled();
}

}  // namespace znclient
