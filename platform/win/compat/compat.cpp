// Fallbacks for calls newer than Windows XP; see compat.h. The newer calls are found with
// GetProcAddress only, so no binary that uses this file imports them.
#include "win/compat/compat.h"

#include <cstdio>
#include <cwchar>
#include <iterator>
#include <vector>

#ifndef PSAPI_VERSION
#define PSAPI_VERSION 1  // GetModuleFileNameExW from psapi.dll, which XP has
#endif
#include <psapi.h>

namespace znwin {

namespace {

// Vista's access right for a process query; XP refuses it.
constexpr DWORD kProcessQueryLimitedInformation = 0x1000;

template <typename F>
F kernel32_function(const char* name) noexcept {
  const HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
  return kernel ? reinterpret_cast<F>(reinterpret_cast<void*>(::GetProcAddress(kernel, name))) : nullptr;
}

using tick64_fn = ULONGLONG(WINAPI*)();
using image_name_fn = BOOL(WINAPI*)(HANDLE, DWORD, LPWSTR, PDWORD);

}  // namespace

std::uint64_t tick_count64() noexcept {
  static const tick64_fn system = kernel32_function<tick64_fn>("GetTickCount64");
  if (system) return system();
  static std::atomic<std::uint64_t> last{0};
  return detail::extend_tick(last, [] { return static_cast<std::uint32_t>(::GetTickCount()); });
}

std::string ipv4_text(const in_addr& address) {
  const auto* b = reinterpret_cast<const unsigned char*>(&address);
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
  return text;
}

std::optional<std::wstring> reg_text(HKEY root, const wchar_t* subkey, const wchar_t* name,
                                     std::size_t max_chars) {
  unique_hkey key;
  if (::RegOpenKeyExW(root, subkey, 0, KEY_QUERY_VALUE, key.put()) != ERROR_SUCCESS) return std::nullopt;
  DWORD type = 0;
  std::vector<wchar_t> buffer;
  // the value may grow between the size query and the read: a few tries
  for (int attempt = 0; attempt < 3; ++attempt) {
    DWORD bytes = 0;
    LONG r = ::RegQueryValueExW(key.get(), name, nullptr, &type, nullptr, &bytes);
    if (r != ERROR_SUCCESS) return std::nullopt;
    if (type != REG_SZ && type != REG_EXPAND_SZ) return std::nullopt;
    // a text of max_chars characters takes at most max_chars + 1 units with its NUL; an odd
    // byte count is rounded up so the read takes every byte
    const std::size_t stored_units = (bytes + 1) / sizeof(wchar_t);
    if (bytes / sizeof(wchar_t) > max_chars + 1) return std::nullopt;
    buffer.assign(stored_units + 1, L'\0');
    DWORD got = static_cast<DWORD>(stored_units * sizeof(wchar_t));
    r = ::RegQueryValueExW(key.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &got);
    if (r == ERROR_MORE_DATA) continue;
    if (r != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return std::nullopt;
    // an odd last byte is no character; the text ends at its first NUL
    std::size_t units = got / sizeof(wchar_t);
    std::wstring text(buffer.data(), units);
    text.resize(wcsnlen(text.c_str(), units));
    if (type == REG_EXPAND_SZ) {
      const DWORD need = ::ExpandEnvironmentStringsW(text.c_str(), nullptr, 0);
      if (need == 0) return std::nullopt;
      std::wstring expanded(need, L'\0');
      const DWORD wrote = ::ExpandEnvironmentStringsW(text.c_str(), expanded.data(), need);
      if (wrote == 0 || wrote > need) return std::nullopt;
      expanded.resize(wcsnlen(expanded.c_str(), wrote));
      text = std::move(expanded);
    }
    if (text.size() > max_chars) return std::nullopt;
    return text;
  }
  return std::nullopt;
}

std::optional<std::wstring> process_image_path(DWORD process_id) {
  static const image_name_fn full_name = kernel32_function<image_name_fn>("QueryFullProcessImageNameW");
  wchar_t image[MAX_PATH * 2];
  if (full_name) {
    unique_handle p(::OpenProcess(kProcessQueryLimitedInformation, FALSE, process_id));
    if (!p) return std::nullopt;
    DWORD size = static_cast<DWORD>(std::size(image));
    if (!full_name(p.get(), 0, image, &size)) return std::nullopt;
    return std::wstring(image, size);
  }
  unique_handle p(::OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, process_id));
  if (!p) return std::nullopt;
  const DWORD n = ::GetModuleFileNameExW(p.get(), nullptr, image, static_cast<DWORD>(std::size(image)));
  if (n == 0 || n >= std::size(image)) return std::nullopt;
  return std::wstring(image, n);
}

namespace {

// A common controls function by its ordinal, from the comctl32 the process already uses.
template <typename F>
F comctl32_ordinal(WORD ordinal) noexcept {
  HMODULE module = ::GetModuleHandleW(L"comctl32.dll");
  if (!module) module = ::LoadLibraryW(L"comctl32.dll");  // stays loaded: the process links it
  return module ? reinterpret_cast<F>(reinterpret_cast<void*>(::GetProcAddress(module, MAKEINTRESOURCEA(ordinal))))
                : nullptr;
}

using set_subclass_fn = BOOL(WINAPI*)(HWND, SUBCLASSPROC, UINT_PTR, DWORD_PTR);
using remove_subclass_fn = BOOL(WINAPI*)(HWND, SUBCLASSPROC, UINT_PTR);
using def_subclass_fn = LRESULT(WINAPI*)(HWND, UINT, WPARAM, LPARAM);

}  // namespace

BOOL set_window_subclass(HWND window, SUBCLASSPROC proc, UINT_PTR id, DWORD_PTR data) noexcept {
  static const set_subclass_fn f = comctl32_ordinal<set_subclass_fn>(410);
  return f ? f(window, proc, id, data) : FALSE;
}

BOOL remove_window_subclass(HWND window, SUBCLASSPROC proc, UINT_PTR id) noexcept {
  static const remove_subclass_fn f = comctl32_ordinal<remove_subclass_fn>(412);
  return f ? f(window, proc, id) : FALSE;
}

LRESULT def_subclass_proc(HWND window, UINT msg, WPARAM wp, LPARAM lp) noexcept {
  static const def_subclass_fn f = comctl32_ordinal<def_subclass_fn>(413);
  return f ? f(window, msg, wp, lp) : ::DefWindowProcW(window, msg, wp, lp);
}

}  // namespace znwin
