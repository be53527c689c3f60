// Calls that Windows XP lacks, written once: the deliverables run on every 32-bit Windows from
// XP SP3 on, so they never import a function newer than that. Where the system may have the
// newer call it is looked up at run time and used; otherwise the fallback does the same work
// with what XP has.
#pragma once
#include "win/handles/handles.h"

#include <commctrl.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace znwin {

// Milliseconds since the system started, 64 bits wide: GetTickCount64 where the system has
// it, else GetTickCount carried across its 49.7-day wrap (the process must ask at least once
// per wrap, which every caller's loop does by far).
std::uint64_t tick_count64() noexcept;

// "a.b.c.d" of an IPv4 address, as inet_ntop writes it.
std::string ipv4_text(const in_addr& address);

// A text value as RegGetValueW(root, subkey, name, RRF_RT_REG_SZ) reads it: REG_SZ, or
// REG_EXPAND_SZ with its environment strings expanded. A missing key or value, another type,
// or a text of more than `max_chars` characters gives nothing. The text ends at its first NUL,
// whether or not the stored bytes hold one. `name` null reads the key's default value.
std::optional<std::wstring> reg_text(HKEY root, const wchar_t* subkey, const wchar_t* name,
                                     std::size_t max_chars);

// The full path of a running process's program (QueryFullProcessImageNameW where the system
// has it, else the path of the process's main module); nothing when the process cannot be
// opened for it.
std::optional<std::wstring> process_image_path(DWORD process_id);

// Window subclassing of the common controls. XP's comctl32 (5.82, used unless a program asks
// for version 6 in a manifest) exports these by ordinal only, so they are called through
// their ordinals, which version 6 keeps.
BOOL set_window_subclass(HWND window, SUBCLASSPROC proc, UINT_PTR id, DWORD_PTR data) noexcept;
BOOL remove_window_subclass(HWND window, SUBCLASSPROC proc, UINT_PTR id) noexcept;
LRESULT def_subclass_proc(HWND window, UINT msg, WPARAM wp, LPARAM lp) noexcept;

namespace detail {

// GetTickCount widened to 64 bits: `last` holds the last value given out (by any thread).
// `read` is read after `last`, so a reading below the low half of `last` is a wrap, not a
// stale reading; a racing thread's newer value makes the exchange fail and the loop read again.
template <typename Read>
std::uint64_t extend_tick(std::atomic<std::uint64_t>& last, Read read) noexcept {
  std::uint64_t seen = last.load();
  for (;;) {
    const std::uint32_t now = read();
    std::uint64_t high = seen & 0xFFFFFFFF00000000ull;
    if (now < static_cast<std::uint32_t>(seen)) high += 0x100000000ull;
    const std::uint64_t next = high | now;
    if (last.compare_exchange_weak(seen, next)) return next;
  }
}

}  // namespace detail
}  // namespace znwin
