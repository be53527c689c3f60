// Library-wide state that tasks read on the agent side.
#pragma once
#include <string>

namespace znagent {

// A copy of the directory root taken under its lock.
std::string GetLDAPRoot();
// The caller's receive time-out (SetTaskReceiveTimeout), in ms.
unsigned long GetTaskReceiveTimeout();

}  // namespace znagent
