// Selecting a GDI object into a DC for one scope: the previous object goes back into the DC
// when the scope ends, so the owner (a unique_gdiobj) can delete it safely afterwards.
#pragma once
#include "win/handles/handles.h"

namespace znwin {

class select_object {
 public:
  select_object(HDC dc, HGDIOBJ object) noexcept : dc_(dc), previous_(::SelectObject(dc, object)) {}
  select_object(const select_object&) = delete;
  select_object& operator=(const select_object&) = delete;
  ~select_object() {
    if (previous_ && previous_ != HGDI_ERROR) ::SelectObject(dc_, previous_);
  }
  // False when the object could not be selected (wrong kind, or a bitmap already in a DC).
  explicit operator bool() const noexcept { return previous_ && previous_ != HGDI_ERROR; }

 private:
  HDC dc_;
  HGDIOBJ previous_;
};

}  // namespace znwin
