// Library-wide state that tasks read on the agent side.
#pragma once
#include <string>

namespace znagent {

// A copy of the directory root taken under its lock.
std::string GetLDAPRoot();

}  // namespace znagent
