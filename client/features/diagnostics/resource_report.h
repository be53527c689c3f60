// The client's own resource use, written to its log on request, so a long run or a test can
// tell a leak from a steady state: the process's handles, GDI and USER objects and private
// bytes, the two pools' take and return counts with the items still out, and the lengths of
// the send queue and the browser's packet mailbox.
//
//   resources|handles:N|gdi:N|user:N|private:N|buckets:T/R/O|io:T/R/O|sendq:N|mailbox:N
//
// The browser writes one line at logon, then every "ResourceReport" ms ([ZNClient]; 0, the
// default, writes none), and a last one once its network threads have ended, when nothing
// is in flight and every pool item should be back. UI thread only.
#pragma once
#include <cstddef>
#include <string>

namespace znclient::diagnostics {

struct queue_lengths {
  std::size_t send = 0;
  std::size_t mailbox = 0;
};

// The setting's period, or 0 when the report is off; never shorter than 100 ms.
unsigned report_interval(int setting_ms);

std::string report_line(const queue_lengths& queues);
void log_report(const queue_lengths& queues);

}  // namespace znclient::diagnostics
