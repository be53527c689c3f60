// Agent payload blocks: wire layout, round trips of every kind, and what the decoders do with
// malformed items from a peer. Log texts are checked through a recording sink.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "agentpayload/agent_log.h"
#include "agentpayload/payload.h"

using namespace zncore::payload;
using Bytes = std::vector<unsigned char>;
using Strings = std::vector<std::string>;

namespace {

// Global because the sink is a plain function that cannot carry state. Tests that loop over cases
// clear it before each one, so the expected messages are those of a single call.
std::vector<std::string> g_log;
void Record(const char* text) { g_log.emplace_back(text); }

// Builds an item area by hand, including malformed ones.
class Items {
 public:
  // Writes a four-byte length and then the bytes, with no terminator: "ab" becomes 0 0 0 2 a b,
  // and an empty string is four zero bytes.
  Items& str(std::string_view s) {
    word(static_cast<std::uint32_t>(s.size()));
    bytes_.insert(bytes_.end(), s.begin(), s.end());
    return *this;
  }
  // A number is an item like the others, with length 4: num(7) gives 0 0 0 4 0 0 0 7.
  Items& num(std::uint32_t v) { return word(4).word(v); }
  Items& fill(std::size_t n) {  // one item of n bytes of 'x'
    word(static_cast<std::uint32_t>(n));
    bytes_.insert(bytes_.end(), n, 'x');
    return *this;
  }
  Items& word(std::uint32_t v) {  // a bare big-endian word
    // The shift is signed so that the loop can end at -8. The highest byte goes first: 0x01020304
    // is stored as 1 2 3 4.
    for (int shift = 24; shift >= 0; shift -= 8) bytes_.push_back(static_cast<unsigned char>(v >> shift));
    return *this;
  }
  // Appends a byte without a length, for areas that stop in the middle of a length or of an item's
  // content.
  Items& byte(unsigned char b) {
    bytes_.push_back(b);
    return *this;
  }
  const unsigned char* data() const { return bytes_.data(); }
  std::size_t size() const { return bytes_.size(); }
  const Bytes& bytes() const { return bytes_; }

 private:
  Bytes bytes_;
};

// Checks the block's T against its length and returns the item area.
Bytes AreaOf(const Block& block, std::uint32_t length) {
  EXPECT_TRUE(block);
  EXPECT_GE(length, 4u);
  // The expectations above do not end the function, so this return keeps a missing or short block
  // from being read.
  if (!block || length < 4) return {};
  // The first byte is widened to unsigned before the shift, because values from 128 up would reach
  // the sign bit of an int.
  std::uint32_t t = (std::uint32_t{block[0]} << 24) | (block[1] << 16) | (block[2] << 8) | block[3];
  // T counts the bytes after itself, so a block of 14 bytes carries 10.
  EXPECT_EQ(t, length - 4);
  return Bytes(block.get() + 4, block.get() + length);
}

class Payload : public ::testing::Test {
 protected:
  void SetUp() override {
    g_log.clear();
    // Installed after the log is cleared, so a test sees just its own messages. TearDown takes the
    // sink out again, and nothing is recorded between tests.
    zncore::SetAgentLogSink(Record);
  }
  void TearDown() override { zncore::SetAgentLogSink(nullptr); }
};

using ::testing::ElementsAre;

}  // namespace

// ---- the reader ----

TEST_F(Payload, ReaderWalksItemsThenReportsEnd) {
  Items in;
  // The items take 6 + 4 + 8 = 18 bytes, so pos should move to 6, then 10, then 18.
  in.str("ab").str("").num(7);
  std::size_t pos = 0;
  std::int64_t n = -5;
  const unsigned char* p = GetNextDataItem(in.data(), in.size(), pos, n);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p), 2), "ab");
  p = GetNextDataItem(in.data(), in.size(), pos, n);
  EXPECT_NE(p, nullptr) << "an empty item is still an item";
  EXPECT_EQ(n, 0);
  p = GetNextDataItem(in.data(), in.size(), pos, n);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(n, 4);
  // A null result has two meanings, told apart by n: 0 is the regular end of the area, -1 is a
  // malformed item.
  EXPECT_EQ(GetNextDataItem(in.data(), in.size(), pos, n), nullptr);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(pos, in.size());

  pos = 0;
  // A null area of size zero counts as an empty one, so it ends quietly, without a log entry.
  EXPECT_EQ(GetNextDataItem(nullptr, 0, pos, n), nullptr);
  EXPECT_EQ(n, 0);
  EXPECT_TRUE(g_log.empty());
}

TEST_F(Payload, ReaderRefusesItemsThatDoNotFit) {
  struct Case {
    const char* what;
    Items area;
  };
  // The areas fail in two ways: fewer than four bytes are left for a length, or the length asks
  // for more than remains, such as 3 with two bytes left. The largest length would also catch a
  // bounds check whose sum of position and length wraps around.
  const Case cases[] = {
      {"one byte", Items().byte(0)},
      {"three bytes", Items().byte(0).byte(0).byte(0)},
      {"length one past the end", Items().word(3).byte('a').byte('b')},
      {"largest length", Items().word(0xffffffff).byte('a')},
      {"good item then a short length", Items().str("ok").byte(0).byte(1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_log.clear();
    std::size_t pos = 0;
    std::int64_t n = 0;
    const unsigned char* p = nullptr;
    // Walks past good items until the reader returns null. In the last case that takes two calls,
    // and still just one message is logged.
    do p = GetNextDataItem(c.area.data(), c.area.size(), pos, n);
    while (p);
    EXPECT_EQ(n, -1);
    EXPECT_THAT(g_log, ElementsAre("GetNextDataItem : Data Format Error!"));
  }
}

// ---- encoders: wire layout and failures ----

TEST_F(Payload, BlocksHaveTheWireLayout) {
  Block block;
  std::uint32_t length = 0;
  // T is (4 + 2) + (4 + 0) = 10, and the reported length is 14 because it includes T's own four
  // bytes.
  ASSERT_EQ(VecTStringToResult({"ab", ""}, block, length), 1);
  EXPECT_EQ(Bytes(block.get(), block.get() + length),
            (Bytes{0, 0, 0, 10, 0, 0, 0, 2, 'a', 'b', 0, 0, 0, 0}));

  ASSERT_EQ(VecTStringToResult({""}, block, length), 1);
  EXPECT_EQ(length, 8u) << "one empty string: T = 4";

  ASSERT_EQ(Ack2Result(0x01020304, block, length), 1);
  EXPECT_EQ(Bytes(block.get(), block.get() + length), (Bytes{0, 0, 0, 4, 1, 2, 3, 4}));
  ASSERT_EQ(SessionCount2Result(3, block, length), 1);
  EXPECT_EQ(Bytes(block.get(), block.get() + length), (Bytes{0, 0, 0, 4, 0, 0, 0, 3}));

  ASSERT_EQ(ExistAttr2Result({{1, 0}, {0, 0}, {1, 1}}, block, length), 1);
  // Each record is two number items of 8 bytes, so three records take 48, plus 4 for T.
  EXPECT_EQ(length, 48u + 4);

  ASSERT_EQ(SessionInfo2Result({{-2, "a", "bb", "", "ccc"}}, block, length), 1);
  // One number item takes 8 bytes and four string lengths take 16, which makes 24. The texts add 1
  // + 2 + 0 + 3 = 6, and T adds 4. The session id -2 travels as 0xfffffffe.
  EXPECT_EQ(length, 24u + 6 + 4);
  EXPECT_EQ(AreaOf(block, length), Items().num(0xfffffffe).str("a").str("bb").str("").str("ccc").bytes());

  // An empty name with an empty list still encodes, because the name is an item of its own. The
  // plain string list, in contrast, refuses to encode no items.
  ASSERT_EQ(StrVecToResult("", {}, block, length), 1);
  EXPECT_EQ(length, 8u) << "the name item alone gives T = 4";
  EXPECT_TRUE(g_log.empty());
}

TEST_F(Payload, EncodersFailOnEmptyInputWithTheirMessage) {
  struct Case {
    std::function<int(Block&, std::uint32_t&)> encode;
    const char* message;
  };
  // Emptiness is tested before the sizes are compared: two empty lists give the parameter error,
  // while one filled and one empty list give the size message. Both kinds must fail in the same
  // way.
  const Case cases[] = {
      {[](Block& b, std::uint32_t& l) { return VecTStringToResult({}, b, l); },
       "VecTStringToResult : Parameter Error"},
      {[](Block& b, std::uint32_t& l) { return VecTString2ToResult({}, {}, b, l); },
       "VecTString2ToResult : Parameter Error"},
      {[](Block& b, std::uint32_t& l) { return VecTString3ToResult({}, {}, {}, b, l); },
       "VecTString3ToResult : Parameter Error"},
      {[](Block& b, std::uint32_t& l) { return Privilege2Result({}, b, l); },
       "Privilege2Result : Parameter Error"},
      {[](Block& b, std::uint32_t& l) {
         // A privilege record without names and a null pointer both contribute no item, so this
         // list counts as empty although it has two elements.
         ZPrivilege none;
         return Privilege2Result({&none, nullptr}, b, l);
       },
       "Privilege2Result : Parameter Error"},
      {[](Block& b, std::uint32_t& l) { return VecUser2Result({}, b, l); },
       "VecUser2Result : Parameter Error"},
      {[](Block& b, std::uint32_t& l) { return VecUserGroup2Result({}, b, l); },
       "VecUserGroup2Result : Parameter Error"},
      {[](Block& b, std::uint32_t& l) { return SessionInfo2Result({}, b, l); },
       "SessionInfo2Result : dwSize = [0]"},
      {[](Block& b, std::uint32_t& l) { return PrintInfo2Result({}, b, l); },
       "PrintInfo2Result : dwSize = [0]"},
      {[](Block& b, std::uint32_t& l) { return VecFileAttr2Result({}, b, l); },
       "VecFileAttr2Result : Parameter Error, dwSize = 0"},
      {[](Block& b, std::uint32_t& l) { return ExistAttr2Result({}, b, l); },
       "ExistAttr2Result : dwSize = 0"},
      {[](Block& b, std::uint32_t& l) { return Files2Result({}, {}, b, l); },
       "Files2Result : Parameter Error"},
      {[](Block& b, std::uint32_t& l) { return VecTString2ToResult({"a"}, {}, b, l); },
       "VecTString2ToResult : vec1.size != vec2.size"},
      {[](Block& b, std::uint32_t& l) { return VecTString3ToResult({"a"}, {"b"}, {}, b, l); },
       "vec1.size != vec2.size || vec2.size != vec3.size"},
      {[](Block& b, std::uint32_t& l) { return Files2Result({"a"}, {}, b, l); },
       "Files2Result : vecFiles.size != vecFilesDes.size"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    g_log.clear();
    // Starts with an allocated block and a nonzero length, so the checks below prove that a
    // failing encoder resets both outputs instead of leaving old ones behind.
    Block block(new unsigned char[1]);
    std::uint32_t length = 99;
    EXPECT_EQ(c.encode(block, length), 0);
    EXPECT_FALSE(block);
    EXPECT_EQ(length, 0u);
    EXPECT_THAT(g_log, ElementsAre(c.message));
  }
}

// ---- round trips ----

TEST_F(Payload, EveryKindRoundTrips) {
  Block block;
  std::uint32_t length = 0;
  Bytes area;
  // The encoder call is the argument, so it runs before this body. By then block and length,
  // captured by reference, describe the new result, and area can be cut from them.
  auto encoded = [&](int ok) {
    EXPECT_EQ(ok, 1);
    area = AreaOf(block, length);
  };
  const Strings names{"alice", "", "bob smith"};

  {
    encoded(VecTStringToResult(names, block, length));
    // The old element shows that the decoder replaces the output; if it appended, four strings
    // would come back instead of three.
    Strings out{"stale"};
    EXPECT_EQ(Data2VecTString(area.data(), area.size(), out), 1);
    EXPECT_EQ(out, names);
  }
  {
    encoded(VecTString2ToResult(names, {"1", "2", "3"}, block, length));
    Strings a{"stale"}, b;
    EXPECT_EQ(Data2VecTString2(area.data(), area.size(), a, b), 1);
    EXPECT_EQ(a, names);
    EXPECT_EQ(b, (Strings{"1", "2", "3"}));
  }
  {
    encoded(VecTString3ToResult(names, {"o1", "o2", "o3"}, {"n1", "", "n3"}, block, length));
    Strings a, b, c{"stale"};
    EXPECT_EQ(Data2VecTString3(area.data(), area.size(), a, b, c), 1);
    EXPECT_EQ(a, names);
    EXPECT_EQ(b, (Strings{"o1", "o2", "o3"}));
    EXPECT_EQ(c, (Strings{"n1", "", "n3"}));
  }
  {
    encoded(StrVecToResult("Admins", names, block, length));
    std::string name = "stale";
    Strings list;
    EXPECT_EQ(Data2GroupUser(area.data(), area.size(), name, list), 1);
    EXPECT_EQ(name, "Admins");
    EXPECT_EQ(list, names);
  }
  {
    // The null pointer between the two records is skipped. The names are written one after another
    // as SeA, SeB, SeC, so the borders between records do not survive.
    ZPrivilege p1{{"SeA", "SeB"}}, p2{{"SeC"}};
    encoded(Privilege2Result({&p1, nullptr, &p2}, block, length));
    std::string name;
    Strings list;
    EXPECT_EQ(Data2Privilege(area.data(), area.size(), name, list), 1);
    EXPECT_EQ(name, "SeA") << "the first item is read as the name";
    EXPECT_EQ(list, (Strings{"SeB", "SeC"}));

    // The whole area becomes one record, and its first item is taken as the name, not as a
    // privilege. The decoder allocates the record, and the caller deletes it.
    std::vector<ZPrivilege*> out;
    EXPECT_EQ(Result2Privilege(area.data(), area.size(), out), 1);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0]->privileges, (Strings{"SeB", "SeC"}));
    delete out[0];
  }
  // Covers both signs, since an Ack passes negative values through. The session counts below stay
  // at zero or more, because their decoder refuses negative ones.
  for (int value : {0, 1, -1, 0x7fffffff}) {
    encoded(Ack2Result(value, block, length));
    int out = 12345;
    EXPECT_EQ(Result2Ack(area.data(), area.size(), out), 1);
    EXPECT_EQ(out, value);
  }
  for (int count : {0, 1, 0x7fffffff}) {
    encoded(SessionCount2Result(count, block, length));
    int out = -7;
    EXPECT_EQ(Result2SessionCount(area.data(), area.size(), out), 1);
    EXPECT_EQ(out, count);
  }
  {
    const std::vector<ZNUserInfoA> users{{"alice", "first"}, {"bob", ""}};
    encoded(VecUser2Result(users, block, length));
    // Begins with three default records, so a result of two shows that the old content is dropped.
    std::vector<ZNUserInfoA> out(3);
    EXPECT_EQ(Data2VecUser(area.data(), area.size(), out), 1);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1].name, "bob");
    EXPECT_EQ(out[0].description, "first");
  }
  {
    encoded(VecUserGroup2Result({{"Users"}, {"Remote Desktop Users"}}, block, length));
    std::vector<ZNUserGroupA> out(1);
    EXPECT_EQ(Data2VecUserGroup(area.data(), area.size(), out), 1);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1].groupName, "Remote Desktop Users");
  }
  {
    // The second record has a negative id and four empty strings, which must still decode as a
    // record and not be taken for the end of the area.
    const std::vector<ZNSessionA> sessions{{3, "t1", "00-11-22-33-44-55", "t3", "10.0.0.7"},
                                           {-1, "", "", "", ""}};
    encoded(SessionInfo2Result(sessions, block, length));
    std::vector<ZNSessionA> out(5);
    EXPECT_EQ(Result2SessionInfo(area.data(), area.size(), out), 1);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].sessionId, 3);
    EXPECT_EQ(out[0].firstText, "t1");
    EXPECT_EQ(out[0].macAddress, "00-11-22-33-44-55");
    EXPECT_EQ(out[0].thirdText, "t3");
    EXPECT_EQ(out[0].clientIp, "10.0.0.7");
    EXPECT_EQ(out[1].sessionId, -1);
  }
  {
    encoded(PrintInfo2Result({{0, "PDF"}, {4, "HP on client"}}, block, length));
    std::vector<ZNPrinterA> out;
    EXPECT_EQ(Result2PrintInfo(area.data(), area.size(), out), 1);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1].sessionId, 4);
    EXPECT_EQ(out[1].printerName, "HP on client");
  }
  {
    encoded(VecFileAttr2Result({{"a.txt", 0}, {"dir", 1}}, block, length));
    std::vector<FileAttrA> out;
    EXPECT_EQ(Result2FileAttr(area.data(), area.size(), out), 1);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].name, "a.txt");
    EXPECT_EQ(out[1].isDirectory, 1);
  }
  {
    encoded(ExistAttr2Result({{1, 0}, {1, 1}, {0, 0}}, block, length));
    std::vector<ExistAttr> out;
    EXPECT_EQ(Result2ExistAttr(area.data(), area.size(), out), 1);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[1].isDirectory, 1);
    EXPECT_EQ(out[2].exists, 0);
  }
  EXPECT_TRUE(g_log.empty());
}

// ---- decoding what peers may send ----

TEST_F(Payload, AckBytesReadAsStrings) {
  Block block;
  std::uint32_t length = 0;
  Strings out;
  ASSERT_EQ(Ack2Result(0, block, length), 1);
  // The Ack's four bytes are read here as an item length. Zero describes one empty item, so the
  // result is a single empty string.
  EXPECT_EQ(Data2VecTString(block.get() + 4, length - 4, out), 1);
  EXPECT_EQ(out, Strings{""});

  ASSERT_EQ(Ack2Result(1, block, length), 1);
  // An Ack of 1 reads as a length of one with no byte behind it. The reader logs first, then the
  // decoder adds its own message.
  EXPECT_EQ(Data2VecTString(block.get() + 4, length - 4, out), 0);
  EXPECT_THAT(g_log, ElementsAre("GetNextDataItem : Data Format Error!",
                                 "Data2VecTString : Data Format Error"));
}

TEST_F(Payload, StringsEndAtTheirFirstNul) {
  Items in;
  // The explicit lengths put a NUL inside the item. All five bytes travel, but the decoded string
  // ends after ab; the second item begins with its NUL and so becomes empty.
  in.str(std::string("ab\0cd", 5)).str(std::string("\0x", 2));
  Strings out;
  ASSERT_EQ(Data2VecTString(in.data(), in.size(), out), 1);
  EXPECT_EQ(out, (Strings{"ab", ""}));
}

TEST_F(Payload, IncompleteRecordsAreDropped) {
  Items in;
  // Three strings for records of two: u1 and p1 form a record, while u2 has no partner and is
  // dropped without an error or a log entry.
  in.str("u1").str("p1").str("u2");
  Strings a, b, c;
  ASSERT_EQ(Data2VecTString2(in.data(), in.size(), a, b), 1);
  EXPECT_EQ(a, Strings{"u1"});
  EXPECT_EQ(b, Strings{"p1"});

  Items five;
  // Records of three take 1, 2 and 3; the remaining 4 and 5 do not fill a second one.
  five.str("1").str("2").str("3").str("4").str("5");
  ASSERT_EQ(Data2VecTString3(five.data(), five.size(), a, b, c), 1);
  EXPECT_EQ(c, Strings{"3"});
  // The vector still held u1 from the call before, so a size of 1 shows it was emptied first.
  EXPECT_EQ(a.size(), 1u);

  std::vector<ZNUserInfoA> users;
  ASSERT_EQ(Data2VecUser(in.data(), in.size(), users), 1);
  ASSERT_EQ(users.size(), 1u);
  EXPECT_EQ(users[0].description, "p1");
  EXPECT_TRUE(g_log.empty());
}

// A good record, then an item whose length runs past the end: the decoder fails with both
// messages and keeps the record it had.
TEST_F(Payload, FormatErrorKeepsWhatWasDecoded) {
  struct Case {
    const char* message;
    Items good;  // one complete record
    std::function<int(const Bytes&)> decode;  // returns the decoder result
    std::size_t kept;                         // records expected in the output
    // A function and not a number, since the size is wanted after the decoder has run.
    std::function<std::size_t()> count;
  };
  // Shared by all rows and captured by reference. Each decoder runs three times on the same
  // output, so the count stays at one record just because a decoder empties its output first.
  Strings s1, s2, s3;
  std::string name;
  std::vector<ZNUserInfoA> users;
  std::vector<ZNUserGroupA> groups;
  std::vector<ZNSessionA> sessions;
  std::vector<ZNPrinterA> printers;
  std::vector<FileAttrA> files;
  std::vector<ExistAttr> exists;
  std::vector<ZPrivilege*> privileges;
  // The last row expects the message of Data2Privilege and keeps nothing: Result2Privilege reports
  // through that decoder and adds its record after success. The other rows keep the record read
  // before the bad item.
  const Case cases[] = {
      {"Data2VecTString : Data Format Error", Items().str("a"),
       [&](const Bytes& b) { return Data2VecTString(b.data(), b.size(), s1); }, 1,
       [&] { return s1.size(); }},
      {"Data2VecTString2 : Data Format Error", Items().str("a").str("b"),
       [&](const Bytes& b) { return Data2VecTString2(b.data(), b.size(), s1, s2); }, 1,
       [&] { return s2.size(); }},
      {"Data2VecTString3 : Data Format Error", Items().str("a").str("b").str("c"),
       [&](const Bytes& b) { return Data2VecTString3(b.data(), b.size(), s1, s2, s3); }, 1,
       [&] { return s3.size(); }},
      {"Data2GroupUser : Data Format Error", Items().str("g").str("u"),
       [&](const Bytes& b) { return Data2GroupUser(b.data(), b.size(), name, s1); }, 1,
       [&] { return s1.size(); }},
      {"Data2Privilege : Data Format Error", Items().str("n").str("p"),
       [&](const Bytes& b) { return Data2Privilege(b.data(), b.size(), name, s1); }, 1,
       [&] { return s1.size(); }},
      {"Data2VecUser : Data Format Error", Items().str("u").str("d"),
       [&](const Bytes& b) { return Data2VecUser(b.data(), b.size(), users); }, 1,
       [&] { return users.size(); }},
      {"Data2VecUserGroup : Data Format Error", Items().str("g"),
       [&](const Bytes& b) { return Data2VecUserGroup(b.data(), b.size(), groups); }, 1,
       [&] { return groups.size(); }},
      {"Result2SessionInfo : Parameter Error", Items().num(1).str("").str("").str("").str(""),
       [&](const Bytes& b) { return Result2SessionInfo(b.data(), b.size(), sessions); }, 1,
       [&] { return sessions.size(); }},
      {"Result2PrintInfo : Data Format Error", Items().num(1).str("p"),
       [&](const Bytes& b) { return Result2PrintInfo(b.data(), b.size(), printers); }, 1,
       [&] { return printers.size(); }},
      {"Result2FileAttr : Parameter Error", Items().str("f").num(0),
       [&](const Bytes& b) { return Result2FileAttr(b.data(), b.size(), files); }, 1,
       [&] { return files.size(); }},
      {"Result2ExistAttr : Parameter Error", Items().num(1).num(0),
       [&](const Bytes& b) { return Result2ExistAttr(b.data(), b.size(), exists); }, 1,
       [&] { return exists.size(); }},
      {"Data2Privilege : Data Format Error", Items().str("n").str("p"),
       [&](const Bytes& b) { return Result2Privilege(b.data(), b.size(), privileges); }, 0,
       [&] { return privileges.size(); }},
  };
  // Three ways to break the next item: a length of 5 with one byte behind it, two bytes where a
  // length needs four, and a length with the top bit set, which would turn negative in a signed
  // 32-bit variable.
  const Items tails[] = {Items().word(5).byte('a'), Items().byte(0).byte(0), Items().word(0x80000000)};
  for (const Case& c : cases) {
    for (const Items& tail : tails) {
      SCOPED_TRACE(c.message);
      g_log.clear();
      // A copy, because the good record is used again with the next tail.
      Bytes in = c.good.bytes();
      in.insert(in.end(), tail.bytes().begin(), tail.bytes().end());
      EXPECT_EQ(c.decode(in), 0);
      EXPECT_EQ(c.count(), c.kept);
      // The order matters: the reader finds the bad item and logs it before the decoder gives up
      // with its own message.
      EXPECT_THAT(g_log, ElementsAre("GetNextDataItem : Data Format Error!", c.message));
    }
  }
  // A record is only appended when its decoding worked.
  EXPECT_TRUE(privileges.empty());
}

// The four record decoders that copy strings into 1024-byte buffers take 1023 bytes and refuse
// 1024; their number items must be exactly 4 bytes.
TEST_F(Payload, FixedBufferDecodersRefuseOversizeAndOddNumbers) {
  std::vector<ZNUserInfoA> users;
  std::vector<ZNSessionA> sessions;
  std::vector<ZNPrinterA> printers;
  std::vector<FileAttrA> files;
  std::vector<ExistAttr> exists;
  struct Case {
    const char* message;
    // Left null in a row whose record has no string item to vary; withNumber is null in the same
    // way, and the loop skips what is null.
    std::function<Items(std::size_t)> withString;  // a record whose string item has n bytes
    std::function<Items(std::size_t)> withNumber;  // a record whose number item has n bytes
    std::function<int(const Items&)> decode;
  };
  // Several decoders appear twice with the filled item in another place, so the limit is checked
  // on the first string of a record as well as on the last.
  const Case cases[] = {
      {"Data2VecUser : Data Format Error",
       [](std::size_t n) { return Items().str("u").fill(n); }, nullptr,
       [&](const Items& i) { return Data2VecUser(i.data(), i.size(), users); }},
      {"Data2VecUser : Data Format Error",
       [](std::size_t n) { return Items().fill(n).str("d"); }, nullptr,
       [&](const Items& i) { return Data2VecUser(i.data(), i.size(), users); }},
      {"Result2SessionInfo : Parameter Error",
       [](std::size_t n) { return Items().num(1).str("").fill(n).str("").str(""); },
       [](std::size_t n) { return Items().fill(n).str("").str("").str("").str(""); },
       [&](const Items& i) { return Result2SessionInfo(i.data(), i.size(), sessions); }},
      {"Result2SessionInfo : Parameter Error",
       [](std::size_t n) { return Items().num(1).str("").str("").str("").fill(n); }, nullptr,
       [&](const Items& i) { return Result2SessionInfo(i.data(), i.size(), sessions); }},
      {"Result2PrintInfo : Data Format Error",
       [](std::size_t n) { return Items().num(0).fill(n); },
       [](std::size_t n) { return Items().fill(n).str("p"); },
       [&](const Items& i) { return Result2PrintInfo(i.data(), i.size(), printers); }},
      {"Result2FileAttr : Parameter Error",
       [](std::size_t n) { return Items().fill(n).num(1); },
       [](std::size_t n) { return Items().str("f").fill(n); },
       [&](const Items& i) { return Result2FileAttr(i.data(), i.size(), files); }},
      {"Result2ExistAttr : Parameter Error", nullptr,
       [](std::size_t n) { return Items().num(1).fill(n); },
       [&](const Items& i) { return Result2ExistAttr(i.data(), i.size(), exists); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    if (c.withString) {
      g_log.clear();
      // One byte below the buffer size, which leaves room for the terminator.
      EXPECT_EQ(c.decode(c.withString(1023)), 1) << "1023 bytes fit";
      EXPECT_TRUE(g_log.empty());
      for (std::size_t n : {1024u, 5000u}) {
        g_log.clear();
        EXPECT_EQ(c.decode(c.withString(n)), 0) << n << " bytes";
        // One message and not two: the item itself is well formed, so the reader has nothing to
        // report and just the decoder refuses it.
        EXPECT_THAT(g_log, ElementsAre(c.message));
      }
    }
    if (c.withNumber) {
      // Takes in an empty item and one of 8 bytes, so neither a missing number nor a multiple of
      // four gets through.
      for (std::size_t n : {0u, 3u, 5u, 8u}) {
        g_log.clear();
        EXPECT_EQ(c.decode(c.withNumber(n)), 0) << "number of " << n << " bytes";
        EXPECT_THAT(g_log, ElementsAre(c.message));
      }
    }
  }
  Items longest;
  longest.str("u").fill(1023);
  ASSERT_EQ(Data2VecUser(longest.data(), longest.size(), users), 1);
  // Compares the text itself, to show that the longest accepted string arrives uncut.
  EXPECT_EQ(users.at(0).description, std::string(1023, 'x'));
}

TEST_F(Payload, SingleNumbersNeedExactlyFourBytes) {
  // One buffer serves all sizes, as n decides how much of it counts. Its first four bytes read as
  // 1, so a value still at 42 proves that nothing was stored.
  const Bytes eight{0, 0, 0, 1, 0, 0, 0, 1};
  for (std::size_t n : {0u, 3u, 5u, 8u}) {
    SCOPED_TRACE(n);
    g_log.clear();
    int value = 42;
    // These two decoders take the bare four bytes, with no item length in front, unlike the
    // numbers inside records.
    EXPECT_EQ(Result2Ack(eight.data(), n, value), 0);
    EXPECT_EQ(value, 42);
    EXPECT_EQ(Result2SessionCount(eight.data(), n, value), 0);
    EXPECT_EQ(value, 42);
    EXPECT_THAT(g_log, ElementsAre("Result2Ack : dwData != sizeof DWORD",
                                   "Result2SessionCount : Parameter Error"));
  }
  g_log.clear();
  // The bytes read as -2 in a signed 32-bit number, which a session count refuses and an Ack
  // accepts.
  const Bytes negative{0xff, 0xff, 0xff, 0xfe};
  int count = 42;
  EXPECT_EQ(Result2SessionCount(negative.data(), 4, count), 0);
  EXPECT_EQ(count, 42);
  EXPECT_THAT(g_log, ElementsAre("Result2SessionCount : Parameter Error"));
  int ack = 0;
  EXPECT_EQ(Result2Ack(negative.data(), 4, ack), 1) << "an Ack may be any value";
  EXPECT_EQ(ack, -2);
}

// ---- files ----

class PayloadFiles : public Payload {
 protected:
  void SetUp() override {
    Payload::SetUp();
    // The test's name makes the folder its own, and removing it first clears what an interrupted
    // run left there.
    dir_ = std::filesystem::temp_directory_path() /
           ("zn_payload_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    // The folder goes before the base class takes out the log sink, the reverse of the order in
    // SetUp.
    std::filesystem::remove_all(dir_);
    Payload::TearDown();
  }
  std::string Path(const char* name) const { return (dir_ / name).string(); }
  void Write(const char* name, const std::string& content) const {
    // Binary mode keeps line ends from being translated on Windows. The temporary stream closes at
    // the end of the statement, so the content can be read back at once.
    std::ofstream(Path(name), std::ios::binary) << content;
  }
  std::string Read(const std::string& path) const {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::filesystem::path dir_;
};

TEST_F(PayloadFiles, FilesTravelAndSkipMissingOrEmptyOnes) {
  // Bytes that text handling would damage: a NUL, a line end, 0x1A, which text mode on Windows
  // takes as the end of the file, and 0xFF. The length is given because the NUL comes first.
  std::string binary("\0\r\n\x1a\xff", 5);
  Write("a.ico", binary);
  Write("empty.ico", "");
  Write("b.ico", std::string(3000, 'b'));

  Block block;
  std::uint32_t length = 0;
  const std::string missing = Path("missing.ico");
  // Each source is paired by position with the name it is written under on the other side. Two of
  // the four files have content, which is enough for success.
  ASSERT_EQ(Files2Result({Path("a.ico"), Path("empty.ico"), missing, Path("b.ico")},
                         {Path("A.out"), Path("E.out"), Path("M.out"), Path("B.out")}, block, length),
            1);
  // The missing file is logged, the empty one is passed over silently, and neither stops the files
  // behind it.
  EXPECT_THAT(g_log, ElementsAre("File [" + missing + "] Not Exit"));
  Bytes area = AreaOf(block, length);

  g_log.clear();
  Strings names;
  ASSERT_EQ(Result2Files(area.data(), area.size(), names), 1);
  // Just the pairs that were sent come back, under their destination names; the skipped ones leave
  // no empty item and create no file.
  EXPECT_EQ(names, (Strings{Path("A.out"), Path("B.out")}));
  EXPECT_EQ(Read(Path("A.out")), binary);
  EXPECT_EQ(Read(Path("B.out")), std::string(3000, 'b'));
  EXPECT_FALSE(std::filesystem::exists(Path("E.out")));
  EXPECT_TRUE(g_log.empty());

  // Nothing left to send.
  EXPECT_EQ(Files2Result({Path("empty.ico"), Path("missing.ico")}, {"x", "y"}, block, length), 0);
  // Looks at the last message because the missing file has logged one before it.
  EXPECT_EQ(g_log.back(), "Files2Result : Parameter Error");
}

TEST_F(PayloadFiles, ResultFilesRefusesNamesItCannotOrMayNotWrite) {
  // Its folder does not exist, so the file cannot be created.
  const std::string unwritable = Path("no-such-dir/x.ico");
  Items in;
  in.str(Path("ok.ico")).str("1").str(unwritable).str("2").str(Path("later.ico")).str("3");
  Strings names;
  EXPECT_EQ(Result2Files(in.data(), in.size(), names), 0);
  EXPECT_THAT(g_log, ElementsAre("Create File [" + unwritable + "] Failed"));
  // The failing name is in the list as well, as it is added before the file is created. Decoding
  // stops there: the first file stays written and the third is not reached.
  EXPECT_EQ(names, (Strings{Path("ok.ico"), unwritable}));
  EXPECT_EQ(Read(Path("ok.ico")), "1");
  EXPECT_FALSE(std::filesystem::exists(Path("later.ico")));

  g_log.clear();
  // With this list as the fourth argument, names outside it are refused; the calls without it
  // write under whatever name the area gives.
  const Strings expected{Path("ok.ico")};
  Items sneaky;
  sneaky.str(Path("ok.ico")).str("new").str(Path("evil.dll")).str("MZ");
  EXPECT_EQ(Result2Files(sneaky.data(), sneaky.size(), names, &expected), 0);
  // The check is made file by file, so the listed file before the unexpected one has already been
  // overwritten with its new content, while the other is not created.
  EXPECT_THAT(g_log, ElementsAre("Result2Files : unexpected file [" + Path("evil.dll") + "]"));
  EXPECT_EQ(Read(Path("ok.ico")), "new");
  EXPECT_FALSE(std::filesystem::exists(Path("evil.dll")));

  g_log.clear();
  Items truncated;
  // The name is complete, but its content claims 10 bytes and has one, so the reader's message
  // comes first and the decoder's follows.
  truncated.str(Path("t.ico")).word(10).byte('a');
  EXPECT_EQ(Result2Files(truncated.data(), truncated.size(), names), 0);
  EXPECT_THAT(g_log, ElementsAre("GetNextDataItem : Data Format Error!",
                                 "Result2Files : Data Format Error"));
}
