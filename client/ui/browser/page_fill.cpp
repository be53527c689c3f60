/*
 * Turns catalogue entries into list rows and puts them on screen. page_rows and group_rows build
 * plain row values without touching a window, and fill_page then replaces the contents of the list
 * and both of its image lists in one pass. Each row carries a fallback resource id and sometimes
 * an icon path, and no icon is loaded before the fill. Row i names image i, so the loop adds to
 * both image lists in row order.
 */
#include "browser/page_fill.h"

#include <map>

#include "browser/browser_ids.h"
#include "browser/browser_rules.h"

namespace znclient {
namespace {

HICON load_icon(HINSTANCE module, const wchar_t* name, int size, UINT flags) {
  return static_cast<HICON>(::LoadImageW(module, name, IMAGE_ICON, size, size, flags));
}

}  // namespace

std::wstring wide(const std::string& ansi) {
  if (ansi.empty()) return {};
  // The first call only measures. The source length is passed instead of -1, so no terminator is
  // counted and n is the exact length of the result; a failed call leaves the text empty.
  const int n = ::MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) ::MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), out.data(), n);
  return out;
}

UINT kind_icon(int kind) {
  switch (kind) {
    case 0: return IDI_APP;
    case 1: return IDI_GROUP;
    case 2: return IDI_FILE;
    case 3: return IDI_FOLDER;
    case 4: return IDI_WEBLINK;
    default: return IDI_DESKTOP;
  }
}

UINT group_icon(const zncore::protocol::catalogue_entry& group) {
  return group.apps.empty() ? IDI_GROUP_EMPTY : IDI_GROUP;
}

std::vector<page_row> page_rows(const zncore::protocol::catalogue& c, int kind, const std::wstring& icon_folder) {
  std::vector<page_row> rows;
  for (const zncore::protocol::catalogue_entry* e : zncore::browser::page_entries(c, kind)) {
    page_row r;
    r.name = wide(e->name);
    r.description = wide(e->description);
    // Group rows get data 0, which marks them as not startable, and never use an icon file; their
    // icon depends on whether the group has applications.
    if (kind == zncore::browser::kGroupsPage) {
      r.fallback_icon = group_icon(*e);
      r.data = 0;
    } else {
      r.fallback_icon = kind_icon(kind);
      // Only kinds 0 and 2 look for an icon file. The path is plain concatenation, so the folder
      // must already end in a backslash.
      if ((kind == 0 || kind == 2) && !e->icon_file.empty()) r.icon_file = icon_folder + wide(e->icon_file);
      r.data = 1;
    }
    rows.push_back(std::move(r));
  }
  return rows;
}

std::vector<page_row> group_rows(const zncore::protocol::catalogue_entry& group, const std::wstring& back_text,
                                 const std::wstring& icon_folder) {
  std::vector<page_row> rows;
  // The back row comes first with data 0, so application k of the group stands in row k + 1.
  rows.push_back({L"...", back_text, L"", group_icon(group), 0});
  for (const zncore::protocol::catalogue_app& a : group.apps) {
    page_row r{wide(a.name), wide(a.description), L"", IDI_APP, 1};
    if (!a.icon_file.empty()) r.icon_file = icon_folder + wide(a.icon_file);
    rows.push_back(std::move(r));
  }
  return rows;
}

void fill_page(HWND list, const std::vector<page_row>& rows, page_images& images, HINSTANCE icons) {
  const int n = static_cast<int>(rows.size());
  ::SendMessageW(list, WM_SETREDRAW, FALSE, 0);
  ::SendMessageW(list, LVM_DELETEALLITEMS, 0, 0);

  page_images next;
  next.large.reset(::ImageList_Create(32, 32, ILC_COLOR32 | ILC_MASK, n, 16));
  next.small.reset(::ImageList_Create(16, 16, ILC_COLOR16 | ILC_MASK, n, 16));
  ::SendMessageW(list, LVM_SETIMAGELIST, LVSIL_NORMAL, reinterpret_cast<LPARAM>(next.large.get()));
  ::SendMessageW(list, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(next.small.get()));
  images = std::move(next);  // the old lists go now that the list no longer shows them
  ::SendMessageW(list, LVM_SETITEMCOUNT, static_cast<WPARAM>(n), 0);

  // resource icons once per fill, whatever the number of rows using them
  struct icon_pair {
    znwin::unique_hicon large, small;
  };
  // The loaded icons live until the function returns. That is long enough, because
  // ImageList_AddIcon copies the picture. References into a std::map also survive later
  // insertions.
  std::map<UINT, icon_pair> fallback;
  auto resource_icon = [&](UINT id) -> icon_pair& {
    icon_pair& p = fallback[id];
    if (!p.large) {
      p.large.reset(load_icon(icons, MAKEINTRESOURCEW(id), 32, LR_DEFAULTCOLOR));
      p.small.reset(load_icon(icons, MAKEINTRESOURCEW(id), 16, LR_DEFAULTCOLOR));
    }
    return p;
  };

  for (int i = 0; i < n; ++i) {
    const page_row& r = rows[static_cast<size_t>(i)];
    znwin::unique_hicon large, small;
    if (!r.icon_file.empty()) {
      large.reset(load_icon(nullptr, r.icon_file.c_str(), 32, LR_LOADFROMFILE));
      // The small icon is tried only if the large one loaded, and the file counts only if both
      // did. Otherwise both sizes come from the resource, so the two views never show different
      // pictures for one row.
      if (large) small.reset(load_icon(nullptr, r.icon_file.c_str(), 16, LR_LOADFROMFILE));
    }
    if (large && small) {
      ::ImageList_AddIcon(images.large.get(), large.get());
      ::ImageList_AddIcon(images.small.get(), small.get());
    } else {
      icon_pair& p = resource_icon(r.fallback_icon);
      ::ImageList_AddIcon(images.large.get(), p.large.get());
      ::ImageList_AddIcon(images.small.get(), p.small.get());
    }
    LVITEMW item{};
    item.mask = LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM;
    item.iItem = i;
    item.pszText = const_cast<wchar_t*>(r.name.c_str());
    item.iImage = i;
    item.lParam = r.data;
    // The list reports the index the item really got, which can differ from i if the list sorts;
    // the description must go to that index.
    const int at = static_cast<int>(::SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
    LVITEMW sub{};
    sub.iSubItem = 1;
    sub.pszText = const_cast<wchar_t*>(r.description.c_str());
    ::SendMessageW(list, LVM_SETITEMTEXTW, static_cast<WPARAM>(at), reinterpret_cast<LPARAM>(&sub));
  }
  ::SendMessageW(list, WM_SETREDRAW, TRUE, 0);
  ::InvalidateRect(list, nullptr, TRUE);
}

}  // namespace znclient
