// Quilts: where each view's tile lies, the name's suffix, and the order and
// orientation the views are handed over in.
#include "display/quilt.h"

#include <gtest/gtest.h>

#include <vector>

namespace lfprep {
namespace {

QImage uniform(int w, int h, QRgb colour) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

TEST(Quilt, ViewZeroIsAtTheBottomLeftAndTheRestRunLeftToRightThenUp) {
    std::vector<QImage> views;
    for (int i = 0; i < 5; ++i)
        views.push_back(uniform(4, 3, qRgb(40 * i + 10, 0, 0)));
    QImage quilt = Quilt(QuiltLayout(2, 3)).compose(views);
    ASSERT_EQ(quilt.size(), QSize(8, 9));
    // (column, row from the top) of each view's tile; tile 5 is unused.
    const int where[6][2] = {{0, 2}, {1, 2}, {0, 1}, {1, 1}, {0, 0}, {1, 0}};
    for (int i = 0; i < 6; ++i)
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 4; ++x)
                ASSERT_EQ(quilt.pixel(4 * where[i][0] + x, 3 * where[i][1] + y),
                          i < 5 ? views[i].pixel(0, 0) : qRgb(0, 0, 0))
                    << "tile " << i;
}

TEST(Quilt, NameCarriesTheGridAndTheAspectWithoutTrailingZeros) {
    struct Case {
        int columns, rows, w, h;
        const char *name;
    } cases[] = {{8, 6, 3, 4, "quilt_qs8x6a0.75.png"},   {5, 1, 20, 20, "quilt_qs5x1a1.png"},
                 {3, 2, 10, 3, "quilt_qs3x2a3.3333.png"}, {4, 2, 1920, 1080, "quilt_qs4x2a1.7778.png"},
                 {1, 2, 5, 2, "quilt_qs1x2a2.5.png"},     {2, 2, 2, 3, "quilt_qs2x2a0.6667.png"}};
    for (const Case &c : cases)
        EXPECT_EQ(Quilt(QuiltLayout(c.columns, c.rows)).fileName("quilt", c.w, c.h), c.name);
}

// Display view k is the task's view n-1-k, mirrored only when asked.
TEST(Quilt, DisplayOrderReversesTheViewsAndMirrorsThemWhenAsked) {
    std::vector<QImage> views;
    for (int i = 0; i < 3; ++i) {
        QImage view = uniform(2, 1, qRgb(i, 0, 0));
        view.setPixel(1, 0, qRgb(i, 255, 0));
        views.push_back(view);
    }
    for (bool mirrored : {false, true}) {
        std::vector<QImage> ordered = inDisplayOrder(views, mirrored);
        ASSERT_EQ(ordered.size(), 3u);
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(qRed(ordered[k].pixel(0, 0)), 2 - k);
            EXPECT_EQ(qGreen(ordered[k].pixel(0, 0)), mirrored ? 255 : 0);
        }
    }
}

} // namespace
} // namespace lfprep
