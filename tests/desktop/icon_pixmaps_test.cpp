/*
 * Checks that iconPixmaps turns each of the seed's icon images into one ARGB pixmap per entry of
 * kTrayIconSizes, and refuses bytes that are no image. seed::Load runs once for the suite. Each
 * parameterised case then checks every pixmap's dimensions, its corner and centre alpha, and the
 * mean colour of its opaque pixels against the hue the case expects.
 */
#include "desktop/linux/icon_pixmaps.h"

#include <gtest/gtest.h>

#include "seed/seed.h"

namespace tarnwick::desktop {
namespace {

struct Colour {
  double red = 0;
  double green = 0;
  double blue = 0;
};

// The mean colour of the fully opaque pixels.
Colour opaqueMean(const Pixmap& pixmap) {
  Colour sum;
  int count = 0;
  // Each pixel is four bytes: alpha first, then red, green and blue. The bound i + 3 < size stops
  // at the last whole pixel, so a trailing partial pixel is ignored.
  for (std::size_t i = 0; i + 3 < pixmap.argb.size(); i += 4) {
    if (static_cast<unsigned char>(pixmap.argb[i]) != 255) continue;
    sum.red += static_cast<unsigned char>(pixmap.argb[i + 1]);
    sum.green += static_cast<unsigned char>(pixmap.argb[i + 2]);
    sum.blue += static_cast<unsigned char>(pixmap.argb[i + 3]);
    ++count;
  }
  // With no opaque pixel the sum stays all zero. The teal and violet checks below then fail,
  // because 0 is not greater than 0 + 40.
  if (count > 0) sum = {sum.red / count, sum.green / count, sum.blue / count};
  return sum;
}

unsigned char alphaAt(const Pixmap& pixmap, int x, int y) {
  // The index is row-major. In a 16-pixel image, (8, 8) is pixel 8 * 16 + 8 = 136, so its alpha is
  // byte 544.
  return static_cast<unsigned char>(pixmap.argb[static_cast<std::size_t>(y * pixmap.width + x) * 4]);
}

enum class Hue { Teal, Grey, Violet };

struct Case {
  std::string_view file;
  Hue hue;
};

class IconPixmapsTest : public ::testing::TestWithParam<Case> {
 protected:
  static void SetUpTestSuite() { seed::Load(); }
};

// The program's own images, in both formats, at every tray size: the right size, a clear
// corner, an opaque middle, and the state's colour in the right channels (a swapped byte
// order turns teal into something else).
TEST_P(IconPixmapsTest, EveryTraySizeComesOutInTheImagesColours) {
  auto pixmaps = iconPixmaps(seed::Get(GetParam().file));
  ASSERT_TRUE(pixmaps) << pixmaps.error().text();
  ASSERT_EQ(pixmaps->size(), std::size(kTrayIconSizes));
  for (std::size_t i = 0; i < pixmaps->size(); ++i) {
    const Pixmap& pixmap = (*pixmaps)[i];
    int size = kTrayIconSizes[i];
    SCOPED_TRACE(size);
    ASSERT_EQ(pixmap.width, size);
    ASSERT_EQ(pixmap.height, size);
    ASSERT_EQ(pixmap.argb.size(), static_cast<std::size_t>(size * size * 4));
    // Both opposite corners must be fully transparent and the centre fully opaque, so a pixmap
    // without real alpha fails here.
    EXPECT_EQ(alphaAt(pixmap, 0, 0), 0);
    EXPECT_EQ(alphaAt(pixmap, size - 1, size - 1), 0);
    EXPECT_EQ(alphaAt(pixmap, size / 2, size / 2), 255);
    Colour mean = opaqueMean(pixmap);
    switch (GetParam().hue) {
      case Hue::Teal:
        EXPECT_GT(mean.green, mean.red + 40);
        EXPECT_GT(mean.green, mean.blue);
        break;
      case Hue::Grey:
        EXPECT_LT(std::abs(mean.red - mean.green), 15);
        EXPECT_LT(std::abs(mean.blue - mean.green), 15);
        break;
      case Hue::Violet:
        EXPECT_GT(mean.blue, mean.green + 40);
        EXPECT_GT(mean.blue, mean.red + 40);
        break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(SeedImages, IconPixmapsTest,
                         ::testing::Values(Case{seed::kIconIco, Hue::Teal}, Case{seed::kIconOffIco, Hue::Grey},
                                           Case{seed::kIconTunIco, Hue::Violet}, Case{seed::kIconPng, Hue::Teal}));

TEST(IconPixmapsErrorsTest, RefusesBytesThatAreNoImage) {
  // The length 6 is passed explicitly because the literal holds NUL bytes, which would otherwise
  // end the view at the first one.
  for (std::string_view bytes :
       {std::string_view("not an image at all"), std::string_view("\0\0\1\0\1\0", 6), std::string_view()}) {
    auto pixmaps = iconPixmaps(bytes);
    EXPECT_FALSE(pixmaps) << "accepted " << bytes.size() << " bytes";
  }
}

}  // namespace
}  // namespace tarnwick::desktop
