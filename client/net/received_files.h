// Files the platform server sends into the program folder: icon files (commands 32 and 123)
// and program files (command 101). The server names them, so every name is checked before
// anything is written: it must stay below the folder (no drive, root, share, "..", device
// name, ":" stream), and a file is written under a temporary name and moved into place only
// when all of it is on disk, so a failed write never leaves a half-written file behind.
#pragma once
#include <winsock2.h>
#include <windows.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/catalogue.h"

namespace znclient::net {

enum class subfolders { refused, allowed };

// The full path of `name` (ANSI, as received) below `folder`, or empty when the name would
// leave the folder or is not a plain file name (with subfolders::refused: no separator).
std::wstring confined_path(const std::wstring& folder, std::string_view name, subfolders sub);

// Writes `bytes` to `confined_path(folder, name, sub)`, creating missing subfolders (and the
// folder itself), through a temporary file moved over the old one. False, with the reason in
// the log, when the name is refused or the write fails; the old file is then untouched.
bool write_received_file(const std::wstring& folder, std::string_view name,
                         std::span<const std::uint8_t> bytes, subfolders sub);

// The icon file names of the catalogue (applications, files, the applications of groups)
// that are not in `icon_folder`, each once, in catalogue order. Names that could not be
// stored there are left out (they are never requested).
std::vector<std::string> missing_icons(const zncore::protocol::catalogue& c, const std::wstring& icon_folder);

}  // namespace znclient::net
