// The browser's list rules that need no window: which page opens first, the order of the
// groups page, what the context menu offers, and the argument text of a shortcut (which the
// shortcut start reads back, core/startup).
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/catalogue.h"

namespace zncore::browser {

using protocol::catalogue;
using protocol::catalogue_entry;

inline constexpr int kPageCount = 7;
inline constexpr int kUsersPage = 6;
inline constexpr int kGroupsPage = 1;

// "DefAppType" as the start page: 0 to 6, anything else opens page 0.
int start_page(std::int32_t def_app_type);

// The entries of a page kind (0 to 5) in the order the page lists them. The groups page
// lists its groups by name (one entry per name: a later section of the same name replaces
// an earlier one); the others keep the server's order.
std::vector<const catalogue_entry*> page_entries(const catalogue& c, int kind);

// A group by exact name, or null.
const catalogue_entry* find_group(const catalogue& c, std::string_view name);

// Where a context menu was opened: the page kind, its group level (groups page only), the
// selected row (-1 for none) and whether shortcuts are allowed (logon flag C).
struct menu_place {
  int kind = 0;
  int level = 0;
  int row = -1;
  bool shortcuts = false;
};

enum class menu_item { open, back, separator, shortcut_desktop, shortcut_start_menu, send_message, remove_user };

// The entries put above the view items, top to bottom.
std::vector<menu_item> context_entries(const menu_place& at);

// Argument 2 of a shortcut: the kind, plus 10 when no password is saved.
std::int32_t shortcut_type_code(int kind, std::int32_t save_pwd);

// The icon index inside client.exe for kinds 3, 4 and 5; -1 for the kinds that use their
// icon file.
int shortcut_program_icon(int kind);

// The file name of an entry's shortcut, name + ".lnk", made in a folder of ours (the desktop,
// the start menu). The server names the entry, so the file name must be a plain name by the
// rule every server-given name follows (filestream::IsPlainName: no separator, drive, "..",
// device, stream, trailing dot or space): nothing when it is not, and no shortcut is made.
std::optional<std::u16string> shortcut_file_name(std::u16string_view name);

// The user name as "%02X" per byte of its UTF-16LE units, low byte first.
std::u16string user_name_hex(std::u16string_view user);

// The ZNl text form of a text (the client passes its cipher; tests a portable one).
using text_cipher = std::function<std::u16string(std::u16string_view)>;

// The four arguments after the program: "name" code "ZNl(hex of user)" "ZNl(password)" or
// "" when no password is known or none is saved.
std::u16string shortcut_arguments(std::u16string_view name, std::int32_t type_code,
                                  std::u16string_view user, std::u16string_view password,
                                  std::int32_t save_pwd, const text_cipher& encrypt);

}  // namespace zncore::browser
