/*
 * Asks the system about memory before a pointer from a posted message is read. readable walks the
 * regions under a range, and bounded_text uses it to copy a text page by page.
 */
#include "plugin_objects.h"

#include <cstdint>

namespace znconnector {

bool readable(const void* p, std::size_t n) {
  if (!p) return false;
  auto at = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t end = at + n;
  if (end < at) return false;
  while (at < end) {
    MEMORY_BASIC_INFORMATION mbi{};
    if (::VirtualQuery(reinterpret_cast<const void*>(at), &mbi, sizeof mbi) == 0) return false;
    if (mbi.State != MEM_COMMIT || (mbi.Protect & (PAGE_NOACCESS | PAGE_GUARD)) != 0) return false;
    const DWORD readable_kinds = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                                 PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
    if ((mbi.Protect & readable_kinds) == 0) return false;
    // Goes on at the end of the region: 16 bytes at 0x1FF8 in a region ending at 0x2000 need a
    // second query at 0x2000.
    at = reinterpret_cast<std::uintptr_t>(mbi.BaseAddress) + mbi.RegionSize;
  }
  return true;
}

std::optional<std::wstring> bounded_text(const wchar_t* p, std::size_t max_units) {
  if (!p) return std::nullopt;
  std::wstring s;
  for (std::size_t i = 0; i <= max_units; ++i) {
    // check at the start and wherever a unit begins on, or reaches into, a new page
    const auto at = reinterpret_cast<std::uintptr_t>(p + i);
    if (i == 0 || (at & 0xfff) == 0 || ((at + 1) & 0xfff) == 0) {
      if (!readable(p + i, sizeof(wchar_t))) return std::nullopt;
    }
    if (p[i] == L'\0') return s;
    s += p[i];
  }
  // No terminator within the limit: the text is refused, not cut.
  return std::nullopt;
}

}  // namespace znconnector
