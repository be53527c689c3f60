// Files the server names: icon files and program files land only below their folder, whole.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "net/program_update.h"
#include "net/received_files.h"
#include "protocol/catalogue.h"

namespace fs = std::filesystem;
using namespace znclient::net;

namespace {

// Each test gets a fresh root holding an empty "prog" folder, the one handed to the code under
// test. The root sits one level higher, so that a file escaping "prog" by a single ".." still
// lands where tree() finds it and TearDown removes it.
class ReceivedFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run side by side apart. Tests within one process
    // reuse the same path one after another, so each must start by clearing it.
    root_ = fs::temp_directory_path() / ("zn_received_" + std::to_string(::GetCurrentProcessId()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "prog");
  }
  void TearDown() override { fs::remove_all(root_); }

  std::wstring prog() const { return (root_ / "prog").wstring(); }
  // Every file below the test root, relative to it.
  std::vector<std::string> tree() const {
    // Only regular files count, so created folders do not show here. The iteration order is
    // unspecified; compare sizes or sort before comparing names.
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root_))
      if (e.is_regular_file()) out.push_back(fs::relative(e.path(), root_).generic_string());
    return out;
  }
  // A missing file reads as an empty string, so a match with non-empty text also proves that the
  // file exists.
  static std::string read(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
  }
  static std::vector<std::uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

  fs::path root_;
};

TEST_F(ReceivedFilesTest, HostileNamesAreRefusedAndNothingIsWritten) {
  // The explicit length 3 in the last name keeps its embedded NUL; built from the bare literal,
  // the string would end after "a".
  const std::string names[] = {
      "C:\\evil.exe", "c:evil.exe", "\\evil.exe", "/evil.exe", "\\\\server\\share\\evil.exe",
      "\\\\?\\C:\\evil.exe", "..\\evil.exe", "sub\\..\\..\\evil.exe", "sub/../../evil.exe",
      "CON", "nul.txt", "COM1", "lpt1.dll", "client.exe:stream", "client.exe::$DATA", "evil.",
      "evil ", "", "..", ".", std::string("a\0b", 3),
  };
  for (const std::string& name : names) {
    SCOPED_TRACE(name.c_str());
    EXPECT_TRUE(confined_path(prog(), name, subfolders::allowed).empty());
    EXPECT_FALSE(write_received_file(prog(), name, bytes("x"), subfolders::allowed));
  }
  EXPECT_TRUE(tree().empty());
}

TEST_F(ReceivedFilesTest, PlainNamesAndSubfoldersByRule) {
  EXPECT_TRUE(write_received_file(prog(), "connector.exe", bytes("new"), subfolders::refused));
  // The same name is tried under both rules, so only the subfolder rule can explain the different
  // results. The test never creates "languages": the accepted write has to.
  EXPECT_FALSE(write_received_file(prog(), "languages\\zh.dll", bytes("x"), subfolders::refused));
  EXPECT_TRUE(write_received_file(prog(), "languages\\zh.dll", bytes("lang"), subfolders::allowed));
  EXPECT_EQ(read(root_ / "prog" / "connector.exe"), "new");
  EXPECT_EQ(read(root_ / "prog" / "languages" / "zh.dll"), "lang");
  // no temporary file is left behind
  EXPECT_EQ(tree().size(), 2u);
}

TEST_F(ReceivedFilesTest, FailedWriteKeepsTheOldFile) {
  // The unnamed stream closes at the end of this statement, so the text is on disk and no open
  // handle is in the way of the later replacement.
  std::ofstream(root_ / "prog" / "client.exe", std::ios::binary) << "old";
  // the temporary name is taken by a folder: the new file cannot be written
  fs::create_directories(root_ / "prog" / "client.exe.part.tmp");
  EXPECT_FALSE(write_received_file(prog(), "client.exe", bytes("half"), subfolders::refused));
  EXPECT_EQ(read(root_ / "prog" / "client.exe"), "old");
  fs::remove(root_ / "prog" / "client.exe.part.tmp");
  // The same call succeeds once the folder is gone, which pins the earlier failure on the blocked
  // temporary name.
  EXPECT_TRUE(write_received_file(prog(), "client.exe", bytes("whole"), subfolders::refused));
  EXPECT_EQ(read(root_ / "prog" / "client.exe"), "whole");
}

TEST_F(ReceivedFilesTest, MissingIconsOncePerNameInCatalogueOrder) {
  using namespace zncore::protocol;
  fs::create_directories(root_ / "prog" / "AppIcon");
  std::ofstream(root_ / "prog" / "AppIcon" / "have.ico") << "i";
  catalogue c;
  c.entries.push_back({kSectionApplication, "A", "", "b.ico", {}});
  c.entries.push_back({kSectionGroup, "G", "", "", {{"x", "", "have.ico"}, {"y", "", "a.ico"}, {"z", "", "b.ico"}}});
  c.entries.push_back({kSectionFile, "F", "", "..\\up.ico", {}});  // never asked for
  c.entries.push_back({kSectionFolder, "D", "", "", {}});
  c.entries.push_back({kSectionFile, "F2", "", "", {}});
  // Order of first appearance, not alphabetical: "b.ico" comes from the first entry, then the
  // group's items add "a.ico", while "have.ico" is on disk and the second "b.ico" is a repeat.
  EXPECT_EQ(missing_icons(c, prog() + L"\\AppIcon"), (std::vector<std::string>{"b.ico", "a.ico"}));
}

TEST_F(ReceivedFilesTest, ProgramUpdateCountsFilesAndFinishesConnectorUpdate) {
  program_update u(prog());
  // The expected names carry no ".tmp", yet the arriving "connector.exe.tmp" counts towards them.
  u.expect({L"connector.exe", L"clipper.dll", L"absent.dll"}, L"6.2");
  // a connector update's files arrive as ".tmp" files beside the old ones
  std::ofstream(root_ / "prog" / "connector.exe") << "old";
  std::ofstream(root_ / "prog" / "clipper.dll") << "old";
  EXPECT_EQ(u.file("connector.exe.tmp", bytes("c2")), program_update::received::written);
  // A refused file must not count as arrived: otherwise "clipper.dll.tmp" would be the third of
  // three and report all_there one file too early.
  EXPECT_EQ(u.file("..\\clipper.dll.tmp", bytes("x")), program_update::received::refused);
  EXPECT_EQ(u.file("clipper.dll.tmp", bytes("p2")), program_update::received::written);
  EXPECT_EQ(u.file("absent.dll.tmp", bytes("a2")), program_update::received::all_there);
  // Moves the new contents over the old copies, which until now were still in place under their
  // final names.
  EXPECT_TRUE(u.finish_connector_update());
  EXPECT_EQ(read(root_ / "prog" / "connector.exe"), "c2");
  EXPECT_EQ(read(root_ / "prog" / "clipper.dll"), "p2");
  // its old copy was absent: left alone
  EXPECT_FALSE(fs::exists(root_ / "prog" / "absent.dll"));
  EXPECT_EQ(u.version(), L"6.2");
}

TEST_F(ReceivedFilesTest, ProgramUpdateNamesTheUpdaterAndTheVistaConnector) {
  program_update u(prog());
  // Without a prior expect() there is no set to complete, so the result is written, not all_there.
  // The contents are stored under the plain connector name.
  EXPECT_EQ(u.file("connector_vista.exe", bytes("v")), program_update::received::written);
  EXPECT_EQ(read(root_ / "prog" / "connector.exe"), "v");
  EXPECT_FALSE(fs::exists(root_ / "prog" / "connector_vista.exe"));
  EXPECT_EQ(u.file(kUpdaterFile, bytes("MZ")), program_update::received::updater);
  u.cancel();
  // The name itself is acceptable; the preceding cancel() alone makes this file dropped, with
  // nothing written.
  EXPECT_EQ(u.file("late.dll", bytes("x")), program_update::received::dropped);
  EXPECT_FALSE(fs::exists(root_ / "prog" / "late.dll"));
  // only a dotted address reaches the updater's command line
  EXPECT_FALSE(u.start_updater("127.0.0.1 & calc", 5000, 0));
}

}  // namespace
