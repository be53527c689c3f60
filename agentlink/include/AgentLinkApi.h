// AgentLink's exported free functions that set or read library-wide state.
#pragma once
#include <map>
#include <string>

#include "AgentLinkExport.h"
#include "agentpayload/agent_records.h"

class ZLog;

// Sets the library's log target (not owned); null switches logging off.
AGENTLINK_API void SetDllLog(ZLog* log);
// Sets the library's directory root (initially "CN=Users"), which agent-side tasks read.
AGENTLINK_API void SetLDAPRootSite(std::string& root);

// How long a caller waits for the agent's next bytes (its answer, its end record) before the
// operation fails with WSAETIMEDOUT; default 600000 ms (10 minutes). Values below 1 are
// ignored. Applies to connections made after the call.
AGENTLINK_API void SetTaskReceiveTimeout(unsigned long ms);

// The session table, by session id, that the agent service keeps up to date: `sessions`
// replaces the table (unless it is the table itself). More than 60 seconds after the first call
// every call also drops the entries whose session is gone or no longer a platform session, and
// then copies the table into `refreshed` when that is given.
AGENTLINK_API void SetSessionInfo(std::map<int, ZNSessionA>* sessions,
                                  std::map<int, ZNSessionA>* refreshed);
// The lowest session id whose MAC address text begins with `mac` (case-insensitive); 1 when
// found, else 0 and `sessionId` unchanged.
AGENTLINK_API int GetSessionIdByMac(std::string& mac, int& sessionId);
