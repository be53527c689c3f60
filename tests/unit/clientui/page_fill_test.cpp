// The browser's page fill: whatever order its images are made in and whatever it keeps from
// an earlier fill, every row ends with the rows, texts, item data and images that a plain
// fill of the same rows gives (each icon file loaded per size and added, else the resource
// icon), and a refill loads only the icon files that changed. The resource icons here are the
// tab strip's, which this program carries.
#include "browser/browser_ids.h"
#include "browser/page_fill.h"
#include "tabs/tabs_ids.h"

#include <gtest/gtest.h>
#include <psapi.h>

#include <cstdint>
#include <string>
#include <initializer_list>
#include <iterator>
#include <vector>

#include "test_support.h"

namespace {

using znclient::page_filler;
using znclient::page_images;
using znclient::page_row;

// An icon file of one colour at 32 x 32 and 16 x 16 (32-bit with alpha, AND mask).
std::vector<std::uint8_t> make_icon(std::uint32_t rgb) {
  std::vector<std::uint8_t> out;
  auto u16 = [&](unsigned v) { out.push_back(v & 255); out.push_back((v >> 8) & 255); };
  auto u32 = [&](std::uint32_t v) { u16(v & 0xFFFF); u16(v >> 16); };
  const int sizes[2] = {32, 16};
  u16(0), u16(1), u16(2);
  std::uint32_t offset = 6 + 16 * 2, blob[2];
  for (int i = 0; i < 2; ++i) {
    const int n = sizes[i];
    blob[i] = 40 + n * n * 4 + ((n + 31) / 32) * 4 * n;
    out.push_back(static_cast<std::uint8_t>(n)), out.push_back(static_cast<std::uint8_t>(n));
    out.push_back(0), out.push_back(0);
    u16(1), u16(32), u32(blob[i]), u32(offset);
    offset += blob[i];
  }
  for (int i = 0; i < 2; ++i) {
    const int n = sizes[i];
    u32(40), u32(n), u32(n * 2), u16(1), u16(32), u32(0), u32(blob[i] - 40), u32(0), u32(0), u32(0), u32(0);
    for (int p = 0; p < n * n; ++p) {
      // a corner of another colour, so a mirrored or shifted image shows
      const std::uint32_t c = p % n < 4 && p / n < 4 ? ~rgb : rgb;
      out.push_back(c & 255), out.push_back((c >> 8) & 255), out.push_back((c >> 16) & 255), out.push_back(255);
    }
    out.insert(out.end(), static_cast<size_t>(((n + 31) / 32) * 4 * n), 0);
  }
  return out;
}

// An icon file of several images, each {size, bits per pixel, colour}: a palette for 8 bits
// or fewer, a corner of another colour and a transparent last row (mask bit set; at 32 bits
// alpha 0 over white, and a half transparent row above it), so the wrong image, a lost mask
// or alpha, or a shifted image shows.
struct image_spec {
  int size, bits;
  std::uint32_t rgb;
};
std::vector<std::uint8_t> make_icon_of(std::initializer_list<image_spec> images) {
  std::vector<std::uint8_t> out;
  auto u16 = [&](unsigned v) { out.push_back(v & 255); out.push_back((v >> 8) & 255); };
  auto u32 = [&](std::uint32_t v) { u16(v & 0xFFFF); u16(v >> 16); };
  auto stride = [](int n, int bits) { return static_cast<std::uint32_t>(((n * bits + 31) / 32) * 4); };
  u16(0), u16(1), u16(static_cast<unsigned>(images.size()));
  std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * images.size());
  for (const image_spec& im : images) {
    const std::uint32_t palette = im.bits <= 8 ? (1u << im.bits) * 4 : 0;
    const std::uint32_t blob = 40 + palette + (stride(im.size, im.bits) + stride(im.size, 1)) * im.size;
    out.push_back(static_cast<std::uint8_t>(im.size)), out.push_back(static_cast<std::uint8_t>(im.size));
    out.push_back(im.bits <= 4 ? static_cast<std::uint8_t>(1u << im.bits) : 0), out.push_back(0);
    u16(1), u16(static_cast<unsigned>(im.bits)), u32(blob), u32(offset);
    offset += blob;
  }
  for (const image_spec& im : images) {
    const int n = im.size;
    u32(40), u32(n), u32(n * 2), u16(1), u16(static_cast<unsigned>(im.bits)), u32(0), u32(0), u32(0), u32(0), u32(0),
        u32(0);
    if (im.bits <= 8)
      for (std::uint32_t c = 0; c < (1u << im.bits); ++c) {
        const std::uint32_t rgb = c == 1 ? im.rgb : c == 0 ? 0 : ~im.rgb;
        out.push_back(rgb & 255), out.push_back((rgb >> 8) & 255), out.push_back((rgb >> 16) & 255), out.push_back(0);
      }
    // rows bottom up: row 0 of the file is the image's last row, the transparent one
    for (int y = 0; y < n; ++y) {
      std::vector<std::uint8_t> row(stride(n, im.bits), 0);
      for (int x = 0; x < n; ++x) {
        const bool clear = y == 0, corner = x < 4 && y >= n - 4;
        if (im.bits == 32) {
          // the transparent row white, the one above it half transparent
          const std::uint32_t c = clear ? 0x00FFFFFFu : corner ? ~im.rgb : im.rgb;
          row[x * 4] = c & 255, row[x * 4 + 1] = (c >> 8) & 255, row[x * 4 + 2] = (c >> 16) & 255;
          row[x * 4 + 3] = clear ? 0 : y == 1 ? 0x80 : 255;
        } else {
          const unsigned index = clear ? 0 : corner && im.bits > 1 ? 2 : 1;
          const int bit = x * im.bits;
          row[bit / 8] |= static_cast<std::uint8_t>(index << (8 - im.bits - bit % 8));
        }
      }
      out.insert(out.end(), row.begin(), row.end());
    }
    for (int y = 0; y < n; ++y) {
      std::vector<std::uint8_t> row(stride(n, 1), y == 0 ? 0xFF : 0);
      out.insert(out.end(), row.begin(), row.end());
    }
  }
  return out;
}

// Written as a download writes it: a new file moved over the old one.
void write_file(const std::wstring& path, const std::vector<std::uint8_t>& bytes) {
  const std::wstring part = path + L".part";
  HANDLE f = ::CreateFileW(part.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  DWORD wrote = 0;
  ::WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &wrote, nullptr);
  ::CloseHandle(f);
  ASSERT_TRUE(::MoveFileExW(part.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING));
}

std::vector<std::uint32_t> image_bits(HIMAGELIST list, int i, int size) {
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = size;
  bi.bmiHeader.biHeight = -size;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP dib = ::CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  HDC dc = ::CreateCompatibleDC(nullptr);
  HGDIOBJ old = ::SelectObject(dc, dib);
  auto* px = static_cast<std::uint32_t*>(bits);
  for (int p = 0; p < size * size; ++p) px[p] = 0x00FF00FFu;
  ::ImageList_Draw(list, i, dc, 0, 0, ILD_NORMAL);
  ::GdiFlush();
  std::vector<std::uint32_t> out(px, px + size * size);
  ::SelectObject(dc, old);
  ::DeleteDC(dc);
  ::DeleteObject(dib);
  return out;
}

// The private bytes (Wine counts the process's resident anonymous memory, in pages).
std::int64_t private_bytes() {
  PROCESS_MEMORY_COUNTERS_EX mem{};
  mem.cb = sizeof mem;
  if (!::GetProcessMemoryInfo(::GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&mem), sizeof mem))
    return -1;
  return static_cast<std::int64_t>(mem.PrivateUsage ? mem.PrivateUsage : mem.PagefileUsage);
}

// The plain fill of the same rows, the reference for the images.
page_images plain_images(const std::vector<page_row>& rows) {
  page_images p;
  p.large.reset(::ImageList_Create(32, 32, ILC_COLOR32 | ILC_MASK, 0, 16));
  p.small.reset(::ImageList_Create(16, 16, ILC_COLOR16 | ILC_MASK, 0, 16));
  HINSTANCE self = ::GetModuleHandleW(nullptr);
  for (const page_row& r : rows) {
    auto load = [](HINSTANCE from, const wchar_t* name, int size, UINT flags) {
      return static_cast<HICON>(::LoadImageW(from, name, IMAGE_ICON, size, size, flags));
    };
    HICON big = r.icon_file.empty() ? nullptr : load(nullptr, r.icon_file.c_str(), 32, LR_LOADFROMFILE);
    HICON little = big ? load(nullptr, r.icon_file.c_str(), 16, LR_LOADFROMFILE) : nullptr;
    if (!big || !little) {
      if (big) ::DestroyIcon(big);
      if (little) ::DestroyIcon(little);
      big = load(self, MAKEINTRESOURCEW(r.fallback_icon), 32, 0);
      little = load(self, MAKEINTRESOURCEW(r.fallback_icon), 16, 0);
      EXPECT_TRUE(big && little) << "resource icon " << r.fallback_icon;
    }
    ::ImageList_AddIcon(p.large.get(), big);
    ::ImageList_AddIcon(p.small.get(), little);
    ::DestroyIcon(big);
    ::DestroyIcon(little);
  }
  return p;
}

class PageFill : public ::testing::Test {
 protected:
  void SetUp() override {
    INITCOMMONCONTROLSEX icc{sizeof icc, ICC_LISTVIEW_CLASSES};
    ::InitCommonControlsEx(&icc);
    wchar_t temp[MAX_PATH];
    ::GetTempPathW(MAX_PATH, temp);
    folder_ = std::wstring(temp) + L"zn_page_fill_" + std::to_wstring(::GetCurrentProcessId()) + L"\\";
    ::CreateDirectoryW(folder_.c_str(), nullptr);
    top_ = ::CreateWindowExW(0, L"STATIC", L"page fill", WS_POPUP | WS_VISIBLE, 0, 0, 420, 620, nullptr, nullptr,
                             ::GetModuleHandleW(nullptr), nullptr);
    list_ = ::CreateWindowExW(0, WC_LISTVIEWW, L"",
                              WS_CHILD | WS_VISIBLE | LVS_ICON | LVS_AUTOARRANGE | LVS_SHAREIMAGELISTS, 0, 0, 400,
                              600, top_, nullptr, ::GetModuleHandleW(nullptr), nullptr);
    LVCOLUMNW col{};
    col.mask = LVCF_TEXT | LVCF_WIDTH;
    col.cx = 150;
    col.pszText = const_cast<wchar_t*>(L"Name");
    ::SendMessageW(list_, LVM_INSERTCOLUMNW, 0, reinterpret_cast<LPARAM>(&col));
    ::SendMessageW(list_, LVM_INSERTCOLUMNW, 1, reinterpret_cast<LPARAM>(&col));
  }
  void TearDown() override {
    ::DestroyWindow(top_);
    for (const std::wstring& f : files_) ::DeleteFileW(f.c_str());
    ::RemoveDirectoryW(folder_.c_str());
  }

  std::wstring icon(const std::wstring& name, std::uint32_t rgb) {
    const std::wstring path = folder_ + name;
    write_file(path, make_icon(rgb));
    files_.push_back(path);
    return path;
  }
  // Rows named r0, r1, ... with the given icon files (empty: the resource icon).
  static std::vector<page_row> rows_of(const std::vector<std::wstring>& files, UINT fallback = IDI_TAB_APPS) {
    std::vector<page_row> rows;
    for (size_t i = 0; i < files.size(); ++i)
      rows.push_back({L"r" + std::to_wstring(i), L"d" + std::to_wstring(i), files[i], fallback, 1});
    return rows;
  }

  // The list shows exactly `rows` and the plain fill's images.
  void expect_shows(const page_filler& f, const std::vector<page_row>& rows) {
    ASSERT_TRUE(f.done());
    const int n = static_cast<int>(rows.size());
    ASSERT_EQ(::SendMessageW(list_, LVM_GETITEMCOUNT, 0, 0), n);
    ASSERT_EQ(::ImageList_GetImageCount(f.images().large.get()), n);
    ASSERT_EQ(::ImageList_GetImageCount(f.images().small.get()), n);
    const page_images plain = plain_images(rows);
    for (int i = 0; i < n; ++i) {
      wchar_t text[64] = L"";
      LVITEMW item{};
      item.mask = LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM;
      item.iItem = i;
      item.pszText = text;
      item.cchTextMax = 64;
      ASSERT_TRUE(::SendMessageW(list_, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item)));
      EXPECT_EQ(std::wstring(text), rows[static_cast<size_t>(i)].name);
      EXPECT_EQ(item.iImage, i);
      EXPECT_EQ(item.lParam, rows[static_cast<size_t>(i)].data);
      item.iSubItem = 1;
      ::SendMessageW(list_, LVM_GETITEMTEXTW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
      EXPECT_EQ(std::wstring(text), rows[static_cast<size_t>(i)].description);
      EXPECT_EQ(image_bits(f.images().large.get(), i, 32), image_bits(plain.large.get(), i, 32)) << "large " << i;
      EXPECT_EQ(image_bits(f.images().small.get(), i, 16), image_bits(plain.small.get(), i, 16)) << "small " << i;
    }
  }

  std::wstring folder_;
  std::vector<std::wstring> files_;
  HWND top_ = nullptr, list_ = nullptr;
};

TEST_F(PageFill, FirstScreenAtOnceThenEveryRowWithThePlainFillsImage) {
  // own files, shared files, a missing file, a file that is no icon, resource icons
  std::vector<std::wstring> files;
  for (int i = 0; i < 150; ++i) files.push_back(icon(L"own" + std::to_wstring(i) + L".ico", 0x102030u * (i + 1)));
  const std::wstring shared = icon(L"shared.ico", 0x00C08040u);
  files.insert(files.begin() + 3, shared);
  files.push_back(shared);
  files.push_back(folder_ + L"missing.ico");
  const std::wstring junk = folder_ + L"junk.ico";
  write_file(junk, {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'c', 'o', 'n'});
  files_.push_back(junk);
  files.push_back(junk);
  files.push_back(L"");
  files.push_back(shared);
  std::vector<page_row> rows = rows_of(files);
  rows[1].fallback_icon = IDI_TAB_FILES;  // its file loads: the fallback does not show
  rows.back().data = 0;

  page_filler f(list_, ::GetModuleHandleW(nullptr));
  f.start(rows);
  // every row is there at once; the images of the first screen too, the rest later
  EXPECT_EQ(::SendMessageW(list_, LVM_GETITEMCOUNT, 0, 0), static_cast<LRESULT>(rows.size()));
  EXPECT_GT(f.first_screen(), 0);
  EXPECT_LT(f.first_screen(), static_cast<int>(rows.size()));
  EXPECT_FALSE(f.done());
  const page_images plain = plain_images(rows);
  for (int i = 0; i < f.first_screen(); ++i)
    EXPECT_EQ(image_bits(f.images().large.get(), i, 32), image_bits(plain.large.get(), i, 32)) << i;
  // a row whose image is not made shows none, not a blank square
  LVITEMW pending{};
  pending.mask = LVIF_IMAGE;
  pending.iItem = static_cast<int>(rows.size()) - 1;
  ASSERT_TRUE(::SendMessageW(list_, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&pending)));
  EXPECT_EQ(pending.iImage, I_IMAGENONE);
  // scrolled to the end: the rows in view come next
  ASSERT_TRUE(::SendMessageW(list_, LVM_ENSUREVISIBLE, rows.size() - 1, FALSE));
  for (int i = 0; i < 60; ++i) f.step(0, false);  // one image each; the view holds fewer rows
  EXPECT_FALSE(f.done());
  const int last = static_cast<int>(rows.size()) - 1;
  EXPECT_EQ(image_bits(f.images().large.get(), last, 32), image_bits(plain.large.get(), last, 32));
  // in slices, as the browser's timer runs them
  int slices = 0;
  while (f.step(5, false)) ++slices;
  EXPECT_GT(slices, 0);
  expect_shows(f, rows);
  EXPECT_EQ(f.counts().loaded, 151);  // each file once: the 150 own and the shared one
  EXPECT_EQ(f.counts().copied, 2);
  EXPECT_EQ(f.counts().fallback, 3);  // missing, no icon, none
}

TEST_F(PageFill, IconFilesOfEveryDepthAndSizeShowAsTheSystemLoadsThem) {
  // the image the system picks for each size, depth and mask as when it loads the file itself
  const std::vector<std::uint8_t> kinds[] = {
      make_icon_of({{48, 32, 0x00102030u}, {16, 32, 0x00A00000u}, {24, 32, 0x0000A000u}, {32, 32, 0x000000A0u}}),
      make_icon_of({{32, 8, 0x00C0C000u}, {32, 32, 0x00C000C0u}, {16, 4, 0x0000C0C0u}, {16, 8, 0x00808080u}}),
      make_icon_of({{32, 4, 0x00F08000u}, {16, 4, 0x000080F0u}}),
      make_icon_of({{32, 1, 0x00FFFFFFu}, {16, 1, 0x00FFFFFFu}}),  // black and white: no colour bitmap
      make_icon_of({{48, 8, 0x00406080u}}),                          // one size, made smaller
      make_icon_of({{16, 24, 0x00123456u}, {32, 24, 0x00654321u}}),
  };
  std::vector<std::wstring> files;
  for (std::size_t i = 0; i < std::size(kinds); ++i) {
    files.push_back(folder_ + L"kind" + std::to_wstring(i) + L".ico");
    write_file(files.back(), kinds[i]);
    files_.push_back(files.back());
  }
  // an image that runs past the end of the file: the system's own load decides
  std::vector<std::uint8_t> cut = make_icon_of({{32, 32, 0x00336699u}, {16, 32, 0x00996633u}});
  cut.resize(cut.size() - 10);
  files.push_back(folder_ + L"cut.ico");
  write_file(files.back(), cut);
  files_.push_back(files.back());
  const std::vector<page_row> rows = rows_of(files);
  page_filler f(list_, ::GetModuleHandleW(nullptr));
  f.start(rows);
  f.finish();
  expect_shows(f, rows);
}

TEST_F(PageFill, RefillLoadsOnlyChangedFilesAndFollowsMoreOrFewerRows) {
  std::vector<std::wstring> files;
  for (int i = 0; i < 60; ++i) files.push_back(icon(L"a" + std::to_wstring(i) + L".ico", 0x00203040u + i * 977u));
  std::vector<page_row> rows = rows_of(files);
  page_filler f(list_, ::GetModuleHandleW(nullptr));
  f.start(rows);
  f.finish();

  // unchanged: nothing loaded again
  f.start(rows);
  f.finish();
  EXPECT_EQ(f.counts().loaded, 0);
  EXPECT_EQ(f.counts().kept, 60);
  expect_shows(f, rows);

  // one file replaced by a new download of the same size, one row's file appears late
  write_file(files[41], make_icon(0x00FF2020u));
  rows[7].icon_file = folder_ + L"late.ico";
  f.start(rows);
  f.finish();
  EXPECT_EQ(f.counts().loaded, 1);
  EXPECT_EQ(f.counts().fallback, 1);
  expect_shows(f, rows);
  icon(L"late.ico", 0x0000FF00u);
  f.start(rows);
  f.finish();
  EXPECT_EQ(f.counts().loaded, 1);
  EXPECT_EQ(f.counts().kept, 59);
  expect_shows(f, rows);

  // fewer rows, then more
  std::vector<page_row> fewer(rows.begin(), rows.begin() + 20);
  f.start(fewer);
  f.finish();
  EXPECT_EQ(f.counts().loaded, 0);
  expect_shows(f, fewer);
  f.start(rows);
  f.finish();
  EXPECT_EQ(f.counts().loaded, 40);
  expect_shows(f, rows);
}

TEST_F(PageFill, ReturnFromAGroupFindsTheGroupListsImages) {
  std::vector<std::wstring> group_files, app_files;
  for (int i = 0; i < 40; ++i) group_files.push_back(icon(L"g" + std::to_wstring(i) + L".ico", 0x00400000u + i * 31u));
  for (int i = 0; i < 30; ++i) app_files.push_back(icon(L"p" + std::to_wstring(i) + L".ico", 0x00004000u + i * 57u));
  const std::vector<page_row> groups = rows_of(group_files, IDI_TAB_GROUPS);
  std::vector<page_row> apps = rows_of(app_files);
  apps.insert(apps.begin(), page_row{L"...", L"Back", L"", IDI_TAB_GROUPS, 0});

  page_filler f(list_, ::GetModuleHandleW(nullptr), true);
  f.start(groups);
  f.finish();
  f.start(apps);
  f.finish();
  expect_shows(f, apps);
  f.start(groups);  // back
  f.finish();
  EXPECT_EQ(f.counts().loaded, 0);
  EXPECT_EQ(f.counts().kept, 40);
  expect_shows(f, groups);
  f.start(apps);  // the same group again
  f.finish();
  EXPECT_EQ(f.counts().loaded, 0);
  expect_shows(f, apps);
}

// Refills must not grow the process: the browser refills its pages at every refresh, so what
// a fill leaves behind adds up over a long session. Under Wine an icon loaded from the
// program's resources by name leaves about 2 bytes per character of the program's path once
// destroyed, and so does every copy an image list makes of one.
TEST_F(PageFill, RefillsKeepThePrivateBytesFlat) {
  // rows of the kinds' resource icons, one each; `shift` moves every row to the next icon
  auto resource_rows = [](int shift) {
    const UINT ids[] = {IDI_TAB_APPS, IDI_TAB_GROUPS, IDI_TAB_FILES, IDI_TAB_FOLDERS, IDI_TAB_WEB, IDI_TAB_DESKTOPS};
    std::vector<page_row> rows;
    for (int i = 0; i < 6; ++i)
      rows.push_back({L"r" + std::to_wstring(i), L"d", L"", ids[(i + shift) % 6], 1});
    return rows;
  };
  struct {
    const char* what;
    std::vector<page_row> a, b;  // filled by turns
    int fills;
  } cases[] = {
      {"the same rows (a refresh)", resource_rows(0), resource_rows(0), 300},
      {"every image remade from the resource icons", resource_rows(0), resource_rows(1), 100},
  };
  for (const auto& c : cases) {
    page_filler f(list_, ::GetModuleHandleW(nullptr));
    auto fill = [&](int times) {
      for (int i = 0; i < times; ++i) {
        f.start(i % 2 ? c.b : c.a);
        f.finish();
      }
    };
    fill(20);  // the lists and the heaps at their working size
    const std::int64_t before = private_bytes();
    ASSERT_GT(before, 0);
    fill(c.fills);
    // with the names kept the second case grew by about 170 KiB here (12 images a fill)
    const std::int64_t grown = private_bytes() - before;
    EXPECT_LT(grown, 48 * 1024) << c.what << ": " << grown << " bytes over " << c.fills << " fills";
    expect_shows(f, c.b);
  }
}

TEST(PageRows, AnIconNameThatIsNoPlainFileNameGetsTheResourceIcon) {
  zncore::protocol::catalogue c;
  for (const char* name : {"ok.ico", "..\\up.ico", "sub\\x.ico", "C:x.ico", "", "..", "con"}) {
    zncore::protocol::catalogue_entry e;
    e.tag = zncore::protocol::kSectionApplication;
    e.name = "n";
    e.icon_file = name;
    c.entries.push_back(e);
  }
  const std::vector<page_row> rows = znclient::page_rows(c, 0, L"C:\\p\\AppIcon\\");
  ASSERT_EQ(rows.size(), 7u);
  EXPECT_EQ(rows[0].icon_file, L"C:\\p\\AppIcon\\ok.ico");
  for (size_t i = 1; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].icon_file, L"") << i;
    EXPECT_EQ(rows[i].fallback_icon, static_cast<UINT>(IDI_APP));
  }
}

}  // namespace
