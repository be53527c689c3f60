// ZAgent and ZAgentW as another program uses them, through AgentLink.dll, against agentd.exe:
// the agent answers the work this build does not carry out with ERR_TASK_NOT_AVAILABLE, and
// the caller keeps that code and leaves its outputs alone.
#include <gtest/gtest.h>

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

TEST_F(AgentdApiTest, WorkNotCarriedOutComesBackAsNotAvailable) {
  ZAgent agent = Agent();
  std::vector<std::string> names{"alice"};
  EXPECT_EQ(agent.DeleteUser(names), 0);
  EXPECT_EQ(agent.GetErrorCode(), ERR_TASK_NOT_AVAILABLE);
  agent.SetErrorCode(0);
  EXPECT_EQ(agent.GetSessionCounts(), -1);
  EXPECT_EQ(agent.GetErrorCode(), ERR_TASK_NOT_AVAILABLE);
  std::string text;
  agent.GetErrorMessage(text);
  EXPECT_FALSE(text.empty());

  std::string port = std::to_string(port_);
  ZAgentW wide(0, L"127.0.0.1", std::wstring(port.begin(), port.end()));
  std::vector<ZNSessionW> sessions;
  EXPECT_EQ(wide.GetSessionInfo(sessions), 0);
  EXPECT_EQ(wide.GetErrorCode(), ERR_TASK_NOT_AVAILABLE);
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
