// ZConfig against real files next to the program: when it reads, what it finds, what it logs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <winsock2.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ZConfig.h"
#include "agentpayload/agent_log.h"

namespace {

namespace fs = std::filesystem;

// Messages in the order they were logged. Record is a plain function and has no object to store
// them in, hence the global; SetUp empties it for each test.
std::vector<std::string> g_log;
void Record(const char* text) { g_log.emplace_back(text); }

// Gives each test an empty folder next to the program and collects the log messages. ZConfig takes
// names relative to the program folder, so the helpers return names that start with the test's
// folder.
class ZConfigFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char path[MAX_PATH];
    ::GetModuleFileNameA(nullptr, path, MAX_PATH);
    // The test name keeps the folders of different tests apart.
    folder_ = "zconfig_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name());
    dir_ = fs::path(path).parent_path() / folder_;
    // Files left by an aborted run would otherwise be found by this one.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    g_log.clear();
    zncore::SetAgentLogSink(Record);
  }
  void TearDown() override {
    // Removes the sink first, so that later messages no longer end up in this test's list.
    zncore::SetAgentLogSink(nullptr);
    fs::remove_all(dir_);
  }
  // Name for SetConfigFile (relative to the program folder) of a file written with `text`.
  std::string Write(const std::string& name, const std::string& text) {
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the name is returned. Binary mode keeps the line ends as the test wrote them.
    std::ofstream(dir_ / name, std::ios::binary) << text;
    return folder_ + "\\" + name;
  }

  std::string folder_;
  fs::path dir_;
};

struct Found {
  bool found;
  std::string value;
};

// The start value shows whether a failed lookup leaves the caller's string alone.
Found Read(ZConfig& config, const std::string& section, const std::string& key) {
  std::string value = "<untouched>";
  bool found = config.ReadKeyValue(section, key, value);
  return {found, value};
}

}  // namespace

// Port occurs three times, before any section and twice in Other, so its value tells which line a
// lookup chose: 1234, 2 or 3.
TEST_F(ZConfigFiles, LooksKeysUpByPrefixAndOrder) {
  ZConfig config;
  config.SetConfigFile(Write("Config.ini",
                             "; agent settings\r\n"
                             "Port = 1234\r\n"
                             "[Base]\r\n"
                             "  SSOEnabled = 1 ; on\r\n"
                             "Root=CN=Users // default\r\n"
                             "[Other]\r\n"
                             "Port=2\r\n"
                             "Port=3\r\n"),
                       nullptr);
  struct Case {
    const char* section;
    const char* key;
    bool found;
    const char* value;
  };
  // SSO finds SSOEnabled because the given key need only be the start of the key in the file, and
  // case is ignored in both names. Values lose surrounding blanks and a comment after ; or //.
  // Root is split at its first equals sign, so the value keeps the second one.
  const Case cases[] = {
      {"Base", "SSOEnabled", true, "1"},
      {"Base", "SSO", true, "1"},
      {"BASE", "ssoenabled", true, "1"},
      {"Base", "Root", true, "CN=Users"},
      {"Other", "Port", true, "3"},  // the later line of the section
      {"", "Port", true, "3"},       // empty section: the last line of the file with the key
      {"Base", "Port", true, "1234"},  // not in the section: the first line of the file
      {"Base", "Missing", false, "<untouched>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.section) + "/" + c.key);
    Found f = Read(config, c.section, c.key);
    EXPECT_EQ(f.found, c.found);
    EXPECT_EQ(f.value, c.value);
  }
  EXPECT_TRUE(g_log.empty());
}

// Only a different name makes ZConfig read again; a change on disk alone goes unnoticed. The
// second argument of SetConfigFile receives the name that was set before.
TEST_F(ZConfigFiles, ReadsOnceUntilTheNameChanges) {
  ZConfig config;
  const std::string a = Write("a.ini", "[Base]\nKey=a\n");
  const std::string b = Write("b.ini", "[Base]\nKey=b\n");
  std::string previous;
  config.SetConfigFile(a, &previous);
  // The name a new ZConfig starts with.
  EXPECT_EQ(previous, "Config.ini");
  EXPECT_EQ(Read(config, "Base", "Key").value, "a");

  Write("a.ini", "[Base]\nKey=changed\n");
  EXPECT_EQ(Read(config, "Base", "Key").value, "a") << "kept in memory";
  config.SetConfigFile(a, &previous);
  EXPECT_EQ(previous, a);
  EXPECT_EQ(Read(config, "Base", "Key").value, "a") << "the same name reads nothing";

  config.SetConfigFile(b, nullptr);
  EXPECT_EQ(Read(config, "Base", "Key").value, "b");
  // Going from b back to a reads the file afresh, which brings up the text written in between.
  config.SetConfigFile(a, &previous);
  EXPECT_EQ(previous, b);
  EXPECT_EQ(Read(config, "Base", "Key").value, "changed");
}

// Keeping the entries in memory depends on having found at least one. As long as a file yields
// none, each lookup reads it again, so entries added later appear without a new name. An empty
// result is not logged as an error.
TEST_F(ZConfigFiles, FileWithoutEntriesIsReadAgainAtTheNextLookup) {
  ZConfig config;
  const std::string name = Write("c.ini", "; only comments\n[Base]\n// and headers\n");
  config.SetConfigFile(name, nullptr);
  EXPECT_FALSE(Read(config, "Base", "Key").found);
  EXPECT_FALSE(Read(config, "", "").found);
  Write("c.ini", "[Base]\nKey=now\n");
  EXPECT_EQ(Read(config, "Base", "Key").value, "now");
  EXPECT_TRUE(g_log.empty());
}

TEST_F(ZConfigFiles, MissingOrUnreadableFileIsLogged) {
  ZConfig config;
  config.SetConfigFile(folder_ + "\\absent.ini", nullptr);
  EXPECT_FALSE(Read(config, "Base", "Key").found);
  // A folder passes the check for existence but cannot be opened as a file, which leads to the
  // second message instead of the first.
  fs::create_directory(dir_ / "dir.ini");
  config.SetConfigFile(folder_ + "\\dir.ini", nullptr);
  EXPECT_FALSE(Read(config, "Base", "Key").found);

  // Messages carry the full path: the program folder, then the name.
  ASSERT_EQ(g_log.size(), 2u);
  EXPECT_THAT(g_log[0], ::testing::StartsWith("File ["));
  EXPECT_THAT(g_log[0], ::testing::EndsWith("\\absent.ini] Not Exit"));
  EXPECT_THAT(g_log[1], ::testing::StartsWith("fopen ["));
  EXPECT_THAT(g_log[1], ::testing::EndsWith("\\dir.ini] failed"));
}

// Lines are read in pieces of at most 1023 bytes, and names are kept to 255 characters.
TEST_F(ZConfigFiles, LongLinesAndNamesAreCut) {
  ZConfig config;
  // The 1023rd byte ends the first read; the rest of the line is read as a line of its own.
  std::string text = "[Base]\nLong=" + std::string(1023 - 5, 'v') + "Next=1\n";
  config.SetConfigFile(Write("long.ini", text), nullptr);
  // Long= takes 5 of the 1023 bytes, so 1018 characters of the value fit.
  EXPECT_EQ(Read(config, "Base", "Long").value, std::string(1018, 'v'));
  EXPECT_EQ(Read(config, "Base", "Next").value, "1");

  std::string previous;
  // The shortened name shows only when the next call hands it back as the previous one.
  config.SetConfigFile(std::string(300, 'n'), nullptr);
  config.SetConfigFile("x", &previous);
  EXPECT_EQ(previous, std::string(255, 'n'));
}
