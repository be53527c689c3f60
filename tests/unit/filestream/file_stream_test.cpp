// File stream: the exact bytes of each record kind, a small tree sent and decoded whole, one byte
// at a time and in random splits, content blocks at the 1024-byte boundary, every truncation,
// hostile names refused before the receiver hears of the entry, lengths refused before the
// record is read, and the sender's code carried by the end record.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "filestream/file_stream.h"

using namespace zncore::filestream;

namespace {

Bytes LE(std::uint32_t v) {
  return {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
          static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
}
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }
// A record laid out by hand: R, size, attributes, block, N, name bytes (NUL not added).
Bytes Raw(std::uint32_t size, std::uint32_t attrs, std::uint32_t block, std::uint32_t n,
          const std::string& nameBytes) {
  Bytes body = LE(size) + LE(attrs) + LE(block) + LE(n) + Text(nameBytes);
  return LE(static_cast<std::uint32_t>(body.size())) + body;
}

Bytes Content(std::size_t n, unsigned seed) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(i * 31 + seed);
  return b;
}

// Sends a file as the sender does: the record, then pieces of at most 1024 bytes.
void AppendFile(const std::string& name, std::uint32_t attrs, const Bytes& content, Bytes& out,
                std::vector<std::size_t>* pieces = nullptr) {
  ASSERT_TRUE(AppendFileRecord(name, attrs, content.size(), out));
  std::size_t at = 0;
  while (at < content.size()) {
    std::size_t n = AppendContentPiece(content.data() + at, content.size() - at, out);
    if (pieces) pieces->push_back(n);
    at += n;
  }
}

struct Recorder : FileStreamSink {
  struct File {
    FileEntry entry;
    Bytes content;
    bool ended = false;
  };
  std::vector<File> files;
  std::vector<std::size_t> contentCalls;
  int streamEnds = 0;
  std::uint32_t code = 0;
  std::vector<StreamError> errors;
  bool refuseEntries = false;

  bool OnEntry(const FileEntry& e) override {
    files.push_back({e, {}, false});
    return !refuseEntries;
  }
  bool OnContent(const unsigned char* data, std::size_t n) override {
    EXPECT_FALSE(files.empty());
    files.back().content.insert(files.back().content.end(), data, data + n);
    contentCalls.push_back(n);
    return true;
  }
  bool OnFileEnd() override {
    EXPECT_FALSE(files.back().ended);
    files.back().ended = true;
    return true;
  }
  void OnStreamEnd(std::uint32_t c) override {
    ++streamEnds;
    code = c;
  }
  void OnError(StreamError e) override { errors.push_back(e); }
};

// Feeds `wire` in pieces of the given sizes (cycled); returns the bytes the decoder took.
std::size_t FeedSplit(FileStreamDecoder& d, const Bytes& wire,
                      const std::vector<std::size_t>& cuts) {
  std::size_t at = 0, used = 0, i = 0;
  while (at < wire.size()) {
    std::size_t n = std::min(cuts[i++ % cuts.size()], wire.size() - at);
    used += d.Feed(wire.data() + at, n);
    at += n;
  }
  return used;
}

const std::string kTarget = "C:\\dl\\tree";

struct TreeFile {
  std::string relative;  // "" for the target itself
  bool directory;
  std::uint32_t attrs;
  Bytes content;
};

std::vector<TreeFile> SmallTree() {
  return {
      {"", true, 0x10, {}},
      {"a.txt", false, 0x20, Text("hello")},
      {"sub", true, 0x11, {}},
      {"sub\\empty.bin", false, 0x20, {}},
      {"sub\\k1024", false, 0x21, Content(1024, 1)},
      {"sub\\k1025", false, 0x20, Content(1025, 2)},
      {"sub\\deep\\big", false, 0x80, Content(5000, 3)},
  };
}

Bytes EncodeTree(const std::vector<TreeFile>& tree, std::uint32_t code) {
  Bytes wire;
  for (const TreeFile& f : tree) {
    std::string name = f.relative.empty() ? kTarget : kTarget + "\\" + f.relative;
    if (f.directory)
      EXPECT_TRUE(AppendDirectoryRecord(name, f.attrs, wire));
    else
      AppendFile(name, f.attrs, f.content, wire);
  }
  AppendEndRecord(code, wire);
  return wire;
}

void ExpectTree(const Recorder& r, const std::vector<TreeFile>& tree) {
  ASSERT_EQ(r.files.size(), tree.size());
  for (std::size_t i = 0; i < tree.size(); ++i) {
    const auto& got = r.files[i];
    const auto& want = tree[i];
    std::string joined;
    for (const auto& c : got.entry.path) joined += (joined.empty() ? "" : "\\") + c;
    EXPECT_EQ(joined, want.relative);
    EXPECT_EQ(got.entry.directory, want.directory) << want.relative;
    EXPECT_EQ(got.entry.attributes, want.attrs) << want.relative;
    EXPECT_EQ(got.entry.size, want.content.size()) << want.relative;
    EXPECT_TRUE(got.content == want.content) << want.relative;
    EXPECT_EQ(got.ended, !want.directory) << want.relative;
  }
  EXPECT_EQ(r.streamEnds, 1);
  EXPECT_TRUE(r.errors.empty());
}

// ---- exact bytes ----

TEST(FileStreamEncode, RecordsAreLaidOutLittleEndian) {
  struct Case {
    const char* what;
    Bytes got;
    Bytes want;
  };
  Bytes dir, file, big, empty, end, endFail;
  ASSERT_TRUE(AppendDirectoryRecord("D:\\t", 0x10, dir));
  ASSERT_TRUE(AppendFileRecord("a", 0x20, 5, file));
  ASSERT_TRUE(AppendFileRecord("a", 0x20, 1025, big));
  ASSERT_TRUE(AppendFileRecord("a", 0x20, 0, empty));
  AppendEndRecord(0, end);
  AppendEndRecord(0xE6000001, endFail);
  const Case cases[] = {
      {"directory", dir, LE(21) + LE(0) + LE(0x10) + LE(0) + LE(5) + Text("D:\\t") + Bytes{0}},
      {"small file", file, LE(18) + LE(5) + LE(0x20) + LE(5) + LE(2) + Bytes{'a', 0}},
      {"file over a block", big, LE(18) + LE(1025) + LE(0x20) + LE(1024) + LE(2) + Bytes{'a', 0}},
      {"empty file", empty, LE(18) + LE(0) + LE(0x20) + LE(0) + LE(2) + Bytes{'a', 0}},
      {"end", end, Bytes{17, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF} + LE(0) + LE(0) + LE(1) + Bytes{0}},
      {"end with code", endFail, LE(17) + LE(kEndMarker) + LE(0) + Bytes{1, 0, 0, 0xE6} + LE(1) +
                                     Bytes{0}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

TEST(FileStreamEncode, RefusesWhatCannotTravel) {
  struct Case {
    const char* what;
    bool directory;
    std::string name;
    std::uint32_t attrs;
    std::uint64_t size;
  };
  const Case cases[] = {
      {"file with directory attribute", false, "a", 0x10, 1},
      {"directory without it", true, "a", 0x20, 0},
      {"size equal to the end marker", false, "a", 0x20, 0xFFFFFFFFull},
      {"size of 4 GiB", false, "a", 0x20, 0x100000000ull},
      {"empty name", false, "", 0x20, 1},
      {"NUL in name", false, std::string("a\0b", 3), 0x20, 1},
      {"name over the bound", true, std::string(kMaxNameBytes, 'x'), 0x10, 0},
  };
  for (const Case& c : cases) {
    Bytes out{7};
    bool ok = c.directory ? AppendDirectoryRecord(c.name, c.attrs, out)
                          : AppendFileRecord(c.name, c.attrs, c.size, out);
    EXPECT_FALSE(ok) << c.what;
    EXPECT_EQ(out, Bytes{7}) << c.what;
  }
  Bytes out;
  EXPECT_TRUE(AppendFileRecord(std::string(kMaxNameBytes - 1, 'x'), 0x20, 0xFFFFFFFEull, out));
}

// ---- round trip ----

TEST(FileStreamDecode, SmallTreeWholeByteByByteAndInRandomSplits) {
  const auto tree = SmallTree();
  const Bytes wire = EncodeTree(tree, 0);
  std::vector<std::vector<std::size_t>> splits = {{wire.size()}, {1}, {3, 1, 1024, 7}};
  std::mt19937 rng(20240611);
  for (int round = 0; round < 20; ++round) {
    std::vector<std::size_t> cuts;
    std::uniform_int_distribution<std::size_t> piece(1, 700);
    for (int i = 0; i < 50; ++i) cuts.push_back(piece(rng));
    splits.push_back(cuts);
  }
  for (std::size_t s = 0; s < splits.size(); ++s) {
    SCOPED_TRACE("split " + std::to_string(s));
    Recorder r;
    FileStreamDecoder d(r, kTarget);
    EXPECT_EQ(FeedSplit(d, wire, splits[s]), wire.size());
    d.Finish();
    EXPECT_EQ(d.state(), FileStreamDecoder::State::Done);
    ExpectTree(r, tree);
  }
}

TEST(FileStreamDecode, ContentArrivesInBlocksOfTheAnnouncedSize) {
  struct Case {
    std::size_t size;
    std::vector<std::size_t> pieces;
  };
  const Case cases[] = {
      {0, {}}, {1, {1}}, {1023, {1023}}, {1024, {1024}}, {1025, {1024, 1}}, {2049, {1024, 1024, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    Bytes wire;
    std::vector<std::size_t> sent;
    AppendFile(kTarget, 0x20, Content(c.size, 9), wire, &sent);
    EXPECT_EQ(sent, c.pieces);

    // Read as the receiver reads from a socket: exactly Wanted() bytes each time.
    Recorder r;
    FileStreamDecoder d(r, kTarget);
    std::size_t at = 0;
    std::vector<std::size_t> reads;
    while (at < wire.size()) {
      std::size_t want = d.Wanted();
      ASSERT_GT(want, 0u);
      reads.push_back(want);
      ASSERT_EQ(d.Feed(wire.data() + at, want), want);
      at += want;
    }
    std::vector<std::size_t> headerReads = {4, 16 + kTarget.size() + 1};
    std::vector<std::size_t> wantReads = headerReads;
    wantReads.insert(wantReads.end(), c.pieces.begin(), c.pieces.end());
    EXPECT_EQ(reads, wantReads);
    EXPECT_EQ(r.contentCalls, c.pieces);
    ASSERT_EQ(r.files.size(), 1u);
    EXPECT_TRUE(r.files[0].entry.path.empty());
    EXPECT_EQ(r.files[0].entry.blockSize, std::min<std::size_t>(c.size, 1024));
    EXPECT_TRUE(r.files[0].ended);
  }
}

TEST(FileStreamDecode, EveryTruncationFailsWithoutEndingTheStream) {
  const Bytes wire = EncodeTree(SmallTree(), 0);
  for (std::size_t cut = 0; cut < wire.size(); ++cut) {
    Recorder r;
    FileStreamDecoder d(r, kTarget);
    ASSERT_EQ(d.Feed(wire.data(), cut), cut);
    d.Finish();
    ASSERT_EQ(d.state(), FileStreamDecoder::State::Failed) << cut;
    ASSERT_EQ(d.error(), StreamError::Truncated) << cut;
    ASSERT_EQ(r.errors, std::vector<StreamError>{StreamError::Truncated}) << cut;
    ASSERT_EQ(r.streamEnds, 0) << cut;
  }
}

TEST(FileStreamDecode, EndRecordCarriesTheSendersCode) {
  for (std::uint32_t code : {0u, 5u, 183u, 0xE6000001u, 0xFFFFFFFFu}) {
    Bytes wire;
    AppendEndRecord(code, wire);
    const Bytes trailing = Text("after");
    wire = wire + trailing;
    Recorder r;
    FileStreamDecoder d(r, kTarget);
    EXPECT_EQ(FeedSplit(d, wire, {1}), wire.size() - trailing.size()) << code;
    EXPECT_EQ(d.state(), FileStreamDecoder::State::Done);
    EXPECT_EQ(d.code(), code);
    EXPECT_EQ(r.code, code);
    EXPECT_EQ(r.streamEnds, 1);
    EXPECT_EQ(d.Wanted(), 0u);
  }
}

// ---- hostile names ----

TEST(ReceivedName, HostileNamesAreRefused) {
  struct Case {
    std::string name;
    std::string target;
    NameError want;
  };
  const std::string nul("a\0b", 3);
  const Case cases[] = {
      {"/etc/passwd", "", NameError::Absolute},
      {"\\Windows\\x", "", NameError::Absolute},
      {"\\\\server\\share\\x", "", NameError::Unc},
      {"//server/share", "", NameError::Unc},
      {"\\\\?\\C:\\x", "", NameError::Unc},
      {"C:\\x", "", NameError::Drive},
      {"c:x", "", NameError::Drive},
      {"a\\C:\\x", "", NameError::Drive},
      {"..", "", NameError::DotDot},
      {"..\\x", "", NameError::DotDot},
      {"a/../../b", "", NameError::DotDot},
      {"a\\.\\b", "", NameError::DotDot},
      {"a\\...\\b", "", NameError::DotDot},
      {"a\\.. \\b", "", NameError::BadComponent},
      {"a\\b.", "", NameError::BadComponent},
      {"file.txt:stream", "", NameError::BadComponent},
      {"a\\NUL.txt", "", NameError::BadComponent},
      {"con", "", NameError::BadComponent},
      {"LPT1", "", NameError::BadComponent},
      {"a\\b?", "", NameError::BadComponent},
      {"a\tb", "", NameError::BadComponent},
      {nul, "", NameError::HasNul},
      {"", "", NameError::Empty},
      {std::string(kMaxNameBytes, 'a'), "", NameError::TooLong},
      // Under a target.
      {"C:\\other\\x", kTarget, NameError::OutsideTarget},
      {"C:\\dl\\treetop\\x", kTarget, NameError::OutsideTarget},
      {"C:\\dl", kTarget, NameError::OutsideTarget},
      {"c:\\dl\\tree\\x", kTarget, NameError::OutsideTarget},
      {kTarget + "\\..\\x", kTarget, NameError::DotDot},
      {kTarget + "\\a\\..\\..\\x", kTarget, NameError::DotDot},
      {kTarget + "\\D:\\x", kTarget, NameError::Drive},
      {kTarget + "\\" + nul, kTarget, NameError::HasNul},
  };
  for (const Case& c : cases) {
    std::vector<std::string> parts{"stale"};
    EXPECT_EQ(SplitReceivedName(c.name, c.target, parts), c.want) << c.name;
    EXPECT_TRUE(parts.empty()) << c.name;
  }
}

TEST(ReceivedName, AcceptedNamesSplitBelowTheTarget) {
  struct Case {
    std::string name;
    std::string target;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"a.txt", "", {"a.txt"}},
      {"a/b\\c", "", {"a", "b", "c"}},
      {"a\\\\b\\", "", {"a", "b"}},
      {"..a\\b..c", "", {"..a", "b..c"}},
      {"CONFIG.SYS", "", {"CONFIG.SYS"}},
      {kTarget, kTarget, {}},
      {kTarget + "\\", kTarget, {}},
      {"C:/dl/tree/x", kTarget, {"x"}},
      {kTarget + "\\sub\\f", kTarget, {"sub", "f"}},
      {"C:\\dl\\\\f", "C:\\dl\\", {"f"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> parts;
    EXPECT_EQ(SplitReceivedName(c.name, c.target, parts), NameError::None) << c.name;
    EXPECT_EQ(parts, c.want) << c.name;
  }
}

TEST(FileStreamDecode, HostileNameStopsBeforeTheReceiverHearsOfIt) {
  const char* names[] = {"C:\\Windows\\evil.dll", "C:\\dl\\tree\\..\\evil", "\\\\srv\\s\\evil",
                         "C:\\dl\\tree\\a\\..\\..\\b"};
  for (const char* name : names) {
    Bytes wire;
    ASSERT_TRUE(AppendDirectoryRecord(kTarget, 0x10, wire));
    const std::size_t good = wire.size();
    AppendFile(name, 0x20, Text("payload"), wire);
    AppendEndRecord(0, wire);
    Recorder r;
    FileStreamDecoder d(r, kTarget);
    std::size_t used = FeedSplit(d, wire, {1});
    EXPECT_EQ(d.state(), FileStreamDecoder::State::Failed) << name;
    EXPECT_EQ(d.error(), StreamError::BadName) << name;
    EXPECT_NE(d.nameError(), NameError::None) << name;
    EXPECT_EQ(r.files.size(), 1u) << name;  // only the target directory
    EXPECT_TRUE(r.contentCalls.empty()) << name;
    EXPECT_EQ(r.streamEnds, 0) << name;
    EXPECT_EQ(used, good + 4 + 16 + std::string(name).size() + 1) << name;
  }
}

TEST(FileStreamDecode, RelativeModeRefusesAnEmptyName) {
  Bytes wire;
  AppendEndRecord(0, wire);
  wire = Raw(0, 0x10, 0, 1, std::string(1, '\0')) + wire;
  Recorder r;
  FileStreamDecoder d(r, "");
  d.Feed(wire.data(), wire.size());
  EXPECT_EQ(d.error(), StreamError::BadName);
  EXPECT_EQ(d.nameError(), NameError::Empty);
  EXPECT_TRUE(r.files.empty());
}

// ---- malformed records ----

TEST(FileStreamDecode, LengthsAreRefusedBeforeTheRecordIsRead) {
  struct Case {
    const char* what;
    Bytes wire;
    StreamError want;
    std::size_t used;  // bytes taken before failing
  };
  const std::string name = kTarget + std::string(1, '\0');
  const std::uint32_t n = static_cast<std::uint32_t>(name.size());
  const Case cases[] = {
      {"huge record", LE(0xFFFFFFFF) + Bytes(64, 0), StreamError::RecordTooLong, 4},
      {"record one over", LE(kMaxRecordBytes + 1) + Bytes(64, 0), StreamError::RecordTooLong, 4},
      {"record without name", LE(16) + Bytes(16, 0), StreamError::RecordTooShort, 4},
      {"empty record", LE(0), StreamError::RecordTooShort, 4},
      {"name length huge", Raw(0, 0x10, 0, 0x7FFFFFFF, name), StreamError::NameLengthMismatch,
       4 + 16 + n},
      {"name length short", Raw(0, 0x10, 0, n - 1, name), StreamError::NameLengthMismatch,
       4 + 16 + n},
      {"name not terminated", Raw(0, 0x10, 0, n, kTarget + "x"), StreamError::NameNotTerminated,
       4 + 16 + n},
      {"NUL inside name", Raw(0, 0x10, 0, n + 3, kTarget + std::string("\\\0x\0", 4)),
       StreamError::BadName, 4 + 16 + n + 3},
      {"directory with size", Raw(5, 0x10, 0, n, name), StreamError::DirectoryWithSize, 4 + 16 + n},
      {"block size 0", Raw(5, 0x20, 0, n, name), StreamError::BadBlockSize, 4 + 16 + n},
      {"block size over buffer", Raw(5000, 0x20, 1025, n, name), StreamError::BadBlockSize,
       4 + 16 + n},
  };
  for (const Case& c : cases) {
    Recorder r;
    FileStreamDecoder d(r, kTarget);
    EXPECT_EQ(d.Feed(c.wire.data(), c.wire.size()), c.used) << c.what;
    EXPECT_EQ(d.state(), FileStreamDecoder::State::Failed) << c.what;
    EXPECT_EQ(d.error(), c.want) << c.what;
    EXPECT_EQ(r.errors, std::vector<StreamError>{c.want}) << c.what;
    EXPECT_TRUE(r.files.empty()) << c.what;
    EXPECT_EQ(d.Wanted(), 0u) << c.what;
    EXPECT_EQ(d.Feed(c.wire.data(), c.wire.size()), 0u) << c.what;
  }
}

TEST(FileStreamDecode, LongestNameIsAccepted) {
  const std::string name = kTarget + "\\" + std::string(kMaxNameBytes - 2 - kTarget.size(), 'n');
  Bytes wire;
  AppendFile(name, 0x20, Text("x"), wire);
  ASSERT_EQ(wire.size(), 4 + kMaxRecordBytes + 1);
  Recorder r;
  FileStreamDecoder d(r, kTarget);
  d.Feed(wire.data(), wire.size());
  EXPECT_EQ(d.error(), StreamError::None);
  ASSERT_EQ(r.files.size(), 1u);
  EXPECT_TRUE(r.files[0].ended);
}

TEST(FileStreamDecode, ReceiverRefusalStopsTheStream) {
  const Bytes wire = EncodeTree(SmallTree(), 0);
  Recorder r;
  r.refuseEntries = true;
  FileStreamDecoder d(r, kTarget);
  d.Feed(wire.data(), wire.size());
  EXPECT_EQ(d.error(), StreamError::Sink);
  EXPECT_EQ(r.files.size(), 1u);
  EXPECT_EQ(r.streamEnds, 0);
}

}  // namespace
