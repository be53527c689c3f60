/*
 * Holds one process-wide sink pointer, loaded once per report so that set_sink() cannot change it
 * between test and call.
 */
#include "buffers/diag.h"

#include <atomic>

namespace zncore::diag {

namespace {
std::atomic<sink_fn> g_sink{nullptr};
}

void set_sink(sink_fn sink) noexcept { g_sink.store(sink, std::memory_order_release); }

void report(std::string_view message, bool with_system_error) noexcept {
  if (sink_fn s = g_sink.load(std::memory_order_acquire)) s(message, with_system_error);
}

}  // namespace zncore::diag
