// The exported free functions that set library-wide state, each behind its own lock.
#include "LibraryState.h"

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
}  // namespace

std::string GetLDAPRoot() {
  std::lock_guard<std::mutex> lock(g_rootLock);
  return Root();
}

}  // namespace znagent

void SetDllLog(ZLog* log) { znagent::SetLibraryLog(log); }

void SetLDAPRootSite(std::string& root) {
  try {
    std::lock_guard<std::mutex> lock(znagent::g_rootLock);
    znagent::Root() = root;
  } catch (...) {
    // Out of memory: the old root stays; nothing may leave the library.
  }
}
