// The library's session table behind SetSessionInfo and GetSessionIdByMac, with two seams for
// tests: the clock (seconds) and the enumeration of the server's sessions.
#pragma once
#include <ctime>
#include <functional>
#include <string>
#include <vector>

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

// Replace the seams (an empty function restores the system's) and forget the table and the
// time of the first call.
void SetSessionTableSeamsForTest(SessionClock clock, SessionEnumerator enumerate);

// A session still worth keeping: disconnected, or active on a platform WinStation ("ZNP#").
bool IsTableSession(const ServerSession& session);

}  // namespace znagent
