// The lock shared by the pools and the queues: exclusive for every change, shared only for
// reading a count.
#pragma once
#include <mutex>
#include <shared_mutex>

namespace zncore {

using rw_lock = std::shared_mutex;
using write_guard = std::unique_lock<rw_lock>;
using read_guard = std::shared_lock<rw_lock>;

}  // namespace zncore
