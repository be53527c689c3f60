// CZNIcon::CreateIcon on icon_module.dll (two bitmap images and a PNG image in one group):
// the file must load with the system's icon loader and hold the resource images unchanged
// but for the bitmap's image-size field.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ZNPublic.h"
#include "win/handles/handles.h"

namespace {

// Builds a path beside the test program, so the result does not depend on the current directory.
std::wstring here(const wchar_t* name) {
  wchar_t path[MAX_PATH];
  ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  *wcsrchr(path, L'\\') = L'\0';
  return std::wstring(path) + L"\\" + name;
}

std::vector<unsigned char> read_all(const std::wstring& path) {
  znwin::unique_file f(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                     OPEN_EXISTING, 0, nullptr));
  if (!f) return {};
  std::vector<unsigned char> bytes(::GetFileSize(f.get(), nullptr));
  DWORD got = 0;
  ::ReadFile(f.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr);
  // Keeps just the bytes really read, so a short read shows up as a size mismatch in the caller.
  bytes.resize(got);
  return bytes;
}

std::vector<unsigned char> resource(HMODULE module, LPCWSTR name, LPCWSTR type) {
  HRSRC info = ::FindResourceW(module, name, type);
  if (!info) return {};
  auto* data = static_cast<const unsigned char*>(::LockResource(::LoadResource(module, info)));
  // Copies the bytes out, so the result stays valid after the module is released and can be
  // changed by the caller. A resource that is not found gives an empty vector.
  return {data, data + ::SizeofResource(module, info)};
}

// Copies instead of casting because the fields need not be aligned: the first offset field of an
// icon file is at byte 18. The range is not checked, so the caller must know that the field lies
// inside the data.
template <typename T>
T get(const std::vector<unsigned char>& bytes, std::size_t at) {
  T v{};
  std::memcpy(&v, bytes.data() + at, sizeof(T));
  return v;
}

// Both tests use the same folder and target file beside the program, so they must not run at the
// same time. The folders are made parent first and removed child first.
class IconTest : public testing::Test {
 protected:
  void SetUp() override {
    ::CreateDirectoryW(here(L"WebClient").c_str(), nullptr);
    ::CreateDirectoryW(here(L"WebClient\\AppIcon").c_str(), nullptr);
  }
  void TearDown() override {
    ::DeleteFileW(target_.c_str());
    ::RemoveDirectoryW(here(L"WebClient\\AppIcon").c_str());
    ::RemoveDirectoryW(here(L"WebClient").c_str());
  }
  const std::wstring target_ = here(L"WebClient\\AppIcon\\app.ico");
};

TEST_F(IconTest, TheFirstIconGroupBecomesAnIconFileTheSystemLoads) {
  const std::wstring module = here(L"icon_module.dll");
  ASSERT_TRUE(CZNIcon::CreateIcon(module.c_str(), L"app.ico"));

  // LoadImageW scales to the size asked for, so this part proves that the file loads, not which
  // image was picked. The byte comparison below covers the images themselves.
  for (int size : {16, 32, 48}) {
    znwin::unique_hicon icon(static_cast<HICON>(
        ::LoadImageW(nullptr, target_.c_str(), IMAGE_ICON, size, size, LR_LOADFROMFILE)));
    ASSERT_TRUE(icon) << size;
    ICONINFO info{};
    ASSERT_TRUE(::GetIconInfo(icon.get(), &info));
    // GetIconInfo hands over two new bitmaps that the caller must delete.
    znwin::unique_gdiobj color(info.hbmColor), mask(info.hbmMask);
    // A monochrome icon has no colour bitmap, so the mask is measured instead. Its height is
    // doubled, but its width is not.
    BITMAP bitmap{};
    ::GetObjectW(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof(bitmap), &bitmap);
    EXPECT_EQ(bitmap.bmWidth, size);
  }

  znwin::unique_hmodule source(::LoadLibraryExW(module.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
  ASSERT_TRUE(source);
  const auto group = resource(source.get(), L"MAINICON", RT_GROUP_ICON);
  const auto file = read_all(target_);
  ASSERT_GE(group.size(), 6u);
  const WORD count = get<WORD>(group, 4);
  ASSERT_EQ(count, 3);
  ASSERT_GE(file.size(), 6u + 16u * count);
  EXPECT_EQ(get<WORD>(file, 0), 0);
  EXPECT_EQ(get<WORD>(file, 2), 1);
  EXPECT_EQ(get<WORD>(file, 4), count);

  // Image data starts right after the directory: 6 + 16 * 3 = 54 for three images.
  DWORD offset = 6 + 16 * count;
  for (WORD i = 0; i < count; ++i) {
    SCOPED_TRACE(i);
    // A group entry has 14 bytes and ends in a 2-byte resource id; a file entry has 16 and ends in
    // a 4-byte offset. The first 12 bytes have the same layout. For i = 1, g is 20 and e is 22.
    const std::size_t g = 6 + 14 * i, e = 6 + 16 * i;
    auto image = resource(source.get(), MAKEINTRESOURCEW(get<WORD>(group, g + 12)), RT_ICON);
    ASSERT_FALSE(image.empty());
    EXPECT_EQ(file[e], group[g]) << "width";
    EXPECT_EQ(file[e + 1], group[g + 1]) << "height";
    EXPECT_EQ(file[e + 2], group[g + 2]) << "colours";
    EXPECT_EQ(file[e + 3], 0) << "reserved";
    EXPECT_EQ(get<WORD>(file, e + 4), get<WORD>(group, g + 4)) << "planes";
    EXPECT_EQ(get<WORD>(file, e + 6), get<WORD>(group, g + 6)) << "bits";
    EXPECT_EQ(get<DWORD>(file, e + 8), image.size());
    EXPECT_EQ(get<DWORD>(file, e + 12), offset);
    // A PNG starts with byte 0x89 and must match unchanged. In a bitmap header the size field is
    // at byte 20, and it is cleared in the copy before comparing.
    const bool png = image[0] == 0x89;
    if (!png) std::memset(image.data() + 20, 0, 4);  // biSizeImage is written as 0
    ASSERT_LE(offset + image.size(), file.size());
    EXPECT_TRUE(std::equal(image.begin(), image.end(), file.begin() + offset));
    offset += static_cast<DWORD>(image.size());
  }
  // Ending exactly at the file size means there are no gaps between images and nothing after the
  // last.
  EXPECT_EQ(offset, file.size());
}

TEST_F(IconTest, FailsWithoutAnIconGroupOrATargetFolder) {
  EXPECT_FALSE(CZNIcon::CreateIcon(here(L"ZNPublic.dll").c_str(), L"app.ico")) << "no icon";
  EXPECT_FALSE(CZNIcon::CreateIcon(here(L"missing.dll").c_str(), L"app.ico"));
  ::RemoveDirectoryW(here(L"WebClient\\AppIcon").c_str());
  // The folder removal above works only on an empty folder, so this also depends on the two failed
  // calls having left no file there.
  EXPECT_FALSE(CZNIcon::CreateIcon(here(L"icon_module.dll").c_str(), L"app.ico"));
}

}  // namespace
