/*
 * Formats printf-style messages into exactly sized strings and passes them to one process-wide
 * sink held in an atomic pointer. AgentLog loads the pointer once, so a concurrent change cannot
 * make it null between the test and the call.
 */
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

std::string FormatV(const char* format, va_list args) {
  va_list again;
  // The measuring call consumes `args`, so the writing call needs its own copy.
  va_copy(again, args);
  const int needed = std::vsnprintf(nullptr, 0, format, args);
  std::string text;
  if (needed > 0) {
    // One extra byte for the NUL that vsnprintf writes; the last resize drops it.
    text.resize(static_cast<std::size_t>(needed) + 1);
    std::vsnprintf(text.data(), text.size(), format, again);
    text.resize(static_cast<std::size_t>(needed));
  }
  va_end(again);
  return text;
}

void AgentLog(const char* format, ...) {
  AgentLogSink sink = g_sink.load();
  if (!sink) return;  // formatting costs nothing when logging is off

  va_list args;
  va_start(args, format);
  const std::string text = FormatV(format, args);
  va_end(args);
  sink(text.c_str());
}

}  // namespace zncore
