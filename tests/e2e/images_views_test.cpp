// The views of the "FilterViews" and "ShearedPerspectiveViews" tasks against
// the input views they must reproduce, and the orientation of every task's
// views relative to the scene.

#include "e2e/images_fixture.h"

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace lftest;
using namespace lftest::images;

// "FilterViews" with as many views as cameras places view j on slice j, and a
// filter narrower than one sample on both axes (prefilterScaleV 0.2 gives
// 5 v² in the exponent, prefilterScaleX 0.4 gives 6.25 x², both beyond the
// cutoff's 4 at a neighbour) reduces to that sample. So view j must be file
// N-1-j to within one level: a view placed on the wrong slice, a load that
// forgot the reversal or a filter that leaks its neighbours fails here.
TEST(FilterViews, WithOneViewPerCameraAndANarrowFilterReproduceTheInputViews) {
    auto scene = makeScene("filterviews", "--views 9 --width 64 --height 32 --depths 12,5,4");
    ASSERT_FALSE(scene->files.empty());
    const int n = scene->views();

    Settings settings;
    settings.prefix = scene->prefix();
    settings.views = n;
    settings.task = "FilterViews";
    settings.nOptimizedViews = n;
    settings.prefilterScaleV = 0.2;
    settings.prefilterScaleX = 0.4;
    TempDir work("filterviews-run");
    CommandResult run = runLfprep(work, settings);
    ASSERT_EQ(run.exitStatus, 0) << run.output;

    EXPECT_FALSE(loadPng(work / "out" / "filter.png").isNull()) << "filter.png";
    EXPECT_FALSE(std::filesystem::exists(work / "out" / numbered("rec_%03i.png", n)));
    for (int j = 0; j < n; ++j) {
        QImage view = loadPng(work / "out" / numbered("rec_%03i.png", j));
        ASSERT_FALSE(view.isNull()) << "view " << j;
        ASSERT_EQ(view.size(), scene->files[n - 1 - j].size()) << "view " << j;
        EXPECT_LE(maxChannelDifference(view, scene->files[n - 1 - j]), 1)
            << "view " << j << " against file " << n - 1 - j;
    }
}

// Bilinear reconstruction at one stack position of one row, written from
// the weights' definition: slice weight 1 on `slice` (the middle slice of an
// odd stack), and along x the two columns around `column` with
// wa1 = 1 - (a1 - x), wa0 = 1 - wa1 in float.
int interpolateChannel(const QImage &view, int row, float column, int channel) {
    int a0 = static_cast<int>(std::floor(column)), a1 = a0 + 1;
    float wa1 = static_cast<float>(1.0 - (static_cast<double>(a1) - static_cast<double>(column)));
    float wa0 = static_cast<float>(1.0 - static_cast<double>(wa1));
    const uchar *line = view.constScanLine(row);
    float value = static_cast<float>(line[3 * a1 + channel] * static_cast<double>(wa1) +
                                     line[3 * a0 + channel] * static_cast<double>(wa0));
    return std::min(255, static_cast<int>(value));
}

// With an odd number of cameras and of views and no depth compression, the
// middle sheared-perspective view sits at v = 0, exactly on the middle camera
// (file (N-1)/2). Its "bilinear" rendering must then be that camera's view
// resampled along x only, at the columns that the view's line of display
// positions reaches through the input map. A wrong view position, a wrong x
// map (scale, centre or direction) or a slice weight leaking into the
// neighbouring camera shows as a difference of several levels.
TEST(ShearedPerspectiveViews, MiddleViewIsTheMiddleCameraResampledAlongX) {
    auto scene = makeScene("sheared", "--views 9 --width 64 --height 32 --depths 12,5,4");
    ASSERT_FALSE(scene->files.empty());
    const int n = scene->views(), w = scene->width(), h = scene->height();

    Settings settings;
    settings.prefix = scene->prefix();
    settings.views = n;
    settings.task = "ShearedPerspectiveViews";
    settings.nOptimizedViews = 3;
    settings.useFilter = "bilinear";
    TempDir work("sheared-run");
    CommandResult run = runLfprep(work, settings);
    ASSERT_EQ(run.exitStatus, 0) << run.output;

    const int nViewPixels = settings.viewPixels(w);
    for (int j = 0; j < settings.nOptimizedViews; ++j) {
        QImage view = loadPng(work / "out" / numbered("rec_1.000000_%03i.png", j));
        ASSERT_FALSE(view.isNull()) << "view " << j;
        EXPECT_EQ(view.width(), nViewPixels) << "view " << j;
        EXPECT_EQ(view.height(), h) << "view " << j;
    }
    QImage middle =
        loadPng(work / "out" / numbered("rec_1.000000_%03i.png", (settings.nOptimizedViews - 1) / 2));
    ASSERT_EQ(middle.width(), nViewPixels);
    const QImage &camera = scene->files[(n - 1) / 2];

    // Display positions o - extent/2 + i extent/(nViewPixels-1) with o = 0,
    // carried to canonical x by 1/(fInput tan(fovInput/2)), then to columns.
    const float extent = static_cast<float>(static_cast<double>(static_cast<float>(settings.fInput)) * 2.0 *
                                            static_cast<double>(Settings::tanfHalf(settings.fovViewing)));
    const double inputHalfWidth = static_cast<double>(static_cast<float>(settings.fInput)) *
                                  static_cast<double>(Settings::tanfHalf(settings.fovInput));
    const double disparity = (w - 1) / ((n - 1) * inputHalfWidth);
    int worst = 0, exact = 0, total = 0;
    for (int i = 0; i < nViewPixels; ++i) {
        float position = static_cast<float>(-static_cast<double>(extent) / 2.0 +
                                            i * static_cast<double>(extent) / (nViewPixels - 1));
        float column = static_cast<float>((w - 1) / 2.0 * (1.0 + position / inputHalfWidth));
        // The weightless neighbours on the next slice must lie inside too,
        // or the ray would come out black.
        ASSERT_GE(column - disparity, 0.5) << "column " << i;
        ASSERT_LT(column + disparity, w - 1.5) << "column " << i;
        for (int y = 0; y < h; ++y)
            for (int c = 0; c < 3; ++c) {
                int difference =
                    std::abs(interpolateChannel(camera, y, column, c) - middle.constScanLine(y)[3 * i + c]);
                worst = std::max(worst, difference);
                exact += difference == 0;
                ++total;
            }
    }
    EXPECT_LE(worst, 1);
    RecordProperty("largest_difference", worst);
    RecordProperty("exact_channels_percent", static_cast<int>(100.0 * exact / total));
}

// Correlation of a view's luma with the middle camera's, sampled at the
// columns that the view's columns show at the same scale about the image
// centre, either in the same direction or mirrored.
double correlationWithCamera(const QImage &view, const QImage &camera, double scale, bool mirrored) {
    std::vector<double> a, b;
    const int w = camera.width();
    for (int y = 0; y < view.height(); ++y)
        for (int i = 0; i < view.width(); ++i) {
            double offset = (i - (view.width() - 1) / 2.0) * scale;
            double column = (w - 1) / 2.0 + (mirrored ? -offset : offset);
            int c0 = std::clamp(static_cast<int>(std::floor(column)), 0, w - 2);
            double f = column - c0;
            a.push_back(luma(view, i, y));
            b.push_back((1.0 - f) * luma(camera, c0, y) + f * luma(camera, c0 + 1, y));
        }
    return correlation(a, b);
}

struct OrientationCase {
    const char *name;
    std::string task;
    int nOptimizedViews;  // odd, so that the task has a middle view
    const char *viewName; // the task's middle view
    bool mirrored;        // whether it shows the scene mirrored
};

void PrintTo(const OrientationCase &c, std::ostream *out) { *out << c.name; }

class Orientation : public testing::TestWithParam<OrientationCase> {};

// File 0 is the leftmost camera and canonical v grows to the left, so the
// default task's rec views, whose display positions grow with v along each
// view, show the scene mirrored; a sheared-perspective view keeps v fixed and
// walks x, and a "FilterViews" view walks the columns, so both keep the
// scene's left and right. The middle view of each task looks at a plane at
// the display's depth from the middle camera's position and direction, so
// it must correlate with that camera's view, flipped or not: a renderer that
// walked its samples the other way, or a load that mirrored the columns,
// swaps the two correlations.
TEST_P(Orientation, MiddleViewMatchesTheMiddleCameraMirroredOrNot) {
    const OrientationCase &c = GetParam();
    auto scene =
        makeScene(std::string("orientation-") + c.name, "--views 9 --width 64 --height 32 --depths 4");
    ASSERT_FALSE(scene->files.empty());
    const int n = scene->views(), w = scene->width();

    Settings settings;
    settings.prefix = scene->prefix();
    settings.views = n;
    settings.task = c.task;
    settings.nOptimizedViews = c.nOptimizedViews;
    settings.useFilter = "bilinear";
    // A "FilterViews" filter narrower than one sample: each view is its
    // camera's view.
    settings.prefilterScaleV = 0.2;
    settings.prefilterScaleX = 0.4;
    ASSERT_TRUE(settings.coversEveryRay());
    ASSERT_EQ(scene->report.layers.at(0).depth, settings.fInput);
    TempDir work(std::string("orientation-run-") + c.name);
    CommandResult run = runLfprep(work, settings);
    ASSERT_EQ(run.exitStatus, 0) << run.output;

    QImage view = loadPng(work / "out" / c.viewName);
    ASSERT_FALSE(view.isNull()) << c.viewName;
    const int nViewPixels = settings.viewPixels(w);
    double scale = view.width() == w ? 1.0
                                     : (w - 1) * Settings::tanHalf(settings.fovViewing) /
                                           Settings::tanHalf(settings.fovInput) / (nViewPixels - 1);
    const QImage &camera = scene->files[(n - 1) / 2];
    double same = correlationWithCamera(view, camera, scale, false);
    double flipped = correlationWithCamera(view, camera, scale, true);
    RecordProperty("correlation_same", std::to_string(same));
    RecordProperty("correlation_mirrored", std::to_string(flipped));
    double match = c.mirrored ? flipped : same, other = c.mirrored ? same : flipped;
    EXPECT_GT(match, 0.8) << "same " << same << ", mirrored " << flipped;
    EXPECT_LT(other, 0.5) << "same " << same << ", mirrored " << flipped;
}

INSTANTIATE_TEST_SUITE_P(
    Tasks, Orientation,
    testing::Values(OrientationCase{"default_task", "", 3, "rec_004.png", true},
                    OrientationCase{"sheared_perspective", "ShearedPerspectiveViews", 3,
                                    "rec_1.000000_001.png", false},
                    OrientationCase{"filter_views", "FilterViews", 9, "rec_004.png", false}),
    [](const testing::TestParamInfo<OrientationCase> &info) { return std::string(info.param.name); });

} // namespace
