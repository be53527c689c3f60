// CZNIcon: the first icon of a program or library written as an icon file into
// "WebClient\AppIcon" under this library's folder. The module is loaded as data, so none of
// its code runs; its resource bytes are read by the checked reader in core/iconfile.
#include <string>
#include <vector>

#include "ZNPublic.h"
#include "win/handles/handles.h"
#include "win/resources/icon_resource.h"

namespace {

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

  std::vector<std::uint8_t> file;
  if (znwin::first_icon_file(image.get(), file) != 0) return FALSE;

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
