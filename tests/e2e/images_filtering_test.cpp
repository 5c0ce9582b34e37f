// What the display's prefilter does to a light field: it keeps the detail of
// what lies at the display's depth (fInput) and removes the high frequencies
// of what lies far from it, in the filtered EPI of the input and in the views
// rendered for the display.

#include "e2e/images_fixture.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace lftest;
using namespace lftest::images;

// Luma of an image as rows of doubles, image[y][x].
std::vector<std::vector<double>> lumaOf(const QImage &image) {
    std::vector<std::vector<double>> out(image.height(), std::vector<double>(image.width()));
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            out[y][x] = luma(image, x, y);
    return out;
}

// Mean square of the second difference along the first index, over the
// interior [margin, size - margin) of that index: the energy of the finest
// detail along it.
double secondDifferenceEnergy(const std::vector<std::vector<double>> &g, int margin) {
    double sum = 0.0;
    int count = 0;
    const int m = std::max(1, margin), size = static_cast<int>(g.size());
    for (int i = m; i < size - m; ++i)
        for (std::size_t k = 0; k < g[i].size(); ++k) {
            double d = g[i - 1][k] - 2.0 * g[i][k] + g[i + 1][k];
            sum += d * d;
            ++count;
        }
    return count > 0 ? sum / count : 0.0;
}

// Mean square of the first difference along the first index.
double firstDifferenceEnergy(const std::vector<std::vector<double>> &g) {
    double sum = 0.0;
    int count = 0;
    for (std::size_t i = 0; i + 1 < g.size(); ++i)
        for (std::size_t k = 0; k < g[i].size(); ++k) {
            double d = g[i + 1][k] - g[i][k];
            sum += d * d;
            ++count;
        }
    return count > 0 ? sum / count : 0.0;
}

// The display of these tests: the display plane at depth 4, and a prefilter
// narrow across the display surface (so that what lies on it stays sharp)
// and wide across the display's directions (so that what lies off it is
// averaged over several cameras).
Settings prefilterSettings(const Scene &scene) {
    Settings settings;
    settings.prefix = scene.prefix();
    settings.views = scene.views();
    settings.fInput = 4.0;
    settings.prefilterScaleV = 0.5;
    settings.prefilterScaleX = 5.0;
    return settings;
}

struct DepthCase {
    const char *name;
    double depth;     // of the single plane lfgen renders
    bool keepsDetail; // whether the prefilter keeps the plane's detail
    double bound;     // of the share of the detail kept: a floor if kept, else a ceiling
};

void PrintTo(const DepthCase &c, std::ostream *out) { *out << c.name; }

class FilteredEpi : public testing::TestWithParam<DepthCase> {};

// The filtered EPI of the middle row against the unfiltered one, on a light
// field of one textured plane. The filter is sheared along the trace of a
// point at depth fInput, so a plane there keeps most of the energy of its
// finest detail along the EPI's columns (each column is one view's row),
// while a plane far in front of or behind it is averaged across its own
// trace and loses most of it. An unsheared or wrongly sheared filter blurs
// the plane at fInput as well; a filter that is not applied keeps both.
TEST_P(FilteredEpi, KeepsDetailAtTheDisplayDepthOnly) {
    const DepthCase &c = GetParam();
    auto scene = makeScene(std::string("filtered-epi-") + c.name,
                           "--views 17 --width 64 --height 32 --depths " + std::to_string(c.depth));
    ASSERT_FALSE(scene->files.empty());
    Settings settings = prefilterSettings(*scene);
    ASSERT_TRUE(settings.coversEveryRay());
    TempDir work(std::string("filtered-epi-run-") + c.name);
    CommandResult run = runLfprep(work, settings);
    ASSERT_EQ(run.exitStatus, 0) << run.output;

    QImage plain = loadPng(work / "out" / "EPI_InputViews_middle.png");
    QImage filtered = loadPng(work / "out" / "EPI_InputViews_middle_filtered.png");
    ASSERT_FALSE(plain.isNull());
    ASSERT_FALSE(filtered.isNull());
    ASSERT_EQ(filtered.size(), plain.size());
    ASSERT_EQ(filtered.width(), scene->views());
    ASSERT_EQ(filtered.height(), scene->width());

    // EPI rows are image columns: the second difference runs along them,
    // away from the image's left and right borders where the filter is cut.
    const int margin = 6;
    double before = secondDifferenceEnergy(lumaOf(plain), margin);
    double after = secondDifferenceEnergy(lumaOf(filtered), margin);
    ASSERT_GT(before, 10.0) << "the plane has no detail to lose";
    double kept = after / before;
    RecordProperty("detail_kept", std::to_string(kept));
    if (c.keepsDetail)
        EXPECT_GT(kept, c.bound) << "detail kept " << kept;
    else
        EXPECT_LT(kept, c.bound) << "detail kept " << kept;
}

INSTANTIATE_TEST_SUITE_P(Planes, FilteredEpi,
                         testing::Values(DepthCase{"at_display_depth", 4.0, true, 0.35},
                                         DepthCase{"far_behind", 12.0, false, 0.1},
                                         DepthCase{"far_in_front", 2.0, false, 0.25}),
                         [](const testing::TestParamInfo<DepthCase> &info) {
                             return std::string(info.param.name);
                         });

// The EPI of the rec views at one image row: rows are rec views j, columns
// the view's pixel columns.
std::vector<std::vector<double>> recEpi(const std::filesystem::path &out, int nRec, int row) {
    std::vector<std::vector<double>> epi;
    for (int j = 0; j < nRec; ++j) {
        QImage view = loadPng(out / numbered("rec_%03i.png", j));
        EXPECT_FALSE(view.isNull()) << "rec view " << j;
        if (view.isNull()) return {};
        epi.push_back(lumaOf(view)[row]);
    }
    return epi;
}

// Transposes an EPI so that the second difference runs along the views'
// pixel columns.
std::vector<std::vector<double>> transposed(const std::vector<std::vector<double>> &g) {
    std::vector<std::vector<double>> t(g.empty() ? 0 : g[0].size(), std::vector<double>(g.size()));
    for (std::size_t i = 0; i < g.size(); ++i)
        for (std::size_t k = 0; k < g[i].size(); ++k)
            t[k][i] = g[i][k];
    return t;
}

// Aliasing in the display's views. Nine cameras see a textured plane either
// at the display's depth or far from it, where it moves several columns from
// camera to camera. The default task renders the rec views once with the
// display prefilter and once bilinearly, and the test stacks one image row
// of every rec view into an EPI along the view axis:
// - far from the display depth, the bilinear views cross-fade between
//   shifted copies of the texture, so neighbouring rec views differ
//   strongly; the prefilter removes that detail, so the energy of the
//   differences between neighbouring views must drop well below that of the
//   bilinear views;
// - at the display depth the plane lies on the display surface, so both
//   renderings show it alike in every view: the neighbouring views hardly
//   differ, and the prefilter keeps most of the detail within each view.
TEST(Aliasing, PrefilterRemovesParallaxDetailAwayFromTheDisplayDepthOnly) {
    struct Measure {
        double acrossViews = 0.0; // first differences between neighbouring rec views
        double withinView = 0.0;  // second differences along a view's row
    };
    auto render = [](const Scene &scene, const std::string &filter) {
        Settings settings = prefilterSettings(scene);
        settings.useFilter = filter;
        EXPECT_TRUE(settings.coversEveryRay());
        TempDir work("aliasing-run-" + filter);
        CommandResult run = runLfprep(work, settings);
        EXPECT_EQ(run.exitStatus, 0) << run.output;
        auto epi = recEpi(work / "out", 3 * settings.nOptimizedViews, scene.height() / 2);
        for (const auto &view : epi)
            EXPECT_GT(*std::max_element(view.begin(), view.end()), 0.0) << filter << ": a black rec view row";
        Measure m;
        if (epi.empty()) return m;
        m.acrossViews = firstDifferenceEnergy(epi);
        m.withinView = secondDifferenceEnergy(transposed(epi), 2);
        return m;
    };

    auto focal = makeScene("aliasing-focal", "--views 9 --width 64 --height 32 --depths 4");
    auto far = makeScene("aliasing-far", "--views 9 --width 64 --height 32 --depths 12");
    ASSERT_FALSE(focal->files.empty());
    ASSERT_FALSE(far->files.empty());
    ASSERT_LT(far->report.layers.at(0).disparity, -2.0) << "the far plane must move several columns per file";

    Measure focalFiltered = render(*focal, "display_prefilter"), focalBilinear = render(*focal, "bilinear");
    Measure farFiltered = render(*far, "display_prefilter"), farBilinear = render(*far, "bilinear");
    ASSERT_GT(farBilinear.acrossViews, 0.0);
    ASSERT_GT(focalBilinear.withinView, 0.0);

    double farRatio = farFiltered.acrossViews / farBilinear.acrossViews;
    double focalDetail = focalFiltered.withinView / focalBilinear.withinView;
    RecordProperty("far_across_views_ratio", std::to_string(farRatio));
    RecordProperty("focal_within_view_ratio", std::to_string(focalDetail));
    RecordProperty("focal_across_views_bilinear", std::to_string(focalBilinear.acrossViews));
    RecordProperty("focal_across_views_filtered", std::to_string(focalFiltered.acrossViews));
    RecordProperty("far_across_views_bilinear", std::to_string(farBilinear.acrossViews));

    EXPECT_LT(farRatio, 0.3) << "far plane: filtered/bilinear energy across views";
    EXPECT_GT(focalDetail, 0.5) << "plane at fInput: filtered/bilinear detail within a view";
    // At the display depth neither rendering changes much from view to view.
    EXPECT_LT(focalBilinear.acrossViews, 0.1 * farBilinear.acrossViews);
    EXPECT_LT(focalFiltered.acrossViews, 0.1 * farBilinear.acrossViews);
}

} // namespace
