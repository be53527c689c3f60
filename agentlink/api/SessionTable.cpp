// The session table: session records the agent service hands in, looked up by MAC address.
// One lock guards the table and the time of the first SetSessionInfo call.
#include "SessionTable.h"

#include <windows.h>
#include <wtsapi32.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "AgentLinkApi.h"

namespace znagent {
namespace {

constexpr std::time_t kRefreshAfterSeconds = 60;
constexpr char kPlatformPrefix[] = "ZNP#";

struct WtsDeleter {
  void operator()(void* p) const { ::WTSFreeMemory(p); }
};

bool EnumerateServerSessions(std::vector<ServerSession>& out) {
  WTS_SESSION_INFOA* info = nullptr;
  DWORD count = 0;
  if (!::WTSEnumerateSessionsA(WTS_CURRENT_SERVER_HANDLE, 0, 1, &info, &count)) return false;
  std::unique_ptr<void, WtsDeleter> owner(info);
  for (DWORD i = 0; i < count; ++i)
    out.push_back({static_cast<int>(info[i].SessionId), static_cast<int>(info[i].State),
                   info[i].pWinStationName ? info[i].pWinStationName : ""});
  return true;
}

struct Table {
  std::mutex lock;
  std::map<int, ZNSessionA> sessions;
  bool started = false;
  std::time_t firstCall = 0;
  SessionClock clock;
  SessionEnumerator enumerate;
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
  return session.state == WTSActive &&
         session.winStationName.compare(0, sizeof kPlatformPrefix - 1, kPlatformPrefix) == 0;
}

void SetSessionTableSeamsForTest(SessionClock clock, SessionEnumerator enumerate) {
  Table& t = TheTable();
  std::lock_guard<std::mutex> lock(t.lock);
  t.clock = std::move(clock);
  t.enumerate = std::move(enumerate);
  t.sessions.clear();
  t.started = false;
  t.firstCall = 0;
}

}  // namespace znagent

void SetSessionInfo(std::map<int, ZNSessionA>* sessions, std::map<int, ZNSessionA>* refreshed) {
  using namespace znagent;
  try {
    Table& t = TheTable();
    std::lock_guard<std::mutex> lock(t.lock);
    // A null map gives nothing to copy: the table stays as it is.
    if (sessions && sessions != &t.sessions) {
      std::map<int, ZNSessionA> copy = *sessions;
      t.sessions.swap(copy);
    }
    const std::time_t now = Now(t);
    if (!t.started) {
      t.started = true;
      t.firstCall = now;
    }
    if (now - t.firstCall <= kRefreshAfterSeconds) return;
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
