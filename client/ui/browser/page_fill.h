// Filling one list page: rows with a name, a description, an icon and item data, and the two
// image lists behind them (32 x 32 32-bit colour and 16 x 16 16-bit colour, both masked),
// made new at every fill; row i shows image i.
//
// The fill turns redrawing off, sizes the list and both image lists for all rows at once and
// loads each icon file once per size. The browser and the fill benchmark both call fill_page.
// UI thread only.
#pragma once
#include "win/handles/handles.h"
#include <commctrl.h>

#include <string>
#include <vector>

#include "protocol/catalogue.h"

namespace znclient {

inline void destroy_imagelist(HIMAGELIST h) { ::ImageList_Destroy(h); }
using unique_himagelist = znwin::unique_null<HIMAGELIST, destroy_imagelist>;

struct page_row {
  std::wstring name;
  std::wstring description;
  std::wstring icon_file;  // full path; empty for the kind's resource icon
  UINT fallback_icon = 0;  // resource id in the program module
  LPARAM data = 0;         // 1 for what can be started or dragged
};

// The image lists a page shows; the list-view shares them (LVS_SHAREIMAGELISTS), so they
// live here and are destroyed after the list lets go of them.
struct page_images {
  unique_himagelist large;
  unique_himagelist small;
};

// Clears the list and shows `rows`.
void fill_page(HWND list, const std::vector<page_row>& rows, page_images& images, HINSTANCE icons);

// The resource icon of a kind (0 to 5) and the group icons.
UINT kind_icon(int kind);
UINT group_icon(const zncore::protocol::catalogue_entry& group);

// Rows of page `kind` (0 to 5; the groups page lists its groups) from the catalogue, with
// icon files from `icon_folder` (ending in a backslash).
std::vector<page_row> page_rows(const zncore::protocol::catalogue& c, int kind, const std::wstring& icon_folder);
// The rows of an opened group: the back row, then its applications.
std::vector<page_row> group_rows(const zncore::protocol::catalogue_entry& group, const std::wstring& back_text,
                                 const std::wstring& icon_folder);

// The catalogue's texts are in the ANSI code page.
std::wstring wide(const std::string& ansi);

}  // namespace znclient
