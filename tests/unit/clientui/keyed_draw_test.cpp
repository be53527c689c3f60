// Drawing with the key colour left out, by both methods: magenta pixels of the picture leave
// the destination as it was, every other pixel is copied; the caller's bitmap is not changed.
#include "skinctl/keyed_draw.h"
#include "win/handles/gdi_select.h"

#include <gtest/gtest.h>

namespace {
using znclient::DrawKeyed;
using znclient::KeyedMethod;

// Picture paints the holes in this colour while the tests pass znclient::kKeyColour to DrawKeyed,
// so the two must be equal or the holes would be copied like other pixels.
constexpr COLORREF kMagenta = RGB(255, 0, 255);
// Differs from all four picture colours, so a pixel that was left alone cannot be mistaken for one
// that was copied.
constexpr COLORREF kDest = RGB(10, 200, 30);

// A picture of `rows` ("m" magenta, "r" red, "b" blue, "w" white), as a bitmap compatible
// with the screen, as the program loads its pictures.
znwin::unique_gdiobj Picture(const std::vector<std::string>& rows) {
  znwin::window_dc screen(nullptr);
  // The first row alone sets the width, so there must be at least one row and no later row may be
  // shorter: the indexing below is unchecked. {"rrrr", "rmrr", "rrrr"} gives 4 by 3.
  int width = static_cast<int>(rows[0].size()), height = static_cast<int>(rows.size());
  // Made from the screen DC, because a new memory DC holds a monochrome bitmap and anything
  // compatible with that would lose the colours.
  znwin::unique_gdiobj bitmap(::CreateCompatibleBitmap(screen.get(), width, height));
  znwin::unique_hdc dc(::CreateCompatibleDC(screen.get()));
  znwin::select_object in(dc.get(), bitmap.get());
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      char c = rows[static_cast<size_t>(y)][static_cast<size_t>(x)];
      ::SetPixel(dc.get(), x, y, c == 'm' ? kMagenta : c == 'r' ? RGB(255, 0, 0) : c == 'b' ? RGB(0, 0, 255) : RGB(255, 255, 255));
    }
  }
  return bitmap;
}

// What the target must show after the draw, so 'm' gives kDest here and not magenta. The other
// letters must stay in step with Picture.
COLORREF Expected(char c) {
  return c == 'm' ? kDest : c == 'r' ? RGB(255, 0, 0) : c == 'b' ? RGB(0, 0, 255) : RGB(255, 255, 255);
}

struct Case {
  const char* name;
  std::vector<std::string> rows;
};

class KeyedDrawTest : public ::testing::TestWithParam<KeyedMethod> {};

// Draws each picture at (2, 2) on a target 4 pixels larger both ways, which leaves a 2-pixel
// margin on all sides to reveal drawing outside the rectangle. The 4 by 3 picture gets an 8 by 7
// target and covers x 2 to 5, y 2 to 4.
TEST_P(KeyedDrawTest, MagentaLeavesTheDestinationAndEverythingElseIsCopied) {
  const Case cases[] = {
      {"one hole", {"rrrr", "rmrr", "rrrr"}},
      {"all key", {"mmm", "mmm"}},
      {"no key", {"rbw", "wbr"}},
      {"border", {"mmmmm", "mrbwm", "mmmmm"}},
      {"near magenta is not magenta", {"rrm", "mrr"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto picture = Picture(c.rows);
    int width = static_cast<int>(c.rows[0].size()), height = static_cast<int>(c.rows.size());
    znwin::window_dc screen(nullptr);
    znwin::unique_gdiobj target(::CreateCompatibleBitmap(screen.get(), width + 4, height + 4));
    znwin::unique_hdc dc(::CreateCompatibleDC(screen.get()));
    znwin::select_object in(dc.get(), target.get());
    znwin::unique_gdiobj brush(::CreateSolidBrush(kDest));
    RECT all{0, 0, width + 4, height + 4};
    ::FillRect(dc.get(), &all, static_cast<HBRUSH>(brush.get()));

    ASSERT_TRUE(DrawKeyed(dc.get(), 2, 2, width, height, static_cast<HBITMAP>(picture.get()),
                          znclient::kKeyColour, GetParam()));
    for (int y = 0; y < height + 4; ++y) {
      for (int x = 0; x < width + 4; ++x) {
        bool inside = x >= 2 && y >= 2 && x < width + 2 && y < height + 2;
        // Shifts back by the drawing offset: in "one hole" the target pixel (3, 3) reads
        // rows[1][1], an 'm', so kDest is wanted.
        COLORREF want = inside ? Expected(c.rows[static_cast<size_t>(y - 2)][static_cast<size_t>(x - 2)]) : kDest;
        ASSERT_EQ(::GetPixel(dc.get(), x, y), want) << x << "," << y;
      }
    }
    // the picture itself is untouched (the raster path works on a copy)
    znwin::unique_hdc check(::CreateCompatibleDC(screen.get()));
    // A bitmap can be selected into one DC at a time, so this also depends on DrawKeyed having let
    // go of the picture.
    znwin::select_object check_in(check.get(), picture.get());
    // A magenta corner needs its own branch, since Expected would answer kDest for it.
    EXPECT_EQ(::GetPixel(check.get(), 0, 0), c.rows[0][0] == 'm' ? kMagenta : Expected(c.rows[0][0]));
  }
}

INSTANTIATE_TEST_SUITE_P(Methods, KeyedDrawTest,
                         ::testing::Values(KeyedMethod::kMaskBlt, KeyedMethod::kRasterOps, KeyedMethod::kAuto),
                         [](const auto& info) {
                           switch (info.param) {
                             case KeyedMethod::kMaskBlt: return std::string("MaskBlt");
                             case KeyedMethod::kRasterOps: return std::string("RasterOps");
                             default: return std::string("Auto");
                           }
                         });

// Two refusals: a null bitmap with a proper size, then a real picture with width 0.
TEST(KeyedDraw, RefusesNothingToDraw) {
  znwin::window_dc screen(nullptr);
  znwin::unique_hdc dc(::CreateCompatibleDC(screen.get()));
  EXPECT_FALSE(DrawKeyed(dc.get(), 0, 0, 4, 4, nullptr));
  auto picture = Picture({"rr"});
  EXPECT_FALSE(DrawKeyed(dc.get(), 0, 0, 0, 1, static_cast<HBITMAP>(picture.get())));
}

TEST(KeyedDraw, LeavesNoGdiObjectBehind) {
  DWORD before = ::GetGuiResources(::GetCurrentProcess(), GR_GDIOBJECTS);
  // GetGuiResources returns 0 on failure, and comparing two zeros would pass without proving
  // anything.
  if (before == 0) GTEST_SKIP() << "this system does not count GDI objects";
  auto picture = Picture({"rmr", "mrm"});
  znwin::window_dc screen(nullptr);
  znwin::unique_gdiobj target(::CreateCompatibleBitmap(screen.get(), 8, 8));
  znwin::unique_hdc dc(::CreateCompatibleDC(screen.get()));
  znwin::select_object in(dc.get(), target.get());
  // The baseline is taken after the picture, target and DCs exist, so only what DrawKeyed leaves
  // behind can change the count. One object lost per call would add 100.
  DWORD start = ::GetGuiResources(::GetCurrentProcess(), GR_GDIOBJECTS);
  for (int i = 0; i < 50; ++i) {
    DrawKeyed(dc.get(), 0, 0, 3, 2, static_cast<HBITMAP>(picture.get()), znclient::kKeyColour, KeyedMethod::kMaskBlt);
    DrawKeyed(dc.get(), 0, 0, 3, 2, static_cast<HBITMAP>(picture.get()), znclient::kKeyColour, KeyedMethod::kRasterOps);
  }
  EXPECT_EQ(::GetGuiResources(::GetCurrentProcess(), GR_GDIOBJECTS), start);
}

}  // namespace
