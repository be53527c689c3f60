// Diagnostic hook of the portable core. The core cannot reach the program's log (that is
// Windows code), so it reports through a sink the program installs at start-up; until then
// messages go nowhere. Messages follow the log's "operation|condition|details" form.
#pragma once
#include <string_view>

namespace zncore::diag {

// `with_system_error` asks the sink to add the calling thread's last system error code and
// its text, as the log's "with system error" entry point does.
using sink_fn = void (*)(std::string_view message, bool with_system_error);

// Null restores the do-nothing default. Safe to call while other threads report.
void set_sink(sink_fn sink) noexcept;

void report(std::string_view message, bool with_system_error = false) noexcept;

}  // namespace zncore::diag
