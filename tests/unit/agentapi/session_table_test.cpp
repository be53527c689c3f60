// The session table: lookup by MAC prefix, and the refresh that starts 60 seconds after the
// first SetSessionInfo call. The clock and the server's sessions come through the seams.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "AgentLinkApi.h"
#include "SessionTable.h"

namespace {

using Table = std::map<int, ZNSessionA>;
using znagent::ServerSession;

ZNSessionA Session(int id, const std::string& mac) { return {id, "first", mac, "third", ""}; }

class SessionTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    znagent::SetSessionTableSeamsForTest([this] { return now_; },
                                         [this](std::vector<ServerSession>& out) {
                                           ++enumerations_;
                                           out = server_;
                                           return enumerates_;
                                         });
  }
  void TearDown() override { znagent::SetSessionTableSeamsForTest({}, {}); }

  // Which of `ids` the table still finds by their MAC addresses ("mac<id>").
  std::vector<int> Present(std::initializer_list<int> ids) {
    std::vector<int> found;
    for (int id : ids) {
      std::string mac = "mac" + std::to_string(id) + "-";
      int got = -1;
      if (GetSessionIdByMac(mac, got)) found.push_back(got);
    }
    return found;
  }

  std::time_t now_ = 1000;
  std::vector<ServerSession> server_;
  bool enumerates_ = true;
  int enumerations_ = 0;
};

TEST_F(SessionTableTest, MacPrefixCaseInsensitiveLowestIdFirst) {
  Table sessions{{9, Session(9, "AA-BB-CC-11-22-33")},
                 {2, Session(2, "aa-bb-cc-dd-ee-ff")},
                 {5, Session(5, "00-11-22-33-44-55")}};
  SetSessionInfo(&sessions, nullptr);
  struct Case {
    std::string mac;
    int found;  // 0: none
  };
  const Case cases[] = {
      {"AA-bb-CC", 2},
      {"aa-bb-cc-11", 9},
      {"00-11-22-33-44-55", 5},
      {"00-11-22-33-44-55-66", 0},  // longer than any entry
      {"ff", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mac);
    std::string mac = c.mac;
    int id = -1;
    EXPECT_EQ(GetSessionIdByMac(mac, id), c.found ? 1 : 0);
    EXPECT_EQ(id, c.found ? c.found : -1);
  }
}

TEST_F(SessionTableTest, EachCallReplacesTheTable) {
  Table first{{1, Session(1, "mac1-")}}, second{{2, Session(2, "mac2-")}};
  SetSessionInfo(&first, nullptr);
  EXPECT_EQ(Present({1, 2}), std::vector<int>{1});
  SetSessionInfo(&second, nullptr);
  EXPECT_EQ(Present({1, 2}), std::vector<int>{2});
  SetSessionInfo(nullptr, nullptr);  // nothing to copy: the table stays
  EXPECT_EQ(Present({1, 2}), std::vector<int>{2});
  EXPECT_EQ(enumerations_, 0);
}

TEST_F(SessionTableTest, RefreshStartsMoreThan60SecondsAfterTheFirstCall) {
  server_ = {{1, 0, "ZNP#1"},      // active platform session: kept
             {2, 0, "RDP-Tcp#3"},  // active, not the platform's: dropped
             {3, 4, ""},           // disconnected: kept
             {4, 0, "znp#4"},      // the prefix is compared as it is: dropped
             {5, 1, "ZNP#5"}};     // connected, not active: dropped
  Table all;
  for (int id : {1, 2, 3, 4, 5, 6}) all[id] = Session(id, "mac" + std::to_string(id) + "-");
  Table refreshed{{99, Session(99, "x")}};
  const Table untouched = refreshed;

  SetSessionInfo(&all, &refreshed);  // t = 1000: the first call
  now_ = 1060;                       // exactly 60 s: not yet
  SetSessionInfo(&all, &refreshed);
  EXPECT_EQ(enumerations_, 0);
  EXPECT_EQ(refreshed, untouched);
  EXPECT_EQ(Present({1, 2, 3, 4, 5, 6}), (std::vector<int>{1, 2, 3, 4, 5, 6}));

  now_ = 1061;
  SetSessionInfo(&all, &refreshed);
  EXPECT_EQ(enumerations_, 1);
  EXPECT_EQ(Present({1, 2, 3, 4, 5, 6}), (std::vector<int>{1, 3}));
  EXPECT_EQ(refreshed, (Table{{1, all[1]}, {3, all[3]}}));

  // Every later call refreshes again, also without a second map.
  now_ = 5000;
  server_ = {{3, 4, ""}};
  SetSessionInfo(&all, nullptr);
  EXPECT_EQ(enumerations_, 2);
  EXPECT_EQ(Present({1, 2, 3, 4, 5, 6}), std::vector<int>{3});
}

TEST_F(SessionTableTest, FailedEnumerationKeepsTheTable) {
  Table all{{1, Session(1, "mac1-")}, {2, Session(2, "mac2-")}};
  Table refreshed{{7, Session(7, "x")}};
  const Table untouched = refreshed;
  SetSessionInfo(&all, &refreshed);
  now_ += 61;
  enumerates_ = false;
  SetSessionInfo(&all, &refreshed);
  EXPECT_EQ(enumerations_, 1);
  EXPECT_EQ(refreshed, untouched);
  EXPECT_EQ(Present({1, 2}), (std::vector<int>{1, 2}));
}

}  // namespace
