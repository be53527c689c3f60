// Bulk data packets: program and icon files, print data. Their handlers in OnTaskRecvd only
// write, queue or post, so they never run a message loop, and a few milliseconds more on
// the way to the window change nothing for the user. The window's mailbox therefore keeps
// no wake-up in reserve before handing one over, and the receive thread may let several
// megabytes of them gather before it wakes the window (see packet_mailbox.h).
#pragma once
#include <cstdint>

#include "buffers/bucket.h"
#include "protocol/commands.h"

namespace znclient::net {

inline bool bulk_packet(const zncore::bucket* head) noexcept {
  using namespace zncore::protocol;
  if (!head || head->used < 6) return false;
  switch (static_cast<std::uint16_t>(head->data[4] | (head->data[5] << 8))) {
    case eCmdFile:
    case eCmdIconFile:
    case eCmdIconFile123:
    case eCmdSendPrintData:
      return true;
    default:
      return false;
  }
}

// For take_packets: false for a packet whose handler never runs a message loop.
inline bool packet_handler_may_pump(const zncore::bucket* head) noexcept { return !bulk_packet(head); }

}  // namespace znclient::net
