#include "LibraryLog.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

// winsock2.h must come before windows.h
#include <winsock2.h>
#include <windows.h>

#include "ZLog.h"
#include "agentpayload/agent_log.h"

namespace znagent {
namespace {

constexpr int kLibraryMsgLevel = 2;
constexpr int kLibraryMsgType = 2;

std::mutex g_logLock;
ZLog* g_target = nullptr;

void CoreSink(const char* text) { LibraryLog("%s", text); }

}  // namespace

void SetLibraryLog(ZLog* log) {
  {
    std::lock_guard<std::mutex> lock(g_logLock);
    g_target = log;
  }
  // Without a target the core need not even format its messages.
  zncore::SetAgentLogSink(log ? CoreSink : nullptr);
}

void LibraryLog(const char* format, ...) {
  // Callers log between a failing call and reading its last-error value; writing (or
  // rotating) the log must not change that value.
  struct KeepLastError {
    DWORD code = ::GetLastError();
    ~KeepLastError() { ::SetLastError(code); }
  } keep;
  {
    std::lock_guard<std::mutex> lock(g_logLock);
    if (!g_target) return;
  }
  va_list args;
  va_start(args, format);
  const std::string text = zncore::FormatV(format, args);
  va_end(args);

  std::printf("%s\n", text.c_str());
  std::lock_guard<std::mutex> lock(g_logLock);
  if (!g_target) return;
  int level = g_target->SetMsgLevel(kLibraryMsgLevel);
  int type = g_target->SetMsgType(kLibraryMsgType);
  g_target->WriteLog(text);
  g_target->SetMsgLevel(level);
  g_target->SetMsgType(type);
}

}  // namespace znagent
