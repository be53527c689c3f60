// The exported free functions that set library-wide state, each behind its own lock.
#include "LibraryState.h"

#include <atomic>
#include <mutex>

#include "AgentLinkApi.h"
#include "LibraryLog.h"

namespace znagent {
namespace {
std::mutex g_rootLock;
std::string& Root() {
  static std::string root = "CN=Users";
  return root;
}
// An agent that never answers must not hold its caller forever.
std::atomic<unsigned long> g_receiveTimeoutMs{600000};
}  // namespace

unsigned long GetTaskReceiveTimeout() { return g_receiveTimeoutMs.load(); }

std::string GetLDAPRoot() {
  std::lock_guard<std::mutex> lock(g_rootLock);
  return Root();
}

}  // namespace znagent

void SetDllLog(ZLog* log) { znagent::SetLibraryLog(log); }

void SetTaskReceiveTimeout(unsigned long ms) {
  if (ms >= 1) znagent::g_receiveTimeoutMs = ms;
}

void SetLDAPRootSite(std::string& root) {
  try {
    std::lock_guard<std::mutex> lock(znagent::g_rootLock);
    znagent::Root() = root;
  } catch (...) {
    // Out of memory: the old root stays; nothing may leave the library.
  }
}
