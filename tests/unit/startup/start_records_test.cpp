// Start records 41 and 42: round trips, the exact bytes of a shortcut record, and blocks
// that lie (wrong type, wrong trailer, short, long, counts beyond the block).
#include <gtest/gtest.h>

#include <vector>

#include "startup/start_records.h"

using namespace zncore;
using Bytes = std::vector<std::uint8_t>;

namespace {
// Copies the used part only; the buffer may have been allocated larger than its content.
Bytes bytes_of(const byte_buffer& b) { return Bytes(b.data(), b.data() + b.used_length()); }

// Mixes non-ASCII text, an empty string inside the array, an unset text14 and a number with its
// top bit set, so the round trip covers these too.
WebStartRecord sample_web() {
  WebStartRecord r;
  r.server = u"10.0.0.5";
  r.port = 5000;
  r.connection_mode = 1;
  r.mode2 = 2;
  r.color_depth = 24;
  r.user = u"\u674e\u56db";
  r.password = u"secret";
  r.app_value = u"app";
  r.number11 = 0xdeadbeef;
  r.number12 = 12;
  r.text13 = u"t13";
  r.system_password = u"sys";
  r.flags16 = {1, 0, 1};
  r.app_text = u"text19";
  r.number20 = 0xabcd;
  r.texts21 = {u"a", u"", u"c", u"d", u"e", u"f"};
  r.flags27 = {0, 1, 1};
  r.mac_address = u"00-11-22-33-44-55";
  return r;
}

// Writes the low byte first and does not check bounds: four bytes must exist from at onwards.
void put32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
}  // namespace

TEST(StartRecords, ShortcutRecordBytes) {
  const ShortcutStartRecord r{3, u"Ab", u"u", u""};
  // Each string is a 32-bit count of UTF-16 units followed by the units. The trailer holds the
  // number of bytes before it: 4 + 8 + 6 + 4 = 22.
  const Bytes expected = {41, 0, 3, 0,                       // type, type code (16 bits)
                          2, 0, 0, 0, 'A', 0, 'b', 0,        // application name
                          1, 0, 0, 0, 'u', 0,                // user name
                          0, 0, 0, 0,                        // password
                          22, 0, 0, 0};                      // trailer
  EXPECT_EQ(bytes_of(encode_shortcut_record(r)), expected);
}

TEST(StartRecords, RoundTrips) {
  const ShortcutStartRecord s{5, u"\u8bb0\u4e8b\u672c", u"bob", u"pw"};
  const Bytes sb = bytes_of(encode_shortcut_record(s));
  EXPECT_EQ(start_record_type(sb), kShortcutStartRecordType);
  EXPECT_EQ(decode_shortcut_record(sb), s);
  EXPECT_FALSE(decode_web_record(sb));

  const WebStartRecord w = sample_web();
  const Bytes wb = bytes_of(encode_web_record(w));
  EXPECT_EQ(start_record_type(wb), kWebStartRecordType);
  EXPECT_EQ(decode_web_record(wb), w);
  EXPECT_FALSE(decode_shortcut_record(wb));

  // a record larger than the initial buffer grows it
  WebStartRecord big = w;
  // 5000 units take 10000 bytes, and the size check below confirms that this is more than the
  // initial buffer.
  big.texts21[3] = std::u16string(5000, u'x');
  const Bytes bb = bytes_of(encode_web_record(big));
  EXPECT_GT(bb.size(), kWebRecordBufferBytes);
  EXPECT_EQ(decode_web_record(bb), big);
}

TEST(StartRecords, DamagedBlocksAreRefused) {
  const Bytes good = bytes_of(encode_shortcut_record({1, u"app", u"user", u"pw"}));
  // The undamaged record must decode, or the refusals below would prove nothing.
  ASSERT_TRUE(decode_shortcut_record(good));

  std::vector<std::pair<const char*, Bytes>> cases;
  {
    Bytes b = good;
    // Stores the whole length, trailer included, where the length without the trailer is expected.
    put32(b, b.size() - 4, static_cast<std::uint32_t>(b.size()));
    cases.emplace_back("trailer off by four", b);
  }
  {
    Bytes b = good;
    // The trailer is corrected after the insertion, so only the unread byte can give the block
    // away.
    b.insert(b.end() - 4, 0);
    put32(b, b.size() - 4, static_cast<std::uint32_t>(b.size() - 4));
    cases.emplace_back("a byte after the last field", b);
  }
  {
    Bytes b = good;
    put32(b, 4, 0x7fffffff);  // application name count beyond the block
    cases.emplace_back("string count too large", b);
  }
  {
    Bytes b = good;
    // 200 units would be 400 bytes in a record of 38, a plausible count that still has to be
    // checked against the block.
    put32(b, 4, 200);
    cases.emplace_back("string count past the trailer", b);
  }
  {
    Bytes b(good.begin(), good.begin() + 10);
    // Ten bytes with a matching trailer of 6 leave only two bytes of the first string count.
    put32(b, 6, 6);
    cases.emplace_back("cut short", b);
  }
  cases.emplace_back("type and trailer only", Bytes{41, 0, 2, 0, 0, 0});
  cases.emplace_back("empty", Bytes{});
  cases.emplace_back("five bytes", Bytes{41, 0, 1, 0, 0});
  {
    Bytes b = good;
    b[0] = 42;
    cases.emplace_back("other type", b);
  }
  {
    // The trailer again agrees with the length, so that check alone does not refuse the block.
    Bytes b(kMaxStartRecordBytes + 8, 0);
    b[0] = 41;
    put32(b, b.size() - 4, static_cast<std::uint32_t>(b.size() - 4));
    cases.emplace_back("beyond the size bound", b);
  }
  for (const auto& [what, b] : cases) EXPECT_FALSE(decode_shortcut_record(b)) << what;

  // every cut of a web record is refused
  const Bytes web = bytes_of(encode_web_record(sample_web()));
  for (std::size_t n = 0; n < web.size(); ++n) {
    Bytes b(web.begin(), web.begin() + n);
    // Gives each cut a trailer that fits its new length, so the missing fields must be noticed.
    // Below four bytes there is no room for one.
    if (n >= 4) put32(b, n - 4, static_cast<std::uint32_t>(n - 4));
    EXPECT_FALSE(decode_web_record(b)) << n;
  }
}
