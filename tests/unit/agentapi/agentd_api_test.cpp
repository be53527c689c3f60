// ZAgent and ZAgentW as another program uses them, through AgentLink.dll, against agentd.exe:
// the agent answers the work this build does not carry out with ERR_TASK_NOT_AVAILABLE, and
// the caller keeps that code and leaves its outputs alone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "ZAgent.h"
#include "win/handles/handles.h"

namespace {

std::string WinPath(std::string unixPath) {
  for (auto& c : unixPath)
    if (c == '/') c = '\\';
  return "Z:" + unixPath;
}

class AgentdApiTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const std::string tag = std::to_string(::GetCurrentProcessId());
    portFile_ = std::string(std::getenv("TEMP") ? std::getenv("TEMP") : ".") + "\\agentapi-" + tag;
    ::DeleteFileA(portFile_.c_str());
    const std::string stopName = "agentapi-stop-" + tag, readyName = "agentapi-ready-" + tag;
    stop_.reset(::CreateEventA(nullptr, TRUE, FALSE, stopName.c_str()));
    znwin::unique_handle ready(::CreateEventA(nullptr, TRUE, FALSE, readyName.c_str()));
    std::string cmd = "\"" + WinPath(ZN_AGENTD_EXE) + "\" --port 0 --port-file \"" + portFile_ +
                      "\" --stop-event " + stopName + " --ready-event " + readyName;
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(::CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                 &si, &pi))
        << cmd;
    process_.reset(pi.hProcess);
    ::CloseHandle(pi.hThread);
    HANDLE waits[2] = {ready.get(), process_.get()};
    ASSERT_EQ(::WaitForMultipleObjects(2, waits, FALSE, 30000), WAIT_OBJECT_0)
        << "agentd did not get ready";
    std::ifstream in(portFile_);
    in >> port_;
    ASSERT_GT(port_, 0);
  }

  static void TearDownTestSuite() {
    if (!process_) return;
    ::SetEvent(stop_.get());
    if (::WaitForSingleObject(process_.get(), 20000) != WAIT_OBJECT_0)
      ::TerminateProcess(process_.get(), 99);
    process_.reset();
    ::DeleteFileA(portFile_.c_str());
  }

  static ZAgent Agent() { return ZAgent(0, "127.0.0.1", std::to_string(port_)); }

  static inline std::string portFile_;
  static inline znwin::unique_handle stop_, process_;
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
  std::wstring host = L"kept";
  EXPECT_EQ(wide.GetHostName(host), 0);
  EXPECT_EQ(host, L"kept");
  EXPECT_EQ(wide.GetErrorCode(), ERR_TASK_NOT_AVAILABLE);
}

}  // namespace
