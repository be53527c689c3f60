// One owner per handle: a move-only wrapper for each kind of Windows handle, closed with
// the function that belongs to it. Borrowed handles stay plain values (HWND, HKEY from
// a caller), so "owned or borrowed" is visible in the type.
#pragma once
// winsock2.h must come before windows.h
#include <winsock2.h>
#include <windows.h>

#include <utility>

namespace znwin {

// Traits give the empty value and the close function of one handle kind.
template <typename T, auto Close>
struct null_traits {
  static T invalid() noexcept { return T{}; }
  static void close(T v) noexcept { Close(v); }
};

template <typename T, typename Traits>
class unique_any {
 public:
  unique_any() noexcept = default;
  explicit unique_any(T v) noexcept : v_(v) {}
  unique_any(const unique_any&) = delete;
  unique_any& operator=(const unique_any&) = delete;
  unique_any(unique_any&& o) noexcept : v_(std::exchange(o.v_, Traits::invalid())) {}
  unique_any& operator=(unique_any&& o) noexcept {
    if (this != &o) reset(std::exchange(o.v_, Traits::invalid()));
    return *this;
  }
  ~unique_any() { reset(); }

  T get() const noexcept { return v_; }
  explicit operator bool() const noexcept { return v_ != Traits::invalid(); }
  T release() noexcept { return std::exchange(v_, Traits::invalid()); }
  void reset(T v = Traits::invalid()) noexcept {
    if (v_ != Traits::invalid()) Traits::close(v_);
    v_ = v;
  }
  // For APIs that fill an out-parameter: closes what was held first.
  T* put() noexcept {
    reset();
    return &v_;
  }

 private:
  T v_ = Traits::invalid();
};

namespace detail {
inline void close_handle(HANDLE h) { ::CloseHandle(h); }
inline void close_key(HKEY k) { ::RegCloseKey(k); }
inline void local_free(HLOCAL p) { ::LocalFree(p); }
inline void free_library(HMODULE m) { ::FreeLibrary(m); }
inline void destroy_window(HWND w) { ::DestroyWindow(w); }
inline void destroy_icon(HICON i) { ::DestroyIcon(i); }
inline void destroy_menu(HMENU m) { ::DestroyMenu(m); }
inline void delete_object(HGDIOBJ o) { ::DeleteObject(o); }
inline void delete_dc(HDC dc) { ::DeleteDC(dc); }
inline void unmap_view(void* p) { ::UnmapViewOfFile(p); }
}  // namespace detail

struct file_traits {
  static HANDLE invalid() noexcept { return INVALID_HANDLE_VALUE; }
  static void close(HANDLE h) noexcept { ::CloseHandle(h); }
};
struct socket_traits {
  static SOCKET invalid() noexcept { return INVALID_SOCKET; }
  static void close(SOCKET s) noexcept { ::closesocket(s); }
};

template <typename T, auto Close>
using unique_null = unique_any<T, null_traits<T, Close>>;

// Kernel handles that are null when empty (events, mutexes, threads, mappings).
using unique_handle = unique_null<HANDLE, detail::close_handle>;
// File handles, which are INVALID_HANDLE_VALUE when empty.
using unique_file = unique_any<HANDLE, file_traits>;
using unique_hkey = unique_null<HKEY, detail::close_key>;
using unique_hlocal = unique_null<HLOCAL, detail::local_free>;
using unique_hmodule = unique_null<HMODULE, detail::free_library>;
using unique_hwnd = unique_null<HWND, detail::destroy_window>;
using unique_hicon = unique_null<HICON, detail::destroy_icon>;
using unique_hmenu = unique_null<HMENU, detail::destroy_menu>;
using unique_gdiobj = unique_null<HGDIOBJ, detail::delete_object>;
using unique_hdc = unique_null<HDC, detail::delete_dc>;
using unique_socket = unique_any<SOCKET, socket_traits>;
using unique_view = unique_null<void*, detail::unmap_view>;

// A screen or window DC borrowed with GetDC, given back with ReleaseDC.
class window_dc {
 public:
  explicit window_dc(HWND w) noexcept : w_(w), dc_(::GetDC(w)) {}
  window_dc(const window_dc&) = delete;
  window_dc& operator=(const window_dc&) = delete;
  ~window_dc() {
    if (dc_) ::ReleaseDC(w_, dc_);
  }
  HDC get() const noexcept { return dc_; }

 private:
  HWND w_;
  HDC dc_;
};

}  // namespace znwin
