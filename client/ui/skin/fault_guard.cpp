#include "win/handles/handles.h"

#include "fault_guard.h"

namespace znclient {
namespace {

constexpr DWORD kUnwinding = 0x2 | 0x4;  // EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND

// Linked into fs:[0]; the registration record must come first (the system passes its
// address to the handler as the establisher frame).
struct guard_frame {
  EXCEPTION_REGISTRATION_RECORD record;
  void* resume[5];  // __builtin_setjmp buffer
  DWORD code;
};

// fs:[0], the head of the thread's exception chain (NtCurrentTeb() trips -Warray-bounds).
EXCEPTION_REGISTRATION_RECORD* chain_head() {
  EXCEPTION_REGISTRATION_RECORD* head;
  asm volatile("movl %%fs:0, %0" : "=r"(head));
  return head;
}
void set_chain_head(EXCEPTION_REGISTRATION_RECORD* head) {
  asm volatile("movl %0, %%fs:0" : : "r"(head) : "memory");
}

EXCEPTION_DISPOSITION NTAPI on_exception(EXCEPTION_RECORD* rec, void* establisher, CONTEXT*,
                                         void*) {
  if (rec->ExceptionFlags & kUnwinding) return ExceptionContinueSearch;
  auto* frame = static_cast<guard_frame*>(establisher);
  frame->code = rec->ExceptionCode;
  // Drop the dispatcher's frames and the library's with our own: their stack is abandoned.
  set_chain_head(frame->record.Next);
  __builtin_longjmp(frame->resume, 1);
}

}  // namespace

bool call_guarded(void (*fn)(void*), void* context, std::uint32_t* code) {
  guard_frame frame{};
  frame.record.Handler = on_exception;
  frame.record.Next = chain_head();
  if (__builtin_setjmp(frame.resume) == 0) {
    set_chain_head(&frame.record);
    fn(context);
    set_chain_head(frame.record.Next);
    return true;
  }
  if (code) *code = frame.code;
  return false;
}

}  // namespace znclient
