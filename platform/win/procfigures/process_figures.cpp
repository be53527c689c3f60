// XP has every call used here (GetProcessHandleCount from SP1, the extended memory counters
// from SP2); with an older answer the private bytes fall back to the page-file usage, which
// is the same figure on those systems.
#define PSAPI_VERSION 1
#include "win/procfigures/process_figures.h"

#include <windows.h>
#include <psapi.h>

#include <cstdio>

namespace znwin {

process_figures current_process_figures() noexcept {
  process_figures f;
  HANDLE self = ::GetCurrentProcess();
  DWORD handles = 0;
  if (::GetProcessHandleCount(self, &handles)) {
    f.handles = handles;
    f.handles_known = true;
  }
  f.gdi_objects = ::GetGuiResources(self, GR_GDIOBJECTS);
  f.user_objects = ::GetGuiResources(self, GR_USEROBJECTS);
  PROCESS_MEMORY_COUNTERS_EX mem{};
  mem.cb = sizeof(mem);
  if (::GetProcessMemoryInfo(self, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&mem), sizeof(mem))) {
    f.private_bytes = mem.PrivateUsage ? mem.PrivateUsage : mem.PagefileUsage;
    f.private_known = true;
  } else {
    PROCESS_MEMORY_COUNTERS old{};
    old.cb = sizeof(old);
    if (::GetProcessMemoryInfo(self, &old, sizeof(old))) {
      f.private_bytes = old.PagefileUsage;
      f.private_known = true;
    }
  }
  return f;
}

std::string figures_text(const process_figures& f) {
  char handles[16] = "-";
  char priv[24] = "-";
  if (f.handles_known) std::snprintf(handles, sizeof handles, "%lu", static_cast<unsigned long>(f.handles));
  if (f.private_known) std::snprintf(priv, sizeof priv, "%llu", static_cast<unsigned long long>(f.private_bytes));
  char line[128];
  std::snprintf(line, sizeof line, "handles:%s|gdi:%lu|user:%lu|private:%s", handles,
                static_cast<unsigned long>(f.gdi_objects), static_cast<unsigned long>(f.user_objects), priv);
  return line;
}

}  // namespace znwin
