// The agent library's message hook. Portable code (payload codecs, configuration parser)
// formats its messages here; AgentLink installs a sink that writes them to its ZLog target.
// Without a sink nothing happens, so the core stays free of any log or Windows dependency.
#pragma once

#include <cstdarg>
#include <string>

namespace zncore {

// Receives one finished message, without a line end.
using AgentLogSink = void (*)(const char* text);

// Null restores the no-op sink. Meant to be set once before any agent work starts.
void SetAgentLogSink(AgentLogSink sink);

// printf rules; the text is formatted into a buffer sized for it.
void AgentLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// printf rules into a string sized for the result; empty when the format fails. The agent
// library's log functions share it. `args` is consumed.
std::string FormatV(const char* format, va_list args);

}  // namespace zncore
