// The lock shared by the pools and the queues: exclusive for every change; the few reads
// (counts) take it too. A plain mutex: the shared mutex of the Windows runtime's thread
// library was seen to let two owners into a pool at once under heavy contention, and
// readers here only read a counter, so sharing buys nothing.
#pragma once
#include <mutex>

namespace zncore {

using rw_lock = std::mutex;
using write_guard = std::unique_lock<rw_lock>;
using read_guard = std::unique_lock<rw_lock>;

}  // namespace zncore
