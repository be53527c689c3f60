// call_guarded: a fault inside ends the call, not the process, and leaves the thread's
// exception chain as it was, so later faults (and nested guards) are caught as well.
#include "win/handles/handles.h"

#include "fault_guard.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

namespace {

// Under qemu-user (the Wine session says so) a page fault reaches Wine without its trap
// number and is raised as an illegal instruction; everywhere else it must be exactly an
// access violation.
bool is_access_violation(std::uint32_t code) {
  if (code == 0xC0000005u) return true;
  return std::getenv("ZN_X86_EMULATED") != nullptr && code == 0xC000001Du;
}

void* chain_head() {
  void* head;
  asm volatile("movl %%fs:0, %0" : "=r"(head));
  return head;
}

__attribute__((noinline)) void access_violation() {
  volatile int* volatile nowhere = nullptr;
  *nowhere = 1;
}

TEST(FaultGuard, ReturnsTrueWhenTheCallReturns) {
  int calls = 0;
  auto fn = [&] { ++calls; };
  std::uint32_t code = 7;
  EXPECT_TRUE(znclient::call_guarded(fn, &code));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(code, 7u);  // untouched
}

TEST(FaultGuard, EndsTheCallOnAFault) {
  const struct {
    const char* name;
    void (*fault)();
    std::uint32_t code;  // 0: an access violation
  } cases[] = {
      {"access violation", access_violation, 0},
      {"raised", [] { ::RaiseException(0xE0001234, 0, 0, nullptr); }, 0xE0001234},
      {"raised non-continuable", [] { ::RaiseException(0xC0001234, EXCEPTION_NONCONTINUABLE, 0, nullptr); },
       0xC0001234},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    void* const head = chain_head();
    bool after = false;
    auto fn = [&] {
      c.fault();
      after = true;
    };
    std::uint32_t code = 0;
    EXPECT_FALSE(znclient::call_guarded(fn, &code));
    if (c.code == 0)
      EXPECT_PRED1(is_access_violation, code);
    else
      EXPECT_EQ(code, c.code);
    EXPECT_FALSE(after);
    EXPECT_EQ(chain_head(), head);
  }
}

TEST(FaultGuard, KeepsWorkingAfterManyFaultsAndWhenNested) {
  void* const head = chain_head();
  for (int i = 0; i < 100; ++i) {
    auto fn = [] { access_violation(); };
    ASSERT_FALSE(znclient::call_guarded(fn));
  }
  bool outer_went_on = false;
  auto outer = [&] {
    auto inner = [] { access_violation(); };
    EXPECT_FALSE(znclient::call_guarded(inner));
    outer_went_on = true;
    access_violation();
  };
  std::uint32_t code = 0;
  EXPECT_FALSE(znclient::call_guarded(outer, &code));
  EXPECT_TRUE(outer_went_on);
  EXPECT_PRED1(is_access_violation, code);
  EXPECT_EQ(chain_head(), head);
}

TEST(FaultGuard, LeavesCxxExceptionsInsideTheCallAlone) {
  bool caught = false;
  auto fn = [&] {
    try {
      throw std::runtime_error("inside");
    } catch (const std::exception&) {
      caught = true;
    }
  };
  EXPECT_TRUE(znclient::call_guarded(fn));
  EXPECT_TRUE(caught);
}

}  // namespace
