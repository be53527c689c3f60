// Growable byte buffer: growth by whole steps, UTF-16 strings, the trailer, rewinding, and
// reads of short or lying blocks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "buffers/byte_buffer.h"
#include "buffers/znexception.h"

using namespace zncore;
using Bytes = std::vector<std::uint8_t>;

namespace {
// Copies only the used bytes, so comparisons ignore any spare capacity behind them.
Bytes contents(const byte_buffer& b) { return Bytes(b.data(), b.data() + b.used_length()); }
}  // namespace

TEST(GrowBuffer, GrowsByWholeStepsAndKeepsContents) {
  struct Case {
    std::size_t initial;
    std::size_t write;
    std::size_t capacity;
  };
  // The initial size is also the growth step: 8 bytes written into 8 need no growth, 9 need a
  // second step (16), and 1001 into 100 need eleven (1100). With an initial size of 0 the 5 bytes
  // must end in exactly 5.
  for (const Case& c : {Case{8, 8, 8}, Case{8, 9, 16}, Case{8, 20, 24}, Case{100, 1000, 1000},
                        Case{100, 1001, 1100}, Case{0, 5, 5}}) {
    byte_buffer b(c.initial);
    Bytes data(c.write);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i + 1);
    // one byte at a time and then in one piece: both end in the same storage size
    for (std::uint8_t x : data) b.write8(x);
    EXPECT_EQ(b.capacity(), c.capacity) << c.initial << "/" << c.write;
    EXPECT_EQ(contents(b), data);

    byte_buffer whole(c.initial);
    whole.write_bytes(data.data(), data.size());
    EXPECT_EQ(whole.capacity(), c.capacity);
    EXPECT_EQ(contents(whole), data);
    // Bytes count up from 1, so a full buffer ends in a non-zero byte (1000 wraps to 232). The
    // last byte is therefore zero exactly when there is spare room, which checks both cases with
    // one comparison.
    EXPECT_EQ(whole.data()[whole.capacity() - 1] == 0, whole.capacity() > c.write) << "grown storage zero-filled";
  }
}

TEST(GrowBuffer, StringsAreCountedUtf16Units) {
  byte_buffer b(4);
  b.write16(36);
  b.write_u16string(u"");
  b.write_u16string(u"h\u00e9\U0001F600");  // one BMP letter beyond ASCII, one surrogate pair
  b.write32(0x0a0b0c0d);
  // Numbers are little-endian. Each string is a 32-bit unit count without a terminator: four zero
  // bytes for the empty one, then 4 units, because the surrogate pair counts as two.
  const Bytes expected = {36, 0, 0, 0, 0, 0, 4, 0, 0, 0, 'h', 0, 0xe9, 0, 0x3d, 0xd8, 0x00, 0xde,
                          0x0d, 0x0c, 0x0b, 0x0a};
  ASSERT_EQ(contents(b), expected);

  byte_buffer in = byte_buffer::copy_of(expected);
  EXPECT_EQ(in.mode(), stream_mode::read);
  EXPECT_EQ(in.read16(), 36);
  EXPECT_EQ(in.read_u16string(), u"");
  EXPECT_EQ(in.read_u16string(), u"h\u00e9\U0001F600");
  EXPECT_EQ(in.read32(), 0x0a0b0c0du);
  EXPECT_FALSE(in.failed());
  EXPECT_EQ(in.remaining(), 0u);
}

TEST(GrowBuffer, TrailerIsReadFromTheEndAndClosesTheFields) {
  byte_buffer out(16);
  out.write16(41);
  out.write_u16string(u"app");
  // The trailer holds the length of everything before it: 2 + 4 + 6 = 12 bytes here.
  out.write32(static_cast<std::uint32_t>(out.used_length()));
  const Bytes block = contents(out);

  byte_buffer in = byte_buffer::copy_of(block);
  // Reading the trailer must not move the read position, since the first field is read next.
  EXPECT_EQ(in.read_trailer(), block.size() - 4);
  EXPECT_EQ(in.read16(), 41);
  EXPECT_EQ(in.read_u16string(), u"app");
  EXPECT_EQ(in.remaining(), 0u);
  EXPECT_EQ(in.read8(), 0);  // the trailer is no longer a field
  EXPECT_TRUE(in.failed());
}

TEST(GrowBuffer, ShortOrLyingBlocksFailWithoutAllocating) {
  struct Case {
    const char* name;
    Bytes block;
    bool (*read)(byte_buffer&);  // true when the read returned the empty/zero value
  };
  // The huge counts matter because doubling them to a byte length wraps in 32 bits: 0x80000000
  // units would become 0 bytes and pass a length check.
  const Case cases[] = {
      {"32 bits from 3 bytes", {1, 2, 3}, [](byte_buffer& b) { return b.read32() == 0; }},
      {"16 bits from 1 byte", {1}, [](byte_buffer& b) { return b.read16() == 0; }},
      {"8 bits from nothing", {}, [](byte_buffer& b) { return b.read8() == 0; }},
      {"count of 2 units, 3 bytes", {2, 0, 0, 0, 'a', 0, 'b'}, [](byte_buffer& b) { return b.read_u16string().empty(); }},
      {"count of 0xffffffff", {0xff, 0xff, 0xff, 0xff, 'a', 0}, [](byte_buffer& b) { return b.read_u16string().empty(); }},
      {"count of 0x80000000", {0, 0, 0, 0x80, 'a', 0}, [](byte_buffer& b) { return b.read_u16string().empty(); }},
      {"count cut short", {1, 0}, [](byte_buffer& b) { return b.read_u16string().empty(); }},
      {"trailer of 3 bytes", {1, 2, 3}, [](byte_buffer& b) { return b.read_trailer() == 0; }},
  };
  for (const Case& c : cases) {
    byte_buffer in = byte_buffer::copy_of(c.block);
    EXPECT_TRUE(c.read(in)) << c.name;
    EXPECT_TRUE(in.failed()) << c.name;
    // sticky: later reads fail too, even where bytes remain
    EXPECT_EQ(in.read8(), 0) << c.name;
    // A non-zero marker shows that a failed read leaves the destination alone.
    std::uint8_t kept = 0x55;
    EXPECT_FALSE(in.read_bytes(&kept, 1)) << c.name;
    EXPECT_EQ(kept, 0x55) << c.name;
  }
}

TEST(GrowBuffer, RewindMakesTheNextWriteStartOver) {
  byte_buffer b(4);
  b.write32(0x11111111);
  b.write32(0x22222222);
  b.set_rewind();
  EXPECT_EQ(b.used_length(), 8u);  // nothing changes until the next write
  b.write16(0x3344);
  EXPECT_EQ(contents(b), (Bytes{0x44, 0x33}));
  // Only the first write after the rewind starts over; this one appends.
  b.write8(5);
  EXPECT_EQ(contents(b), (Bytes{0x44, 0x33, 5}));
}

TEST(GrowBuffer, ImpossibleSizesRaiseZnexception) {
  byte_buffer b(16);
  b.write8(1);
  try {
    // The source has a single valid byte, so the size must be refused before anything is copied.
    // Added to the used length of 1, it would also wrap to 0.
    b.write_bytes(b.data(), static_cast<std::size_t>(-1));
    FAIL() << "no exception";
  } catch (const znexception& e) {
    EXPECT_STREQ(e.what(), "assigns memory fails");
  }
  EXPECT_EQ(b.used_length(), 1u);
}
