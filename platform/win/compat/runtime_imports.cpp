// mingw's static thread library (winpthreads) calls GetTickCount64 through its import slot in
// its timed waits, and Windows XP's kernel32 has no such export: a program that imports it does
// not start there. This object, linked into every deliverable ahead of the runtime libraries,
// defines that slot itself, so the runtime's calls land on our fallback and the import never
// reaches the binary.
#include "win/compat/compat.h"

namespace {
ULONGLONG WINAPI tick_count64_for_runtime() { return znwin::tick_count64(); }
}  // namespace

extern "C" {
__attribute__((used)) ULONGLONG(WINAPI* zn_runtime_get_tick_count64)() __asm__("__imp__GetTickCount64@0") =
    tick_count64_for_runtime;
}
