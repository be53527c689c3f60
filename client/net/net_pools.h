// The process-wide pools of the client's server connection: packet buckets and the I/O
// contexts of the overlapped sends and receives. Created on first use, never destroyed
// before exit (chains in flight may reach the pools late in shutdown). Their take and
// return counters let tests check that every item came back.
#pragma once
#include <winsock2.h>

#include <cstdint>

#include "buffers/bucket_stream.h"

namespace znclient::net {

// One overlapped socket operation: the system's record first, so a pointer to the context
// is a pointer to its OVERLAPPED.
struct io_context {
  OVERLAPPED overlapped;
  WSABUF recv_buf;         // receives
  WSABUF* send_bufs;       // sends: one per bucket, owned by the send in progress
  zncore::bucket* chain;   // sends: the chain being sent
  std::uint32_t kind;      // 1 send, 0 receive
};

enum : std::uint32_t { kIoReceive = 0, kIoSend = 1 };

using io_pool = zncore::object_pool<io_context>;

zncore::bucket_pool& buckets();
io_pool& io_contexts();

}  // namespace znclient::net
