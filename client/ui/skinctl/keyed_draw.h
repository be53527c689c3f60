// Drawing a bitmap with one colour left out (magenta in the product's pictures), so what is
// already on the destination shows through there.
//
// A monochrome mask of the key colour is built from the picture; then a masked copy (MaskBlt)
// keeps the destination where the mask is set. Where MaskBlt is not available the same is done
// with three plain raster operations: AND the destination with the mask, erase the keyed part
// of a copy of the picture, OR that copy in.
#pragma once
#include "win/handles/handles.h"

namespace znclient {

inline constexpr COLORREF kKeyColour = RGB(255, 0, 255);

enum class KeyedMethod { kAuto, kMaskBlt, kRasterOps };

// Draws `width` x `height` pixels of `picture` from its top-left corner at (x, y) of `dest`.
// False (GetLastError set where GDI sets it) when a step fails; the destination may then be
// partly drawn. kAuto tries MaskBlt first and falls back to the raster operations.
bool DrawKeyed(HDC dest, int x, int y, int width, int height, HBITMAP picture,
               COLORREF key = kKeyColour, KeyedMethod method = KeyedMethod::kAuto);

}  // namespace znclient
