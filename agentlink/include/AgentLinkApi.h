// AgentLink's exported free functions that set library-wide state.
#pragma once
#include <string>

#include "AgentLinkExport.h"

class ZLog;

// Sets the library's log target (not owned); null switches logging off.
AGENTLINK_API void SetDllLog(ZLog* log);
// Sets the library's directory root (initially "CN=Users"), which agent-side tasks read.
AGENTLINK_API void SetLDAPRootSite(std::string& root);
