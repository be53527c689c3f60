// XP has every call used here (GetProcessHandleCount from SP1, the extended memory counters
// from SP2); with an older answer the private bytes fall back to the page-file usage, which
// is the same figure on those systems.
#define PSAPI_VERSION 1
#include "win/procfigures/process_figures.h"

#include <windows.h>
#include <psapi.h>

#include <cstdio>

namespace znwin {

namespace {

// Where the system answers the handle count with 0 (Wine), the handles are counted by asking
// for each possible value in turn: a valid one has information, a free one fails.
std::uint32_t count_handles_by_probing() noexcept {
  constexpr std::uintptr_t kLastProbed = 0x20000;
  std::uint32_t n = 0;
  for (std::uintptr_t v = 4; v <= kLastProbed; v += 4) {
    DWORD flags = 0;
    if (::GetHandleInformation(reinterpret_cast<HANDLE>(v), &flags)) ++n;
  }
  return n;
}

}  // namespace

process_figures current_process_figures() noexcept {
  process_figures f;
  HANDLE self = ::GetCurrentProcess();
  DWORD handles = 0;
  if (::GetProcessHandleCount(self, &handles) && handles != 0) {
    f.handles = handles;
    f.handles_known = true;
  } else {
    f.handles = count_handles_by_probing();
    f.handles_known = f.handles != 0;
  }
  // A process with a window always holds some of both; 0 means the system does not count them.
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
  char gdi[16] = "-";
  char user[16] = "-";
  if (f.gdi_objects) std::snprintf(gdi, sizeof gdi, "%lu", static_cast<unsigned long>(f.gdi_objects));
  if (f.user_objects) std::snprintf(user, sizeof user, "%lu", static_cast<unsigned long>(f.user_objects));
  if (f.handles_known) std::snprintf(handles, sizeof handles, "%lu", static_cast<unsigned long>(f.handles));
  if (f.private_known) std::snprintf(priv, sizeof priv, "%llu", static_cast<unsigned long long>(f.private_bytes));
  char line[128];
  std::snprintf(line, sizeof line, "handles:%s|gdi:%s|user:%s|private:%s", handles, gdi, user, priv);
  return line;
}

}  // namespace znwin
