// TaskClient against agentd.exe started as a child process: tasks the agent carries out, tasks
// it answers with the system's code, unknown ids and malformed requests sent raw, concurrent
// connections, and a clean stop through the named event.
#include "peer.h"
#include "agentd_process.h"

#include <gtest/gtest.h>
#include <lmerr.h>
#include <winspool.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "TaskClient.h"
#include "ZTask.h"
#include "agentproto/task_frame.h"

using namespace agenttest;

namespace {

class AgentdTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);
    agentd_ = std::make_unique<AgentdProcess>();
    exe_ = agentd_->exe();
    port_ = agentd_->port();
    ASSERT_GT(port_, 0);
  }

  static void TearDownTestSuite() {
    if (agentd_) {
      DWORD code = 99;
      const bool ended = agentd_->Stop(&code);
      EXPECT_TRUE(ended) << "agentd did not stop";
      EXPECT_EQ(code, 0u);
      agentd_.reset();
    }
    ::WSACleanup();
  }

  // One task over TaskClient; the code GetTaskResult returned.
  static DWORD Run(DWORD id, const Bytes& block, void* out) {
    TaskClient client;
    client.SetSite("127.0.0.1", std::to_string(port_));
    if (!client.SetTaskId(id)) return 0xFFFFFFFF;
    if (!block.empty()) client.AddRequest(block.data(), static_cast<int>(block.size()));
    if (!client.SendRequest(0, "CN=Users", INVALID_SOCKET, nullptr)) return 0xFFFFFFFE;
    return client.GetTaskResult(out, nullptr);
  }

  static Bytes Strings(const std::vector<std::string>& items) {
    unsigned char* block = nullptr;
    DWORD length = 0;
    if (!AccountTask::VecTStringToResult(items, &block, &length)) return {};
    Bytes out(block, block + length);
    ZTask::FreeResult(block);
    return out;
  }

  // Raw bytes in, raw answer out (up to `answer` bytes or the close).
  static Bytes Raw(const Bytes& request, std::size_t answer) {
    znwin::unique_socket s(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = ::inet_addr("127.0.0.1");
    addr.sin_port = htons(static_cast<u_short>(port_));
    DWORD timeout = 10000;
    ::setsockopt(s.get(), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout),
                 sizeof timeout);
    if (::connect(s.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return {};
    SendBytes(s.get(), request);
    return ReadBytes(s.get(), answer);
  }

  static inline std::unique_ptr<AgentdProcess> agentd_;
  static inline std::string exe_;
  static inline int port_ = 0;
};

TEST_F(AgentdTest, ProgramDirectoryIsAgentdsFolder) {
  std::vector<std::string> out;
  ASSERT_EQ(Run(31, {}, &out), 0u);
  ASSERT_EQ(out.size(), 1u);
  std::string dir = exe_.substr(0, exe_.find_last_of('\\') + 1);
  EXPECT_EQ(_stricmp(out[0].c_str(), dir.c_str()), 0) << out[0] << " vs " << dir;
}

TEST_F(AgentdTest, ExistenceOfPaths) {
  std::string dir = exe_.substr(0, exe_.find_last_of('\\'));
  std::vector<ExistAttr> out;
  ASSERT_EQ(Run(29, Strings({dir, exe_, dir + "\\no-such-file"}), &out), 0u);
  EXPECT_EQ(out, (std::vector<ExistAttr>{{1, 1}, {1, 0}, {0, 0}}));
}

TEST_F(AgentdTest, AnswersByTask) {
  struct Case {
    DWORD id;
    Bytes block;
    DWORD code;
    int ack;  // expected Ack when code is 0
  };
  const Case cases[] = {
      {4, Strings({"a", "b"}), 0, 1},                        // rename user: Ack 1, nothing done
      {21, Strings({"g", "p"}), 0, 1},                       // group privileges: the same
      {3, Strings({"alice"}), NERR_UserNotFound, -1},        // the machine has no such user
      {15, Strings({"g"}), 0, 1},                            // Wine's group calls succeed
      {24, {}, 0, 0},                                        // sessions: no platform session here
      {34, {}, 0, -1},                                       // host name
      {47, Strings({"zn-no-such-service", "a", "p"}), ERROR_SERVICE_DOES_NOT_EXIST, -1},
      {47, Strings({"s", "a"}), 0, 0},                       // fewer than three items: Ack 0
      {28, Strings({"Z:\\no-such-dir\\*"}), ERR_NET_RECEIVE_DATA_LEN, -1},  // empty listing: L = 0
      {38, Strings({"x"}), ERR_NET_RECEIVE_DATA_LEN, -1},    // no result block: L = 0
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    int ack = -1;
    std::vector<std::string> strings;
    void* out = c.id == 38 || c.id == 34 ? static_cast<void*>(&strings) : &ack;
    EXPECT_EQ(Run(c.id, c.block, out), c.code);
    if (c.code == 0) {
      EXPECT_EQ(ack, c.ack);
    }
  }
}

TEST_F(AgentdTest, PrinterListIsTheSpoolersOwn) {
  // The machine's printers as the spooler lists them (the test print queue when one runs): an
  // empty list travels as L = 0, so the caller reads it as no result.
  std::vector<std::string> expected;
  const DWORD flags = PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS;
  DWORD needed = 0, count = 0;
  ::EnumPrintersA(flags, nullptr, 2, nullptr, 0, &needed, &count);
  if (needed) {
    std::vector<BYTE> buffer(needed);
    ASSERT_TRUE(::EnumPrintersA(flags, nullptr, 2, buffer.data(), needed, &needed, &count));
    const auto* info = reinterpret_cast<const PRINTER_INFO_2A*>(buffer.data());
    for (DWORD i = 0; i < count; ++i) expected.push_back(info[i].pPrinterName ? info[i].pPrinterName : "");
  }
  std::vector<ZNPrinterA> printers;
  const DWORD code = Run(27, {}, &printers);
  if (expected.empty()) {
    EXPECT_EQ(code, static_cast<DWORD>(ERR_NET_RECEIVE_DATA_LEN));
    EXPECT_TRUE(printers.empty());
  } else {
    EXPECT_EQ(code, 0u);
    std::vector<std::string> names;
    for (const ZNPrinterA& p : printers) names.push_back(p.printerName);
    EXPECT_EQ(names, expected);
  }
}

TEST_F(AgentdTest, RawRequestsTheAgentRefuses) {
  namespace ap = zncore::agentproto;
  struct Case {
    const char* name;
    Bytes request;
    Bytes answer;
  };
  auto LE = [](DWORD v) { return Bytes{static_cast<unsigned char>(v), 0, 0, 0}; };
  const Case cases[] = {
      {"id 0", ap::EncodeRequest(0, 0, "", nullptr, 0), LE(ERROR_NOT_SUPPORTED)},
      {"id 48", ap::EncodeRequest(48, 0, "", nullptr, 0), LE(ERROR_NOT_SUPPORTED)},
      {"block of 3 bytes", Cat({BE(31), BE(0), BE(0), BE(3), Bytes(3, 0)}), LE(ERROR_INVALID_DATA)},
      {"count disagrees", Cat({BE(29), BE(0), BE(0), BE(8), BE(100), BE(0)}), LE(ERROR_INVALID_DATA)},
      {"huge root", Cat({BE(31), BE(0), BE(0xFFFFFFF0)}), LE(ERROR_INVALID_DATA)},
      {"huge block", Cat({BE(31), BE(0), BE(0), BE(0x7FFFFFFF)}), LE(ERROR_INVALID_DATA)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Raw(c.request, 8), c.answer);  // the status alone, then the close
  }
}

TEST_F(AgentdTest, ConcurrentConnections) {
  // Each thread holds its connection open before the others finish, so the agent serves
  // several at once.
  constexpr int kThreads = 8;
  std::vector<std::thread> threads;
  std::vector<DWORD> codes(kThreads, 0xFFFFFFFF);
  std::vector<int> acks(kThreads, -1);
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] { codes[i] = Run(i % 2 ? 4 : 13, Strings({"x"}), &acks[i]); });
  for (auto& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(codes[i], 0u) << i;
    EXPECT_EQ(acks[i], 1) << i;
  }
}

TEST_F(AgentdTest, PeerThatStopsMidRequestDoesNotHoldTheAgent) {
  // Half a header, then the close; the next task is served as usual.
  EXPECT_TRUE(Raw(Cat({BE(31), BE(0)}), 0).empty());
  std::vector<std::string> out;
  EXPECT_EQ(Run(31, {}, &out), 0u);
}

}  // namespace
