/*
 * Turns a catalogue into page lists and group lookups, a clicked place into menu entries, and an
 * entry into a shortcut's file name, type code, icon and arguments. No function keeps state
 * between calls. Page lists and group lookups return pointers into the catalogue, so it must
 * outlive them unchanged. Both settle duplicate group names in favour of the last entry, so a
 * listed group and a looked-up one are the same.
 */
#include "browser/browser_rules.h"

#include <map>

#include "filestream/file_stream.h"

namespace zncore::browser {

int start_page(std::int32_t def_app_type) {
  return def_app_type >= 0 && def_app_type < kPageCount ? static_cast<int>(def_app_type) : 0;
}

std::vector<const catalogue_entry*> page_entries(const catalogue& c, int kind) {
  std::vector<const catalogue_entry*> out;
  if (kind == kGroupsPage) {
    // The map sorts groups by name and keeps one per name: entries B, A, B come out as A and the
    // second B. Other pages keep catalogue order and duplicates.
    std::map<std::string, const catalogue_entry*> by_name;
    for (const catalogue_entry& e : c.entries)
      if (e.tag == protocol::kSectionGroup) by_name[e.name] = &e;
    for (const auto& [name, e] : by_name) out.push_back(e);
    return out;
  }
  for (const catalogue_entry& e : c.entries)
    if (e.tag == kind) out.push_back(&e);
  return out;
}

const catalogue_entry* find_group(const catalogue& c, std::string_view name) {
  const catalogue_entry* found = nullptr;
  for (const catalogue_entry& e : c.entries)
    if (e.tag == protocol::kSectionGroup && e.name == name) found = &e;  // the last one, as the page
  return found;
}

std::vector<menu_item> context_entries(const menu_place& at) {
  using enum menu_item;
  // Order matters: a negative row yields no menu on any page, and row 0 means "back" only inside a
  // group, after level 0 has been handled.
  if (at.row < 0) return {};
  if (at.kind == kUsersPage) return {send_message, remove_user};
  if (at.kind == kGroupsPage) {
    if (at.level == 0) return {open, separator};
    if (at.row == 0) return {back, separator};
    // inside a group the shortcut entries are offered whatever flag C says
    return {open, separator, shortcut_desktop, shortcut_start_menu, separator};
  }
  if (at.shortcuts) return {open, separator, shortcut_desktop, shortcut_start_menu, separator};
  return {open, separator};
}

std::int32_t shortcut_type_code(int kind, std::int32_t save_pwd) {
  // Kind 3 gives 3 when save_pwd is positive and 13 otherwise; negative values count as not saved.
  return save_pwd > 0 ? kind : kind + 10;
}

int shortcut_program_icon(int kind) {
  // Expects the bare kind, not the code from shortcut_type_code: 13 would fall through to -1.
  switch (kind) {
    case 3: return 15;
    case 4: return 16;
    case 5: return 12;
    default: return -1;
  }
}

std::u16string user_name_hex(std::u16string_view user) {
  static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
  std::u16string out;
  out.reserve(user.size() * 4);
  for (char16_t unit : user) {
    // Low byte first, so "A" (0x0041) becomes "4100". Each UTF-16 unit gives four digits, which is
    // what the reserve counts on.
    for (unsigned byte : {unit & 0xFFu, (unit >> 8) & 0xFFu}) {
      out += kDigits[byte >> 4];
      out += kDigits[byte & 0xF];
    }
  }
  return out;
}

std::optional<std::u16string> shortcut_file_name(std::u16string_view name) {
  if (name.empty()) return std::nullopt;
  std::u16string file(name);
  // Added before the check, so the rule judges the complete file name.
  file += u".lnk";
  // The rule looks only at ASCII characters (separators, dots, spaces, ":", device names);
  // any other character stands in as a letter, so a name of any script is judged the same.
  std::string probe;
  probe.reserve(file.size());
  for (char16_t c : file) probe += c < 0x80 ? static_cast<char>(c) : 'x';
  if (!filestream::IsPlainName(probe)) return std::nullopt;
  return file;
}

std::u16string shortcut_arguments(std::u16string_view name, std::int32_t type_code,
                                  std::u16string_view user, std::u16string_view password,
                                  std::int32_t save_pwd, const text_cipher& encrypt) {
  std::u16string out = u"\"";
  out += name;
  out += u"\" ";
  for (char c : std::to_string(type_code)) out += static_cast<char16_t>(c);
  out += u" \"";
  // The user name is encrypted as hex digits, while the password below is encrypted as it stands.
  out += encrypt(user_name_hex(user));
  out += u"\" ";
  if (!password.empty() && save_pwd > 0) {
    out += u"\"";
    out += encrypt(password);
    out += u"\"";
  } else {
    // An empty quoted pair keeps the fourth argument in place when no password is stored.
    out += u"\"\"";
  }
  return out;
}

}  // namespace zncore::browser
