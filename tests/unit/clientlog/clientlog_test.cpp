// The diagnostic log as support staff read it: line formats, numbering, the Debug switch,
// the cut, the system-error form, rotation at 2 MiB and whole lines under concurrency.
#include <gtest/gtest.h>

#include "win/handles/handles.h"  // before <windows.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "buffers/diag.h"
#include "log/znlog.h"

namespace fs = std::filesystem;

namespace {

// The number is signed because kLine accepts a leading minus. The time fields are range-checked in
// parse and then dropped.
struct line {
  int number;
  unsigned thread;
  std::string message;
};

// Groups: 1 number, 2 to 6 month, day, hour, minute and second, 7 milliseconds, 8 thread id, 9
// message. "[7:03_15 09_05_01_042][thread: 1234]hello" gives 7, 03, 15, 09, 05, 01, 042, 1234 and
// "hello". The whole line has to match, so two lines run together do not pass as two.
const std::regex kLine(R"(\[(-?\d+):(\d{2})_(\d{2}) (\d{2})_(\d{2})_(\d{2})_(\d{3})\]\[thread: (\d+)\](.*))");

// Binary mode keeps CR and LF as they are on disk, which parse depends on. A file that does not
// exist reads as an empty string and so as zero lines.
std::string read_all(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Splits at CRLF; a bare LF or CR, or a missing final CRLF, fails the test.
std::vector<line> parse(const std::string& text) {
  std::vector<line> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t end = text.find("\r\n", pos);
    EXPECT_NE(end, std::string::npos) << "unterminated line at " << pos;
    // The EXPECT above does not leave the function, and without an end there is no position to go
    // on from.
    if (end == std::string::npos) break;
    const std::string s = text.substr(pos, end - pos);
    EXPECT_EQ(s.find_first_of("\r\n"), std::string::npos) << "stray line end in: " << s;
    std::smatch m;
    EXPECT_TRUE(std::regex_match(s, m, kLine)) << "malformed: " << s;
    // After a failed match the groups are empty and std::stoi would throw, so parsing stops with
    // the lines read so far.
    if (m.empty()) break;
    const int month = std::stoi(m[2]), day = std::stoi(m[3]), hour = std::stoi(m[4]);
    const int minute = std::stoi(m[5]), second = std::stoi(m[6]);
    EXPECT_TRUE(month >= 1 && month <= 12 && day >= 1 && day <= 31 && hour < 24 && minute < 60 && second < 60)
        << s;
    out.push_back({std::stoi(m[1]), static_cast<unsigned>(std::stoul(m[8])), m[9].str()});
    pos = end + 2;
  }
  return out;
}

// The system text the log must show for `code`, in the ANSI code page, without line end.
std::string system_text(DWORD code) {
  char* text = nullptr;
  // With ALLOCATE_BUFFER the function stores its own allocation in `text`, hence the cast of the
  // pointer's address. IGNORE_INSERTS leaves placeholders such as %1 in the text, since no
  // arguments are given for them.
  const DWORD n = ::FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
      MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<char*>(&text), 0, nullptr);
  znwin::unique_hlocal owner(text);
  // For a code without a message n is 0 and `text` stays null, so the string must not be built
  // from the pointer.
  std::string s = n ? std::string(text, n) : std::string();
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.pop_back();
  return s;
}

}  // namespace

// Gives each test an empty folder and points the process-wide log settings (path, echo, debug) at
// it. The line counters are not reset, so tests compare numbers relative to each other and not
// with fixed values.
class ClientLog : public ::testing::Test {
 protected:
  void SetUp() override {
    static int serial = 0;
    // The process id keeps test programs running side by side apart, and the serial does the same
    // for tests within one process. Removing the folder first covers a leftover from an earlier
    // process that had the same id.
    dir_ = fs::temp_directory_path() /
           ("znlog_test_" + std::to_string(::GetCurrentProcessId()) + "_" + std::to_string(++serial));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    file_ = dir_ / "znclient.log";
    znlog::set_path(file_.wstring());
    znlog::set_echo(false);
    znlog::set_debug(1);
  }
  void TearDown() override {
    // Logging goes off and the core sink is detached before the folder disappears, so later code
    // does not write through this test's settings. The error code overload keeps a failed removal
    // from throwing.
    znlog::set_debug(0);
    zncore::diag::set_sink(nullptr);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::vector<line> lines() { return parse(read_all(file_)); }
  // Everything in the folder except the current log counts as a backup, so a test must not put
  // other files there.
  std::vector<fs::path> backups() {
    std::vector<fs::path> v;
    for (const auto& e : fs::directory_iterator(dir_))
      if (e.path() != file_) v.push_back(e.path());
    return v;
  }
  // Length of the next ANSI line with `message`, measured on a line written elsewhere just
  // before (the number grows by one, the rest keeps its width).
  std::size_t next_line_length(const std::string& message) {
    // The probe lies beside dir_ and not in it, otherwise backups() would count it.
    const fs::path probe = dir_.string() + "_probe.log";
    znlog::set_path(probe.wstring());
    znlog::log("%s", message.c_str());
    znlog::set_path(file_.wstring());
    const std::string text = read_all(probe);
    fs::remove(probe);
    const auto got = parse(text);
    const int n = got.empty() ? 0 : got[0].number;
    return text.size() + std::to_string(n + 1).size() - std::to_string(n).size();
  }

  fs::path dir_, file_;
};

TEST_F(ClientLog, LineFormatsOfBothEntryPoints) {
  struct Case {
    const char* name;
    void (*write)();
    const char* message;
  };
  const Case cases[] = {
      {"plain text", [] { znlog::log("connect_to_server|connect server fails"); },
       "connect_to_server|connect server fails"},
      {"printf arguments", [] { znlog::log("recv|%d bytes|%s|%u", -5, "peer", 7u); }, "recv|-5 bytes|peer|7"},
      {"wide, no error", [] { znlog::log_syserr(L"send_packet|g_queue_io.pop() == NULL"); },
       "send_packet|g_queue_io.pop() == NULL"},
      {"wide arguments take wide strings",
       [] { znlog::log_syserr(L"open|%s|%d|%ls|%hs", L"wide", 42, L"also wide", "narrow"); },
       "open|wide|42|also wide|narrow"},
      {"wide text in the ANSI code page", [] { znlog::log_syserr(L"caf\u00e9"); }, "caf\xe9"},
  };
  for (const Case& c : cases) {
    std::error_code ec;
    // A new file per case lets lines() return exactly one entry. The last error is zeroed after
    // the removal, because file calls may set it and log_syserr would then append its text.
    fs::remove(file_, ec);
    ::SetLastError(0);
    c.write();
    const auto got = lines();
    ASSERT_EQ(got.size(), 1u) << c.name;
    EXPECT_EQ(got[0].message, c.message) << c.name;
    EXPECT_EQ(got[0].thread, ::GetCurrentThreadId()) << c.name;
  }
}

TEST_F(ClientLog, EachEntryPointNumbersItsOwnLines) {
  znlog::log("a");
  znlog::log_syserr(L"w");
  znlog::log("a");
  znlog::log("a");
  znlog::log_syserr(L"w");
  const auto got = lines();
  ASSERT_EQ(got.size(), 5u);
  // The first line of each kind is the baseline, as earlier tests in this process may have
  // advanced both counters. The interleaved calls show that a line of one kind leaves the other
  // counter alone.
  const int a = got[0].number, w = got[1].number;
  EXPECT_EQ(got[2].number, a + 1);
  EXPECT_EQ(got[3].number, a + 2);
  EXPECT_EQ(got[4].number, w + 1);
}

TEST_F(ClientLog, DebugZeroWritesNothingAndKeepsTheLastError) {
  znlog::set_debug(0);
  ::SetLastError(1234);
  znlog::log("x|%d", 1);
  EXPECT_EQ(::GetLastError(), 1234u);
  znlog::log_syserr(L"x");
  EXPECT_EQ(::GetLastError(), 1234u);
  EXPECT_FALSE(fs::exists(file_));

  // switched on, a call clears it
  znlog::set_debug(2);
  // The unary plus turns each captureless lambda into a plain function pointer. Without it the two
  // have different types and the list cannot be deduced.
  for (auto write : {+[] { znlog::log("y"); }, +[] { znlog::log_syserr(L"y"); }}) {
    ::SetLastError(1234);
    write();
    EXPECT_EQ(::GetLastError(), 0u);
  }
  EXPECT_EQ(lines().size(), 2u);
}

TEST_F(ClientLog, LongMessagesAreCutTo1023Characters) {
  const std::string text(1500, 'x');
  const std::wstring wtext(1500, L'y');
  znlog::log("%s", text.c_str());
  // Here the long text comes in through an argument; the third call passes it as the format string
  // itself, so the limit is checked on both routes.
  znlog::log_syserr(L"%s", wtext.c_str());
  ::SetLastError(0);
  znlog::log_syserr(wtext.c_str());
  const auto got = lines();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].message, std::string(1023, 'x'));
  EXPECT_EQ(got[1].message, std::string(1023, 'y'));
  EXPECT_EQ(got[2].message, std::string(1023, 'y'));
}

TEST_F(ClientLog, SystemErrorIsAddedWhenTheLastErrorIsSet) {
  struct Case {
    DWORD code;
    std::string suffix;
  };
  // The code is shown in decimal: 0x2000ffff is 536870912 + 65535 = 536936447. Where the system
  // has no text, the suffix still ends in "- " with nothing after it.
  const Case cases[] = {
      {0, ""},
      {2, " ###### 2 - " + system_text(2)},
      {5, " ###### 5 - " + system_text(5)},
      {0x2000ffff, " ###### 536936447 - " + system_text(0x2000ffff)},  // no system text
  };
  // Guards the table: if the lookup here returned nothing, the expected suffixes would be empty of
  // text and prove little.
  ASSERT_FALSE(system_text(2).empty());
  for (const Case& c : cases) {
    std::error_code ec;
    fs::remove(file_, ec);
    ::SetLastError(c.code);
    znlog::log_syserr(L"open_file|CreateFile fails|%s", L"a.txt");
    EXPECT_EQ(::GetLastError(), 0u);
    ::SetLastError(c.code);
    znlog::log("open_file|plain");  // the ANSI entry never adds it
    const auto got = lines();
    ASSERT_EQ(got.size(), 2u) << c.code;
    EXPECT_EQ(got[0].message, "open_file|CreateFile fails|a.txt" + c.suffix) << c.code;
    EXPECT_EQ(got[1].message, "open_file|plain");
  }
}

TEST_F(ClientLog, CoreReportsGoThroughTheInstalledSink) {
  // Stays installed until TearDown sets the sink back to null.
  znlog::install_core_sink();
  ::SetLastError(2);
  // The second argument decides whether the last error is added, so the report with true carries
  // error 2 and the one with false stays plain.
  zncore::diag::report("copy_from_bucket|m_pBucket->Next == NULL", true);
  zncore::diag::report("pool|plain", false);
  const auto got = lines();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].message, "copy_from_bucket|m_pBucket->Next == NULL ###### 2 - " + system_text(2));
  EXPECT_EQ(got[1].message, "pool|plain");
}

// A file gets one more line: moved aside only when that line takes it beyond 2 MiB, and
// then the following line starts a new file.
TEST_F(ClientLog, RotatesOnceTheFileExceedsTwoMebibytes) {
  const std::string message(100, 'r');
  struct Case {
    const char* name;
    std::size_t after;  // file size once the line is written
    bool moved;
  };
  for (const Case& c : {Case{"at the limit stays", znlog::kRotateAbove, false},
                        Case{"one byte over moves", znlog::kRotateAbove + 1, true},
                        Case{"already over moves", znlog::kRotateAbove + 1000, true}}) {
    std::error_code ec;
    for (const auto& b : backups()) fs::remove(b, ec);
    // Has to be measured in every round just before the real line, because the probe itself uses
    // up an ANSI number and may push the next one to another width.
    const std::size_t len = next_line_length(message);
    // Filler ending in CRLF, sized so that the next line lands exactly on c.after. With a 150-byte
    // line and the limit at 2097152, the first case starts at 2097002 bytes. The third starts at
    // 2098002 and is over the limit before the line is written.
    std::ofstream(file_, std::ios::binary | std::ios::trunc) << std::string(c.after - len - 2, 'f') << "\r\n";
    ASSERT_EQ(fs::file_size(file_), c.after - len);

    znlog::log("%s", message.c_str());
    const auto moved = backups();
    if (!c.moved) {
      EXPECT_TRUE(moved.empty()) << c.name;
      EXPECT_EQ(fs::file_size(file_), c.after) << c.name;
      continue;
    }
    ASSERT_EQ(moved.size(), 1u) << c.name;
    // The move happens right after the crossing line, and a new file appears only with the next
    // one.
    EXPECT_FALSE(fs::exists(file_)) << c.name;
    const std::string kept = read_all(moved[0]);
    EXPECT_EQ(kept.size(), c.after) << c.name;
    EXPECT_EQ(kept.substr(kept.size() - message.size() - 2), message + "\r\n") << "crossing line in the backup";
    // A backup name carries date and time down to the millisecond, for instance
    // "znclient2030_03_15 09_05_01_042.log".
    const std::regex name(R"(znclient\d{4}_\d{2}_\d{2} \d{2}_\d{2}_\d{2}_\d{3}\.log)");
    EXPECT_TRUE(std::regex_match(moved[0].filename().string(), name)) << moved[0].filename().string();

    znlog::log("after rotation");
    const auto fresh = lines();
    ASSERT_EQ(fresh.size(), 1u) << c.name;
    EXPECT_EQ(fresh[0].message, "after rotation");
  }
}

TEST_F(ClientLog, FailedRotationKeepsLogging) {
  // The file is already at the limit, so the first line takes it over and a move is due. The
  // filler has no line end, so "first" lands on the same line as it; the checks below therefore
  // search the text and do not use lines().
  std::ofstream(file_, std::ios::binary) << std::string(znlog::kRotateAbove, 'f');
  // held open without delete sharing: the move fails, the lines still arrive
  znwin::unique_file holder(::CreateFileW(file_.wstring().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(holder);
  znlog::log("first");
  znlog::log("second");
  // Without delete sharing this handle would also keep TearDown from removing the file.
  holder.reset();
  EXPECT_TRUE(backups().empty());
  const std::string text = read_all(file_);
  EXPECT_NE(text.find("]first\r\n"), std::string::npos);
  EXPECT_NE(text.find("]second\r\n"), std::string::npos);
}

TEST_F(ClientLog, ConcurrentCallersGetWholeLines) {
  constexpr int kThreads = 4, kEach = 150;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      // Every thread pads with its own letter, so bytes of two threads mixed in one line show up
      // as a foreign letter or a wrong length.
      const std::string pad(200, static_cast<char>('a' + t));
      for (int i = 0; i < kEach; ++i) {
        // Odd rounds use the ANSI entry and even ones the wide entry. With 150 rounds that is 75
        // each per thread, so 300 lines per counter and 600 in all.
        if (i % 2)
          znlog::log("worker|%d|%d|%s", t, i, pad.c_str());
        else
          znlog::log_syserr(L"worker|%d|%d|%hs", t, i, pad.c_str());
      }
    });
  for (auto& th : threads) th.join();

  const auto got = lines();
  ASSERT_EQ(got.size(), static_cast<std::size_t>(kThreads * kEach));
  const std::regex body(R"(worker\|(\d)\|(\d+)\|([a-d]{200}))");
  // Numbers are collected per entry point, chosen again by the parity of i. As duplicates are
  // refused, last - first + 1 equals the set's size only if there is no gap: 5 to 304 is 300
  // numbers.
  std::set<int> ansi, wide;
  std::set<std::pair<int, int>> seen;
  for (const line& l : got) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(l.message, m, body)) << l.message;
    const int t = std::stoi(m[1]), i = std::stoi(m[2]);
    EXPECT_EQ(m[3].str(), std::string(200, static_cast<char>('a' + t)));
    EXPECT_TRUE(seen.insert({t, i}).second);
    EXPECT_TRUE((i % 2 ? ansi : wide).insert(l.number).second) << "number used twice";
  }
  // each counter handed out one unbroken run of numbers
  EXPECT_EQ(*ansi.rbegin() - *ansi.begin() + 1, static_cast<int>(ansi.size()));
  EXPECT_EQ(*wide.rbegin() - *wide.begin() + 1, static_cast<int>(wide.size()));
}

// Does not use the fixture, and leaves the path changed; ClientLog tests set their own path in
// SetUp.
TEST(ClientLogPath, ProgramFolderFileName) {
  wchar_t exe[MAX_PATH];
  const DWORD n = ::GetModuleFileNameW(nullptr, exe, MAX_PATH);
  ASSERT_GT(n, 0u);
  const std::wstring folder = fs::path(exe).parent_path().wstring();
  znlog::set_file_in_program_folder(L"znconnector.log");
  EXPECT_EQ(znlog::path(), folder + L"\\znconnector.log");
}
