// The remembered servers: the "|" list, the port pair under each server, and what Connect
// writes for a new or a known server.
#include <gtest/gtest.h>

#include "logon/server_list.h"

namespace znclient::logon {
namespace {

TEST(ServerList, SplitsAtEveryBarAndSkipsEmptyItems) {
  EXPECT_EQ(split_server_list(L""), std::vector<std::wstring>{});
  EXPECT_EQ(split_server_list(L"a"), std::vector<std::wstring>{L"a"});
  EXPECT_EQ(split_server_list(L"a||b|"), (std::vector<std::wstring>{L"a", L"b"}));
}

TEST(ServerList, ContainsWholeItemsOnly) {
  EXPECT_TRUE(list_contains(L"10.0.0.10|host", L"host"));
  EXPECT_FALSE(list_contains(L"10.0.0.10|host", L"10.0.0.1"));
  EXPECT_FALSE(list_contains(L"Host", L"host"));  // case counts
}

// A half that is empty takes its default: "1|" gives 1 and 5000. Without a bar the whole text is
// the direct port, and in "1|2|3" only the 3 after the last bar is the gateway's.
TEST(ServerList, PortPairSplitsAtTheLastBar) {
  const port_pair d{L"36988", L"5000"};
  struct Case {
    const wchar_t* stored;
    const wchar_t* direct;
    const wchar_t* gateway;
  } cases[] = {
      {L"", L"36988", L"5000"},     {L"1|2", L"1", L"2"},   {L"1|", L"1", L"5000"},
      {L"|2", L"36988", L"2"},      {L"7", L"7", L"5000"},  {L"1|2|3", L"1|2", L"3"},
  };
  for (const Case& c : cases) {
    const port_pair p = read_port_pair(c.stored, d);
    EXPECT_EQ(p.direct, c.direct) << c.stored;
    EXPECT_EQ(p.gateway, c.gateway) << c.stored;
  }
}

// kind picks the half that port replaces, 0 the direct and 1 the gateway one; the other half comes
// from the stored pair, or from 36988 and 5000 if there is none. So "1|2" with port 300 becomes
// "300|2" or "1|300". A new server is appended to the list, a known one leaves it unchanged.
TEST(ServerList, ConnectRemembersNewAndKnownServers) {
  struct Case {
    const wchar_t* list;
    const wchar_t* server;
    const wchar_t* pair;
    int kind;
    unsigned port;
    const wchar_t* new_list;
    const wchar_t* new_pair;
  } cases[] = {
      {L"", L"a", L"", 0, 100, L"a", L"100|5000"},
      {L"a", L"b", L"", 1, 200, L"a|b", L"36988|200"},
      {L"10.0.0.10", L"10.0.0.1", L"", 0, 1, L"10.0.0.10|10.0.0.1", L"1|5000"},  // part of an item
      {L"a|b", L"b", L"1|2", 0, 300, L"a|b", L"300|2"},
      {L"a|b", L"b", L"1|2", 1, 300, L"a|b", L"1|300"},
      {L"a", L"a", L"", 1, 9, L"a", L"36988|9"},  // known without a pair
  };
  for (const Case& c : cases) {
    const server_update u = remember_server(c.list, c.server, c.pair, c.kind, c.port);
    EXPECT_EQ(u.list, c.new_list) << c.server;
    EXPECT_EQ(u.pair, c.new_pair) << c.server;
  }
}

// The two are not full inverses: the unlisted depth 32 gives -1, and index -1 falls back to 16
// bits.
TEST(ServerList, ColourDepthBothWays) {
  const int bits[] = {8, 15, 16, 24};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(color_bits_for_index(i), bits[i]);
    EXPECT_EQ(color_index_for_bits(bits[i]), i);
  }
  EXPECT_EQ(color_index_for_bits(32), -1);
  EXPECT_EQ(color_bits_for_index(-1), 16);
}

}  // namespace
}  // namespace znclient::logon
