// agentd.exe (path in ZN_AGENTD_EXE) as a child process of a test: started on a free port
// of `bind`, ready when it sets its ready event, stopped through its stop event. Shared by
// the protocol, client class and file task tests.
#pragma once
// winsock2.h must come before windows.h
#include <winsock2.h>
#include <windows.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "win/handles/handles.h"

namespace agenttest {

// A Unix path as Wine shows it.
inline std::string WinPath(std::string unixPath) {
  for (auto& c : unixPath)
    if (c == '/') c = '\\';
  return "Z:" + unixPath;
}

class AgentdProcess {
 public:
  // port() stays 0 when it did not start or get ready within 30 s.
  explicit AgentdProcess(const std::string& bind = "127.0.0.1") : exe_(WinPath(ZN_AGENTD_EXE)) {
    const std::string tag = std::to_string(::GetCurrentProcessId()) + "-" + bind;
    const char* temp = std::getenv("TEMP");
    portFile_ = std::string(temp ? temp : ".") + "\\agentd-port-" + tag;
    ::DeleteFileA(portFile_.c_str());
    const std::string stopName = "agentd-stop-" + tag, readyName = "agentd-ready-" + tag;
    stop_.reset(::CreateEventA(nullptr, TRUE, FALSE, stopName.c_str()));
    znwin::unique_handle ready(::CreateEventA(nullptr, TRUE, FALSE, readyName.c_str()));
    std::string cmd = "\"" + exe_ + "\" --port 0 --bind " + bind + " --port-file \"" + portFile_ +
                      "\" --stop-event " + stopName + " --ready-event " + readyName;
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                          &pi))
      return;
    process_.reset(pi.hProcess);
    ::CloseHandle(pi.hThread);
    HANDLE waits[2] = {ready.get(), process_.get()};
    if (::WaitForMultipleObjects(2, waits, FALSE, 30000) != WAIT_OBJECT_0) return;
    std::ifstream in(portFile_);
    in >> port_;
  }
  ~AgentdProcess() { Stop(nullptr); }
  AgentdProcess(const AgentdProcess&) = delete;
  AgentdProcess& operator=(const AgentdProcess&) = delete;

  // Sets the stop event; true when it ended by itself within 20 s (else it is killed). Its
  // exit code goes to *exitCode. False as well when it was not running.
  bool Stop(DWORD* exitCode) {
    if (!process_) return false;
    ::SetEvent(stop_.get());
    const bool ended = ::WaitForSingleObject(process_.get(), 20000) == WAIT_OBJECT_0;
    if (!ended) ::TerminateProcess(process_.get(), 99);
    if (exitCode) {
      *exitCode = 99;
      ::GetExitCodeProcess(process_.get(), exitCode);
    }
    process_.reset();
    ::DeleteFileA(portFile_.c_str());
    return ended;
  }

  int port() const { return port_; }
  const std::string& exe() const { return exe_; }

 private:
  std::string exe_, portFile_;
  znwin::unique_handle stop_, process_;
  int port_ = 0;
};

}  // namespace agenttest
