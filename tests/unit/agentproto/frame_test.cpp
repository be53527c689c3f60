// Agent task framing: request and response readers over hand-written bytes, fed whole and one
// byte at a time, the bounds on every length, ByteStream's growth and readers, and the task
// id table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "agentproto/byte_stream.h"
#include "agentproto/task_frame.h"

using namespace zncore::agentproto;
using Bytes = std::vector<unsigned char>;

namespace {

// Most significant byte first, the order of the request's words and of the response's length:
// BE(6) gives 00 00 00 06. The response's status does not use it.
Bytes BE(std::uint32_t v) {
  return {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
          static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
}
// The left side is taken by value and returned, so a chain of + lays fields out in wire order and
// leaves its named operands unchanged.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// What Feed returns is ignored, so bytes past the end of a message are still offered to the
// reader. One byte at a time, every field is split across calls, which tests the state a reader
// keeps between them.
template <class Reader>
void FeedAll(Reader& r, const Bytes& in, bool oneByOne) {
  if (!oneByOne) {
    r.Feed(in.data(), in.size());
    return;
  }
  for (unsigned char b : in) r.Feed(&b, 1);
}

// ---- request ----

TEST(RequestReader, ReadsHeaderRootAndBlockWholeOrByteByByte) {
  // A block's first word counts the bytes after it: 4 for BE(2) and 2 for "ab" make 6. The block
  // length in the header also covers that word, hence 10.
  Bytes block = BE(6) + BE(2) + Text("ab");
  Bytes wire = BE(29) + BE(1) + BE(8) + Text("CN=Users") + BE(10) + block;
  for (bool oneByOne : {false, true}) {
    RequestReader r;
    FeedAll(r, wire, oneByOne);
    ASSERT_EQ(r.state(), RequestReader::State::Done);
    EXPECT_EQ(r.taskId(), 29u);
    EXPECT_EQ(r.workEnv(), 1);
    EXPECT_EQ(r.root(), "CN=Users");
    EXPECT_EQ(r.block(), block);
    // A finished reader asks for nothing more, so a caller that reads by Wanted() would not wait
    // for further bytes.
    EXPECT_EQ(r.Wanted(), 0u);
  }
}

// A block length of 0 means no block and is valid, unlike 3, which is too short to hold the count
// word. The request is then just its four header words.
TEST(RequestReader, EmptyRootAndNoBlock) {
  RequestReader r;
  Bytes wire = BE(24) + BE(0) + BE(0) + BE(0);
  EXPECT_EQ(r.Feed(wire.data(), wire.size()), wire.size());
  ASSERT_EQ(r.state(), RequestReader::State::Done);
  EXPECT_TRUE(r.root().empty());
  EXPECT_TRUE(r.block().empty());
}

TEST(RequestReader, StopsAtTheEndOfTheRequest) {
  RequestReader r;
  Bytes wire = BE(24) + BE(0) + BE(0) + BE(0) + Text("extra");
  // Only the four words are consumed, 16 of 21 bytes; the return value tells the caller where the
  // request ended.
  EXPECT_EQ(r.Feed(wire.data(), wire.size()), 16u);
}

// Apart from the count case, each wire ends right after the bad length, so the reader has to fail
// on that word alone, without waiting for the bytes it announces. In the count case the block is
// complete: 8 bytes leave 4 after the count word, which says 5.
TEST(RequestReader, RefusesBadLengthsBeforeAllocating) {
  struct Case {
    const char* name;
    Bytes wire;
    RequestReader::Error error;
  };
  const Case cases[] = {
      {"root over the bound", BE(1) + BE(0) + BE(kMaxRootBytes + 1), RequestReader::Error::RootTooLong},
      {"root 0xFFFFFFFF", BE(1) + BE(0) + BE(0xFFFFFFFF), RequestReader::Error::RootTooLong},
      {"block shorter than its count", BE(1) + BE(0) + BE(0) + BE(3), RequestReader::Error::BlockTooShort},
      {"block over the bound", BE(1) + BE(0) + BE(0) + BE(kMaxRequestBlockBytes + 1),
       RequestReader::Error::BlockTooLong},
      {"block 0xFFFFFFFF", BE(1) + BE(0) + BE(0) + BE(0xFFFFFFFF), RequestReader::Error::BlockTooLong},
      {"count disagrees with length", BE(1) + BE(0) + BE(0) + BE(8) + BE(5) + BE(0),
       RequestReader::Error::BlockCountMismatch},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RequestReader r;
    r.Feed(c.wire.data(), c.wire.size());
    EXPECT_EQ(r.state(), RequestReader::State::Failed);
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(r.Wanted(), 0u);
  }
}

TEST(RequestReader, EncodeRequestRoundTrips) {
  Bytes block = BE(4) + BE(0);
  // The work environment is signed, so -1 travels as 0xFFFFFFFF.
  Bytes wire = EncodeRequest(45, -1, "OU=x", block.data(), static_cast<std::uint32_t>(block.size()));
  EXPECT_EQ(wire, BE(45) + BE(0xFFFFFFFF) + BE(4) + Text("OU=x") + BE(8) + block);
  // Without a block its length word is still written, as 0; the reader needs it to finish.
  EXPECT_EQ(EncodeRequest(31, 0, "", nullptr, 0), BE(31) + BE(0) + BE(0) + BE(0));
}

// ---- response ----

TEST(ResponseReader, StatusIsTakenUnswappedAndEndsTheAnswer) {
  Bytes wire = {0x05, 0x00, 0x00, 0xE6, 0xAA};  // 0xE6000005 in host order, then junk
  for (bool oneByOne : {false, true}) {
    ResponseReader r;
    // Byte by byte, the junk byte arrives after the reader is done and must not change the outcome
    // or the status.
    FeedAll(r, wire, oneByOne);
    EXPECT_EQ(r.state(), ResponseReader::State::Done);
    EXPECT_EQ(r.outcome(), ResponseReader::Outcome::Status);
    EXPECT_EQ(r.status(), 0xE6000005u);
  }
}

TEST(ResponseReader, ReadsResultByteByByte) {
  Bytes items = BE(1) + Text("x");
  // A zero status announces a length and a body. The length counts the whole body: 4 bytes of
  // BE(1) and 1 of text make 5.
  Bytes wire = Bytes(4, 0) + BE(static_cast<std::uint32_t>(items.size())) + items;
  ResponseReader r;
  FeedAll(r, wire, true);
  ASSERT_EQ(r.outcome(), ResponseReader::Outcome::Result);
  EXPECT_EQ(r.body(), items);
  EXPECT_EQ(r.length(), 5);
}

TEST(ResponseReader, LengthBelowOneOrOverTheBoundFails) {
  struct Case {
    std::uint32_t length;
    ResponseReader::Outcome outcome;
  };
  // The length is judged as a signed number: 0x80000000 and 0xFFFFFFFF are negative and so bad,
  // like 0, while 0x7FFFFFFF is positive and only exceeds the bound.
  const Case cases[] = {{0, ResponseReader::Outcome::BadLength},
                        {0x80000000, ResponseReader::Outcome::BadLength},
                        {0xFFFFFFFF, ResponseReader::Outcome::BadLength},
                        {kMaxResultBytes + 1, ResponseReader::Outcome::TooLong},
                        {0x7FFFFFFF, ResponseReader::Outcome::TooLong}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    ResponseReader r;
    Bytes wire = Bytes(4, 0) + BE(c.length);
    r.Feed(wire.data(), wire.size());
    EXPECT_EQ(r.state(), ResponseReader::State::Failed);
    EXPECT_EQ(r.outcome(), c.outcome);
    EXPECT_TRUE(r.body().empty());  // nothing allocated
  }
}

TEST(ResponseReader, EncodeResponseLayouts) {
  Bytes ack = BE(4) + BE(1);
  EXPECT_EQ(EncodeResponse(0, ack.data(), 8), Bytes(4, 0) + ack);
  // A success without a body is still 8 bytes, zero status and zero length; ResponseReader reports
  // such an answer as BadLength.
  EXPECT_EQ(EncodeResponse(0, nullptr, 0), Bytes(8, 0));
  // With a nonzero status the body passed in is dropped and only the status goes out, low byte
  // first.
  EXPECT_EQ(EncodeResponse(120, ack.data(), 8), (Bytes{120, 0, 0, 0}));
}

// ---- ByteStream ----

TEST(ByteStream, GrowsByWholeStepsAndKeepsContents) {
  ByteStream s(1, 1);  // both raised to 10
  EXPECT_EQ(s.GetCapacity(), 10);
  Bytes data(25, 'a');
  // 9 bytes fit the first capacity, so only the next put grows the buffer, and it has to carry
  // these over.
  ASSERT_TRUE(s.PutBytes(data.data(), 9));
  ASSERT_TRUE(s.PutBytes(data.data(), 16));  // used 25: 10 + 10 * (15 / 10 + 1) = 30
  EXPECT_EQ(s.GetCapacity(), 30);
  EXPECT_EQ(s.GetSize(), 25);
  EXPECT_EQ(std::memcmp(s.GetBuffer(), data.data(), 25), 0);
  EXPECT_FALSE(s.PutBytes(data.data(), -1));
  EXPECT_FALSE(s.PutBytes(nullptr, 3));
}

TEST(ByteStream, StringAndWordRoundTrip) {
  ByteStream s;
  ASSERT_TRUE(s.PutDWORD(0x01020304));
  ASSERT_TRUE(s.PutString("C:\\dir\\file.txt"));
  ASSERT_TRUE(s.PutString(""));
  std::uint32_t w = 0;
  // Both start nonempty, so the empty string read into b proves that GetString replaces the old
  // text.
  std::string a = "x", b = "x";
  ASSERT_TRUE(s.GetDWORD(w));
  ASSERT_TRUE(s.GetString(a));
  ASSERT_TRUE(s.GetString(b));
  EXPECT_EQ(w, 0x01020304u);
  EXPECT_EQ(a, "C:\\dir\\file.txt");
  EXPECT_EQ(b, "");
  // Fails only if the reads before it used up everything, the terminator of the empty string
  // included.
  EXPECT_FALSE(s.GetDWORD(w));
}

TEST(ByteStream, ReadersRefuseWhatDoesNotLieInside) {
  struct Case {
    const char* name;
    Bytes bytes;
  };
  // Copies the word in host order, as ByteStream reads its counts, unlike the big-endian words of
  // the frames.
  auto LE = [](std::uint32_t v) {
    Bytes b(4);
    std::memcpy(b.data(), &v, 4);
    return b;
  };
  // A string's count includes its terminating zero, so even an empty string has a count of 1 and 0
  // is refused. Count 3 with "abc" lies inside the buffer but has no zero at its end.
  const Case cases[] = {
      {"count past the end", LE(10) + Text("abc")},
      {"count zero", LE(0) + Text("abc")},
      {"no terminator", LE(3) + Text("abc")},
      {"huge count", LE(0xFFFFFFFF) + Text("a")},
      {"short word", Bytes{1, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ByteStream s;
    s.PutBytes(c.bytes.data(), static_cast<int>(c.bytes.size()));
    std::string text = "kept";
    EXPECT_FALSE(s.GetString(text));
    EXPECT_EQ(text, "kept");
    // A failed read also gives back the count word it had already read, so the position is where
    // it was before the call.
    EXPECT_EQ(s.GetReadPos(), 0);
  }
}

// ---- task ids ----

TEST(TaskIds, EachIdHasItsClass) {
  struct Case {
    std::uint32_t id;
    TaskClass cls;
  };
  // The ids of a class are not one range: 37 is Account although 14 is Group, and 42 is Group
  // although 24 is Session. 0 and 48 lie just outside the table.
  const Case cases[] = {{0, TaskClass::None},      {1, TaskClass::Account},  {13, TaskClass::Account},
                        {37, TaskClass::Account},  {14, TaskClass::Group},   {23, TaskClass::Group},
                        {42, TaskClass::Group},    {24, TaskClass::Session}, {43, TaskClass::Session},
                        {27, TaskClass::Printer},  {28, TaskClass::Host},    {38, TaskClass::Host},
                        {47, TaskClass::Host},     {48, TaskClass::None},    {0xFFFFFFFF, TaskClass::None}};
  for (const auto& c : cases) EXPECT_EQ(ClassOfTask(c.id), c.cls) << c.id;
  int known = 0;
  // Adds 1 for each id that has a class, which finds a gap among the ids not listed above, though
  // not a wrong class.
  for (std::uint32_t id = 1; id <= 47; ++id) known += ClassOfTask(id) != TaskClass::None;
  EXPECT_EQ(known, 47);
}

}  // namespace
