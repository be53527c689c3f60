// The first icon group of a module loaded as data, as the bytes of an .ico file. Shared by
// ZNPublic's CZNIcon and AgentLink's icon task; the resource bytes go through the checked
// reader in core/iconfile.
#pragma once
// winsock2.h must come before windows.h
#include <winsock2.h>
#include <windows.h>

#include <cstdint>
#include <vector>

namespace znwin {

// 0 with `file` filled, or ERROR_RESOURCE_TYPE_NOT_FOUND (no icon group),
// ERROR_RESOURCE_NAME_NOT_FOUND (an image of the group is missing), ERROR_INVALID_DATA.
DWORD first_icon_file(HMODULE image, std::vector<std::uint8_t>& file);

}  // namespace znwin
