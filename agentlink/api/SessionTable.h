// The library's session table behind SetSessionInfo and GetSessionIdByMac, with two seams for
// tests: the clock (seconds) and the enumeration of the server's sessions.
#pragma once
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "agentpayload/agent_records.h"

namespace znagent {

// One session of this server as the refresh sees it.
struct ServerSession {
  int sessionId = 0;
  int state = 0;  // WTS_CONNECTSTATE_CLASS: 0 active, 4 disconnected
  std::string winStationName;
};

using SessionClock = std::function<std::time_t()>;
// False when the sessions cannot be enumerated.
using SessionEnumerator = std::function<bool(std::vector<ServerSession>&)>;

// The other session calls, for tests: the client address record of a session (false when the
// query returns none), logging off or disconnecting a session (the system's result), and a
// message box to a session.
struct SessionCalls {
  std::function<bool(int sessionId, std::vector<unsigned char>& addressRecord)> clientAddress;
  std::function<bool(int sessionId, bool logoff)> end;
  std::function<void(int sessionId, const std::string& title, const std::string& message)> send;
};

// Replace the seams (an empty function restores the system's) and forget the table and the
// time of the first call.
void SetSessionTableSeamsForTest(SessionClock clock, SessionEnumerator enumerate,
                                 SessionCalls calls = {});

// The session work of the session tasks, in-process and on the agent:
// the number of platform sessions ("ZNP#" in any case), or of all; -1 when the sessions
// cannot be enumerated.
int CountSessions(bool platformOnly);
// The table's records of this server's disconnected sessions and active platform sessions,
// each with its client address; false when the sessions cannot be enumerated.
bool ListSessions(std::vector<ZNSessionA>& out);
// Logs the session off (logoff non-zero) or disconnects it, without waiting.
bool EndSession(int sessionId, int logoff);
// A message box to every platform session, last to first, without waiting for an answer.
void BroadcastToSessions(const std::string& title, const std::string& message);

// A session still worth keeping: disconnected, or active on a platform WinStation ("ZNP#").
bool IsTableSession(const ServerSession& session);

}  // namespace znagent
