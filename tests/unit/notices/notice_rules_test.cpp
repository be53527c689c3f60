// The notice reply: read to its end, shown newest first, and the rule for the first empty one.
#include "notices/notice_rules.h"

#include <gtest/gtest.h>

#include <cstring>

#include "protocol/packet.h"

namespace nt = zncore::notices;
namespace pr = zncore::protocol;

namespace {

zncore::bucket* packet_of(zncore::bucket_pool& pool, const std::vector<pr::notice>& items) {
  pr::NoticesRecord r;
  r.session = 7;
  r.notices.items = items;
  return pr::build_packet(pool, r);
}

}  // namespace

TEST(Notices, TwoRecordsAreShownLastFirstAndTheLastTimeIsKept) {
  zncore::bucket_pool pool;
  zncore::bucket* head = packet_of(pool, {{"t1", "s1", "x1"}, {"t2", "s2", "x2"}});
  const nt::notice_reply reply = nt::read_notices(pool, head);
  zncore::release_chain(pool, head);
  ASSERT_TRUE(reply.whole);
  const nt::notice_text t = nt::compose(reply.items);
  EXPECT_EQ(t.text, "s2(t2)\r\nx2\r\n\r\ns1(t1)\r\nx1\r\n\r\n");
  EXPECT_EQ(t.newest_time, "t2");
}

TEST(Notices, AReplyCrossingBucketsAndOneCutShort) {
  zncore::bucket_pool pool;
  const std::string long_text(3000, 'n');
  zncore::bucket* head = packet_of(pool, {{"a", "b", long_text}, {"c", "d", "e"}});
  nt::notice_reply reply = nt::read_notices(pool, head);
  ASSERT_TRUE(reply.whole);
  ASSERT_EQ(reply.items.size(), 2u);
  EXPECT_EQ(reply.items[0].text, long_text);
  // cut inside the second record: the first is kept, the reply is not whole
  zncore::bucket* last = head;
  while (last->next) last = last->next;
  last->used -= 2;
  std::uint32_t length = 0;
  std::memcpy(&length, head->data, 4);
  length -= 2;
  std::memcpy(head->data, &length, 4);
  reply = nt::read_notices(pool, head);
  zncore::release_chain(pool, head);
  EXPECT_FALSE(reply.whole);
  ASSERT_EQ(reply.items.size(), 1u);
  EXPECT_EQ(reply.items[0].time, "a");
}

TEST(Notices, EmptyListsAndTheWindow) {
  EXPECT_EQ(nt::action_for(false, true), nt::notice_action::keep_hidden);
  EXPECT_EQ(nt::action_for(true, true), nt::notice_action::show_empty);
  EXPECT_EQ(nt::action_for(false, false), nt::notice_action::show);
  EXPECT_EQ(nt::action_for(true, false), nt::notice_action::show);
  zncore::bucket_pool pool;
  zncore::bucket* head = packet_of(pool, {});
  const nt::notice_reply reply = nt::read_notices(pool, head);
  zncore::release_chain(pool, head);
  EXPECT_TRUE(reply.whole);
  EXPECT_TRUE(reply.items.empty());
  EXPECT_EQ(nt::compose(reply.items).newest_time, "");
}
