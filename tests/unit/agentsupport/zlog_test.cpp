// ZLog against real files: line format, levels, rotation, reopening after a failed write, and
// the library log that routes AgentLink's messages into a ZLog.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <winsock2.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>

#include "LibraryLog.h"
#include "ZLog.h"
#include "agentpayload/agent_log.h"
#include "agentpayload/payload.h"

// Returns a reference, so a test can both look at the open file and put another handle in its
// place.
class ZLogTestAccess {
 public:
  static znwin::unique_file& File(ZLog& log) { return log.m_file; }
};

namespace {

namespace fs = std::filesystem;

fs::path ProgramFolder() {
  char path[MAX_PATH];
  ::GetModuleFileNameA(nullptr, path, MAX_PATH);
  return fs::path(path).parent_path();
}

// Binary mode keeps carriage returns visible to the comparisons. A missing file gives an empty
// string, so a test that needs to tell the two apart checks fs::exists.
std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces the whole content, and the temporary stream is closed when the statement ends, before
// ZLog opens the file.
void WriteAll(const fs::path& p, const std::string& content) {
  std::ofstream(p, std::ios::binary) << content;
}

// Each test gets its own folder next to the program; ZLog names its files relative to the
// program folder, so the base name carries the folder.
class ZLogFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = "zlog_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name());
    dir_ = ProgramFolder() / folder_;
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Base name for SetLogInfo, and the path of its file n.
  std::string Base(const std::string& name = "Agent") const { return folder_ + "\\" + name; }
  // File 0 is the current log and higher numbers are older: File(2) is Agent2.log in the test's
  // folder.
  fs::path File(int n, const std::string& name = "Agent") const {
    return dir_ / (name + std::to_string(n) + ".log");
  }
  // The backup count includes the current log: 5 means files 0 to 4. The limit is in bytes,
  // 0x500000 being 5 MiB. SetLogInfo takes pointers, and a null one keeps the default.
  ZLog MakeLog(int backups = 5, int limit = 0x500000, const std::string& name = "Agent") const {
    ZLog log;
    std::string base = Base(name);
    log.SetLogInfo(&base, &backups, &limit);
    return log;
  }

  std::string folder_;
  fs::path dir_;
};

// Matches the start of a line: date, time with milliseconds, then the level and the type as
// groups.
const std::regex kLine(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\.\d{3} \| (-?\d+) \| (-?\d+) \| )");

}  // namespace

TEST_F(ZLogFiles, LineFormat) {
  ZLog log = MakeLog();
  // Taken before the first write, so the date can be compared with the one in the first line.
  SYSTEMTIME now;
  ::GetLocalTime(&now);
  ASSERT_TRUE(log.WriteLog(std::string("hello")));
  log.SetMsgType(7);
  // The length 10 covers raw, the zero byte, the line feed and bytes (3 + 1 + 1 + 5). The zero
  // byte must not end the message.
  ASSERT_TRUE(log.WriteLog("raw\0\nbytes", 10));
  ASSERT_TRUE(log.LogMessage("n=%d s=%s", 42, "x"));
  log.CloseLog();

  std::string text = ReadAll(File(0));
  std::smatch m;
  ASSERT_TRUE(std::regex_search(text, m, kLine));
  EXPECT_EQ(m.position(0), 0);
  char date[16];
  std::snprintf(date, sizeof date, "%04d/%02d/%02d", now.wYear, now.wMonth, now.wDay);
  EXPECT_EQ(text.substr(0, 10), date);

  // Without the time stamps: level, type, text, and line ends as a text-mode stream writes them.
  std::string stripped = std::regex_replace(text, std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\.\d{3})"), "T");
  const char expected[] =
      "T | 6 | 2 | hello\r\n"
      "T | 6 | 7 | raw\0\r\nbytes\r\n"
      "T | 6 | 7 | n=42 s=x\r\n";
  // The explicit size keeps the zero byte inside the literal, where a conversion from a plain char
  // pointer would stop; the 1 taken off is the literal's own terminator.
  EXPECT_EQ(stripped, std::string(expected, sizeof expected - 1));
}

// A line is written if its level is not above the log level: 6 against 6 passes, 7 against 6 does
// not, and -1 passes even at 0. A dropped line still returns true, so callers cannot tell it from
// a written one.
TEST_F(ZLogFiles, MessagesAboveTheLogLevelAreDroppedButSucceed) {
  struct Case {
    int logLevel;
    int msgLevel;
    bool written;
  };
  const Case cases[] = {{6, 6, true}, {6, 7, false}, {2, 2, true}, {2, 3, false}, {0, -1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "log " << c.logLevel << " msg " << c.msgLevel);
    ZLog log = MakeLog();
    // Both setters return the value they replace, here the default 6.
    EXPECT_EQ(log.SetLogLevel(c.logLevel), 6);
    EXPECT_EQ(log.SetMsgLevel(c.msgLevel), 6);
    EXPECT_TRUE(log.WriteLog(std::string("line")));
    log.CloseLog();
    // For a dropped line it does not matter whether the file is missing or empty.
    EXPECT_EQ(fs::exists(File(0)) && fs::file_size(File(0)) > 0, c.written);
    fs::remove(File(0));
  }
}

// Each case writes twice: once with file 0 one byte below the limit, where nothing may move, and
// once with it exactly at the limit, where every file goes up by one number and the oldest is
// lost.
TEST_F(ZLogFiles, RotatesWhenTheCurrentLogReachesTheLimit) {
  struct Case {
    const char* what;
    int backups;
    std::vector<int> before;    // files that exist before the write (content "old<n>")
    std::vector<std::string> after;  // expected start of files 1 .. backups - 1
  };
  // In the second case file 2 goes to 3, and as file 1 is missing, file 2 keeps its content: old2
  // then stands in both. That holds only if files are copied, not renamed. File 0 still goes to 1.
  const Case cases[] = {
      {"full set", 4, {0, 1, 2, 3}, {"old0", "old1", "old2"}},
      // a missing source leaves its target as it was
      {"gaps are skipped", 4, {0, 2}, {"old0", "old2", "old2"}},
      {"two files", 2, {0, 1}, {"old0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (int n = 0; n < 6; ++n) fs::remove(File(n));
    const int limit = 64;
    // File 0 gets 4 + 64 = 68 bytes, enough to be cut to 63 and still start with its mark.
    for (int n : c.before) WriteAll(File(n), "old" + std::to_string(n) + std::string(n == 0 ? limit : 0, '.'));
    ZLog log = MakeLog(c.backups, limit);
    // Below the limit nothing moves: first make file 0 exactly one byte short.
    fs::resize_file(File(0), limit - 1);
    // The size is checked before the line is added, so 63 bytes against a limit of 64 do not
    // rotate although the line then goes past it.
    ASSERT_TRUE(log.WriteLog(std::string("appended")));
    log.CloseLog();
    EXPECT_THAT(ReadAll(File(0)), ::testing::EndsWith(" | appended\r\n"));
    EXPECT_EQ(ReadAll(File(0)).substr(0, 4), "old0");
    // Cuts the appended line off again and leaves exactly 64 bytes; reaching the limit is enough
    // to rotate.
    fs::resize_file(File(0), limit);

    ASSERT_TRUE(log.WriteLog(std::string("new")));
    log.CloseLog();
    std::string current = ReadAll(File(0));
    EXPECT_THAT(current, ::testing::EndsWith(" | new\r\n"));
    EXPECT_EQ(current.find("old"), std::string::npos) << "the current log starts anew";
    for (std::size_t i = 0; i < c.after.size(); ++i) {
      int n = static_cast<int>(i) + 1;
      EXPECT_EQ(ReadAll(File(n)).substr(0, 4), c.after[i]) << "file " << n;
    }
    EXPECT_FALSE(fs::exists(File(c.backups))) << "never more than the backup count";
  }
}

// One file only: a full log keeps growing rather than being deleted.
TEST_F(ZLogFiles, BackupCountOfOneOrLessNeverRotates) {
  for (int backups : {1, 0, -3}) {
    SCOPED_TRACE(backups);
    for (int n = 0; n < 3; ++n) fs::remove(File(n));
    // 104 bytes, well above the limit of 64, so only the backup count can hold the rotation back.
    WriteAll(File(0), "old0" + std::string(100, '.'));
    ZLog log = MakeLog(backups, 64);
    ASSERT_TRUE(log.WriteLog(std::string("kept")));
    log.CloseLog();
    const std::string current = ReadAll(File(0));
    EXPECT_EQ(current.substr(0, 4), "old0");
    EXPECT_THAT(current, ::testing::EndsWith(" | kept\r\n"));
    EXPECT_FALSE(fs::exists(File(1)));
  }
}

// A limit of 0 or less is always reached: each write moves the last one's log down.
TEST_F(ZLogFiles, SizeLimitOfZeroOrLessRotatesAtEveryWrite) {
  for (int limit : {0, -1}) {
    SCOPED_TRACE(limit);
    for (int n = 0; n < 4; ++n) fs::remove(File(n));
    // With three files the last three lines each have their own: the newest in 0, the oldest in 2.
    ZLog log = MakeLog(3, limit);
    for (const char* line : {"one", "two", "three"}) ASSERT_TRUE(log.WriteLog(std::string(line)));
    log.CloseLog();
    EXPECT_THAT(ReadAll(File(0)), ::testing::EndsWith(" | three\r\n"));
    EXPECT_THAT(ReadAll(File(1)), ::testing::EndsWith(" | two\r\n"));
    EXPECT_THAT(ReadAll(File(2)), ::testing::EndsWith(" | one\r\n"));
    EXPECT_FALSE(fs::exists(File(3)));
  }
}

TEST_F(ZLogFiles, DefaultLogRotatesAtFiveMebibytes) {
  const std::string name = "AgentLog";
  // One byte below the default limit, so the first line still goes into this file and the second
  // one rotates it.
  WriteAll(File(0, name), std::string(0x500000 - 1, 'z'));
  for (int n = 1; n <= 4; ++n) WriteAll(File(n, name), "old" + std::to_string(n));
  ZLog log;
  std::string base = Base(name);
  // The null pointers leave the backup count and the limit at their defaults, which are what this
  // test is about.
  log.SetLogInfo(&base, nullptr, nullptr);
  ASSERT_TRUE(log.WriteLog(std::string("one more")));  // reaches the limit, no rotation yet
  EXPECT_EQ(ReadAll(File(1, name)), "old1");
  ASSERT_TRUE(log.WriteLog(std::string("rotated")));
  log.CloseLog();

  std::string moved = ReadAll(File(1, name));
  // The added line has 44 bytes: 23 for the time stamp, 3 + 1 + 3 + 1 + 3 for the separators,
  // level and type, 8 for the text and 2 for the line end.
  EXPECT_EQ(moved.size(), 0x500000u - 1 + 44);
  EXPECT_THAT(moved, ::testing::EndsWith(" | 6 | 2 | one more\r\n"));
  EXPECT_EQ(ReadAll(File(2, name)), "old1");
  EXPECT_EQ(ReadAll(File(3, name)), "old2");
  // With five files the former file 4 is dropped and file 3 takes its place.
  EXPECT_EQ(ReadAll(File(4, name)), "old3");
  EXPECT_FALSE(fs::exists(File(5, name)));
  EXPECT_THAT(ReadAll(File(0, name)), ::testing::EndsWith(" | rotated\r\n"));
}

// Nothing has been written, so there is no file to rotate; that counts as success and creates no
// backup, even with a limit of one byte.
TEST_F(ZLogFiles, BackupCheckWithoutALogSucceeds) {
  ZLog log = MakeLog(3, 1);
  EXPECT_TRUE(log.BackupCheck());
  EXPECT_FALSE(fs::exists(File(1)));
}

TEST_F(ZLogFiles, FailedWriteClosesAndTheNextLineReopens) {
  ZLog log = MakeLog();
  ASSERT_TRUE(log.WriteLog(std::string("first")));
  // Swap the open file for a read-only handle of the same file, so the next write fails.
  znwin::unique_file& file = ZLogTestAccess::File(log);
  // The log's own handle is still open while this one is created, so write sharing must be allowed
  // or the open would fail. The reset then closes the old handle.
  file.reset(::CreateFileA(File(0).string().c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(file);
  EXPECT_TRUE(log.WriteLog(std::string("lost"))) << "a failed write still reports success";
  EXPECT_FALSE(ZLogTestAccess::File(log)) << "the failed file was closed";
  // The lost line is not written again; only the file is reopened for the new one.
  EXPECT_TRUE(log.WriteLog(std::string("third")));
  EXPECT_TRUE(ZLogTestAccess::File(log));
  log.CloseLog();

  std::string text = ReadAll(File(0));
  EXPECT_THAT(text, ::testing::HasSubstr("| first\r\n"));
  EXPECT_THAT(text, ::testing::Not(::testing::HasSubstr("lost")));
  EXPECT_THAT(text, ::testing::EndsWith("| third\r\n"));
}

TEST_F(ZLogFiles, UnopenableLogFails) {
  ZLog log;
  // The folder does not exist and ZLog does not create it, so opening has to fail.
  std::string base = folder_ + "\\missing-folder\\Agent";
  log.SetLogInfo(&base, nullptr, nullptr);
  EXPECT_FALSE(log.OpenLog());
  EXPECT_FALSE(log.WriteLog(std::string("x")));
  // 9 is above the default log level 6, so the line is dropped before any attempt to open the file
  // and the call succeeds.
  log.SetMsgLevel(9);
  EXPECT_TRUE(log.WriteLog(std::string("x"))) << "a filtered line never touches the file";
}

// Three logs have the same file open at once. Their lines must follow each other in the order of
// the calls, so each write has to go to the current end of the file and not to a position
// remembered from before.
TEST_F(ZLogFiles, CopiesKeepSettingsAndOpenTheirOwnFile) {
  ZLog log = MakeLog();
  log.SetMsgType(5);
  ASSERT_TRUE(log.WriteLog(std::string("from original")));
  ZLog copy(log);
  ASSERT_TRUE(copy.WriteLog(std::string("from copy")));
  ASSERT_TRUE(log.WriteLog(std::string("original again")));
  // Starts with another base name, which the assignment must replace: its line is expected in the
  // same file as the others.
  ZLog assigned("Other");
  assigned = copy;
  ASSERT_TRUE(assigned.WriteLog(std::string("from assigned")));
  log.CloseLog();
  copy.CloseLog();
  assigned.CloseLog();

  std::string stripped = std::regex_replace(ReadAll(File(0)), std::regex(R"(\d{4}/\S+ \S+)"), "T");
  EXPECT_EQ(stripped,
            "T | 6 | 5 | from original\r\nT | 6 | 5 | from copy\r\n"
            "T | 6 | 5 | original again\r\nT | 6 | 5 | from assigned\r\n");
}

// Library messages go out with level 2 and type 2, whatever the log is set to, and the log's own
// level and type are back in place afterwards.
TEST_F(ZLogFiles, LibraryMessagesUseLevelTwoAndRestoreTheTarget) {
  ZLog log = MakeLog();
  log.SetLogLevel(2);
  log.SetMsgLevel(5);  // the program's own lines at 5 are filtered, library lines are not
  log.SetMsgType(9);
  znagent::SetLibraryLog(&log);
  zncore::payload::Block block;
  std::uint32_t length = 0;
  // An empty list is refused with a Parameter Error message, a simple way to make the core library
  // log something.
  zncore::payload::VecTStringToResult({}, block, length);  // logs through the core hook
  znagent::LibraryLog("direct %d", 7);
  // Null switches off both routes, so neither the direct call nor the core message after it may
  // reach the file.
  znagent::SetLibraryLog(nullptr);
  znagent::LibraryLog("after switching off");
  zncore::payload::VecTStringToResult({}, block, length);

  // The setters return the old values, so 5 and 9 show that the library lines left the settings as
  // they were.
  EXPECT_EQ(log.SetMsgLevel(0), 5);
  EXPECT_EQ(log.SetMsgType(0), 9);
  log.CloseLog();
  std::string stripped = std::regex_replace(ReadAll(File(0)), std::regex(R"(\d{4}/\S+ \S+)"), "T");
  EXPECT_EQ(stripped, "T | 2 | 2 | VecTStringToResult : Parameter Error\r\nT | 2 | 2 | direct 7\r\n");
}
