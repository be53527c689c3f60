// browser_fill: how much the browser's page fill (page_rows + fill_page, as the browser calls
// them at catalogue arrival) costs against a bare list-view fill of the same rows and icons:
// two image lists, an icon file loaded per size and row, LVM_INSERTITEM and the description.
// Each entry has its own icon file on disk. The bare fill is the plainest fast one (redraw off,
// sizes set up front). Both fill the same kind of list-view in the same run; the best of the rounds counts (one by default). Prints the ratio browser / bare (target:
// 1.2 or less).
//
//   browser_fill [--entries N] [--rounds R]
#include "win/handles/handles.h"
#include <commctrl.h>
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cwchar>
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

}  // namespace

int wmain(int argc, wchar_t** argv) {
  int entries = 5000, rounds = 1;  // one round takes minutes under the emulator
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::wcscmp(argv[i], L"--entries") == 0) entries = _wtoi(argv[i + 1]);
    else if (std::wcscmp(argv[i], L"--rounds") == 0) rounds = _wtoi(argv[i + 1]);
  }
  INITCOMMONCONTROLSEX icc{sizeof icc, ICC_LISTVIEW_CLASSES};
  ::InitCommonControlsEx(&icc);

  wchar_t temp[MAX_PATH];
  ::GetTempPathW(MAX_PATH, temp);
  const std::wstring folder = std::wstring(temp) + L"zn_browser_fill_" + std::to_wstring(::GetCurrentProcessId());
  const std::wstring icons = folder + L"\\AppIcon\\";
  ::CreateDirectoryW(folder.c_str(), nullptr);
  ::CreateDirectoryW(icons.c_str(), nullptr);

  zncore::protocol::catalogue cat;
  std::vector<std::wstring> names, texts, files;
  for (int i = 0; i < entries; ++i) {
    zncore::protocol::catalogue_entry e;
    e.tag = zncore::protocol::kSectionApplication;
    e.name = "Application " + std::to_string(i);
    e.description = "Published application number " + std::to_string(i);
    e.icon_file = "app" + std::to_string(i) + ".ico";
    const std::wstring file = icons + znclient::wide(e.icon_file);
    if (!write_file(file, make_icon(0x203040u + static_cast<std::uint32_t>(i) * 2654435761u))) {
      std::printf("cannot write %ls\n", file.c_str());
      return 1;
    }
    names.push_back(znclient::wide(e.name));
    texts.push_back(znclient::wide(e.description));
    files.push_back(file);
    cat.entries.push_back(std::move(e));
  }

  HWND top = ::CreateWindowExW(0, L"STATIC", L"browser_fill", WS_POPUP | WS_VISIBLE, 0, 0, 420, 620, nullptr,
                               nullptr, ::GetModuleHandleW(nullptr), nullptr);
  HWND browser_list = make_list(top);
  HWND bare_list = make_list(top);
  znclient::page_images browser_images, bare_images;
  double best_browser = 1e30, best_bare = 1e30;
  for (int r = 0; r < rounds; ++r) {
    auto t0 = clock_type::now();
    znclient::fill_page(browser_list, znclient::page_rows(cat, 0, icons), browser_images, ::GetModuleHandleW(nullptr));
    ::UpdateWindow(browser_list);
    auto t1 = clock_type::now();
    pump();
    auto t2 = clock_type::now();
    bare_fill(bare_list, names, texts, files, bare_images);
    auto t3 = clock_type::now();
    pump();
    const double b = std::chrono::duration<double>(t1 - t0).count();
    const double base = std::chrono::duration<double>(t3 - t2).count();
    std::printf("round %d: browser %.3f s, bare %.3f s\n", r + 1, b, base);
    if (b < best_browser) best_browser = b;
    if (base < best_bare) best_bare = base;
  }
  const int shown = static_cast<int>(::SendMessageW(browser_list, LVM_GETITEMCOUNT, 0, 0));
  const int images = ::ImageList_GetImageCount(browser_images.large.get());
  std::printf("entries %d, rows %d, images %d\n", entries, shown, images);
  std::printf("ratio browser/bare %.3f (target 1.2 or less)\n", best_browser / best_bare);
  ::DestroyWindow(top);
  for (const std::wstring& f : files) ::DeleteFileW(f.c_str());
  ::RemoveDirectoryW(icons.c_str());
  ::RemoveDirectoryW(folder.c_str());
  return shown == entries && images == entries ? 0 : 1;
}
