// ZAgent and ZAgentW as another program uses them, through AgentLink.dll, against agentd.exe:
// a failed piece of work comes back with the system's code, which the caller keeps, leaving its
// outputs alone.
#include <gtest/gtest.h>
#include <lmerr.h>

#include <memory>
#include <string>
#include <vector>

#include "ZAgent.h"
#include "agentd_process.h"

namespace {

class AgentdApiTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    agentd_ = std::make_unique<agenttest::AgentdProcess>();
    port_ = agentd_->port();
    ASSERT_GT(port_, 0) << "agentd did not get ready";
  }

  static void TearDownTestSuite() { agentd_.reset(); }

  static ZAgent Agent() { return ZAgent(0, "127.0.0.1", std::to_string(port_)); }

  static inline std::unique_ptr<agenttest::AgentdProcess> agentd_;
  static inline int port_ = 0;
};

TEST_F(AgentdApiTest, FailedAccountWorkComesBackWithTheSystemsCode) {
  ZAgent agent = Agent();
  std::vector<std::string> names{"alice"};
  EXPECT_EQ(agent.DeleteUser(names), 0);
  EXPECT_EQ(agent.GetErrorCode(), static_cast<DWORD>(NERR_UserNotFound));
  std::string text;
  agent.GetErrorMessage(text);
  EXPECT_FALSE(text.empty());
}

// The session and printer work runs on the agent. An empty list cannot travel (a result of
// length 0 is a length error to the caller), so an agent with no listed sessions or no
// printers answers with that error.
TEST_F(AgentdApiTest, SessionsAndPrintersFromTheAgent) {
  std::string port = std::to_string(port_);
  ZAgentW wide(0, L"127.0.0.1", std::wstring(port.begin(), port.end()));
  ZAgentW here;
  EXPECT_EQ(wide.GetSessionCountsAll(), here.GetSessionCountsAll());
  EXPECT_EQ(wide.GetErrorCode(), 0u);
  EXPECT_EQ(wide.GetSessionCounts(), here.GetSessionCounts());
  // agentd's table is empty: nobody gave it sessions
  std::vector<ZNSessionW> sessions;
  EXPECT_EQ(wide.GetSessionInfo(sessions), 0);
  EXPECT_EQ(wide.GetErrorCode(), static_cast<DWORD>(ERR_NET_RECEIVE_DATA_LEN));
  EXPECT_TRUE(sessions.empty());
  std::vector<ZNPrinterW> printers, localPrinters;
  EXPECT_EQ(here.GetPrinterInfo(localPrinters), 1);
  EXPECT_EQ(wide.GetPrinterInfo(printers), localPrinters.empty() ? 0 : 1);
  EXPECT_EQ(printers, localPrinters);
}

// The host facts come back from the agent process itself.
TEST_F(AgentdApiTest, HostNameAndVersionFromTheAgent) {
  char expected[256];
  DWORD size = sizeof expected;
  ASSERT_TRUE(::GetComputerNameExA(ComputerNameDnsHostname, expected, &size));
  std::string port = std::to_string(port_);
  ZAgentW wide(0, L"127.0.0.1", std::wstring(port.begin(), port.end()));
  std::wstring host;
  EXPECT_EQ(wide.GetHostName(host), 1);
  EXPECT_EQ(host, std::wstring(expected, expected + size));
  ZAgent agent = Agent();
  int code = -1;
  EXPECT_EQ(agent.GetHostVersion(code), 1);
  EXPECT_EQ(code, 9);
}

}  // namespace
