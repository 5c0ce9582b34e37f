// The interlacing of a slanted lenticular panel: which view each sub-pixel
// shows, and which channel of it.
#include "display/lenticular_panel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace lfprep {
namespace {

struct SubPixelCase {
    const char *name;
    double pitch, slope, center;
    bool invert;
    int x, y, c, n;
    int view;
};

// Worked by hand from p = frac((3x + c + 3y slope) / pitch + center) and
// v = min(n - 1, floor(p n)).
TEST(LenticularPanel, SubPixelViewsMatchHandWorkedPhases) {
    const SubPixelCase cases[] = {
        {"pitch 3: red of pixel 0", 3, 0, 0, false, 0, 0, 0, 3, 0},
        {"pitch 3: green of pixel 0", 3, 0, 0, false, 0, 0, 1, 3, 1},
        {"pitch 3: blue of pixel 0", 3, 0, 0, false, 0, 0, 2, 3, 2},
        {"pitch 3: the next lens starts again", 3, 0, 0, false, 1, 0, 0, 3, 0},
        // One row down a slope of 1/3 shifts the pattern one sub-pixel left:
        // red of pixel 0 shows what green showed a row up.
        {"slope 1/3, row 1", 3, 1.0 / 3.0, 0, false, 0, 1, 0, 3, 1},
        {"a negative slope shifts it right", 3, -1.0 / 3.0, 0, false, 0, 1, 0, 3, 2},
        {"center 0.5 moves half a lens", 3, 0, 0.5, false, 0, 0, 0, 3, 1},
        {"invert counts the views backwards", 3, 0, 0, true, 0, 0, 0, 3, 2},
        {"the worked example: pixel 1, row 0", 5.3, 0.1666667, 0, true, 1, 0, 0, 8, 3},
    };
    for (const SubPixelCase &c : cases) {
        LenticularPanel panel(16, 16, c.pitch, c.slope, c.center, c.invert, false);
        EXPECT_EQ(panel.viewOf(c.x, c.y, c.c, c.n), c.view) << c.name;
    }
}

// bgr swaps the channels the outer sub-pixels carry: the leftmost sub-pixel
// then shows its view's blue. Each channel comes from its view stretched to
// the panel's size (Qt's smooth scaling may move a flat colour by one).
TEST(LenticularPanel, EachSubPixelTakesItsOwnChannelOfItsView) {
    std::vector<QImage> views, stretched;
    for (int i = 0; i < 3; ++i) {
        QImage view(5, 4, QImage::Format_RGB32);
        view.fill(qRgb(10 + i, 100 + i, 200 + i));
        views.push_back(view);
        stretched.push_back(view.scaled(9, 6, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    }
    for (bool bgr : {false, true}) {
        LenticularPanel lens(9, 6, 3, 0, 0, false, bgr);
        QImage panel = lens.compose(views);
        ASSERT_EQ(panel.size(), QSize(9, 6));
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 9; ++x) {
                QRgb red = stretched[lens.viewOf(x, y, bgr ? 2 : 0, 3)].pixel(x, y);
                QRgb green = stretched[lens.viewOf(x, y, 1, 3)].pixel(x, y);
                QRgb blue = stretched[lens.viewOf(x, y, bgr ? 0 : 2, 3)].pixel(x, y);
                ASSERT_EQ(panel.pixel(x, y), qRgb(qRed(red), qGreen(green), qBlue(blue)))
                    << "bgr " << bgr << " at " << x << ", " << y;
            }
    }
}

// Over a 960 x 540 panel every view gets the same share of the sub-pixels,
// within 1 %, for a lens whose phases do not fall on a few values: with
// pitch 5.3 and slope 1/6 (0.5 sub-pixels a row) only 53 phases occur,
// and 8 views get 6 or 7 of them each.
TEST(LenticularPanel, EveryViewGetsAnEqualShareOfSubPixels) {
    struct Case {
        double pitch, slope, center;
        bool invert;
        int n;
    } cases[] = {{5.3, 0.1234567, 0.0, true, 8},
                 {4.7, -0.23, 0.37, false, 5},
                 {35.417, 0.0999, -1.6, true, 48},
                 {3.0001, 0.017, 0.5, false, 3}};
    for (const Case &c : cases) {
        LenticularPanel panel(960, 540, c.pitch, c.slope, c.center, c.invert, false);
        std::vector<long> count(c.n);
        for (int y = 0; y < 540; ++y)
            for (int x = 0; x < 960; ++x)
                for (int s = 0; s < 3; ++s)
                    ++count[panel.viewOf(x, y, s, c.n)];
        double fair = 960.0 * 540.0 * 3.0 / c.n;
        for (int v = 0; v < c.n; ++v)
            EXPECT_LT(std::abs(count[v] / fair - 1.0), 0.01)
                << "pitch " << c.pitch << ", " << c.n << " views: view " << v << " has " << count[v];
    }
}

} // namespace
} // namespace lfprep
