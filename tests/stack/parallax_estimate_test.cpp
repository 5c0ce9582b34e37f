// ParallaxEstimate: which way the parallax of a stack runs. It must say
// "reversed" for light fields read in the wrong camera order, and never for
// one read the right way, for flat views or for views that do not match.
#include "stack/parallax_estimate.h"
#include "util/numerics.h"
#include "util/parallel.h"

#include "support/lightfield.h"
#include "stack/test_views.h"

#include <gtest/gtest.h>

#include <QImage>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace lfprep {
namespace {

using Direction = ParallaxEstimate::Direction;
using lftest::TempDir;

const char *name(Direction d) {
    return d == Direction::RightWay ? "right way" : d == Direction::Reversed ? "reversed" : "unclear";
}

std::string describe(const ParallaxEstimate &e) {
    return std::string(name(e.direction())) + ", shift " + std::to_string(e.shiftPerSlice()) + ", correlation " +
           std::to_string(e.correlation()) + " against " + std::to_string(e.oppositeCorrelation()) + ", rows " +
           std::to_string(e.agreeingRows()) + " of " + std::to_string(e.matchedRows());
}

// Loads count files prefix000.png ... in file order, or from the last to the
// first (a negative step).
std::unique_ptr<ImageStack> load(const std::string &prefix, int count, bool reversed, bool transposed = false) {
    return std::make_unique<ImageStack>(prefix, count, reversed ? -1 : 1, transposed, 1.0f, reversed ? count - 1 : 0,
                                        3);
}

// A texture along the row that never repeats, sampled at column t, which
// may fall between columns: random values every 3 columns, joined by
// straight lines, different in every row.
double texture(double t, int row) {
    auto lattice = [row](int32_t j) {
        uint32_t n = (uint32_t)j * 374761393u + (uint32_t)row * 668265263u;
        n = (n ^ (n >> 13)) * 1274126177u;
        return (double)((n ^ (n >> 16)) & 0xff);
    };
    double u = t / 3.0, cell = std::floor(u), f = u - cell;
    return (1.0 - f) * lattice(toInt32(cell)) + f * lattice(toInt32(cell) + 1);
}

QImage textureView(int w, int h, const std::function<double(int x, int y)> &value) {
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int v = toInt32(value(x, y));
            image.setPixel(x, y, qRgb(v, v / 2, 255 - v));
        }
    return image;
}

// count views in which every point moves shiftPerFile columns from one file
// to the next (a negative shift for cameras ordered left to right).
std::vector<QImage> shiftedViews(int count, int w, int h, double shiftPerFile) {
    std::vector<QImage> views;
    for (int k = 0; k < count; ++k)
        views.push_back(textureView(w, h, [&](int x, int y) { return texture(x - shiftPerFile * k, y); }));
    return views;
}

TEST(ParallaxEstimate, MeasuresTheShiftOfViewsMovingOneWay) {
    struct Case {
        double shiftPerFile;
        Direction expected;
    };
    // A point moving to lower columns from file to file moves to higher
    // columns from slice to slice: the stack holds the last file first.
    const std::vector<Case> cases = {
        {-2.5, Direction::RightWay}, {-0.8, Direction::RightWay}, {-9.0, Direction::RightWay},
        {2.5, Direction::Reversed},  {0.8, Direction::Reversed},  {9.0, Direction::Reversed},
    };
    for (const Case &c : cases) {
        ImageStack stack(shiftedViews(9, 120, 12, c.shiftPerFile), false);
        ParallaxEstimate estimate(stack);
        EXPECT_EQ(estimate.direction(), c.expected) << c.shiftPerFile << ": " << describe(estimate);
        EXPECT_NEAR(estimate.shiftPerSlice(), -c.shiftPerFile, 0.25) << c.shiftPerFile;
    }
}

TEST(ParallaxEstimate, TransposedStacksTurnRoundWithTheFileOrderToo) {
    // Stack columns are the files, slices the image columns from the last:
    // file k's column x is stack column count-1-k of slice w-1-x. These
    // files give a stack whose points move 2 columns from slice to slice.
    int count = 80, w = 9, h = 8;
    std::vector<QImage> files, reversed;
    for (int k = 0; k < count; ++k)
        files.push_back(textureView(w, h, [&](int x, int y) { return texture((count - 1 - k) - 2.0 * (w - 1 - x), y); }));
    reversed.assign(files.rbegin(), files.rend());
    ImageStack stack(files, true), backwards(reversed, true);
    ParallaxEstimate right(stack), wrong(backwards);
    EXPECT_EQ(right.direction(), Direction::RightWay) << describe(right);
    EXPECT_NEAR(right.shiftPerSlice(), 2.0, 0.25);
    EXPECT_EQ(wrong.direction(), Direction::Reversed) << describe(wrong);
}

TEST(ParallaxEstimate, StaysUnclearWhereTheViewsDoNotSayWhichWay) {
    struct Case {
        const char *what;
        std::vector<QImage> views;
    };
    auto flat = [](QRgb colour) {
        std::vector<QImage> views(9, QImage(64, 16, QImage::Format_RGB32));
        for (QImage &view : views)
            view.fill(colour);
        return views;
    };
    std::vector<QImage> noise, ramps, halves;
    uint32_t state = 12345;
    for (int k = 0; k < 9; ++k) {
        noise.push_back(textureView(64, 16, [&](int, int) {
            state = state * 1664525u + 1013904223u;
            return (double)(state >> 24);
        }));
        // Shading across the view, moving with the camera, and no texture.
        ramps.push_back(textureView(64, 16, [&](int x, int) { return 2.0 * x + 3.0 * k; }));
        // The left half moves one way, the right half the other.
        halves.push_back(textureView(128, 16, [&](int x, int y) { return texture(x < 64 ? x - 3.0 * k : x + 3.0 * k, y); }));
    }
    const std::vector<Case> cases = {
        {"black", flat(qRgb(0, 0, 0))},
        {"white", flat(qRgb(255, 255, 255))},
        {"one colour", flat(qRgb(90, 140, 30))},
        {"views that do not move", shiftedViews(9, 120, 12, 0.0)},
        {"points that move less than half a column", shiftedViews(9, 120, 12, -0.3)},
        {"noise of its own in every view", noise},
        {"shading without texture", ramps},
        {"halves moving apart", halves},
        {"two views", shiftedViews(2, 120, 12, 3.0)},
        {"views too narrow to search", shiftedViews(9, 11, 12, 1.0)},
        {"no views", {}},
    };
    for (const Case &c : cases) {
        ImageStack stack(c.views, false);
        ParallaxEstimate estimate(stack);
        EXPECT_EQ(estimate.direction(), Direction::Unclear) << c.what << ": " << describe(estimate);
    }
}

TEST(ParallaxEstimate, ReadsOnlyTheMiddleViews) {
    // Slices outside the measured ones may hold anything.
    std::vector<QImage> views = shiftedViews(20, 120, 12, -3.0);
    int first = ParallaxEstimate::firstSlice(20), last = ParallaxEstimate::lastSlice(20);
    ASSERT_LT(first, last);
    ParallaxEstimate whole((ImageStack(views, false)));
    // Slice s is file 19 - s: spoil every other file.
    for (int s = 0; s < 20; ++s)
        if (s < first || s > last)
            views[19 - s].fill(qRgb(s, 0, 0));
    ImageStack spoilt(views, false);
    std::vector<QImage> middle(views.begin() + (19 - last), views.begin() + (20 - first));
    ImageStack justMiddle(middle, false);
    for (const ImageStack *stack : {&spoilt, &justMiddle}) {
        ParallaxEstimate estimate(*stack);
        EXPECT_EQ(estimate.direction(), Direction::RightWay) << describe(estimate);
        EXPECT_EQ(estimate.shiftPerSlice(), whole.shiftPerSlice());
    }
}

TEST(ParallaxEstimate, DoesNotDependOnTheThreadCount) {
    std::vector<QImage> views = shiftedViews(9, 160, 40, -1.7);
    ImageStack stack(views, false);
    int threads = threadCount();
    setThreadCount(1);
    ParallaxEstimate alone(stack);
    setThreadCount(7);
    ParallaxEstimate shared(stack);
    setThreadCount(threads);
    EXPECT_EQ(alone.shiftPerSlice(), shared.shiftPerSlice());
    EXPECT_EQ(alone.correlation(), shared.correlation());
    EXPECT_EQ(alone.agreeingRows(), shared.agreeingRows());
}

// lfgen's light fields as the demo, the example sequence and the tests make
// them. Those marked clear must be recognised either way round; the others
// (very few or very small views, or views far apart) must at least never be
// called reversed when read the right way. One test per light field, so that
// they run side by side.
struct LfgenCase {
    const char *arguments;
    bool clear;
};

class ParallaxOfLfgen : public testing::TestWithParam<LfgenCase> {};

TEST_P(ParallaxOfLfgen, IsRecognisedEitherWayRound) {
    const LfgenCase &c = GetParam();
    TempDir dir("parallax");
    lftest::CommandResult made = lftest::runLfgen(dir.path(), std::string("--prefix cam_ ") + c.arguments);
    ASSERT_EQ(made.exitStatus, 0) << made.output;
    int views = lftest::parseLfgenReport(made.output).views;
    std::string prefix = (dir / "cam_").string();
    ParallaxEstimate right(*load(prefix, views, false)), reversed(*load(prefix, views, true));
    EXPECT_NE(right.direction(), Direction::Reversed) << describe(right);
    EXPECT_NE(reversed.direction(), Direction::RightWay) << "reversed: " << describe(reversed);
    if (c.clear) {
        EXPECT_EQ(right.direction(), Direction::RightWay) << describe(right);
        EXPECT_EQ(reversed.direction(), Direction::Reversed) << "reversed: " << describe(reversed);
    }
}

INSTANTIATE_TEST_SUITE_P(
    DemoSequenceAndTests, ParallaxOfLfgen,
    testing::Values(LfgenCase{"--views 48 --width 320 --height 240 --fov 40 --depths 9,4,3,2.5", true}, // scripts/demo
                    LfgenCase{"--views 24 --width 160 --height 120 --fov 40 --depths 9,4,3,2.5", true}, // a frame
                    LfgenCase{"--views 48 --width 320 --height 8 --fov 40 --depths 9,4,3,2.5", true},
                    LfgenCase{"--views 17", true}, LfgenCase{"--views 9 --width 64 --height 48", true},
                    LfgenCase{"--views 9 --width 48 --height 32", true},
                    LfgenCase{"--views 9 --width 45 --height 37", true},
                    LfgenCase{"--views 9 --width 64 --height 32 --depths 12", true},
                    LfgenCase{"--views 9 --width 64 --height 32 --depths 4", true},
                    LfgenCase{"--views 9 --width 80 --height 24 --depths 5", true},
                    LfgenCase{"--views 9 --width 200 --height 150 --fov 20 --depths 14,9", true},
                    LfgenCase{"--views 17 --width 64 --height 32 --depths 12,4", true},
                    LfgenCase{"--views 17 --width 96 --height 64 --depths 30,4,2.5,9", true},
                    LfgenCase{"--views 17 --width 96 --height 64 --fov 60 --depths 12,6,5,8", true},
                    LfgenCase{"--views 17 --width 480 --height 360 --depths 12,4", true},
                    LfgenCase{"--views 25 --width 150 --height 100 --depths 9,4,7", true},
                    LfgenCase{"--views 41 --width 128 --height 96 --fov 70", true},
                    LfgenCase{"--views 5 --width 97 --height 31 --fov 50 --depths 3", true},
                    LfgenCase{"--views 7 --width 150 --height 100 --depths 5,9,7", true},
                    LfgenCase{"--views 7 --width 72 --height 30 --depths 3", true},
                    LfgenCase{"--views 64 --width 320 --height 240 --fov 30 --depths 6,3,2,1.5", true},
                    LfgenCase{"--views 9 --width 64 --height 32 --depths 12,5,4", false},
                    LfgenCase{"--views 6 --width 32 --height 16 --depths 12,4", false},
                    LfgenCase{"--views 4 --width 50 --height 20", false},
                    LfgenCase{"--views 3 --width 64 --height 32", false},
                    LfgenCase{"--views 2 --width 64 --height 32", false}),
    [](const testing::TestParamInfo<LfgenCase> &info) {
        std::string name;
        for (const char *p = info.param.arguments; *p; ++p)
            if ((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'z'))
                name += *p;
            else if (!name.empty() && name.back() != '_')
                name += '_';
        return name;
    });

// The rendered light fields shared between the machine's projects, when
// they are there: a real scene, with occlusions and fine grain.
TEST(ParallaxEstimate, RecognisesTheSharedLightFieldsEitherWayRound) {
    std::filesystem::path root = LFPREP_LIGHTFIELDS;
    int found = 0;
    for (const char *folder : {"isocacti/views_320x240", "isocacti/views_640x360"}) {
        std::string prefix = (root / folder / "cam_").string();
        if (!std::filesystem::exists(prefix + "000.png"))
            continue;
        ++found;
        ParallaxEstimate right(*load(prefix, 64, false)), reversed(*load(prefix, 64, true));
        EXPECT_EQ(right.direction(), Direction::RightWay) << folder << ": " << describe(right);
        EXPECT_EQ(reversed.direction(), Direction::Reversed) << folder << " reversed: " << describe(reversed);
        // Neighbouring views differ by about 3 pixels at 320 x 240, twice that at 640 x 360.
        EXPECT_GT(right.shiftPerSlice(), 2.0) << folder;
        EXPECT_LT(right.shiftPerSlice(), 9.0) << folder;
    }
    if (found == 0)
        GTEST_SKIP() << "no shared light fields under " << root << " (set LFPREP_LIGHTFIELDS when configuring)";
}

} // namespace
} // namespace lfprep
