// Quilts: where each view's tile lies, the name's suffix, and the order and
// orientation the views are handed over in.
#include "display/quilt.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace lfprep {
namespace {

QImage uniform(int w, int h, QRgb colour) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// Without a size the tiles are the views' 4 x 3; with one of 11 x 10 they
// are 5 x 3, and the column left over at the right and the row at the top
// stay black.
TEST(Quilt, ViewZeroIsAtTheBottomLeftAndTheRestRunLeftToRightThenUp) {
    std::vector<QImage> views;
    for (int i = 0; i < 5; ++i)
        views.push_back(uniform(4, 3, qRgb(40 * i + 10, 0, 0)));
    struct Case {
        Quilt quilt;
        QSize size;
        int tileWidth, tileHeight, top; // top: the first row of the tiles
    } cases[] = {{Quilt(QuiltLayout(2, 3)), QSize(8, 9), 4, 3, 0}, {Quilt(QuiltLayout(2, 3), 11, 10), QSize(11, 10), 5, 3, 1}};
    for (const Case &c : cases) {
        QImage quilt = c.quilt.compose(views);
        ASSERT_EQ(quilt.size(), c.size);
        EXPECT_EQ(c.quilt.tileWidth(4), c.tileWidth);
        EXPECT_EQ(c.quilt.tileHeight(3), c.tileHeight);
        // (column, row from the top) of each view's tile; tile 5 is unused.
        const int where[6][2] = {{0, 2}, {1, 2}, {0, 1}, {1, 1}, {0, 0}, {1, 0}};
        std::vector<int> tileOf(quilt.width() * quilt.height(), -1);
        for (int i = 0; i < 6; ++i)
            for (int y = 0; y < c.tileHeight; ++y)
                for (int x = 0; x < c.tileWidth; ++x)
                    tileOf[(c.top + c.tileHeight * where[i][1] + y) * quilt.width() + c.tileWidth * where[i][0] + x] = i;
        for (int y = 0; y < quilt.height(); ++y)
            for (int x = 0; x < quilt.width(); ++x) {
                int i = tileOf[y * quilt.width() + x];
                ASSERT_EQ(quilt.pixel(x, y), i >= 0 && i < 5 ? views[i].pixel(0, 0) : qRgb(0, 0, 0))
                    << "tile " << i << " at " << x << ", " << y << " of " << quilt.width() << " x " << quilt.height();
            }
    }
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

// Reading the views mirrored as the quilt places them gives the quilt of
// their mirrored copies, byte for byte: tiles of the views' own size, views
// narrower, wider or shorter than the first, packed views, and tiles
// resampled to a quilt's own size.
TEST(Quilt, ComposingMirroredIsComposingTheMirroredViews) {
    auto noise = [](int w, int h, QImage::Format format, unsigned seed) {
        QImage image(w, h, QImage::Format_RGB32);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                seed = seed * 1664525u + 1013904223u;
                image.setPixel(x, y, qRgb(seed >> 24, seed >> 16 & 255, seed >> 8 & 255));
            }
        return image.convertToFormat(format);
    };
    struct Case {
        const char *what;
        Quilt quilt;
        std::vector<QSize> sizes;
        QImage::Format format;
    } cases[] = {
        {"own size", Quilt(QuiltLayout(3, 2)), {{7, 5}, {7, 5}, {7, 5}, {7, 5}, {7, 5}}, QImage::Format_RGB32},
        {"packed", Quilt(QuiltLayout(2, 2)), {{6, 4}, {6, 4}, {6, 4}, {6, 4}}, QImage::Format_RGB888},
        {"other sizes", Quilt(QuiltLayout(2, 2)), {{6, 4}, {3, 4}, {9, 2}, {6, 4}}, QImage::Format_RGB32},
        {"sized", Quilt(QuiltLayout(3, 2), 20, 9), {{7, 5}, {7, 5}, {7, 5}, {7, 5}}, QImage::Format_RGB32},
        {"sized, packed, other sizes", Quilt(QuiltLayout(2, 2), 13, 11), {{6, 4}, {8, 3}, {6, 4}}, QImage::Format_RGB888},
    };
    for (const Case &c : cases) {
        std::vector<QImage> views, mirrored;
        for (size_t i = 0; i < c.sizes.size(); ++i) {
            views.push_back(noise(c.sizes[i].width(), c.sizes[i].height(), c.format, 7u * (unsigned)i + 1u));
            mirrored.push_back(views.back().mirrored(true, false));
        }
        QImage expected = c.quilt.compose(mirrored), quilt = c.quilt.compose(views, true);
        ASSERT_FALSE(expected.isNull()) << c.what;
        ASSERT_EQ(quilt.size(), expected.size()) << c.what;
        for (int y = 0; y < quilt.height(); ++y)
            ASSERT_EQ(std::memcmp(quilt.constScanLine(y), expected.constScanLine(y), 4 * (size_t)quilt.width()), 0)
                << c.what << ", row " << y;
    }
}

} // namespace
} // namespace lfprep
