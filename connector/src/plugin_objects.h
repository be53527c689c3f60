// The objects the session plug-in posts to the connector window (WM_USER+14, WM_USER+39; see
// Clipper.h). A posted wParam can come from any process on the desktop, so a pointer is
// read only when it points to readable memory of this process holding a structure of the
// right size and tag whose release function lies in the plug-in's own code; anything else is
// refused without being touched further. An accepted object goes back to the plug-in when
// its holder goes, whatever the connector made of it.
#pragma once
#include "session_plugin.h"  // brings <winsock2.h> before <windows.h>

#include <cstddef>
#include <optional>
#include <string>

#include "Clipper.h"

namespace znconnector {

// Whether [p, p + n) is committed memory of this process that may be read.
bool readable(const void* p, std::size_t n);

// A zero-terminated text of at most `max_units` units, read only as far as memory is readable.
std::optional<std::wstring> bounded_text(const wchar_t* p, std::size_t max_units);

template <class T>
class PluginObject {
 public:
  PluginObject(const SessionPlugin& plugin, WPARAM wp) {
    T* p = reinterpret_cast<T*>(wp);
    if (!p || !readable(p, sizeof(T)) || p->size != sizeof(T) || p->tag != CLIPPER_OBJECT_TAG) return;
    if (!p->release || !plugin.owns_code(reinterpret_cast<const void*>(p->release))) return;
    p_ = p;
  }
  ~PluginObject() {
    if (p_) p_->release(p_);
  }
  PluginObject(const PluginObject&) = delete;
  PluginObject& operator=(const PluginObject&) = delete;

  explicit operator bool() const { return p_ != nullptr; }
  const T* operator->() const { return p_; }

 private:
  T* p_ = nullptr;
};

}  // namespace znconnector
