// CZNIcon: the first icon of a program or library written as an icon file into
// "WebClient\AppIcon" under this library's folder. The module is loaded as data, so none of
// its code runs; its resource bytes are read by the checked reader in core/iconfile.
#include <string>
#include <vector>

#include "ZNPublic.h"
#include "iconfile/icon_file.h"
#include "win/handles/handles.h"

namespace {

// Name or id of the first icon group, copied: string names die with the enumeration.
struct FirstGroup {
  bool found = false;
  std::wstring name;
  WORD id = 0;
};

BOOL CALLBACK take_first(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR param) {
  auto* first = reinterpret_cast<FirstGroup*>(param);
  first->found = true;
  if (IS_INTRESOURCE(name))
    first->id = static_cast<WORD>(reinterpret_cast<ULONG_PTR>(name));
  else
    first->name = name;
  return FALSE;
}

// Resource bytes live as long as the module; empty when missing.
std::span<const std::uint8_t> resource_bytes(HMODULE module, LPCWSTR name, LPCWSTR type) {
  HRSRC info = ::FindResourceW(module, name, type);
  if (!info) return {};
  HGLOBAL loaded = ::LoadResource(module, info);
  const void* data = loaded ? ::LockResource(loaded) : nullptr;
  if (!data) return {};
  return {static_cast<const std::uint8_t*>(data), ::SizeofResource(module, info)};
}

std::wstring library_folder() {
  HMODULE self = nullptr;
  if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&library_folder), &self))
    return {};
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(self, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);
  }
  const std::size_t cut = path.rfind(L'\\');
  return cut == std::wstring::npos ? std::wstring() : path.substr(0, cut);
}

}  // namespace

CZNIcon::CZNIcon() = default;
CZNIcon::~CZNIcon() = default;
CZNIcon::CZNIcon(const CZNIcon&) = default;
CZNIcon& CZNIcon::operator=(const CZNIcon&) = default;

BOOL CZNIcon::CreateIcon(const wchar_t* module, const wchar_t* iconFileName) {
  if (!module || !iconFileName || !*iconFileName) return FALSE;
  znwin::unique_hmodule image(
      ::LoadLibraryExW(module, nullptr, LOAD_LIBRARY_AS_DATAFILE));
  if (!image) return FALSE;

  FirstGroup first;
  ::EnumResourceNamesW(image.get(), RT_GROUP_ICON, take_first,
                       reinterpret_cast<LONG_PTR>(&first));
  if (!first.found) return FALSE;
  const LPCWSTR group_name = first.name.empty() ? MAKEINTRESOURCEW(first.id) : first.name.c_str();

  std::vector<zncore::IconGroupEntry> entries;
  if (!zncore::parse_icon_group(resource_bytes(image.get(), group_name, RT_GROUP_ICON), entries))
    return FALSE;
  std::vector<zncore::IconImage> images;
  for (const zncore::IconGroupEntry& entry : entries) {
    auto data = resource_bytes(image.get(), MAKEINTRESOURCEW(entry.id), RT_ICON);
    if (data.empty()) return FALSE;
    images.push_back({entry, data});
  }
  std::vector<std::uint8_t> file;
  if (!zncore::build_icon_file(images, file)) return FALSE;

  const std::wstring folder = library_folder();
  if (folder.empty()) return FALSE;
  const std::wstring target = folder + L"\\WebClient\\AppIcon\\" + iconFileName;
  znwin::unique_file out(::CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!out) return FALSE;
  DWORD written = 0;
  return ::WriteFile(out.get(), file.data(), static_cast<DWORD>(file.size()), &written, nullptr) &&
         written == file.size();
}
