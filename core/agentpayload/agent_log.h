// The agent library's message hook. Portable code (payload codecs, configuration parser)
// formats its messages here; AgentLink installs a sink that writes them to its ZLog target.
// Without a sink nothing happens, so the core stays free of any log or Windows dependency.
#pragma once

namespace zncore {

// Receives one finished message, without a line end.
using AgentLogSink = void (*)(const char* text);

// Null restores the no-op sink. Meant to be set once before any agent work starts.
void SetAgentLogSink(AgentLogSink sink);

// printf rules; the text is formatted into a buffer sized for it.
void AgentLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace zncore
