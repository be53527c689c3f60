// Bucket streams: records written across chains, the length written by finish(), and reads
// that run past the end of a chain.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "buffers/bucket_stream.h"
#include "diag_capture.h"

using namespace zncore;

namespace {

// Shows how bytes are spread over the chain, one count per bucket; a null head gives an empty
// list.
std::vector<std::uint32_t> used_counts(const bucket* head) {
  std::vector<std::uint32_t> v;
  for (; head; head = head->next) v.push_back(head->used);
  return v;
}

// Reads the low byte first from the start of the head bucket, which must not be null. The top byte
// is cast before its shift because a promoted int could otherwise be shifted into its sign bit.
std::uint32_t stored_length(const bucket* head) {
  return head->data[0] | (head->data[1] << 8) | (head->data[2] << 16) |
         (static_cast<std::uint32_t>(head->data[3]) << 24);
}

// A chain holding exactly `bytes`, `per_bucket` bytes in each bucket but the last.
bucket* make_chain(bucket_pool& pool, const std::vector<std::uint8_t>& bytes,
                   std::size_t per_bucket = kBucketDataSize) {
  // One bucket is taken before any byte is looked at, so empty input yields a single bucket with
  // `used` 0, not a null chain. `per_bucket` must be at least 1, or non-empty input would loop
  // forever, and no more than a bucket holds.
  bucket* head = pool.take();
  bucket* cur = head;
  std::size_t off = 0;
  for (;;) {
    const std::size_t k = std::min(per_bucket, bytes.size() - off);
    // Skipped for zero bytes, since an empty vector's data pointer may be null.
    if (k) std::memcpy(cur->data, bytes.data() + off, k);
    cur->used = static_cast<std::uint32_t>(k);
    off += k;
    // Checked after the copy and before the next take, so input that exactly fills a bucket gets
    // no empty one behind it: 4 bytes at 2 per bucket make two buckets.
    if (off == bytes.size()) return head;
    bucket* b = pool.take();
    b->prev = cur;
    cur->next = b;
    cur = b;
  }
}

}  // namespace

TEST(BucketStream, RecordSizeDecidesTheNumberOfBuckets) {
  struct Case {
    std::size_t record;  // bytes after the length field
    std::vector<std::uint32_t> used;
  };
  // The four length bytes share the first bucket: 1020 + 4 fills 1024 exactly, and 1021 spills one
  // byte into a second. The same edge recurs at 2044 and 2045.
  for (const Case& c : {Case{0, {4}}, Case{1020, {1024}}, Case{1021, {1024, 1}},
                        Case{2044, {1024, 1024}}, Case{2045, {1024, 1024, 1}}}) {
    bucket_pool pool;
    // With no bucket given, the stream takes its first one from the pool, which the count of takes
    // below includes.
    bucket_stream out(pool, nullptr, stream_mode::write);
    const std::vector<std::uint8_t> record(c.record, 0x5a);
    out.write_bytes(record.data(), record.size());
    out.finish();
    EXPECT_EQ(used_counts(out.head()), c.used) << c.record;
    EXPECT_EQ(stored_length(out.head()), c.record);
    EXPECT_EQ(pool.takes(), c.used.size());
    // The stream is still alive here, but the test is what returns the chain to the pool.
    release_chain(pool, out.head());
    EXPECT_EQ(pool.handed_out(), 0u);
  }
}

TEST(BucketStream, FinishStoresLengthOfEverythingAfterTheFirstFourBytes) {
  bucket_pool pool;
  bucket_stream out(pool, nullptr, stream_mode::write);
  out.write16(0x1234);
  for (int i = 0; i < 1000; ++i) out.write32(static_cast<std::uint32_t>(i));
  out.write_string("tail");
  out.finish();
  bucket* head = out.head();
  // The string counts 8, four bytes of length and four of text, so the record is 4010 bytes. With
  // the length field that makes 4014, or three full buckets and 942.
  EXPECT_EQ(stored_length(head), 2u + 4000u + 8u);
  EXPECT_EQ(used_counts(head), (std::vector<std::uint32_t>{1024, 1024, 1024, 942}));
  EXPECT_EQ(head->prev, nullptr);

  // read mode leaves the chain alone
  head->data[0] = 0xee;
  // The stream is given the second bucket, yet head() must still return the first. The 0xee
  // planted there would turn back into 0xaa, the low byte of 4010, if finish() wrote the length in
  // read mode.
  bucket_stream in(pool, head->next, stream_mode::read);
  in.finish();
  EXPECT_EQ(head->data[0], 0xee);
  EXPECT_EQ(in.head(), head);
  release_chain(pool, head);
}

// Values and strings placed so that each kind of field straddles a bucket boundary.
TEST(BucketStream, FieldsStraddlingBucketsReadBack) {
  // `pad` is the offset at which the string's length field starts, counting the four reserved
  // bytes. The fields after the filler take 60 bytes: at 960 they all fit in the first bucket, at
  // 974 the 32-bit value starts on its last byte, and at 1024 they all start in the second.
  for (std::size_t pad = 960; pad <= 1024; ++pad) {
    bucket_pool pool;
    bucket_stream out(pool, nullptr, stream_mode::write);
    const std::vector<std::uint8_t> filler(pad - 4, 0x11);
    out.write_bytes(filler.data(), filler.size());
    const std::string text = "a string of some length that crosses the edge";
    out.write_string(text);
    out.write32(0xdeadbeef);
    out.write16(0xbeef);
    out.write8(0x7f);
    out.write_string("");
    out.finish();

    diag_capture diag;
    bucket_stream in(pool, out.head(), stream_mode::read);
    // A read stream doesn't skip the record length, so it has to be read first, before the fields.
    EXPECT_EQ(in.read32(), filler.size() + 4 + text.size() + 4 + 2 + 1 + 4) << pad;
    std::vector<std::uint8_t> back(filler.size());
    EXPECT_EQ(in.read_bytes(back.data(), back.size()), back.size());
    EXPECT_EQ(back, filler);
    EXPECT_EQ(in.read_string(), text) << pad;
    EXPECT_EQ(in.read32(), 0xdeadbeefu) << pad;
    EXPECT_EQ(in.read16(), 0xbeef);
    EXPECT_EQ(in.read8(), 0x7f);
    // An empty string still occupies its four length bytes, so the end isn't reached until it has
    // been read.
    EXPECT_FALSE(in.at_end());
    EXPECT_EQ(in.read_string(), "");
    EXPECT_TRUE(in.at_end()) << pad;
    EXPECT_FALSE(in.overrun());
    EXPECT_TRUE(diag.reports().empty());
    release_chain(pool, out.head());
  }
}

TEST(BucketStream, ValuesAreLittleEndian) {
  bucket_pool pool;
  bucket_stream out(pool, nullptr, stream_mode::write);
  out.write16(0x0102);
  out.write32(0x03040506);
  out.write_string("ab");
  const std::uint8_t expected[] = {2, 1, 6, 5, 4, 3, 2, 0, 0, 0, 'a', 'b'};
  // finish() isn't called, so the comparison starts after the four reserved bytes; `used` counts
  // them already, giving 4 + 12.
  EXPECT_EQ(out.head()->used, 4 + sizeof expected);
  EXPECT_EQ(std::memcmp(out.head()->data + 4, expected, sizeof expected), 0);
  release_chain(pool, out.head());
}

TEST(BucketStream, ReadsPastTheEndYieldWhatIsThereAndReport) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::size_t per_bucket;
    // A plain function pointer, so the lambdas can't capture. Those for read8 and read16 spell out
    // the return type because it must match exactly for the conversion.
    std::uint32_t (*read)(bucket_stream&);
    std::uint32_t value;
  };
  // Bytes that are missing count as zero in the high positions: 1, 2, 3 read as 32 bits give
  // 0x030201, whether they lie in one bucket or two.
  const Case cases[] = {
      {"read8 on empty", {}, 1024, [](bucket_stream& s) -> std::uint32_t { return s.read8(); }, 0},
      {"read16 one byte", {0x34}, 1024, [](bucket_stream& s) -> std::uint32_t { return s.read16(); }, 0x34},
      {"read32 three bytes", {1, 2, 3}, 1024, [](bucket_stream& s) { return s.read32(); }, 0x030201},
      {"read32 over two buckets", {1, 2, 3}, 2, [](bucket_stream& s) { return s.read32(); }, 0x030201},
  };
  for (const Case& c : cases) {
    bucket_pool pool;
    bucket* chain = make_chain(pool, c.bytes, c.per_bucket);
    // Must exist before the read, so that the report made during it is captured.
    diag_capture diag;
    bucket_stream in(pool, chain, stream_mode::read);
    EXPECT_EQ(c.read(in), c.value) << c.name;
    EXPECT_TRUE(in.overrun()) << c.name;
    EXPECT_TRUE(in.at_end()) << c.name;
    ASSERT_EQ(diag.reports().size(), 1u) << c.name;
    EXPECT_EQ(diag.reports()[0].first, "copy_from_bucket|m_pBucket->Next == NULL");
    EXPECT_TRUE(diag.reports()[0].second);
    release_chain(pool, chain);
  }
}

TEST(BucketStream, StringLongerThanTheChainYieldsTheBytesThatAreThere) {
  // The claims run from one more than the nine bytes present up to values that would turn negative
  // or wrap in careless length arithmetic.
  for (std::uint32_t claimed : {10u, 5000u, 0x7fffffffu, 0xffffffffu}) {
    std::vector<std::uint8_t> bytes = {static_cast<std::uint8_t>(claimed), static_cast<std::uint8_t>(claimed >> 8),
                                       static_cast<std::uint8_t>(claimed >> 16),
                                       static_cast<std::uint8_t>(claimed >> 24)};
    for (int i = 0; i < 9; ++i) bytes.push_back(static_cast<std::uint8_t>('0' + i));
    bucket_pool pool;
    // The 13 bytes are split 5, 5 and 3, so the first bucket holds the length and '0', and the
    // text crosses two boundaries.
    bucket* chain = make_chain(pool, bytes, 5);
    diag_capture diag;
    bucket_stream in(pool, chain, stream_mode::read);
    EXPECT_EQ(in.read_string(), "012345678") << claimed;
    EXPECT_TRUE(in.overrun());
    EXPECT_EQ(diag.reports().size(), 1u);
    release_chain(pool, chain);
  }
}

TEST(BucketStream, AtEndSkipsEmptyTrailingBuckets) {
  bucket_pool pool;
  bucket* chain = make_chain(pool, {1, 2}, 2);
  // Linked by hand because make_chain adds no empty bucket after the data.
  bucket* empty = pool.take();
  chain->next = empty;
  empty->prev = chain;
  bucket_stream in(pool, chain, stream_mode::read);
  EXPECT_FALSE(in.at_end());
  EXPECT_EQ(in.read16(), 0x0201);
  // The first bucket is used up but its `next` isn't null, so at_end() has to look at the
  // following bucket's contents, not just at the link.
  EXPECT_TRUE(in.at_end());
  EXPECT_FALSE(in.overrun());
  release_chain(pool, chain);
  EXPECT_EQ(pool.returns(), 2u);
}

TEST(BucketStream, WriteModeOnAGivenBucketReservesTheLength) {
  bucket_pool pool;
  bucket* b = pool.take();
  // A bucket passed in for writing becomes the head, and its first four bytes are set aside. One
  // byte written therefore lands at index 4, with `used` 5 and a stored length of 1.
  bucket_stream out(pool, b, stream_mode::write);
  out.write8(9);
  out.finish();
  EXPECT_EQ(out.head(), b);
  EXPECT_EQ(b->used, 5u);
  EXPECT_EQ(stored_length(b), 1u);
  EXPECT_EQ(b->data[4], 9);
  pool.give_back(b);
}
