/*
 * Replaces the program's global operator new and delete to keep the largest size asked for in one
 * allocation since the last reset; the array and nothrow forms of new defined here end in the
 * plain one, so they count too.
 */
#include "alloc_probe.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<std::size_t> g_largest{0};
}

namespace ztest {
void reset_largest_allocation() { g_largest = 0; }
std::size_t largest_allocation() { return g_largest; }
}  // namespace ztest

void* operator new(std::size_t n) {
  std::size_t cur = g_largest.load();
  // A failed exchange reloads cur, so the loop ends once another thread has stored a size at least
  // as large.
  while (n > cur && !g_largest.compare_exchange_weak(cur, n)) {
  }
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return ::operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return ::operator new(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return ::operator new(n, std::nothrow); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
