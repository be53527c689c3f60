// Targets of the server-asked transfers and the gateway's relay request and answer.
#include "filetransfer/transfer_rules.h"

#include <gtest/gtest.h>

#include <string>

namespace ft = zncore::filetransfer;

TEST(TransferTargets, DownloadsAndUploads) {
  struct Case {
    std::string got, expected;
  };
  const Case cases[] = {
      // a file lands in the chosen folder; a tree in a new subfolder named after its last folder
      {ft::download_target("D:\\in\\", "C:\\data\\report.txt", ft::kind::file).value_or("refused"), "D:\\in\\report.txt"},
      {ft::download_target("D:\\in\\", "C:\\data\\logs\\", ft::kind::folder).value_or("refused"), "D:\\in\\logs\\"},
      {ft::download_target("D:\\", "C:\\a\\b\\c\\", ft::kind::folder).value_or("refused"), "D:\\c\\"},
      {ft::download_target("D:\\in", "x.bin", ft::kind::file).value_or("refused"), "D:\\in\\x.bin"},
      // uploads: the source's own name below the remote folder
      {ft::upload_target("C:\\drop\\", "D:\\mine\\a.doc", ft::kind::file), "C:\\drop\\a.doc"},
      {ft::upload_target("C:\\drop\\", "D:\\mine\\tree\\", ft::kind::folder), "C:\\drop\\tree\\"},
      // a chosen drive root keeps its one backslash; other folders get one
      {ft::with_trailing_backslash("E:\\"), "E:\\"},
      {ft::with_trailing_backslash("E:\\x"), "E:\\x\\"},
      {ft::with_trailing_backslash(""), ""},
      {ft::last_folder_name("C:\\a\\b\\"), "b"},
      {ft::file_name_of("plain"), "plain"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected);
  EXPECT_EQ(ft::download_kind("C:\\x\\"), ft::kind::folder);
  EXPECT_EQ(ft::download_kind("C:\\x"), ft::kind::file);
  EXPECT_EQ(ft::download_kind(""), ft::kind::file);
}

// The server names the remote path, and its last name becomes a file or folder below the
// folder the user chose: it never leaves that folder, whatever separators, dots, drives,
// devices or streams the path holds.
TEST(TransferTargets, HostileRemotePathsStayInTheChosenFolderOrAreRefused) {
  struct Case {
    const char* remote;
    ft::kind what;
    const char* expected;  // nullptr: refused
  };
  const Case cases[] = {
      // the last name after either separator
      {"a/../../e.exe", ft::kind::file, "D:\\in\\e.exe"},
      {"C:\\data/x/report.txt", ft::kind::file, "D:\\in\\report.txt"},
      {"C:\\x/tree/", ft::kind::folder, "D:\\in\\tree\\"},
      // dot names, as a file or as the last folder
      {"C:\\x\\..\\", ft::kind::folder, nullptr},
      {"C:\\x\\.\\", ft::kind::folder, nullptr},
      {"C:\\x/../", ft::kind::folder, nullptr},
      {"..", ft::kind::file, nullptr},
      {"C:\\x\\..", ft::kind::file, nullptr},
      {"C:\\x\\...", ft::kind::file, nullptr},
      // drives, roots, nothing at all
      {"C:", ft::kind::file, nullptr},
      {"C:\\", ft::kind::folder, nullptr},
      {"\\", ft::kind::folder, nullptr},
      {"C:\\x\\", ft::kind::file, nullptr},
      {"", ft::kind::file, nullptr},
      {"C:evil.exe", ft::kind::file, nullptr},
      // devices, streams, names Windows would change
      {"C:\\x\\CON", ft::kind::file, nullptr},
      {"C:\\x\\nul.txt", ft::kind::file, nullptr},
      {"C:\\x\\com1", ft::kind::file, nullptr},
      {"C:\\x\\LPT1\\", ft::kind::folder, nullptr},
      {"C:\\x\\a.txt:hidden", ft::kind::file, nullptr},
      {"C:\\x\\a.txt::$DATA", ft::kind::file, nullptr},
      {"C:\\x\\a.txt.", ft::kind::file, nullptr},
      {"C:\\x\\a.txt ", ft::kind::file, nullptr},
      {"C:\\x\\a?.txt", ft::kind::file, nullptr},
      {"C:\\x\\a\"b", ft::kind::file, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.remote);
    const auto got = ft::download_target("D:\\in\\", c.remote, c.what);
    if (c.expected) {
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(*got, c.expected);
    } else {
      EXPECT_FALSE(got.has_value()) << *got;
    }
  }
  // a NUL inside the name is refused as well
  EXPECT_FALSE(ft::download_target("D:\\in\\", std::string_view("a.txt\0.exe", 11), ft::kind::file));
}

TEST(GatewayRelay, RequestBytes) {
  const auto r = ft::relay_request("192.168.100.200", 0x1234);
  const std::uint8_t expected[24] = {'A', 'G', 'E', 'N', 24, 0,   '1', '9', '2', '.', '1', '6',
                                     '8', '.', '1', '0', '0', '.', '2', '0', '0', 0,   0x34, 0x12};
  EXPECT_EQ(std::basic_string<std::uint8_t>(r.begin(), r.end()),
            std::basic_string<std::uint8_t>(expected, expected + 24));
  // a longer text keeps its first 16 bytes
  const auto long_host = ft::relay_request("1234567890abcdefXYZ", 1);
  EXPECT_EQ(std::string(long_host.begin() + 6, long_host.begin() + 22), "1234567890abcdef");
  EXPECT_EQ(long_host[22], 1);
}

TEST(GatewayRelay, AnswerOnceFourCharactersAreIn) {
  struct Case {
    std::string text;
    std::optional<long> value;
  };
  const Case cases[] = {
      {"", std::nullopt},          {"000", std::nullopt},  {"0000", 0},
      {"0001", 1},                 {"-001", -1},           {"12345678", 12345678},
      {"abcd", -1},                {std::string("00\0\0", 4), std::nullopt},
      {"99999999999999999999", 999999999},  // capped, still open, no overflow
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ft::relay_answer(c.text), c.value);
  }
}
