// The launch answer (35) cut at every length: the status is there as soon as its two bytes
// are, the fields read before the cut keep their values, and only the whole record is whole.
#include <gtest/gtest.h>

#include "chain_util.h"
#include "protocol/start_app_answer.h"

using namespace zncore;
using namespace zncore::protocol;

namespace {

ztest::bytes packet_of(const StartAppRepRecord& r) {
  bucket_pool pool;
  bucket* head = build_packet(pool, r);
  ztest::bytes b = ztest::chain_to_bytes(head);
  release_chain(pool, head);
  return b;
}

StartAppRepRecord answer(std::uint16_t status) {
  StartAppRepRecord r;
  r.session = 0x0BADF00D;
  r.result = status;
  r.text1 = "10.0.0.7";
  r.value1 = 3389, r.value2 = 7000;
  r.text2 = "CORP", r.text3 = "ts-user";
  r.data = {1, 2, 3};
  r.text4 = "C:\\start.exe";
  r.value3 = 3;
  r.text5 = "\\\\fs\\share";
  r.byte1 = 1, r.byte2 = 0, r.byte3 = 1;
  r.text6 = "-p", r.text7 = "C:\\wd";
  return r;
}

}  // namespace

TEST(StartAppAnswer, CutRecordsKeepTheirStatusAndWhatWasRead) {
  for (std::uint16_t status : {0, 2, 11}) {
    const StartAppRepRecord full = answer(status);
    const ztest::bytes whole = packet_of(full);
    for (std::size_t len = 6; len <= whole.size(); ++len) {
      ztest::bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(len));
      for (std::size_t i = 0; i < 4; ++i) cut[i] = static_cast<std::uint8_t>((len - 4) >> (8 * i));
      bucket_pool pool;
      bucket* head = ztest::make_chain(pool, cut, 7);  // fields cross bucket ends
      const start_app_answer a = read_start_app_answer(pool, head);
      release_chain(pool, head);
      EXPECT_EQ(pool.handed_out(), 0u);
      EXPECT_EQ(a.whole, len == whole.size()) << status << " cut at " << len;
      EXPECT_EQ(a.status_read, len >= kPacketHeaderBytes + 2) << status << " cut at " << len;
      if (a.status_read) {
        EXPECT_EQ(a.record.result, status) << len;
      } else {
        EXPECT_EQ(a.record, StartAppRepRecord{}) << len;
      }
      if (a.whole) {
        EXPECT_EQ(a.record, full);
      }
      // what was read of the inner server's text is the sender's, never more
      EXPECT_EQ(full.text1.compare(0, a.record.text1.size(), a.record.text1), 0) << len;
      if (len >= kPacketHeaderBytes + 2 + 4 + full.text1.size()) {
        EXPECT_EQ(a.record.text1, full.text1) << len;
      }
    }
  }
}

TEST(StartAppAnswer, ALengthFieldThatDisagreesGivesNothing) {
  ztest::bytes b = packet_of(answer(2));
  bucket_pool pool;
  for (std::uint32_t wrong : {0u, 5u, static_cast<std::uint32_t>(b.size()), 0xffffffffu}) {
    for (std::size_t i = 0; i < 4; ++i) b[i] = static_cast<std::uint8_t>(wrong >> (8 * i));
    bucket* head = ztest::make_chain(pool, b);
    const start_app_answer a = read_start_app_answer(pool, head);
    release_chain(pool, head);
    EXPECT_FALSE(a.status_read) << wrong;
    EXPECT_FALSE(a.whole) << wrong;
  }
  // another command's packet is no launch answer
  ztest::bytes other = packet_of(answer(0));
  other[4] = static_cast<std::uint8_t>(eCmdLogonRep);
  bucket* head = ztest::make_chain(pool, other);
  EXPECT_FALSE(read_start_app_answer(pool, head).status_read);
  release_chain(pool, head);
  EXPECT_FALSE(read_start_app_answer(pool, nullptr).status_read);
  EXPECT_EQ(pool.handed_out(), 0u);
}
