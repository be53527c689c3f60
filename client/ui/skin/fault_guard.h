// Calls into an outside library whose fault must not end the program (the skin engine at
// start-up and shut-down). A structured exception that the library does not handle itself
// (an access violation, a RaiseException) ends the call, not the process.
//
// How: a frame of our own is linked into the thread's structured exception chain for the
// duration of the call, so the library's own handlers still see its exceptions first. Our
// handler unlinks every frame inside it and jumps back to the call site (__builtin_setjmp
// / __builtin_longjmp). mingw has no __try/__except; a vectored handler would run before
// the library's own handlers, and a helper thread would not help, since an unhandled fault
// on any thread ends the process. What the library left half done (locks, its unwind
// handlers) stays as it is: after a fault the caller stops using the library.
#pragma once
#include <cstdint>

namespace znclient {

// Runs fn(context) on the calling thread. True when it returned; false when a fault ended
// it, and then *code (if given) holds the exception code. fn must not own objects with
// destructors across the fault: they are skipped.
bool call_guarded(void (*fn)(void*), void* context, std::uint32_t* code = nullptr);

template <typename F>
bool call_guarded(F& fn, std::uint32_t* code = nullptr) {
  return call_guarded([](void* f) { (*static_cast<F*>(f))(); }, &fn, code);
}

}  // namespace znclient
