// The browser's list rules: start page, page order, the context-menu table, and shortcut
// arguments read back the way a shortcut start reads them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "browser/browser_rules.h"
#include "cipher/hex.h"
#include "cipher/znl.h"
#include "startup/start_args.h"

using namespace zncore;
using namespace zncore::browser;
using protocol::catalogue;
using protocol::catalogue_entry;

namespace {

// Sets tag and name and leaves the other fields at their defaults, so a test that needs apps on an
// entry adds them afterwards.
catalogue_entry entry(std::uint16_t tag, std::string name) {
  catalogue_entry e;
  e.tag = tag;
  e.name = std::move(name);
  return e;
}

// Copies the names out of the borrowed pointers, so a list can be compared by value with literals,
// order included.
std::vector<std::string> names(const std::vector<const catalogue_entry*>& v) {
  std::vector<std::string> out;
  for (const catalogue_entry* e : v) out.push_back(e->name);
  return out;
}

// The ZNl text form of a 7-bit text, as the client's cipher writes it.
std::u16string znl_text(std::u16string_view plain) {
  // Each UTF-16 unit is narrowed to one byte, so text outside the byte range would be damaged
  // here. The output is sized to the input before the cipher runs.
  std::vector<std::uint8_t> bytes(plain.begin(), plain.end());
  std::vector<std::uint8_t> out(bytes.size());
  znl_encrypt(bytes, out);
  const std::string hex = hex_encode(out);
  return std::u16string(hex.begin(), hex.end());
}

std::u16string znl_plain(std::u16string_view text) {
  std::vector<std::uint8_t> bytes;
  // Text that isn't hex comes back as a marker that no case expects, so the comparison fails
  // visibly.
  if (!hex_decode(std::string(text.begin(), text.end()), bytes)) return u"<bad>";
  std::vector<std::uint8_t> out(bytes.size());
  znl_decrypt(bytes, out);
  return std::u16string(out.begin(), out.end());
}

// Splits as the system's command-line reader does for texts without inner quotes.
std::vector<std::u16string> split(std::u16string_view line) {
  std::vector<std::u16string> out;
  std::u16string cur;
  // `any` records that a quote was seen, so an empty pair still counts as an argument: `"a b" ""`
  // gives `a b` and an empty text. Without it an empty password would vanish from the list.
  bool quoted = false, any = false;
  for (char16_t c : line) {
    if (c == u'"') {
      quoted = !quoted;
      any = true;
    } else if (c == u' ' && !quoted) {
      if (any || !cur.empty()) out.push_back(cur);
      cur.clear();
      any = false;
    } else {
      cur += c;
    }
  }
  // The last argument has no space after it to push it, so it is added here.
  if (any || !cur.empty()) out.push_back(cur);
  return out;
}

}  // namespace

TEST(StartPage, OutsideZeroToSixOpensPageZero) {
  // Both edges are covered: 6 is kept while 7 and -1 fall back to 0.
  const std::pair<std::int32_t, int> cases[] = {{0, 0}, {3, 3}, {6, 6}, {7, 0}, {9, 0}, {-1, 0}, {1 << 30, 0}};
  for (const auto& [value, page] : cases) EXPECT_EQ(start_page(value), page) << value;
}

TEST(PageEntries, GroupsByNameOthersInServerOrder) {
  catalogue c;
  c.entries = {entry(0, "Zeta"), entry(1, "Office"), entry(0, "Alpha"), entry(1, "Admin"),
               entry(5, "Desk"), entry(1, "Office"), entry(2, "Report")};
  // Index 5 is the second "Office". Its one app is what tells it apart from the first, which has
  // none.
  c.entries[5].apps.push_back({"Word", "", ""});
  EXPECT_EQ(names(page_entries(c, 0)), (std::vector<std::string>{"Zeta", "Alpha"}));
  EXPECT_EQ(names(page_entries(c, 1)), (std::vector<std::string>{"Admin", "Office"}));
  EXPECT_EQ(names(page_entries(c, 2)), (std::vector<std::string>{"Report"}));
  EXPECT_TRUE(page_entries(c, 3).empty());
  // the later "Office" is the one listed and opened
  ASSERT_EQ(page_entries(c, 1)[1]->apps.size(), 1u);
  // Pointers are compared, so both lookups must settle on the same catalogue element, not merely
  // on the same name. The next check shows that the match is case-sensitive.
  EXPECT_EQ(find_group(c, "Office"), page_entries(c, 1)[1]);
  EXPECT_EQ(find_group(c, "office"), nullptr);
}

TEST(ContextMenu, EntriesByPageLevelRowAndFlagC) {
  using enum menu_item;
  struct Case {
    menu_place at;
    std::vector<menu_item> entries;
  };
  const std::vector<menu_item> with_shortcuts = {open, separator, shortcut_desktop, shortcut_start_menu, separator};
  // Row 0 inside a group (level 1) is the way back, while row 0 at level 0 is an ordinary entry.
  // Flag C decides between the short and the long list for kinds 0 and 5 here, a row of -1 gives
  // nothing even with the flag set, and kind 6 has its own two entries.
  const Case cases[] = {
      {{1, 0, 2, false}, {open, separator}},
      {{1, 1, 0, true}, {back, separator}},
      {{1, 1, 3, false}, with_shortcuts},  // inside a group whatever flag C says
      {{0, 0, 0, true}, with_shortcuts},
      {{5, 0, 1, true}, with_shortcuts},
      {{2, 0, 0, false}, {open, separator}},
      {{4, 0, 0, false}, {open, separator}},
      {{6, 0, 0, true}, {send_message, remove_user}},
      {{0, 0, -1, true}, {}},
      {{1, 1, -1, true}, {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(context_entries(c.at), c.entries)
        << "kind " << c.at.kind << " level " << c.at.level << " row " << c.at.row << " C " << c.at.shortcuts;
}

TEST(Shortcut, TypeCodeAndProgramIcon) {
  // A save value of zero or below adds 10 to the kind: kind 5 with 0 gives 15, kind 0 with -3
  // gives 10. A positive value leaves the kind as it is.
  EXPECT_EQ(shortcut_type_code(5, 0), 15);
  EXPECT_EQ(shortcut_type_code(5, 1), 5);
  EXPECT_EQ(shortcut_type_code(0, -3), 10);
  const std::pair<int, int> icons[] = {{0, -1}, {1, -1}, {2, -1}, {3, 15}, {4, 16}, {5, 12}};
  for (const auto& [kind, index] : icons) EXPECT_EQ(shortcut_program_icon(kind), index) << kind;
}

// The entry's name comes from the server: the shortcut's file stays in the folder we chose.
TEST(Shortcut, FileNameIsAPlainNameOrNone) {
  const std::pair<std::u16string, std::u16string> made[] = {
      {u"Text Editor", u"Text Editor.lnk"},
      {u"\u8bb0\u4e8b\u672c", u"\u8bb0\u4e8b\u672c.lnk"},
      {u"v1.2 (beta)", u"v1.2 (beta).lnk"},
      {u"trailing dot.", u"trailing dot..lnk"},  // ".lnk" follows it: nothing for Windows to drop
      {u"..", u"...lnk"},                        // a name in the folder, not its parent
  };
  for (const auto& [name, file] : made) {
    const auto got = shortcut_file_name(name);
    // Stops the test before the dereference below if no name came back.
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, file);
  }
  // Covers separators, colons, device names in either case and with an extension, wildcards,
  // control characters and the empty name. The text with the embedded null needs its explicit
  // length of 3, since otherwise it would end after "a" and be an acceptable name.
  const std::u16string refused[] = {
      u"..\\..\\Startup\\evil", u"../evil", u"a\\b", u"a/b", u"C:evil", u"C:\\evil",
      u"\\\\host\\share\\x", u"CON", u"nul", u"com1", u"LPT1", u"aux.txt",
      u"name:stream", u"a\"b", u"a<b", u"a|b", u"a?b", u"a*b", u"tab\there", u"", std::u16string(u"a\0b", 3),
      u"\u5f20\\..\\x",
  };
  for (const std::u16string& name : refused)
    EXPECT_FALSE(shortcut_file_name(name).has_value()) << std::string(name.begin(), name.end());
}

TEST(Shortcut, UserNameHexIsUtf16LowByteFirstUpperCase) {
  // 'a' is 0x0061, so its low byte gives "61" and its high byte "00". In the next check U+5F20
  // becomes "205F", which also pins the upper-case digits.
  EXPECT_EQ(user_name_hex(u"ab"), u"61006200");
  EXPECT_EQ(user_name_hex(u"\u5f20\u00ff"), u"205FFF00");
  EXPECT_EQ(user_name_hex(u""), u"");
}

TEST(Shortcut, ArgumentsReadBackByTheShortcutStart) {
  struct Case {
    std::u16string name, user, password;
    int kind;
    std::int32_t save_pwd;
    // True when the save value is positive and the password isn't empty; either condition failing
    // leaves the fourth argument empty.
    bool password_carried;
  };
  const Case cases[] = {
      {u"Text Editor", u"alice", u"s3cret", 0, 1, true},
      {u"Full desktop", u"alice", u"s3cret", 5, 0, false},        // code 15, no password
      {u"Office Word", u"\u5f20\u4e09", u"pw", 1, 2, true},       // CJK user name
      {u"Intranet", u"bob", u"", 4, 1, false},                    // no password known
  };
  for (const Case& c : cases) {
    const std::int32_t code = shortcut_type_code(c.kind, c.save_pwd);
    // The cipher is passed in as a function, which lets the test undo it with znl_plain.
    const std::u16string line = shortcut_arguments(c.name, code, c.user, c.password, c.save_pwd, znl_text);
    const std::vector<std::u16string> args = split(line);
    // The order is name, type code, user, password. The count stays four without a password, and
    // the check guards the indexing below.
    ASSERT_EQ(args.size(), 4u);
    EXPECT_EQ(args[0], c.name);
    // Parsing has to undo the added 10: code 15 reads back as type 5 with no saved password, code
    // 1 as type 1 with one.
    const ShortcutType type = parse_shortcut_type(args[1]);
    EXPECT_EQ(type.type, c.kind);
    EXPECT_EQ(type.no_saved_password, c.save_pwd <= 0);
    // The layers come off in reverse: cipher first, then the UTF-16 hex. Because the name is hex
    // before it is enciphered, a CJK name still reaches znl_text as 7-bit text.
    EXPECT_EQ(user_name_from_hex(znl_plain(args[2])), c.user);
    if (c.password_carried) {
      // The password has no inner hex layer, unlike the user name, so deciphering alone restores
      // it.
      EXPECT_EQ(znl_plain(args[3]), c.password);
    } else {
      EXPECT_TRUE(args[3].empty());
      // The empty password must be written as a quoted pair, or the argument would be missing when
      // the line is split.
      EXPECT_NE(line.find(u" \"\""), std::u16string::npos);
    }
  }
}
