#include "features/diagnostics/resource_report.h"

#include "net/net_pools.h"  // winsock2.h before windows.h

#include <windows.h>

#include <cstdio>

#include "log/znlog.h"
#include "win/procfigures/process_figures.h"

namespace znclient::diagnostics {

unsigned report_interval(int setting_ms) {
  if (setting_ms <= 0) return 0;
  return setting_ms < 100 ? 100u : static_cast<unsigned>(setting_ms);
}

namespace {

template <typename Pool>
std::string pool_text(const Pool& pool) {
  char text[80];
  std::snprintf(text, sizeof text, "%llu/%llu/%llu", static_cast<unsigned long long>(pool.takes()),
                static_cast<unsigned long long>(pool.returns()),
                static_cast<unsigned long long>(pool.handed_out()));
  return text;
}

#ifdef ZN_TEST_LEAK
// Test builds only (the soak's own check): each report leaks a handle, a heap block and a
// bucket, so a soak run against this build must fail its verdict.
void leak_on_purpose() {
  ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  constexpr std::size_t kLeak = 1024 * 1024;
  if (void* block = ::HeapAlloc(::GetProcessHeap(), 0, kLeak)) {
    for (std::size_t i = 0; i < kLeak; i += 4096) static_cast<volatile char*>(block)[i] = 1;  // committed
  }
  (void)net::buckets().take();
}
#endif

}  // namespace

std::string report_line(const queue_lengths& queues) {
  std::string line = "resources|" + znwin::figures_text(znwin::current_process_figures());
  line += "|buckets:" + pool_text(net::buckets());
  line += "|io:" + pool_text(net::io_contexts());
  char tail[64];
  std::snprintf(tail, sizeof tail, "|sendq:%lu|mailbox:%lu", static_cast<unsigned long>(queues.send),
                static_cast<unsigned long>(queues.mailbox));
  return line + tail;
}

void log_report(const queue_lengths& queues) {
#ifdef ZN_TEST_LEAK
  leak_on_purpose();
#endif
  znlog::log("%s", report_line(queues).c_str());
}

}  // namespace znclient::diagnostics
