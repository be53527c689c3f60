// The session table: lookup by MAC prefix, and the refresh that starts 60 seconds after the
// first SetSessionInfo call. The clock and the server's sessions come through the seams.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "AgentLinkApi.h"
#include "SessionTable.h"
#include "ZAgent.h"
#include "ZTask.h"
#include "wire.h"

namespace {

using Table = std::map<int, ZNSessionA>;
using znagent::ServerSession;
using agenttest::AgentSide;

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


// ---- the session work, in-process through ZAgent and on the agent through DoTask ----

class SessionWorkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    znagent::SessionCalls calls;
    calls.clientAddress = [this](int id, std::vector<unsigned char>& record) {
      auto it = addresses_.find(id);
      if (it == addresses_.end()) return false;
      record = it->second;
      return true;
    };
    calls.end = [this](int id, bool logoff) {
      ended_.push_back({id, logoff});
      return id != 99;
    };
    calls.send = [this](int id, const std::string& title, const std::string& message) {
      sent_.push_back(std::to_string(id) + ":" + title + ":" + message);
    };
    znagent::SetSessionTableSeamsForTest([] { return std::time_t{1000}; },
                                         [this](std::vector<ServerSession>& out) {
                                           out = server_;
                                           return enumerates_;
                                         },
                                         calls);
  }
  void TearDown() override { znagent::SetSessionTableSeamsForTest({}, {}); }

  // An address record with the IPv4 address at offsets 6 to 9.
  static std::vector<unsigned char> Address(unsigned char a, unsigned char b, unsigned char c,
                                            unsigned char d) {
    std::vector<unsigned char> r(24, 0);
    r[0] = 2;  // AF_INET
    r[6] = a, r[7] = b, r[8] = c, r[9] = d;
    return r;
  }

  std::vector<ServerSession> server_ = {
      {1, 0, "ZNP#1"},        // active platform session
      {2, 4, "RDP-Tcp#2"},    // disconnected: listed whatever its name
      {3, 0, "ZNP#3"},        // platform, but never given to SetSessionInfo
      {5, 0, "RDP-Tcp#5"},    // active, not a platform session
      {6, 0, "znp#6"},        // counted (upper-cased) but not listed (compared unchanged)
      {7, 1, "ZNP#7"},        // connected, not active
  };
  bool enumerates_ = true;
  std::map<int, std::vector<unsigned char>> addresses_ = {{1, Address(10, 0, 0, 7)}};
  std::vector<std::pair<int, bool>> ended_;
  std::vector<std::string> sent_;
};

TEST_F(SessionWorkTest, CountsInProcessAndOnTheAgent) {
  ZAgent agent;
  EXPECT_EQ(agent.GetSessionCounts(), 4) << "ZNP#1, ZNP#3, znp#6, ZNP#7";
  EXPECT_EQ(agent.GetSessionCountsAll(), 6);
  int count = -5;
  EXPECT_EQ(AgentSide(24, {}, count), 1);
  EXPECT_EQ(count, 4);
  EXPECT_EQ(AgentSide(25, {}, count), 1);
  EXPECT_EQ(count, 6);
  enumerates_ = false;
  EXPECT_EQ(agent.GetSessionCounts(), -1);
  EXPECT_EQ(agent.GetSessionCountsAll(), -1);
  count = -5;
  EXPECT_EQ(AgentSide(24, {}, count), 0) << "the failure is the status, not a count";
  EXPECT_EQ(count, -5);
}

TEST_F(SessionWorkTest, ListHasOnlyTableSessionsWithTheirClientAddress) {
  Table table{{1, Session(1, "m1")}, {2, Session(2, "m2")}, {5, Session(5, "m5")},
              {6, Session(6, "m6")}, {7, Session(7, "m7")}};
  table[2].clientIp = "kept";
  SetSessionInfo(&table, nullptr);
  ZAgent agent;
  std::vector<ZNSessionA> here;
  EXPECT_EQ(agent.GetSessionInfo(here), 1);
  ZNSessionA first = Session(1, "m1"), second = Session(2, "m2");
  first.clientIp = "10.0.0.7";
  second.clientIp = "kept";  // no address record: the table's text stays
  EXPECT_EQ(here, (std::vector<ZNSessionA>{first, second}));
  std::vector<ZNSessionA> there;
  EXPECT_EQ(AgentSide(26, {}, there), 1);
  EXPECT_EQ(there, here);
  // a list the caller passes again is replaced, in-process as on the agent
  EXPECT_EQ(agent.GetSessionInfo(here), 1);
  EXPECT_EQ(here, (std::vector<ZNSessionA>{first, second}));
  EXPECT_EQ(AgentSide(26, {}, there), 1);
  EXPECT_EQ(there, here);

  enumerates_ = false;
  std::vector<ZNSessionA> none;
  EXPECT_EQ(agent.GetSessionInfo(none), 0);
  EXPECT_TRUE(none.empty());
}

TEST_F(SessionWorkTest, LogoffDisconnectAndBroadcast) {
  ZAgent agent;
  EXPECT_EQ(agent.SessionLogoff(3, 1), 1);
  EXPECT_EQ(agent.SessionLogoff(4, 0), 1);
  EXPECT_EQ(agent.SessionLogoff(99, 1), 0) << "the system's result";
  int ack = -1;
  EXPECT_EQ(AgentSide(36, {"8", "0"}, ack), 1);
  EXPECT_EQ(ack, 1);
  EXPECT_EQ(AgentSide(36, {"99", "1"}, ack), 1);
  EXPECT_EQ(ack, 0);
  EXPECT_EQ(AgentSide(36, {"8"}, ack), 1);
  EXPECT_EQ(ack, 1) << "not two items: nothing done, Ack 1";
  EXPECT_EQ(ended_, (std::vector<std::pair<int, bool>>{{3, true}, {4, false}, {99, true}, {8, false},
                                                       {99, true}}));

  std::string title = "T", message = "hello";
  EXPECT_EQ(agent.BroadcastMessage(title, message), 1);
  // last to first, platform names in any case
  EXPECT_EQ(sent_, (std::vector<std::string>{"7:T:hello", "6:T:hello", "3:T:hello", "1:T:hello"}));
  sent_.clear();
  EXPECT_EQ(AgentSide(43, {"T2", "m2"}, ack), 1);
  EXPECT_EQ(ack, 1);
  EXPECT_EQ(sent_.size(), 4u);
  sent_.clear();
  // The Ack says whether the request could be read; only two items are sent.
  for (const std::vector<std::string>& items :
       {std::vector<std::string>{"only title"}, std::vector<std::string>{"T", "m", "extra"},
        std::vector<std::string>{}}) {
    SCOPED_TRACE(items.size());
    ack = -1;
    EXPECT_EQ(AgentSide(43, items, ack), 1);
    EXPECT_EQ(ack, 1);
  }
  EXPECT_TRUE(sent_.empty());
  // a block whose count disagrees with its length cannot be read
  std::unique_ptr<ZTask> task(CreateZTask(43));
  const unsigned char bad[] = {0, 0, 0, 9, 0, 0, 0, 1, 'x'};
  TaskRequest request{};
  request.pData = const_cast<unsigned char*>(bad);
  request.dwLength = sizeof bad;
  task->SetRequest(&request);
  unsigned char* result = nullptr;
  DWORD resultLength = 0;
  ASSERT_EQ(task->DoTask(&result, &resultLength), 1);
  std::unique_ptr<unsigned char, void (*)(unsigned char*)> owned(result, ZTask::FreeResult);
  ASSERT_GE(resultLength, 4u);
  ack = -1;
  EXPECT_EQ(task->Result2Struct(result + 4, resultLength - 4, &ack), 1);
  EXPECT_EQ(ack, 0);
  EXPECT_TRUE(sent_.empty());
}

}  // namespace
