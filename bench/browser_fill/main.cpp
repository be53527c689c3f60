// browser_fill: the browser's page fill (page_rows and page_filler with its fill_scheduler,
// as the browser runs them) against a bare list-view fill of the same rows and icons in the
// same run: two image lists, an icon file loaded per size and row, LVM_INSERTITEM and the
// description, redraw off while inserting and sizes set up front.
//
// Three ratios against the bare fill, each the best of the rounds:
// - first screen: until the rows and the images of the first screen are on it (target 0.1);
// - complete: until the last image is in, the window's messages served meanwhile (1.0);
// - refresh: the same catalogue filled again, its files unchanged, until complete (0.1).
// For two catalogues: N entries with an icon file each, and 200 entries sharing 20 files.
// At the end every image of the browser's lists is compared with the bare fill's.
//
//   browser_fill [--entries N] [--rounds R]
#include "win/handles/handles.h"
#include <commctrl.h>
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cwchar>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "browser/page_fill.h"

namespace {

using clock_type = std::chrono::steady_clock;

// A 32x32 and 16x16 icon file of one colour (32-bit with alpha and an AND mask).
std::vector<std::uint8_t> make_icon(std::uint32_t rgb) {
  std::vector<std::uint8_t> out;
  auto u16 = [&](unsigned v) { out.push_back(v & 255); out.push_back((v >> 8) & 255); };
  auto u32 = [&](std::uint32_t v) { u16(v & 0xFFFF); u16(v >> 16); };
  const int sizes[2] = {32, 16};
  u16(0), u16(1), u16(2);
  std::uint32_t offset = 6 + 16 * 2;
  std::uint32_t blob[2];
  for (int i = 0; i < 2; ++i) {
    const int n = sizes[i];
    const std::uint32_t mask_stride = ((n + 31) / 32) * 4;
    blob[i] = 40 + n * n * 4 + mask_stride * n;
    out.push_back(static_cast<std::uint8_t>(n)), out.push_back(static_cast<std::uint8_t>(n));
    out.push_back(0), out.push_back(0);
    u16(1), u16(32), u32(blob[i]), u32(offset);
    offset += blob[i];
  }
  for (int i = 0; i < 2; ++i) {
    const int n = sizes[i];
    u32(40), u32(n), u32(n * 2), u16(1), u16(32), u32(0), u32(blob[i] - 40), u32(0), u32(0), u32(0), u32(0);
    for (int p = 0; p < n * n; ++p) {
      out.push_back(rgb & 255), out.push_back((rgb >> 8) & 255), out.push_back((rgb >> 16) & 255);
      out.push_back(255);
    }
    out.insert(out.end(), static_cast<size_t>(((n + 31) / 32) * 4 * n), 0);
  }
  return out;
}

bool write_file(const std::wstring& path, const std::vector<std::uint8_t>& bytes) {
  znwin::unique_file f(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  DWORD written = 0;
  return f && ::WriteFile(f.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
         written == bytes.size();
}

HWND make_list(HWND parent) {
  HWND list = ::CreateWindowExW(0, WC_LISTVIEWW, L"",
                                WS_CHILD | WS_VISIBLE | LVS_ICON | LVS_AUTOARRANGE | LVS_SHAREIMAGELISTS, 0, 0,
                                400, 600, parent, nullptr, ::GetModuleHandleW(nullptr), nullptr);
  LVCOLUMNW col{};
  col.mask = LVCF_TEXT | LVCF_WIDTH;
  col.cx = 150;
  col.pszText = const_cast<wchar_t*>(L"Name");
  ::SendMessageW(list, LVM_INSERTCOLUMNW, 0, reinterpret_cast<LPARAM>(&col));
  col.pszText = const_cast<wchar_t*>(L"Description");
  ::SendMessageW(list, LVM_INSERTCOLUMNW, 1, reinterpret_cast<LPARAM>(&col));
  return list;
}

void pump() {
  MSG m;
  while (::PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&m);
}

// Serves the window's messages as the browser's loop does until the scheduler is done.
void run_until_done(znclient::fill_scheduler& s) {
  s.kick();
  MSG m;
  while (s.busy() && ::GetMessageW(&m, nullptr, 0, 0) > 0) {
    if (m.message == WM_TIMER && m.wParam == s.timer_id()) s.on_timer();
    else ::DispatchMessageW(&m);
  }
}

// Image `i` of a list drawn on a fixed background, as bytes.
std::vector<std::uint32_t> image_bits(HIMAGELIST list, int i, int size) {
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = size;
  bi.bmiHeader.biHeight = -size;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  znwin::unique_gdiobj dib(::CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0));
  znwin::unique_hdc dc(::CreateCompatibleDC(nullptr));
  std::vector<std::uint32_t> out(static_cast<size_t>(size * size));
  if (!dib || !dc) return out;
  HGDIOBJ old = ::SelectObject(dc.get(), dib.get());
  auto* px = static_cast<std::uint32_t*>(bits);
  for (int p = 0; p < size * size; ++p) px[p] = 0x00FF00FFu;
  ::ImageList_Draw(list, i, dc.get(), 0, 0, ILD_NORMAL);
  ::GdiFlush();
  out.assign(px, px + size * size);
  ::SelectObject(dc.get(), old);
  return out;
}

// The bare fill: the plainest fast fill of a list-view with per-row icon files (redraw off
// while inserting, image lists and item count sized up front), nothing else.
void bare_fill(HWND list, const std::vector<std::wstring>& names, const std::vector<std::wstring>& texts,
               const std::vector<std::wstring>& files, znclient::page_images& images) {
  const int n = static_cast<int>(names.size());
  ::SendMessageW(list, WM_SETREDRAW, FALSE, 0);
  ::SendMessageW(list, LVM_DELETEALLITEMS, 0, 0);
  znclient::page_images next;
  next.large.reset(::ImageList_Create(32, 32, ILC_COLOR32 | ILC_MASK, n, 16));
  next.small.reset(::ImageList_Create(16, 16, ILC_COLOR16 | ILC_MASK, n, 16));
  ::SendMessageW(list, LVM_SETIMAGELIST, LVSIL_NORMAL, reinterpret_cast<LPARAM>(next.large.get()));
  ::SendMessageW(list, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(next.small.get()));
  images = std::move(next);
  ::SendMessageW(list, LVM_SETITEMCOUNT, static_cast<WPARAM>(n), 0);
  for (size_t i = 0; i < names.size(); ++i) {
    znwin::unique_hicon large(static_cast<HICON>(::LoadImageW(nullptr, files[i].c_str(), IMAGE_ICON, 32, 32, LR_LOADFROMFILE)));
    znwin::unique_hicon small(static_cast<HICON>(::LoadImageW(nullptr, files[i].c_str(), IMAGE_ICON, 16, 16, LR_LOADFROMFILE)));
    ::ImageList_AddIcon(images.large.get(), large.get());
    ::ImageList_AddIcon(images.small.get(), small.get());
    LVITEMW item{};
    item.mask = LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM;
    item.iItem = static_cast<int>(i);
    item.pszText = const_cast<wchar_t*>(names[i].c_str());
    item.iImage = static_cast<int>(i);
    item.lParam = 1;
    const int at = static_cast<int>(::SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
    LVITEMW sub{};
    sub.iSubItem = 1;
    sub.pszText = const_cast<wchar_t*>(texts[i].c_str());
    ::SendMessageW(list, LVM_SETITEMTEXTW, static_cast<WPARAM>(at), reinterpret_cast<LPARAM>(&sub));
  }
  ::SendMessageW(list, WM_SETREDRAW, TRUE, 0);
  ::InvalidateRect(list, nullptr, TRUE);
  ::UpdateWindow(list);
}


struct scenario {
  const char* name;
  int entries;
  int files;  // distinct icon files
};

struct figures {
  double bare = 1e30, first = 1e30, complete = 1e30, refresh = 1e30;
};

bool run(const scenario& sc, int rounds, const std::wstring& icons, HWND top) {
  zncore::protocol::catalogue cat;
  std::vector<std::wstring> names, texts, files;
  for (int i = 0; i < sc.files; ++i) {
    const std::wstring file = icons + L"app" + std::to_wstring(i) + L".ico";
    if (!write_file(file, make_icon(0x203040u + static_cast<std::uint32_t>(i) * 2654435761u))) {
      std::printf("cannot write %ls\n", file.c_str());
      return false;
    }
  }
  for (int i = 0; i < sc.entries; ++i) {
    zncore::protocol::catalogue_entry e;
    e.tag = zncore::protocol::kSectionApplication;
    e.name = "Application " + std::to_string(i);
    e.description = "Published application number " + std::to_string(i);
    e.icon_file = "app" + std::to_string(i % sc.files) + ".ico";
    names.push_back(znclient::wide(e.name));
    texts.push_back(znclient::wide(e.description));
    files.push_back(icons + znclient::wide(e.icon_file));
    cat.entries.push_back(std::move(e));
  }

  HWND browser_list = make_list(top);
  HWND bare_list = make_list(top);
  znclient::page_images bare_images;
  figures best;
  std::unique_ptr<znclient::page_filler> filler;
  auto seconds = [](clock_type::time_point a, clock_type::time_point b) {
    return std::chrono::duration<double>(b - a).count();
  };
  for (int r = 0; r < rounds; ++r) {
    ::ShowWindow(bare_list, SW_SHOW);
    ::ShowWindow(browser_list, SW_HIDE);
    auto t0 = clock_type::now();
    bare_fill(bare_list, names, texts, files, bare_images);
    const double bare = seconds(t0, clock_type::now());
    pump();

    // a new browser: nothing decoded yet
    ::ShowWindow(bare_list, SW_HIDE);
    ::ShowWindow(browser_list, SW_SHOW);
    filler.reset();
    filler = std::make_unique<znclient::page_filler>(browser_list, ::GetModuleHandleW(nullptr));
    znclient::fill_scheduler sched(top, 7);
    sched.add(filler.get());
    t0 = clock_type::now();
    filler->start(znclient::page_rows(cat, 0, icons));
    ::UpdateWindow(browser_list);
    const double first = seconds(t0, clock_type::now());
    run_until_done(sched);
    ::UpdateWindow(browser_list);
    const double complete = seconds(t0, clock_type::now());
    const znclient::fill_counts fresh = filler->counts();
    pump();

    // the same catalogue again: a refresh
    t0 = clock_type::now();
    filler->start(znclient::page_rows(cat, 0, icons));
    ::UpdateWindow(browser_list);
    run_until_done(sched);
    ::UpdateWindow(browser_list);
    const double refresh = seconds(t0, clock_type::now());
    const znclient::fill_counts again = filler->counts();
    pump();
    std::printf("%s round %d: bare %.3f s; browser first screen %.3f s (%d rows), complete %.3f s, refresh %.3f s\n",
                sc.name, r + 1, bare, first, filler->first_screen(), complete, refresh);
    std::printf("  fill: loaded %d, copied %d, kept %d; refresh: loaded %d, copied %d, kept %d\n", fresh.loaded,
                fresh.copied, fresh.kept, again.loaded, again.copied, again.kept);
    best.bare = std::min(best.bare, bare);
    best.first = std::min(best.first, first);
    best.complete = std::min(best.complete, complete);
    best.refresh = std::min(best.refresh, refresh);
  }

  // the browser's rows and images are the bare fill's
  bool same = true;
  const int rows = static_cast<int>(::SendMessageW(browser_list, LVM_GETITEMCOUNT, 0, 0));
  const znclient::page_images& got = filler->images();
  if (rows != sc.entries || ::ImageList_GetImageCount(got.large.get()) != sc.entries ||
      ::ImageList_GetImageCount(got.small.get()) != sc.entries)
    same = false;
  for (int i = 0; same && i < sc.entries; ++i) {
    same = image_bits(got.large.get(), i, 32) == image_bits(bare_images.large.get(), i, 32) &&
           image_bits(got.small.get(), i, 16) == image_bits(bare_images.small.get(), i, 16);
    if (!same) std::printf("  image %d differs from the bare fill's\n", i);
  }
  std::printf("%s: %d entries, %d icon files, rows %d, images %s\n", sc.name, sc.entries, sc.files, rows,
              same ? "the same as the bare fill's" : "DIFFERENT");
  std::printf("%s: first screen %.3f (target 0.1 or less), complete %.3f (1.0 or less), refresh %.3f (0.1 or less)\n",
              sc.name, best.first / best.bare, best.complete / best.bare, best.refresh / best.bare);
  filler.reset();
  ::DestroyWindow(browser_list);
  ::DestroyWindow(bare_list);
  for (int i = 0; i < sc.files; ++i) ::DeleteFileW((icons + L"app" + std::to_wstring(i) + L".ico").c_str());
  return same;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  int entries = 5000, rounds = 1;  // one round takes minutes under the emulator
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::wcscmp(argv[i], L"--entries") == 0) entries = _wtoi(argv[i + 1]);
    else if (std::wcscmp(argv[i], L"--rounds") == 0) rounds = _wtoi(argv[i + 1]);
  }
  if (entries < 1 || rounds < 1) return 2;
  INITCOMMONCONTROLSEX icc{sizeof icc, ICC_LISTVIEW_CLASSES};
  ::InitCommonControlsEx(&icc);

  wchar_t temp[MAX_PATH];
  ::GetTempPathW(MAX_PATH, temp);
  const std::wstring folder = std::wstring(temp) + L"zn_browser_fill_" + std::to_wstring(::GetCurrentProcessId());
  const std::wstring icons = folder + L"\\AppIcon\\";
  ::CreateDirectoryW(folder.c_str(), nullptr);
  ::CreateDirectoryW(icons.c_str(), nullptr);
  HWND top = ::CreateWindowExW(0, L"STATIC", L"browser_fill", WS_POPUP | WS_VISIBLE, 0, 0, 420, 620, nullptr,
                               nullptr, ::GetModuleHandleW(nullptr), nullptr);
  bool ok = run({"own icons", entries, entries}, rounds, icons, top);
  ok = run({"shared icons", 200, 20}, rounds, icons, top) && ok;
  ::DestroyWindow(top);
  ::RemoveDirectoryW(icons.c_str());
  ::RemoveDirectoryW(folder.c_str());
  return ok ? 0 : 1;
}
