// The launch gate's table, the start program by type, and the connector table.
#include <gtest/gtest.h>

#include "cntrmsg/connector_languages.h"
#include "cntrmsg/launch_rules.h"

using namespace zncore::cntr;

TEST(LaunchRules, GateTable) {
  const LaunchAnswerFacts good{0, true, 3389, 7000, true};
  EXPECT_EQ(launch_gate_text(good), 0u);
  const struct {
    const char* what;
    LaunchAnswerFacts a;
    std::uint32_t text;
  } cases[] = {
      {"no inner server", {0, false, 3389, 7000, true}, 10449},
      {"terminal server port 0", {0, true, 0, 7000, true}, 10449},
      {"agent port 0", {0, true, 3389, 0, true}, 10449},
      {"no start-up path", {0, true, 3389, 7000, false}, 10449},
      {"status 1", {1, true, 3389, 7000, true}, 20324},
      {"status 2", {2}, 20261},
      {"status 3", {3}, 20288},
      {"status 4", {4}, 20291},
      {"status 5", {5}, 20294},
      {"status 6", {6}, 20297},
      {"status 7", {7}, 20300},
      {"status 8", {8}, 20264},
      {"status 10", {10}, 10475},
      {"status 11", {11}, 10537},
      {"status 65535", {65535}, 20264},
  };
  for (const auto& c : cases) EXPECT_EQ(launch_gate_text(c.a), c.text) << c.what;
}

TEST(LaunchRules, StartProgramByType) {
  StartProgramInput base;
  base.startup_path = u"C:\\s.exe";
  base.platform_user = u"al ice";
  base.mac_address = u"00-11";
  base.full_name = u"C:\\app.exe";
  const std::u16string head = u"C:\\s.exe \"al ice\" \"00-11\" 0 1 ";
  struct Case {
    const char* what;
    StartProgramInput in;
    std::u16string command;
  };
  std::vector<Case> cases;
  {
    StartProgramInput in = base;
    in.parameter = u"-x y";
    in.working_dir = u"C:\\w\\\\";
    cases.push_back({"application: both given, backslashes trimmed", in,
                     head + u"0 \"C:\\app.exe\" 1 \"-x y\" 1 \"C:\\w\" "});
  }
  {
    StartProgramInput in = base;
    in.type = 1;
    in.working_dir = u"\\";
    cases.push_back({"group application: empty parameter, directory that is only a backslash", in,
                     head + u"0 \"C:\\app.exe\" 0 0 "});
  }
  {
    StartProgramInput in = base;
    in.working_dir = u"C:\\w\\";
    in.trim_backslashes = false;
    in.avoid_misprint = true;
    in.user_start = false;
    cases.push_back({"web start keeps the backslash", in,
                     u"C:\\s.exe \"al ice\" \"00-11\" 1 0 0 \"C:\\app.exe\" 0 1 \"C:\\w\\\" "});
  }
  {
    StartProgramInput in = base;
    in.type = 2;
    cases.push_back({"file", in, head + u"2 \"C:\\app.exe\" "});
  }
  {
    StartProgramInput in = base;
    in.type = 4;
    in.full_name = u"http://x";
    cases.push_back({"web link", in, head + u"4 \"http://x\""});
  }
  {
    StartProgramInput in = base;
    in.type = 5;
    cases.push_back({"desktop", in, head + u"5"});
  }
  for (const Case& c : cases) EXPECT_EQ(compose_start_program(c.in).command, c.command) << c.what;

  StartProgramInput folder = base;
  folder.type = 3;
  folder.full_name = u"D:\\docs\\";
  folder.short_name = u"Docs";
  folder.folder_options[0] = u'1';
  const StartProgram f = compose_start_program(folder);
  EXPECT_EQ(f.folder_items, u"\"-D:\\docs\" \"-100\" \"-Docs\"");
  EXPECT_EQ(f.command, head + u"3 " + f.folder_items);
  EXPECT_TRUE(compose_start_program(base).folder_items.empty());
}

TEST(LaunchRules, ConnectorTable) {
  ConnectorTable t;
  EXPECT_EQ(t.window_of(u"a"), 0u);
  t.insert(u"a", 10);
  t.insert(u"b", 20);
  t.insert(u"a", 11);  // registering again replaces the window
  EXPECT_EQ(t.size(), 2u);
  EXPECT_EQ(t.count(u"a"), 1u);
  EXPECT_EQ(t.window_of(u"a"), 11u);
  EXPECT_FALSE(t.has_window(10));
  EXPECT_EQ(t.erase_window(10), u"");  // the replaced window is gone already
  EXPECT_EQ(t.erase_window(20), u"b");
  EXPECT_EQ(t.count(u"b"), 0u);
  t.erase(u"a");
  EXPECT_EQ(t.size(), 0u);
}

// A list replaces the connector's list, a single report marks the active language by its low
// 16 bits over the list's own flags, and each connector keeps its own; only the first report
// of all is the first.
TEST(LaunchRules, ConnectorLanguages) {
  ConnectorLanguages t;
  InputLanguageReportRecord list{100, 7, true, 0,
                                 {{0x0409, u"English", 1}, {0x0804, u"\u4e2d\u6587", 0}}};
  EXPECT_EQ(t.of(100), nullptr);
  EXPECT_TRUE(t.apply(100, list));
  ASSERT_NE(t.of(100), nullptr);
  EXPECT_EQ(t.of(100)->list.size(), 2u);
  EXPECT_EQ(t.of(100)->value, 7u);
  EXPECT_TRUE(t.is_active(100, t.of(100)->list[0]));
  EXPECT_FALSE(t.is_active(100, t.of(100)->list[1]));

  // the session switched to Chinese: a single report, its high bits not part of the language
  EXPECT_FALSE(t.apply(100, InputLanguageReportRecord{100, 8, false, 0x08040804u, {}}));
  EXPECT_EQ(t.of(100)->list.size(), 2u);  // a single report keeps the list
  EXPECT_FALSE(t.is_active(100, t.of(100)->list[0]));
  EXPECT_TRUE(t.is_active(100, t.of(100)->list[1]));

  // a new list replaces the old one and its flags count again
  EXPECT_FALSE(t.apply(100, InputLanguageReportRecord{100, 8, true, 0, {{0x0411, u"Japanese", 1}}}));
  ASSERT_EQ(t.of(100)->list.size(), 1u);
  EXPECT_TRUE(t.is_active(100, t.of(100)->list[0]));

  // another connector's languages are its own; a closed connector's are gone
  EXPECT_FALSE(t.apply(200, InputLanguageReportRecord{200, 0, false, 0x0409, {}}));
  EXPECT_TRUE(t.of(200)->list.empty());
  EXPECT_EQ(t.of(100)->list.size(), 1u);
  t.erase(100);
  EXPECT_EQ(t.of(100), nullptr);
  EXPECT_FALSE(t.is_active(100, InputLanguageEntry{0x0411, u"Japanese", 1}));
}

// The connector settings dialog's time-out: what it shows for a stored text (and whether it
// rewrites the profile), and what it lets the user save.
TEST(LaunchRules, ConnectorTimeout) {
  const struct {
    const char16_t* stored;
    std::uint32_t shown;
    bool rewrite;
  } stored[] = {
      {u"120000", 120000, false},     {u"300000", 300000, false},    {u" 150000", 150000, false},
      {u"150000ms", 150000, false},   {u"5000", 120000, true},       {u"119999", 120000, true},
      {u"", 120000, true},            {u"abc", 120000, true},        {u"-300000", 120000, true},
      {u"2147483647", 2147483647u, false},
      {u"2147483648", 120000, true},  // a connector reads it as a negative number
      {u"99999999999999999999", 120000, true},
  };
  for (const auto& k : stored) {
    const ShownTimeout s = shown_connector_timeout(k.stored);
    EXPECT_EQ(s.value, k.shown) << std::string(k.stored, k.stored + std::char_traits<char16_t>::length(k.stored));
    EXPECT_EQ(s.rewrite, k.rewrite) << s.value;
  }

  const struct {
    const char16_t* typed;
    std::optional<std::uint32_t> saved;
  } typed[] = {
      {u"120000", 120000u}, {u"119999", std::nullopt}, {u"2147483647", 2147483647u},
      {u"2147483648", std::nullopt}, {u"", std::nullopt}, {u"12e5", std::nullopt},
      {u"-120000", std::nullopt}, {u"0000120000", 120000u},
  };
  for (const auto& k : typed) EXPECT_EQ(accepted_connector_timeout(k.typed), k.saved);
}
