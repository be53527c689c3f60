// The one answer of operations whose work this build does not carry out yet (accounts, groups,
// sessions, printers, settings, host facts, services, and the file work still to come): a log
// line and ERR_TASK_NOT_AVAILABLE, in-process and on the agent side alike.
#pragma once
#include "AgentTypes.h"

namespace znagent {

// Logs "<operation> : not available in this build" and returns ERR_TASK_NOT_AVAILABLE.
DWORD ReportNotAvailable(const char* operation);

}  // namespace znagent
