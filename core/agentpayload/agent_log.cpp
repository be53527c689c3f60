#include "agentpayload/agent_log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string>

namespace zncore {
namespace {
std::atomic<AgentLogSink> g_sink{nullptr};
}

void SetAgentLogSink(AgentLogSink sink) { g_sink.store(sink); }

void AgentLog(const char* format, ...) {
  AgentLogSink sink = g_sink.load();
  if (!sink) return;  // formatting costs nothing when logging is off

  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  int needed = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  if (needed < 0) {
    va_end(again);
    return;
  }
  std::string text(static_cast<std::size_t>(needed) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, again);
  va_end(again);
  text.resize(static_cast<std::size_t>(needed));
  sink(text.c_str());
}

}  // namespace zncore
