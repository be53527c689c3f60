// Filling one list page: rows with a name, a description, an icon and item data, and the two
// image lists behind them (32 x 32 32-bit colour and 16 x 16 16-bit colour, both masked);
// row i shows image i.
//
// A fill shows every row at once (inserting a row costs next to nothing) and the images of
// the rows that fit in the list; loading an icon and adding it to the image lists is what
// costs, so the other images follow in slices (`page_filler::step`) between the window's
// messages. Until its image is in, a row shows none; then it shows image i.
//
// What each image of the lists holds is remembered by icon file (path, size and write time,
// or the resource icon), so a refill with the same files keeps the images it has and loads
// only files that changed; rows sharing an icon file copy the first one's image. The groups
// page keeps a second pair of lists, so a return from a group finds the group list's images.
// The browser and the fill benchmark both use page_filler and fill_scheduler.
// UI thread only.
#pragma once
#include "win/handles/handles.h"
#include <commctrl.h>

#include <cstdint>
#include <map>
#include <memory>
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

// What one image of a page's lists was made from.
struct icon_key {
  std::wstring path;  // empty: the resource icon
  UINT fallback = 0;
  bool present = false;  // the file was there when it was looked at
  std::uint64_t size = 0;
  std::uint64_t written = 0;  // last write time
  std::uint64_t created = 0;  // a download moves a new file in: a new one, where the write
                              // time alone may not tell (2-second steps on some volumes)
  bool operator==(const icon_key&) const = default;
};
bool operator<(const icon_key& a, const icon_key& b);

// The key of a row as its icon file stands now.
icon_key current_key(const page_row& row);

struct fill_counts {
  int loaded = 0;    // icon files loaded
  int fallback = 0;  // resource icons added
  int copied = 0;    // images copied from a row with the same icon file
  int kept = 0;      // images already right from an earlier fill
};

class page_filler {
 public:
  // `icons`: the module holding the resource icons. `spare`: keep a second pair of image
  // lists for the rows shown before (the groups page).
  page_filler(HWND list, HINSTANCE icons, bool spare = false);
  ~page_filler();
  page_filler(const page_filler&) = delete;
  page_filler& operator=(const page_filler&) = delete;

  // Clears the list and shows `rows`: every row with its texts and item data, and (unless
  // `first_screen_now` is false, for a page behind another) the images of the rows on the
  // first screen; the others stay pending.
  void start(std::vector<page_row> rows, bool first_screen_now = true);
  // Makes pending images, those of the rows in view first (the user may have scrolled),
  // until `budget_ms` has passed or, with `yield_to_input`, a message waits in the thread's
  // queue (at least one image per call). True while images remain.
  bool step(DWORD budget_ms, bool yield_to_input = true);
  // Every pending image now.
  void finish();
  bool done() const { return made_count_ >= rows_.size(); }

  HWND list() const { return list_; }
  const page_images& images() const { return cur_.images; }
  // The rows of the first screen in the last start.
  int first_screen() const { return first_screen_; }
  // Counts of the last start.
  const fill_counts& counts() const { return counts_; }

 private:
  struct image_set {
    page_images images;
    std::vector<icon_key> keys;  // what image i holds; path empty and fallback 0: nothing yet
  };
  void make_image(std::size_t row);
  void clear_slot(int at);
  // The rows the list shows now: [first, end), a run since rows are laid out in order.
  void rows_in_view(int& first, int& end) const;
  bool in_view(int row) const;
  struct icon_pair;
  icon_pair& resource_icon(UINT id);

  HWND list_;
  HINSTANCE icons_;
  bool use_spare_;
  image_set cur_, spare_;
  std::vector<page_row> rows_;
  std::vector<bool> made_;  // image of row i made in this fill
  std::size_t made_count_ = 0;
  std::size_t next_ = 0;    // rows before it are made
  std::map<icon_key, std::size_t> by_key_;  // a row whose image this fill made from that key
  int first_screen_ = 0;
  fill_counts counts_;
  std::map<UINT, std::unique_ptr<icon_pair>> resource_icons_;  // loaded once per page
  znwin::unique_gdiobj blank_large_, blank_small_, blank_mask_large_, blank_mask_small_;
};

// Runs the slices of several fillers from one timer of a window: the window passes its
// WM_TIMER for `timer_id` to on_timer. The page shown first, then the others in order.
class fill_scheduler {
 public:
  fill_scheduler(HWND window, UINT_PTR timer_id, DWORD slice_ms = 40);
  ~fill_scheduler();
  // Arms the timer when a filler has work.
  void kick();
  // The filler to serve before the others (the visible page).
  void set_first(page_filler* f) { first_ = f; }
  void add(page_filler* f);
  // One slice; false (and the timer stopped) once every filler is done.
  bool on_timer();
  bool busy() const;
  UINT_PTR timer_id() const { return timer_; }

 private:
  HWND window_;
  UINT_PTR timer_;
  DWORD slice_ms_;
  bool armed_ = false;
  page_filler* first_ = nullptr;
  std::vector<page_filler*> fillers_;
};

// The resource icon of a kind (0 to 5) and the group icons.
UINT kind_icon(int kind);
UINT group_icon(const zncore::protocol::catalogue_entry& group);

// Rows of page `kind` (0 to 5; the groups page lists its groups) from the catalogue, with
// icon files from `icon_folder` (ending in a backslash). An icon name that is no plain file
// name gets the kind's resource icon.
std::vector<page_row> page_rows(const zncore::protocol::catalogue& c, int kind, const std::wstring& icon_folder);
// The rows of an opened group: the back row, then its applications.
std::vector<page_row> group_rows(const zncore::protocol::catalogue_entry& group, const std::wstring& back_text,
                                 const std::wstring& icon_folder);

// The catalogue's texts are in the ANSI code page.
std::wstring wide(const std::string& ansi);

}  // namespace znclient
