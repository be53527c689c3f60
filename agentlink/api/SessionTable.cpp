// The session table: session records the agent service hands in, looked up by MAC address.
// One lock guards the table and the time of the first SetSessionInfo call.
#include "SessionTable.h"

#include <windows.h>
#include <wtsapi32.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "AgentLinkApi.h"
#include "LibraryLog.h"

namespace znagent {
namespace {

constexpr std::time_t kRefreshAfterSeconds = 60;
// In capitals, because UpperPlatformName raises only the session's side of the compare. `sizeof`
// counts the terminating zero, so the compares use `sizeof - 1`, which is four characters.
constexpr char kPlatformPrefix[] = "ZNP#";

struct WtsDeleter {
  void operator()(void* p) const { ::WTSFreeMemory(p); }
};

bool EnumerateServerSessions(std::vector<ServerSession>& out) {
  WTS_SESSION_INFOA* info = nullptr;
  DWORD count = 0;
  if (!::WTSEnumerateSessionsA(WTS_CURRENT_SERVER_HANDLE, 0, 1, &info, &count)) return false;
  // One WTS block holds both the array and the station names it points to. The names are copied
  // into strings below, since the block is freed on return, also when push_back throws.
  std::unique_ptr<void, WtsDeleter> owner(info);
  for (DWORD i = 0; i < count; ++i)
    out.push_back({static_cast<int>(info[i].SessionId), static_cast<int>(info[i].State),
                   info[i].pWinStationName ? info[i].pWinStationName : ""});
  return true;
}

bool SystemClientAddress(int sessionId, std::vector<unsigned char>& record) {
  char* data = nullptr;
  DWORD bytes = 0;
  if (!::WTSQuerySessionInformationA(WTS_CURRENT_SERVER_HANDLE, static_cast<DWORD>(sessionId),
                                     WTSClientAddress, &data, &bytes) ||
      !data)
    return false;
  std::unique_ptr<void, WtsDeleter> owner(data);
  record.assign(data, data + bytes);
  return true;
}

bool SystemEndSession(int sessionId, bool logoff) {
  const DWORD id = static_cast<DWORD>(sessionId);
  return logoff ? ::WTSLogoffSession(WTS_CURRENT_SERVER_HANDLE, id, FALSE) != 0
                : ::WTSDisconnectSession(WTS_CURRENT_SERVER_HANDLE, id, FALSE) != 0;
}

void SystemSend(int sessionId, const std::string& title, const std::string& message) {
  DWORD response = 0;
  ::WTSSendMessageA(WTS_CURRENT_SERVER_HANDLE, static_cast<DWORD>(sessionId),
                    const_cast<char*>(title.c_str()), static_cast<DWORD>(title.size()),
                    const_cast<char*>(message.c_str()), static_cast<DWORD>(message.size()), 0, 0,
                    &response, FALSE);
}

// Ignores case, unlike the compare in IsTableSession. A name shorter than the prefix is turned
// down first, so the loop cannot read past its end.
bool UpperPlatformName(const std::string& name) {
  if (name.size() < sizeof kPlatformPrefix - 1) return false;
  for (std::size_t i = 0; i < sizeof kPlatformPrefix - 1; ++i)
    if (std::toupper(static_cast<unsigned char>(name[i])) != kPlatformPrefix[i]) return false;
  return true;
}

// The state of the one table, keyed by session id. `lock` guards all the other fields; `firstCall`
// means something only once `started` is set, and an empty function stands for the system's own
// call.
struct Table {
  std::mutex lock;
  std::map<int, ZNSessionA> sessions;
  bool started = false;
  std::time_t firstCall = 0;
  SessionClock clock;
  SessionEnumerator enumerate;
  SessionCalls calls;
};

Table& TheTable() {
  static Table table;
  return table;
}

std::time_t Now(const Table& t) { return t.clock ? t.clock() : std::time(nullptr); }

bool Enumerate(const Table& t, std::vector<ServerSession>& out) {
  return t.enumerate ? t.enumerate(out) : EnumerateServerSessions(out);
}

// Keeps the entries whose session still exists and is worth keeping. A failed enumeration
// leaves the table alone: it says nothing about which sessions are gone.
bool Refresh(Table& t) {
  std::vector<ServerSession> current;
  if (!Enumerate(t, current)) return false;
  // The caller holds the lock. The result is the overlap of server and table: with table ids 1, 2,
  // 3 and live sessions 2, 3, 4, ids 2 and 3 stay and 4 is not added. It is built aside and
  // swapped in, so a failed allocation leaves the table whole.
  std::map<int, ZNSessionA> kept;
  for (const auto& session : current) {
    if (!IsTableSession(session)) continue;
    auto it = t.sessions.find(session.sessionId);
    if (it != t.sessions.end()) kept.insert(*it);
  }
  t.sessions.swap(kept);
  return true;
}

}  // namespace

bool IsTableSession(const ServerSession& session) {
  if (session.state == WTSDisconnected) return true;
  // This compare is case-sensitive: an active session on "znp#1" is counted and messaged by the
  // functions below, yet not kept in the table. A name shorter than four characters compares
  // unequal.
  return session.state == WTSActive &&
         session.winStationName.compare(0, sizeof kPlatformPrefix - 1, kPlatformPrefix) == 0;
}

void SetSessionTableSeamsForTest(SessionClock clock, SessionEnumerator enumerate,
                                 SessionCalls calls) {
  Table& t = TheTable();
  std::lock_guard<std::mutex> lock(t.lock);
  t.clock = std::move(clock);
  t.enumerate = std::move(enumerate);
  t.calls = std::move(calls);
  t.sessions.clear();
  t.started = false;
  t.firstCall = 0;
}

int CountSessions(bool platformOnly) {
  Table& t = TheTable();
  std::vector<ServerSession> sessions;
  {
    // The enumeration seam is read under the lock, as the test setter may replace it. The counting
    // further down works on a local list and needs no lock.
    std::lock_guard<std::mutex> lock(t.lock);
    if (!Enumerate(t, sessions)) {
      if (!platformOnly) LibraryLog("GetSessionCountsAll : WTSEnumerateSessions failed");
      return -1;
    }
  }
  if (!platformOnly) return static_cast<int>(sessions.size());
  int count = 0;
  for (const auto& s : sessions)
    if (UpperPlatformName(s.winStationName)) ++count;
  return count;
}

bool ListSessions(std::vector<ZNSessionA>& out) {
  // The caller's list is replaced, as the agent's answer replaces it.
  std::vector<ZNSessionA> list;
  Table& t = TheTable();
  std::lock_guard<std::mutex> lock(t.lock);
  std::vector<ServerSession> sessions;
  if (!Enumerate(t, sessions)) {
    // Taken at once, because FormatMessageA may set a last-error value of its own.
    const DWORD error = ::GetLastError();
    char* text = nullptr;
    ::FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                         FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    LibraryLog("GetSessionInfo : WTSEnumerateSessions failed ---- %s", text ? text : "");
    if (text) ::LocalFree(text);
    return false;
  }
  for (const auto& session : sessions) {
    if (!IsTableSession(session)) continue;
    auto it = t.sessions.find(session.sessionId);
    if (it == t.sessions.end()) continue;
    // Works on a copy: the address found below goes into the caller's record and the table's own
    // entry stays unchanged. Without an address the record keeps the `clientIp` it was stored
    // with.
    ZNSessionA record = it->second;
    std::vector<unsigned char> address;
    const bool got = t.calls.clientAddress ? t.calls.clientAddress(session.sessionId, address)
                                           : SystemClientAddress(session.sessionId, address);
    // The IPv4 address sits at offsets 6 to 9 of the address record.
    if (got && address.size() >= 10) {
      char ip[16];
      std::snprintf(ip, sizeof ip, "%d.%d.%d.%d", address[6], address[7], address[8], address[9]);
      record.clientIp = ip;
    }
    list.push_back(std::move(record));
  }
  // Reached only after a successful enumeration, so on failure the caller's list keeps what it
  // had.
  out = std::move(list);
  return true;
}

bool EndSession(int sessionId, int logoff) {
  Table& t = TheTable();
  SessionCalls calls;
  {
    std::lock_guard<std::mutex> lock(t.lock);
    // The functions are copied out so that the lock is not held while a session is being ended;
    // other threads can go on using the table meanwhile.
    calls = t.calls;
  }
  return calls.end ? calls.end(sessionId, logoff != 0) : SystemEndSession(sessionId, logoff != 0);
}

void BroadcastToSessions(const std::string& title, const std::string& message) {
  Table& t = TheTable();
  std::vector<ServerSession> sessions;
  SessionCalls calls;
  {
    std::lock_guard<std::mutex> lock(t.lock);
    if (!Enumerate(t, sessions)) return;
    // Sessions and seams are taken together under the lock, and the messages go out after it is
    // released. A session may therefore have ended before its turn comes.
    calls = t.calls;
  }
  for (auto it = sessions.rbegin(); it != sessions.rend(); ++it) {
    if (!UpperPlatformName(it->winStationName)) continue;
    if (calls.send)
      calls.send(it->sessionId, title, message);
    else
      SystemSend(it->sessionId, title, message);
  }
}

}  // namespace znagent

void SetSessionInfo(std::map<int, ZNSessionA>* sessions, std::map<int, ZNSessionA>* refreshed) {
  using namespace znagent;
  try {
    Table& t = TheTable();
    std::lock_guard<std::mutex> lock(t.lock);
    // A null map gives nothing to copy: the table stays as it is.
    if (sessions && sessions != &t.sessions) {
      // Copying first and swapping second means that a copy that throws leaves the table as it
      // was. After the swap `copy` holds the old entries and frees them.
      std::map<int, ZNSessionA> copy = *sessions;
      t.sessions.swap(copy);
    }
    const std::time_t now = Now(t);
    if (!t.started) {
      t.started = true;
      t.firstCall = now;
    }
    // `firstCall` is not moved forward here. A call exactly 60 seconds after the first does not
    // refresh; one at 61 seconds does, and so does each later one while the clock does not go
    // back.
    if (now - t.firstCall <= kRefreshAfterSeconds) return;
    // The caller's second map is filled only after a successful refresh; otherwise it keeps its
    // content. It is copied and swapped for the same reason as above.
    if (Refresh(t) && refreshed && refreshed != &t.sessions) {
      std::map<int, ZNSessionA> copy = t.sessions;
      refreshed->swap(copy);
    }
  } catch (...) {
    // Out of memory: the table keeps what it had; nothing may leave the library.
  }
}

int GetSessionIdByMac(std::string& mac, int& sessionId) {
  using namespace znagent;
  try {
    Table& t = TheTable();
    std::lock_guard<std::mutex> lock(t.lock);
    // The map is ordered by session id, so when several records match, the lowest id wins. Without
    // a match `sessionId` is left untouched.
    for (const auto& [id, session] : t.sessions) {
      if (::_strnicmp(session.macAddress.c_str(), mac.c_str(), mac.size()) == 0) {
        sessionId = id;
        return 1;
      }
    }
  } catch (...) {
  }
  return 0;
}
