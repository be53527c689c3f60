// Largest single allocation since the last reset (operator new is replaced in this program).
#pragma once
#include <cstddef>

namespace ztest {
void reset_largest_allocation();
std::size_t largest_allocation();
}  // namespace ztest
