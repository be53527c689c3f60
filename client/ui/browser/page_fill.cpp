#include "browser/page_fill.h"

#include <algorithm>
#include <tuple>

#include "browser/browser_ids.h"
#include "browser/browser_rules.h"
#include "filestream/file_stream.h"
#include "iconfile/icon_file.h"

namespace znclient {
namespace {

HICON load_icon(HINSTANCE module, const wchar_t* name, int size, UINT flags) {
  return static_cast<HICON>(::LoadImageW(module, name, IMAGE_ICON, size, size, flags));
}

constexpr DWORD kMaxIconFileBytes = 1024 * 1024;  // far above any icon a list shows

// An icon file's two images from one read of it: the system picks the image for each size
// from the file's directory, as it does when it loads the file itself. False when the file
// cannot be read this way; the caller then loads it by name, size by size.
// `little_opaque`: the small image is a bitmap of fewer than 32 bits, without alpha.
bool icons_from_one_read(const std::wstring& path, znwin::unique_hicon& big, znwin::unique_hicon& little,
                         bool& little_opaque) {
  znwin::unique_file f(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
  LARGE_INTEGER size{};
  if (!f || !::GetFileSizeEx(f.get(), &size) || size.QuadPart <= 0 || size.QuadPart > kMaxIconFileBytes) return false;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size.QuadPart));
  DWORD got = 0;
  if (!::ReadFile(f.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr) || got != bytes.size())
    return false;
  zncore::IconFileImages file;
  if (!zncore::read_icon_file(bytes, file)) return false;
  auto make = [&](int px, bool* opaque) -> HICON {
    const int id = ::LookupIconIdFromDirectoryEx(file.group.data(), TRUE, px, px, LR_DEFAULTCOLOR);
    if (id < 1 || static_cast<std::size_t>(id) > file.images.size()) return nullptr;
    const std::span<const std::uint8_t> image = file.images[static_cast<std::size_t>(id) - 1];
    // a bitmap image's header: its size (40, not the start of a PNG signature), then the depth
    if (opaque && image.size() >= 16 && image[0] == 40 && image[1] == 0 && image[2] == 0 && image[3] == 0)
      *opaque = (image[14] | image[15] << 8) < 32;
    return ::CreateIconFromResourceEx(const_cast<PBYTE>(image.data()), static_cast<DWORD>(image.size()), TRUE,
                                      0x00030000, px, px, LR_DEFAULTCOLOR);
  };
  little_opaque = false;
  big.reset(make(32, nullptr));
  if (big) little.reset(make(16, &little_opaque));
  return big && little;
}

// Puts an icon loaded from a file into slot `at` of a list of `px` x `px` images, as adding
// it does once the list has copied it to its size (the icon has that size already, so the
// copy is saved). The 32-bit list keeps alpha: the icon's own bitmaps replace the slot's, as
// they do in the 16-bit list for an image without alpha. There an image with alpha is
// blended over the black of an empty slot, as adding it blends it, and the blend replaces
// the slot with the icon's mask. An icon without a colour bitmap is added as such.
void put_icon(HIMAGELIST list, int at, HICON icon, int px, bool blend) {
  ICONINFO info{};
  if (::GetIconInfo(icon, &info)) {
    znwin::unique_gdiobj colour(info.hbmColor), mask(info.hbmMask);
    if (colour && !blend &&
        ::ImageList_Replace(list, at, static_cast<HBITMAP>(colour.get()), static_cast<HBITMAP>(mask.get())))
      return;
    if (colour && blend) {
      BITMAPINFO bi{};
      bi.bmiHeader.biSize = sizeof bi.bmiHeader;
      bi.bmiHeader.biWidth = px;
      bi.bmiHeader.biHeight = -px;
      bi.bmiHeader.biPlanes = 1;
      bi.bmiHeader.biBitCount = 32;
      void* bits = nullptr;
      znwin::unique_gdiobj blended(::CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0));  // black
      znwin::unique_hdc dc(::CreateCompatibleDC(nullptr));
      if (blended && dc) {
        HGDIOBJ old = ::SelectObject(dc.get(), blended.get());
        const BOOL drawn = ::DrawIconEx(dc.get(), 0, 0, icon, px, px, 0, nullptr, DI_IMAGE);
        ::SelectObject(dc.get(), old);
        if (drawn && ::ImageList_Replace(list, at, static_cast<HBITMAP>(blended.get()), static_cast<HBITMAP>(mask.get())))
          return;
      }
    }
  }
  ::ImageList_ReplaceIcon(list, at, icon);
}

// A resource icon made from its bits, as LoadImage makes it, but carrying no module and
// resource name: Wine keeps that name (2 bytes per character of the program's path) for
// every icon loaded by name and for every copy an image list makes of one, even once they
// are destroyed, so a long session of refills grew by it.
HICON resource_icon_bits(HINSTANCE module, UINT id, int size) {
  HRSRC group = ::FindResourceW(module, MAKEINTRESOURCEW(id), RT_GROUP_ICON);
  HGLOBAL group_data = group ? ::LoadResource(module, group) : nullptr;
  auto* dir = static_cast<BYTE*>(group_data ? ::LockResource(group_data) : nullptr);
  const int image = dir ? ::LookupIconIdFromDirectoryEx(dir, TRUE, size, size, LR_DEFAULTCOLOR) : 0;
  HRSRC res = image ? ::FindResourceW(module, MAKEINTRESOURCEW(image), RT_ICON) : nullptr;
  HGLOBAL data = res ? ::LoadResource(module, res) : nullptr;
  auto* bits = static_cast<BYTE*>(data ? ::LockResource(data) : nullptr);
  if (!bits) return nullptr;
  return ::CreateIconFromResourceEx(bits, ::SizeofResource(module, res), TRUE, 0x00030000, size, size,
                                    LR_DEFAULTCOLOR);
}

// The icon file of a catalogue name below the icon folder, or nothing when the name is no
// plain file name (the same rule as for every server-given name that becomes a path).
std::wstring icon_path(const std::wstring& icon_folder, const std::string& name) {
  if (name.empty() || !zncore::filestream::IsPlainName(name)) return {};
  const std::wstring w = wide(name);
  // a byte sequence the code page cannot map must not turn into a separator
  if (w.empty() || w.find_first_of(L"\\/:") != std::wstring::npos) return {};
  return icon_folder + w;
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
    if (kind == zncore::browser::kGroupsPage) {
      r.fallback_icon = group_icon(*e);
      r.data = 0;
    } else {
      r.fallback_icon = kind_icon(kind);
      if (kind == 0 || kind == 2) r.icon_file = icon_path(icon_folder, e->icon_file);
      r.data = 1;
    }
    rows.push_back(std::move(r));
  }
  return rows;
}

std::vector<page_row> group_rows(const zncore::protocol::catalogue_entry& group, const std::wstring& back_text,
                                 const std::wstring& icon_folder) {
  std::vector<page_row> rows;
  rows.push_back({L"...", back_text, L"", group_icon(group), 0});
  for (const zncore::protocol::catalogue_app& a : group.apps) {
    page_row r{wide(a.name), wide(a.description), L"", IDI_APP, 1};
    r.icon_file = icon_path(icon_folder, a.icon_file);
    rows.push_back(std::move(r));
  }
  return rows;
}

bool operator<(const icon_key& a, const icon_key& b) {
  return std::tie(a.path, a.fallback, a.present, a.size, a.written, a.created) <
         std::tie(b.path, b.fallback, b.present, b.size, b.written, b.created);
}

icon_key current_key(const page_row& row) {
  icon_key k;
  k.path = row.icon_file;
  k.fallback = row.fallback_icon;
  WIN32_FILE_ATTRIBUTE_DATA a{};
  if (!k.path.empty() && ::GetFileAttributesExW(k.path.c_str(), GetFileExInfoStandard, &a) &&
      !(a.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    k.present = true;
    k.size = (static_cast<std::uint64_t>(a.nFileSizeHigh) << 32) | a.nFileSizeLow;
    k.written = (static_cast<std::uint64_t>(a.ftLastWriteTime.dwHighDateTime) << 32) | a.ftLastWriteTime.dwLowDateTime;
    k.created = (static_cast<std::uint64_t>(a.ftCreationTime.dwHighDateTime) << 32) | a.ftCreationTime.dwLowDateTime;
  }
  return k;
}

struct page_filler::icon_pair {
  znwin::unique_hicon large, small;
};

page_filler::page_filler(HWND list, HINSTANCE icons, bool spare) : list_(list), icons_(icons), use_spare_(spare) {}

page_filler::~page_filler() {
  // the list must not draw from image lists that go now
  if (::IsWindow(list_)) {
    ::SendMessageW(list_, LVM_SETIMAGELIST, LVSIL_NORMAL, 0);
    ::SendMessageW(list_, LVM_SETIMAGELIST, LVSIL_SMALL, 0);
  }
}

page_filler::icon_pair& page_filler::resource_icon(UINT id) {
  std::unique_ptr<icon_pair>& p = resource_icons_[id];
  if (!p) {
    p = std::make_unique<icon_pair>();
    p->large.reset(resource_icon_bits(icons_, id, 32));
    p->small.reset(resource_icon_bits(icons_, id, 16));
  }
  return *p;
}

void page_filler::start(std::vector<page_row> rows, bool first_screen_now) {
  rows_ = std::move(rows);
  const std::size_t n = rows_.size();
  if (use_spare_) {
    // the set whose images already stand where the new rows want them (by file, not yet
    // looking at sizes and times); on a tie the shown set is kept for a return
    auto matching = [this, n](const image_set& set) {
      std::size_t same = 0;
      for (std::size_t i = 0; i < n && i < set.keys.size(); ++i)
        if (set.keys[i].path == rows_[i].icon_file && set.keys[i].fallback == rows_[i].fallback_icon) ++same;
      return same;
    };
    if (matching(spare_) >= matching(cur_)) std::swap(cur_, spare_);
  }
  ::SendMessageW(list_, WM_SETREDRAW, FALSE, 0);
  ::SendMessageW(list_, LVM_DELETEALLITEMS, 0, 0);
  if (!cur_.images.large || !cur_.images.small) {
    cur_.images.large.reset(::ImageList_Create(32, 32, ILC_COLOR32 | ILC_MASK, static_cast<int>(n), 16));
    cur_.images.small.reset(::ImageList_Create(16, 16, ILC_COLOR16 | ILC_MASK, static_cast<int>(n), 16));
    cur_.keys.clear();
  }
  // image i exists for every row from now on: blank until it is made
  ::ImageList_SetImageCount(cur_.images.large.get(), static_cast<UINT>(n));
  ::ImageList_SetImageCount(cur_.images.small.get(), static_cast<UINT>(n));
  cur_.keys.resize(n);
  ::SendMessageW(list_, LVM_SETIMAGELIST, LVSIL_NORMAL, reinterpret_cast<LPARAM>(cur_.images.large.get()));
  ::SendMessageW(list_, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(cur_.images.small.get()));
  ::SendMessageW(list_, LVM_SETITEMCOUNT, static_cast<WPARAM>(n), 0);
  for (std::size_t i = 0; i < n; ++i) {
    const page_row& r = rows_[i];
    LVITEMW item{};
    item.mask = LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM;
    item.iItem = static_cast<int>(i);
    item.pszText = const_cast<wchar_t*>(r.name.c_str());
    item.iImage = I_IMAGENONE;  // image i once it is made: no blank square meanwhile
    item.lParam = r.data;
    const int at = static_cast<int>(::SendMessageW(list_, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
    LVITEMW sub{};
    sub.iSubItem = 1;
    sub.pszText = const_cast<wchar_t*>(r.description.c_str());
    ::SendMessageW(list_, LVM_SETITEMTEXTW, static_cast<WPARAM>(at), reinterpret_cast<LPARAM>(&sub));
  }
  made_.assign(n, false);
  made_count_ = 0;
  next_ = 0;
  by_key_.clear();
  counts_ = {};
  // rows are laid out in order from the top, so the first screen is a run from row 0
  int first = 0, end = 0;
  rows_in_view(first, end);
  first_screen_ = end - first;
  if (first_screen_now)
    for (int i = first; i < end; ++i) make_image(static_cast<std::size_t>(i));
  ::SendMessageW(list_, WM_SETREDRAW, TRUE, 0);
  ::InvalidateRect(list_, nullptr, TRUE);
}

bool page_filler::in_view(int row) const {
  RECT client, r{}, both;
  r.left = LVIR_BOUNDS;
  return ::GetClientRect(list_, &client) &&
         ::SendMessageW(list_, LVM_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&r)) &&
         ::IntersectRect(&both, &r, &client);
}

void page_filler::rows_in_view(int& first, int& end) const {
  first = end = 0;
  RECT client;
  const int n = static_cast<int>(rows_.size());
  if (n == 0 || !::GetClientRect(list_, &client) || client.right <= 0 || client.bottom <= 0) return;
  // the first row not above or left of the view (rows before it are laid out before it)
  int lo = 0, hi = n;
  while (lo < hi) {
    const int mid = lo + (hi - lo) / 2;
    RECT r{};
    r.left = LVIR_BOUNDS;
    const bool before = ::SendMessageW(list_, LVM_GETITEMRECT, static_cast<WPARAM>(mid), reinterpret_cast<LPARAM>(&r)) &&
                        (r.bottom <= client.top || r.right <= client.left);
    if (before) lo = mid + 1;
    else hi = mid;
  }
  first = end = lo;
  while (end < n && in_view(end)) ++end;
  if (end == first) first = end = 0;
}

void page_filler::clear_slot(int at) {
  if (!blank_large_) {
    // black images and an opaque mask: what a new image list's slot holds
    blank_large_.reset(::CreateBitmap(32, 32, 1, 32, nullptr));
    blank_small_.reset(::CreateBitmap(16, 16, 1, 32, nullptr));
    blank_mask_large_.reset(::CreateBitmap(32, 32, 1, 1, nullptr));
    blank_mask_small_.reset(::CreateBitmap(16, 16, 1, 1, nullptr));
  }
  ::ImageList_Replace(cur_.images.large.get(), at, static_cast<HBITMAP>(blank_large_.get()),
                      static_cast<HBITMAP>(blank_mask_large_.get()));
  ::ImageList_Replace(cur_.images.small.get(), at, static_cast<HBITMAP>(blank_small_.get()),
                      static_cast<HBITMAP>(blank_mask_small_.get()));
}

void page_filler::make_image(std::size_t i) {
  const page_row& row = rows_[i];
  icon_key key = current_key(row);
  HIMAGELIST large = cur_.images.large.get(), small = cur_.images.small.get();
  const int at = static_cast<int>(i);
  bool done = false;
  if (cur_.keys[i] == key) {
    ++counts_.kept;
    done = true;
  } else if (auto same = by_key_.find(key); same != by_key_.end()) {
    const int from = static_cast<int>(same->second);
    if (::ImageList_Copy(large, at, large, from, ILCF_MOVE) && ::ImageList_Copy(small, at, small, from, ILCF_MOVE)) {
      ++counts_.copied;
      done = true;
    }
  }
  if (!done) {
    // adding an icon draws it over what the slot holds: a used slot is made blank first,
    // as a new one is, so that no old image shows through the new one's transparent parts
    if (cur_.keys[i] != icon_key{}) clear_slot(at);
    znwin::unique_hicon big, little;
    bool little_opaque = false;
    if (key.present && !icons_from_one_read(key.path, big, little, little_opaque)) {
      big.reset(load_icon(nullptr, key.path.c_str(), 32, LR_LOADFROMFILE));
      if (big) little.reset(load_icon(nullptr, key.path.c_str(), 16, LR_LOADFROMFILE));
    }
    if (big && little) {
      put_icon(large, at, big.get(), 32, false);
      put_icon(small, at, little.get(), 16, !little_opaque);
      ++counts_.loaded;
    } else {
      icon_pair& p = resource_icon(row.fallback_icon);
      ::ImageList_ReplaceIcon(large, at, p.large.get());
      ::ImageList_ReplaceIcon(small, at, p.small.get());
      ++counts_.fallback;
    }
  }
  cur_.keys[i] = key;
  by_key_.emplace(std::move(key), i);
  made_[i] = true;
  ++made_count_;
  LVITEMW item{};
  item.mask = LVIF_IMAGE;
  item.iItem = at;
  item.iImage = at;
  ::SendMessageW(list_, LVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&item));
}

bool page_filler::step(DWORD budget_ms, bool yield_to_input) {
  if (done()) return false;
  const DWORD t0 = ::GetTickCount();
  int first = 0, end = 0;
  rows_in_view(first, end);
  unsigned made = 0;
  for (;;) {
    // what the user sees first, then on in order
    std::size_t i = rows_.size();
    for (int v = first; v < end && i == rows_.size(); ++v)
      if (!made_[static_cast<std::size_t>(v)]) i = static_cast<std::size_t>(v);
    if (i == rows_.size()) {
      while (next_ < rows_.size() && made_[next_]) ++next_;
      i = next_;
    }
    make_image(i);  // the row's new image number redraws it
    if (done() || ::GetTickCount() - t0 >= budget_ms) break;
    // asking the queue costs a trip to the system: every few images is soon enough
    if (yield_to_input && ++made % 4 == 0 &&
        HIWORD(::GetQueueStatus(QS_INPUT | QS_POSTMESSAGE | QS_SENDMESSAGE)) != 0)
      break;
  }
  return !done();
}

void page_filler::finish() {
  while (step(INFINITE, false)) {
  }
}

fill_scheduler::fill_scheduler(HWND window, UINT_PTR timer_id, DWORD slice_ms)
    : window_(window), timer_(timer_id), slice_ms_(slice_ms) {}

fill_scheduler::~fill_scheduler() {
  if (armed_ && ::IsWindow(window_)) ::KillTimer(window_, timer_);
}

void fill_scheduler::add(page_filler* f) {
  if (std::find(fillers_.begin(), fillers_.end(), f) == fillers_.end()) fillers_.push_back(f);
}

bool fill_scheduler::busy() const {
  return std::any_of(fillers_.begin(), fillers_.end(), [](const page_filler* f) { return !f->done(); });
}

void fill_scheduler::kick() {
  if (armed_ || !busy()) return;
  // a timer's message comes only when nothing else waits: input and paint go first
  armed_ = ::SetTimer(window_, timer_, USER_TIMER_MINIMUM, nullptr) != 0;
}

bool fill_scheduler::on_timer() {
  page_filler* next = first_ && !first_->done() ? first_ : nullptr;
  for (std::size_t i = 0; !next && i < fillers_.size(); ++i)
    if (!fillers_[i]->done()) next = fillers_[i];
  if (next) next->step(slice_ms_);
  if (busy()) return true;
  if (armed_) ::KillTimer(window_, timer_);
  armed_ = false;
  return false;
}

}  // namespace znclient
