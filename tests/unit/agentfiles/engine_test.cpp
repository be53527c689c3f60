// The file stream engine over a loopback connection: the bytes a sender puts on the wire, trees
// that go through sender and receiver (with and without hooks), streams that break or end with
// an error, names a receiver must refuse, and the local copy.
#include <gtest/gtest.h>

#include <thread>

#include "FileStream.h"
#include "LocalFiles.h"
#include "filestream/file_stream.h"
#include "support.h"

using namespace filetest;
namespace files = znagent::files;
namespace fs = zncore::filestream;

namespace {

// Fails the running test if the record cannot be encoded, so a case does not go on unnoticed with
// a stream that lacks it.
Bytes FileRecord(const std::string& name, DWORD attributes, std::size_t size) {
  Bytes out;
  EXPECT_TRUE(fs::AppendFileRecord(name, attributes, size, out));
  return out;
}
Bytes DirRecord(const std::string& name) {
  Bytes out;
  EXPECT_TRUE(fs::AppendDirectoryRecord(name, FILE_ATTRIBUTE_DIRECTORY, out));
  return out;
}
Bytes EndRecord(DWORD code) {
  Bytes out;
  fs::AppendEndRecord(code, out);
  return out;
}
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Sends `stream` on one end and closes it (when asked); receives on the other.
struct RawStream {
  // Stays -1 until ReceiveFiles has returned, which tells a missing result from a failure.
  int ok = -1;
  DWORD error = 0;
  // Does the whole exchange in the constructor, so the result can be read as soon as the object
  // exists. Sending needs its own thread: a stream larger than the socket buffers would block
  // until someone receives.
  RawStream(const Bytes& stream, files::TargetRule rule, const std::string& target,
            bool close = true, const HTTP_FUN* hooks = nullptr) {
    SocketPair pair;
    std::thread sender([&] {
      SendAll(pair.a.get(), stream);
      // With `close` false the connection stays open, and a receiver that asked for more bytes
      // would wait instead of seeing the end.
      if (close) ::shutdown(pair.a.get(), SD_SEND);
    });
    files::FileReceiver receiver(pair.b.get(), hooks);
    ok = receiver.ReceiveFiles(rule, target);
    error = receiver.error();
    // The thread uses `pair` and `stream` by reference, so it must end before the constructor
    // returns.
    sender.join();
  }
};

TEST(FileSender, WireBytesOfOneFile) {
  Scratch dir("wire");
  struct Case {
    std::size_t size;
    std::vector<int> hookedSends;  // BeforeSend sizes with hooks: record, pieces, end record
  };
  const std::string name = "C:\\target\\f.bin";
  // A record is a 4-byte length, 16 bytes of fixed fields, the name and its terminator. The 15
  // characters of this name give 36 bytes; the end record has an empty name and takes 21.
  const int record = static_cast<int>(4 + 16 + name.size() + 1), end = 4 + 16 + 1;
  // Content goes out in pieces of at most 1024 bytes: 3000 gives 1024, 1024 and 952. An exact 1024
  // is not followed by an empty piece, and an empty file sends no piece.
  const Case cases[] = {
      {0, {record, end}},
      {1024, {record, 1024, end}},
      {1025, {record, 1024, 1, end}},
      {3000, {record, 1024, 1024, 952, end}},
  };
  for (const auto& c : cases) {
    // Hooks may change how the bytes are divided among sends, but not the bytes themselves, so
    // both runs are compared with the same expected stream.
    const HTTP_FUN* const hookChoices[] = {nullptr, &kRecordingHooks};
    for (const HTTP_FUN* hooks : hookChoices) {
      SCOPED_TRACE(testing::Message() << c.size << (hooks ? " hooks" : " plain"));
      const std::string source = dir / "f.bin";
      const Bytes content = Pattern(c.size);
      ASSERT_TRUE(WriteFileBytes(source, content));
      // Read back from the disk because the record carries the file's real attributes, which
      // depend on how the system created it.
      const DWORD attributes = Attributes(source);
      const Bytes expected =
          Cat({FileRecord(name, attributes, c.size), content, EndRecord(0)});

      // The log is static and would otherwise still hold the sizes of the previous run.
      HookLog::Reset();
      SocketPair pair;
      Bytes wire;
      // Reads while the sender works, so the sender cannot block on a full buffer. It ends when
      // the sending side is shut down.
      std::thread reader([&] { wire = ReadToClose(pair.b.get()); });
      files::FileSender sender(pair.a.get(), hooks);
      EXPECT_EQ(sender.SendFile(source, name), 1);
      EXPECT_EQ(sender.SendEnd(sender.error()), 1);
      ::shutdown(pair.a.get(), SD_SEND);
      reader.join();
      EXPECT_EQ(wire, expected);
      if (hooks) {
        // The plain run is left out, since without hooks the sender gathers its data and the
        // division differs.
        EXPECT_EQ(HookLog::sendSizes, c.hookedSends);
      }
    }
  }
}

TEST(FileSender, SourceFailuresEndTheStreamWithTheirCode) {
  Scratch dir("srcfail");
  struct Case {
    const char* name;
    std::string source;
    bool tree;
    DWORD code;
  };
  // A folder is refused by SendFile with a parameter error, whereas UploadTree accepts folders as
  // well as files.
  const Case cases[] = {
      {"missing source, tree", dir / "missing", true, ERROR_FILE_NOT_FOUND},
      {"missing source, file", dir / "missing", false, ERROR_FILE_NOT_FOUND},
      {"directory as a file", dir.path(), false, ERR_INVALID_PARAMETER},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SocketPair pair;
    Bytes wire;
    std::thread reader([&] { wire = ReadToClose(pair.b.get()); });
    files::FileSender sender(pair.a.get(), nullptr);
    EXPECT_EQ(c.tree ? sender.UploadTree(c.source, "C:\\t", 1) : sender.SendFile(c.source, "C:\\t"),
              0);
    EXPECT_EQ(sender.error(), c.code);
    // A failed source is reported through the end record, so the receiver learns the code and the
    // stream still ends properly.
    sender.SendEnd(sender.error());
    ::shutdown(pair.a.get(), SD_SEND);
    reader.join();
    // The source must be opened before its record is sent; otherwise the receiver would already
    // have been promised a file.
    EXPECT_EQ(wire, EndRecord(c.code)) << "nothing but the end record";
  }
}

// A source tree: files of 0, 1024 and 1025 bytes, a read-only file, a subdirectory with a file
// (larger than the sender's 256 KiB gathering buffer unless `small`) and an empty subdirectory.
void MakeTree(const std::string& root, bool small = false) {
  ::CreateDirectoryA(root.c_str(), nullptr);
  WriteFileBytes(root + "\\empty.txt", {});
  // 1024 bytes fill one block exactly and 1025 spill into a second, the two sides of the block
  // limit.
  WriteFileBytes(root + "\\k1024.bin", Pattern(1024, 2));
  WriteFileBytes(root + "\\k1025.bin", Pattern(1025, 3));
  WriteFileBytes(root + "\\ro.txt", Pattern(10, 4));
  ::SetFileAttributesA((root + "\\ro.txt").c_str(), FILE_ATTRIBUTE_READONLY);
  ::CreateDirectoryA((root + "\\sub").c_str(), nullptr);
  WriteFileBytes(root + "\\sub\\inner.bin", Pattern(small ? 20000 : 300000, 5));
  ::CreateDirectoryA((root + "\\sub\\deeper").c_str(), nullptr);
}

TEST(FileStream, TreesGoThroughSenderAndReceiver) {
  struct Case {
    const char* name;
    int recursive;
    const HTTP_FUN* hooks;
  };
  const Case cases[] = {
      {"recursive", 1, nullptr},
      {"top level only", 0, nullptr},
      {"hooks, one byte per receive", 1, &kOneByteHooks},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch dir("tree");
    const std::string source = dir / "src", target = dir / "dst";
    MakeTree(source, c.hooks != nullptr);
    // A read-only file already at the target is overwritten.
    ::CreateDirectoryA(target.c_str(), nullptr);
    // Three bytes of another pattern stand where the source has ten, so content left from the old
    // file would show in the comparison.
    WriteFileBytes(target + "\\ro.txt", Pattern(3, 9));
    ::SetFileAttributesA((target + "\\ro.txt").c_str(), FILE_ATTRIBUTE_READONLY);

    HookLog::Reset();
    SocketPair pair;
    int sent = -1;
    // Sender and receiver have to run at the same time, as the tree is larger than what the
    // connection is sure to buffer. `sent` is read after the join.
    std::thread sender([&] {
      files::FileSender s(pair.a.get(), c.hooks);
      sent = s.UploadTree(source, target, c.recursive);
      s.SendEnd(s.error());
    });
    files::FileReceiver receiver(pair.b.get(), c.hooks);
    // With this rule the receiver knows its target beforehand and holds the names in the stream to
    // it.
    EXPECT_EQ(receiver.ReceiveFiles(files::TargetRule::Given, target), 1);
    EXPECT_EQ(receiver.error(), 0u);
    sender.join();
    EXPECT_EQ(sent, 1);

    auto expected = ReadTree(source);
    if (!c.recursive)
      std::erase_if(expected, [](const TreeEntry& e) { return e.path.rfind("sub\\", 0) == 0; });
    EXPECT_EQ(ReadTree(target), expected);
    EXPECT_TRUE(Attributes(target + "\\ro.txt") & FILE_ATTRIBUTE_READONLY);
    // Without recursion not even the empty folder "sub" may appear.
    EXPECT_EQ(Exists(target + "\\sub"), c.recursive != 0);
    if (c.hooks) {
      // At one byte per call, inner.bin alone takes 20000 receives; records and the other files
      // push the count above that.
      EXPECT_GT(HookLog::beforeReceive.load(), 20000) << "one byte per receive";
      // Each receive announced to the first hook must also be reported to the second, including
      // the last one.
      EXPECT_EQ(HookLog::beforeReceive.load(), HookLog::afterReceive.load());
    }
    RemoveTree(source);
  }
}

TEST(FileStream, SingleFileUnderItsOwnName) {
  Scratch dir("single");
  WriteFileBytes(dir / "a.bin", Pattern(5000));
  SocketPair pair;
  std::thread sender([&] {
    files::FileSender s(pair.a.get(), nullptr);
    // The folder "new" does not exist, and a single file sends no directory record, so the
    // receiver has to create the parent from the file's name.
    s.UploadTree(dir / "a.bin", dir / "new\\b.bin", 0);
    s.SendEnd(s.error());
  });
  files::FileReceiver receiver(pair.b.get(), nullptr);
  EXPECT_EQ(receiver.ReceiveFiles(files::TargetRule::Given, dir / "new\\b.bin"), 1);
  sender.join();
  EXPECT_EQ(ReadFileBytes(dir / "new\\b.bin"), Pattern(5000)) << "parent made on the way";
}

TEST(FileReceiver, BrokenStreamKeepsThePartialFileAndFails) {
  Scratch dir("broken");
  const std::string target = dir / "t";
  // The record promises 3000 bytes but the stream closes after 1500. The bytes that came stay on
  // disk, while the call fails with a receive error.
  const Bytes stream = Cat({DirRecord(target), FileRecord(target + "\\part.bin", 0x20, 3000),
                            Pattern(1500)});
  RawStream r(stream, files::TargetRule::Given, target);
  EXPECT_EQ(r.ok, 0);
  EXPECT_EQ(r.error, ERR_NET_RECEIVE_DATA);
  EXPECT_EQ(ReadFileBytes(target + "\\part.bin"), Pattern(1500));
}

// The caller's receive hook ends the stream inside a file (a user's Cancel): that file goes,
// the files before it stay.
std::size_t g_received = 0, g_cancelAt = 0;
// Returning 1 lets the receive go ahead and 0 stops it. The last error set here is what the
// receiver reports as its own error.
int CancelPastAPoint(SOCKET, int*) {
  if (g_received < g_cancelAt) return 1;
  ::SetLastError(ERROR_CANCELLED);
  return 0;
}
int SendAny(SOCKET, int) { return 1; }
// Runs after a receive and advances the count that CancelPastAPoint compares with its limit.
void Received(int n) { g_received += static_cast<std::size_t>(n); }

TEST(FileReceiver, CancelInsideAFileRemovesIt) {
  Scratch dir("cancel");
  const std::string target = dir / "t";
  const Bytes stream = Cat({DirRecord(target), FileRecord(target + "\\whole.bin", 0x20, 10),
                            Pattern(10), FileRecord(target + "\\part.bin", 0x20, 3000),
                            Pattern(3000)});
  HTTP_FUN hooks{&SendAny, &CancelPastAPoint, &Received};
  // The hooks are plain functions without a context argument, so their state lives in globals and
  // must be set before the receiver starts.
  g_received = 0;
  g_cancelAt = stream.size() - 1500;  // inside part.bin's content
  RawStream r(stream, files::TargetRule::Given, target, true, &hooks);
  EXPECT_EQ(r.ok, 0);
  EXPECT_EQ(r.error, static_cast<DWORD>(ERROR_CANCELLED));
  EXPECT_EQ(ReadFileBytes(target + "\\whole.bin"), Pattern(10));
  // Unlike a broken connection, which keeps the partial file, a cancel by the caller removes it.
  EXPECT_EQ(::GetFileAttributesA((target + "\\part.bin").c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST(FileReceiver, EndRecordCodeBecomesTheError) {
  Scratch dir("endcode");
  // A stream can be complete and still report failure: the sender's code 5 becomes the receiver's
  // error.
  RawStream failed(EndRecord(5), files::TargetRule::Given, dir.path());
  EXPECT_EQ(failed.ok, 0);
  EXPECT_EQ(failed.error, 5u);
  // EndOnly expects no files, so the target may be empty and a lone end record with code 0 is
  // success.
  RawStream ok(EndRecord(0), files::TargetRule::EndOnly, "");
  EXPECT_EQ(ok.ok, 1);
  EXPECT_EQ(ok.error, 0u);
}

TEST(FileReceiver, RefusesNamesOutsideItsTargetAndWritesNothing) {
  Scratch dir("hostile");
  const std::string target = dir / "t";
  const std::string outside = dir / "outside.txt";
  struct Case {
    const char* what;
    std::string name;
  };
  // Among these, the name starting with the target plus "x" catches a comparison of bare string
  // prefixes that ignores where the folder name ends. The names with a colon after the target
  // would open a drive-relative path or a stream of a file.
  const Case cases[] = {
      {"absolute elsewhere", outside},
      {"relative", "outside.txt"},
      {"dot-dot", target + "\\..\\outside.txt"},
      {"dot-dot deeper", target + "\\a\\..\\..\\outside.txt"},
      {"drive inside", target + "\\C:outside.txt"},
      {"UNC", "\\\\server\\share\\outside.txt"},
      {"device name", target + "\\CON"},
      {"device with extension", target + "\\sub\\nul.txt"},
      {"stream", target + "\\a.txt:hidden"},
      {"prefix of the target", target + "x\\outside.txt"},
      {"target again after the first", target},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A good file comes before the bad record, and valid content after it. This shows that the
    // refusal stops the stream at that point without undoing what was already received.
    const Bytes stream = Cat({DirRecord(target), FileRecord(target + "\\fine.txt", 0x20, 2),
                              Bytes{'o', 'k'}, FileRecord(c.name, 0x20, 3), Bytes{'b', 'a', 'd'},
                              EndRecord(0)});
    RawStream r(stream, files::TargetRule::Given, target);
    EXPECT_EQ(r.ok, 0);
    EXPECT_EQ(r.error, static_cast<DWORD>(ERROR_INVALID_NAME));
    EXPECT_FALSE(Exists(outside));
    EXPECT_EQ(ReadTree(target), (std::vector<TreeEntry>{{"fine.txt", {'o', 'k'}}}))
        << "only the file before the bad record";
    // The next case starts from a target that does not exist.
    RemoveTree(target);
  }
}

TEST(FileReceiver, FirstRecordNamesTheTreeWhenTheReceiverHasNone) {
  Scratch dir("first");
  const std::string tree = dir / "up";
  struct Case {
    const char* what;
    Bytes stream;
    int ok;
  };
  // The first record sets the limits for the rest. A directory record opens a tree that later
  // names must stay in; a file record stands for that one file, so even a name that seems to lie
  // below it is refused.
  const Case cases[] = {
      {"a tree", Cat({DirRecord(tree), FileRecord(tree + "\\a.txt", 0x20, 1), Bytes{'a'},
                      EndRecord(0)}), 1},
      {"a single file", Cat({FileRecord(tree + ".txt", 0x20, 1), Bytes{'a'}, EndRecord(0)}), 1},
      {"relative first name", Cat({FileRecord("up.txt", 0x20, 1), Bytes{'a'}, EndRecord(0)}), 0},
      {"dot-dot in the first name",
       Cat({DirRecord(dir / "x\\..\\up"), EndRecord(0)}), 0},
      {"device path", Cat({FileRecord("\\\\.\\C:\\up.txt", 0x20, 1), Bytes{'a'}, EndRecord(0)}),
       0},
      {"leaves the first tree",
       Cat({DirRecord(tree), FileRecord(dir / "outside.txt", 0x20, 1), Bytes{'a'}, EndRecord(0)}),
       0},
      {"anything after a single file",
       Cat({FileRecord(tree + ".txt", 0x20, 1), Bytes{'a'},
            FileRecord(tree + ".txt\\b", 0x20, 1), Bytes{'b'}, EndRecord(0)}), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The target is empty because under this rule it comes from the stream.
    RawStream r(c.stream, files::TargetRule::FirstRecord, "");
    EXPECT_EQ(r.ok, c.ok);
    if (!c.ok) {
      EXPECT_EQ(r.error, static_cast<DWORD>(ERROR_INVALID_NAME));
    }
    EXPECT_FALSE(Exists(dir / "outside.txt"));
    EXPECT_FALSE(Exists("up.txt"));
    // A case creates either the tree or the single file, so both are removed before the next one.
    RemoveTree(tree);
    RemoveTree(tree + ".txt");
  }
}

// A drive root named as the tree is a target like any folder; names stay inside it.
TEST(FileReceiver, DriveRootAsTheTreeReceivesIntoTheRoot) {
  // This writes to the real root of drive C:, so the account running the test needs that right.
  // The file is deleted before the test as well, so a leftover cannot pass for a received one.
  const std::string file = "C:\\zn-root-upload.txt";
  ::DeleteFileA(file.c_str());
  {
    RawStream r(Cat({DirRecord("C:\\"), FileRecord(file, 0x20, 2), Bytes{'o', 'k'}, EndRecord(0)}),
                files::TargetRule::FirstRecord, "");
    EXPECT_EQ(r.ok, 1);
    EXPECT_EQ(r.error, 0u);
    EXPECT_TRUE(Exists(file));
  }
  ::DeleteFileA(file.c_str());
  {
    // Windows resolves dot-dot at a root to the root itself, so this name would still land inside
    // the tree. It is refused all the same, because dot-dot is rejected by its form and not by
    // where it leads.
    RawStream r(Cat({DirRecord("C:\\"), FileRecord("C:\\..\\zn-up.txt", 0x20, 1), Bytes{'x'}, EndRecord(0)}),
                files::TargetRule::FirstRecord, "");
    EXPECT_EQ(r.ok, 0);
    EXPECT_EQ(r.error, static_cast<DWORD>(ERROR_INVALID_NAME));
  }
}

TEST(FileReceiver, FullTargetPaths) {
  const struct {
    const char* path;
    bool full;
  } cases[] = {
      {"C:\\", true},           {"C:/", true},
      {"C:\\up", true},         {"C:\\a\\b\\", true},
      {"\\\\srv\\share", true}, {"\\\\srv\\share\\", true},
      {"\\\\srv\\share\\d", true},
      {"C:", false},             {"C:up", false},
      {"\\\\srv", false},       {"\\\\srv\\", false},
      {"\\\\?\\C:\\x", false},  {"\\\\.\\pipe\\x", false},
      {"C:\\a\\..\\b", false}, {"\\up", false},
      {"up", false},             {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(files::IsFullTargetPath(c.path), c.full) << c.path;
}

TEST(FileReceiver, MalformedRecordsFailBeforeAnythingIsRead) {
  Scratch dir("malformed");
  struct Case {
    const char* what;
    Bytes stream;
  };
  // Read as a little-endian number this is 2147483647, which must be rejected before memory is
  // reserved or more input is awaited.
  Bytes huge = {0xFF, 0xFF, 0xFF, 0x7F};  // a record length far beyond the bound
  Bytes bigBlock = FileRecord(dir / "a", 0x20, 2000);
  // Starts from a valid record and changes just the block size, so nothing else in it can cause
  // the refusal. The bytes 0x00 and 0x08 read as 0x0800.
  bigBlock[12] = 0x00;
  bigBlock[13] = 0x08;  // block size 2048
  const Case cases[] = {{"huge record length", huge}, {"block above 1024", bigBlock}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The sender does not close, so the receiver has to fail on the bytes it has. If it waited for
    // the announced rest, the test would hang.
    RawStream r(c.stream, files::TargetRule::Given, dir.path(), false);
    EXPECT_EQ(r.ok, 0);
    EXPECT_EQ(r.error, static_cast<DWORD>(ERROR_INVALID_DATA));
    EXPECT_FALSE(Exists(dir / "a"));
  }
}

TEST(LocalCopy, CopiesTreesAndRefusesAFileAsDirectoryTarget) {
  Scratch dir("local");
  const std::string source = dir / "src";
  MakeTree(source);
  for (int recursive : {1, 0}) {
    SCOPED_TRACE(recursive);
    // The two rounds write to "dst1" and "dst0", so the full copy cannot supply files that the
    // top-level copy should lack.
    const std::string target = dir / ("dst" + std::to_string(recursive));
    // Existing read-only file in the way: overwritten.
    ::CreateDirectoryA(target.c_str(), nullptr);
    WriteFileBytes(target + "\\ro.txt", Pattern(3, 9));
    ::SetFileAttributesA((target + "\\ro.txt").c_str(), FILE_ATTRIBUTE_READONLY);
    // LocalCopy returns the error code itself, so 0 means success, the opposite of the transfer
    // members that return 1.
    EXPECT_EQ(files::LocalCopy(source, target, recursive), 0u);
    auto expected = ReadTree(source);
    if (!recursive)
      std::erase_if(expected, [](const TreeEntry& e) { return e.path.rfind("sub\\", 0) == 0; });
    EXPECT_EQ(ReadTree(target), expected);
    EXPECT_TRUE(Attributes(target + "\\ro.txt") & FILE_ATTRIBUTE_READONLY);
  }
  WriteFileBytes(dir / "plain", {1});
  // A tree cannot be placed where a plain file already has the name.
  EXPECT_EQ(files::LocalCopy(source, dir / "plain", 1), static_cast<DWORD>(ERROR_DIRECTORY));
  EXPECT_EQ(files::LocalCopy(dir / "missing", dir / "x", 1),
            static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // The source is checked before the target is made, so a failed copy leaves no folder.
  EXPECT_FALSE(Exists(dir / "x"));
  // A single file may go to a path whose parents are missing; both levels are created on the way.
  EXPECT_EQ(files::LocalCopy(source + "\\k1025.bin", dir / "one\\two\\f.bin", 0), 0u);
  EXPECT_EQ(ReadFileBytes(dir / "one\\two\\f.bin"), Pattern(1025, 3));
  RemoveTree(source);
}

TEST(DirectoryTree, ExistingCountsAsSuccess) {
  Scratch dir("mkdir");
  // Creates the three missing levels in one call and accepts the closing backslash.
  EXPECT_EQ(files::CreateDirectoryTree(dir / "a\\b\\c\\"), 0u);
  EXPECT_TRUE(Attributes(dir / "a\\b\\c") & FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(files::CreateDirectoryTree(dir / "a\\b"), 0u) << "already there";
}

}  // namespace
