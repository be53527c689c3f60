// Masked drawing of the tab pictures (see the header); both methods build the same mask.
#include "skinctl/keyed_draw.h"

#include "win/handles/gdi_select.h"

namespace znclient {
namespace {

// ROP codes without names in the headers: "keep the destination" and "D and not S".
constexpr DWORD kKeepDest = 0x00AA0029;
constexpr DWORD kDestAndNotSource = 0x00220326;

bool RasterOps(HDC dest, int x, int y, int width, int height, HDC picture_dc, HDC mask_dc) {
  // A mask blitted onto colour: 0 bits become the text colour, 1 bits the background colour.
  COLORREF old_text = ::SetTextColor(dest, RGB(0, 0, 0));
  COLORREF old_back = ::SetBkColor(dest, RGB(255, 255, 255));
  bool ok = ::BitBlt(dest, x, y, width, height, mask_dc, 0, 0, SRCAND) != FALSE;
  ::SetTextColor(dest, old_text);
  ::SetBkColor(dest, old_back);
  if (!ok) return false;

  // The picture with its keyed part black, in a copy: the caller's bitmap stays as it is.
  znwin::unique_hdc copy_dc(::CreateCompatibleDC(dest));
  znwin::unique_gdiobj copy(::CreateCompatibleBitmap(dest, width, height));
  if (!copy_dc || !copy) return false;
  znwin::select_object copy_in(copy_dc.get(), copy.get());
  if (!copy_in) return false;
  ::SetTextColor(copy_dc.get(), RGB(0, 0, 0));
  ::SetBkColor(copy_dc.get(), RGB(255, 255, 255));
  return ::BitBlt(copy_dc.get(), 0, 0, width, height, picture_dc, 0, 0, SRCCOPY) &&
         ::BitBlt(copy_dc.get(), 0, 0, width, height, mask_dc, 0, 0, kDestAndNotSource) &&
         ::BitBlt(dest, x, y, width, height, copy_dc.get(), 0, 0, SRCPAINT);
}

}  // namespace

bool DrawKeyed(HDC dest, int x, int y, int width, int height, HBITMAP picture, COLORREF key,
               KeyedMethod method) {
  if (!dest || !picture || width <= 0 || height <= 0) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  znwin::unique_hdc picture_dc(::CreateCompatibleDC(dest));
  znwin::unique_hdc mask_dc(::CreateCompatibleDC(dest));
  znwin::unique_gdiobj mask(::CreateBitmap(width, height, 1, 1, nullptr));
  if (!picture_dc || !mask_dc || !mask) return false;
  znwin::select_object picture_in(picture_dc.get(), picture);
  if (!picture_in) return false;
  {
    // Colour to monochrome: pixels of the source's background colour become 1, the rest 0.
    znwin::select_object mask_in(mask_dc.get(), mask.get());
    if (!mask_in) return false;
    COLORREF old_back = ::SetBkColor(picture_dc.get(), key);
    bool masked = ::BitBlt(mask_dc.get(), 0, 0, width, height, picture_dc.get(), 0, 0, SRCCOPY) != FALSE;
    ::SetBkColor(picture_dc.get(), old_back);
    if (!masked) return false;
  }

  if (method != KeyedMethod::kRasterOps) {
    // The mask is out of any DC here: MaskBlt may select it into one of its own.
    // Mask 1 (key colour): foreground ROP, keep the destination; mask 0: copy the picture.
    if (::MaskBlt(dest, x, y, width, height, picture_dc.get(), 0, 0,
                  static_cast<HBITMAP>(mask.get()), 0, 0, MAKEROP4(kKeepDest, SRCCOPY))) {
      return true;
    }
    if (method == KeyedMethod::kMaskBlt) return false;
  }
  znwin::select_object mask_in(mask_dc.get(), mask.get());
  if (!mask_in) return false;
  return RasterOps(dest, x, y, width, height, picture_dc.get(), mask_dc.get());
}

}  // namespace znclient
