// The tick count of the user's last keyboard or mouse input: written by the input hooks,
// read by the idle log-off without a lock.
#pragma once
#include <atomic>
#include <cstdint>

namespace znclient {
inline std::atomic<std::uint32_t> g_last_input_tick{0};
}  // namespace znclient
