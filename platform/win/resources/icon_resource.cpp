/*
 * Rebuilds an .ico file from the resources of a loaded module. An enumeration callback picks the
 * first RT_GROUP_ICON name, the group's directory is parsed into entries, and each entry's RT_ICON
 * image is found by its id and paired with the entry. The pairs hold spans into the mapped module,
 * not copies, so the module must stay loaded until build_icon_file returns.
 */
#include "win/resources/icon_resource.h"

#include <span>
#include <string>

#include "iconfile/icon_file.h"

namespace znwin {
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
  // An integer id travels in the pointer itself and must not be read as a string. `name` stays
  // empty then, which is how first_icon_file tells the two kinds apart.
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

}  // namespace

DWORD first_icon_file(HMODULE image, std::vector<std::uint8_t>& file) {
  FirstGroup first;
  ::EnumResourceNamesW(image, RT_GROUP_ICON, take_first, reinterpret_cast<LONG_PTR>(&first));
  if (!first.found) return ERROR_RESOURCE_TYPE_NOT_FOUND;
  const LPCWSTR group_name = first.name.empty() ? MAKEINTRESOURCEW(first.id) : first.name.c_str();

  std::vector<zncore::IconGroupEntry> entries;
  if (!zncore::parse_icon_group(resource_bytes(image, group_name, RT_GROUP_ICON), entries))
    return ERROR_INVALID_DATA;
  std::vector<zncore::IconImage> images;
  for (const zncore::IconGroupEntry& entry : entries) {
    auto data = resource_bytes(image, MAKEINTRESOURCEW(entry.id), RT_ICON);
    if (data.empty()) return ERROR_RESOURCE_NAME_NOT_FOUND;
    images.push_back({entry, data});
  }
  return zncore::build_icon_file(images, file) ? 0 : ERROR_INVALID_DATA;
}

}  // namespace znwin
