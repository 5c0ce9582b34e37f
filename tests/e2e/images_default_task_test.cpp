// The default task end to end: every file it writes, the folding of the
// outer viewing zones into the optimised views, the simulated sweep and the
// EPIs of the display's stacks.

#include "e2e/images_fixture.h"

#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace lftest;
using namespace lftest::images;

// Number of files in `dir` whose name starts with `stem`.
int countFiles(const std::filesystem::path &dir, const std::string &stem) {
    int count = 0;
    for (const auto &entry : std::filesystem::directory_iterator(dir))
        if (entry.path().filename().string().rfind(stem, 0) == 0) ++count;
    return count;
}

enum class Decision { No, Yes, Maybe };

// A strict comparison a < b of a value computed in exact arithmetic; Maybe
// when float rounding could decide it either way.
Decision below(double a, double b) {
    if (std::abs(a - b) < 1e-3) return Decision::Maybe;
    return a < b ? Decision::Yes : Decision::No;
}

struct FoldCopies {
    Decision fromUpper; // from rec view k + nOpt, pixel column x + 1
    Decision fromLower; // from rec view k - nOpt, pixel column x - 1
};

// Where the fold of the outer viewing zones copies pixels, worked out in
// exact arithmetic from the display's geometry. The display column at
// position xi (pixel column x of the rec views, mirrored into slice i) sends
// the rec view at continuous stack column r0 (r1) towards the edge of the
// display's field of view; the views beyond it, on the outer side, are seen
// through the neighbouring display column in the view nOpt further in:
// stack column c < margin with r0 < c of slice i lands in column c + nOpt of
// slice i + 1, and column c >= upper with r1 > c lands in column c - nOpt of
// slice i - 1. Stack columns are rec views in reverse, slices the pixel
// columns in reverse.
struct FoldGeometry {
    FoldGeometry(const Settings &s, int nRecViews, int nViewPixels)
        : nRec(nRecViews), nOpt(s.nOptimizedViews), nSlices(nViewPixels) {
        double t = Settings::tanHalf(s.fovPhysDisplay);
        spread = s.fViewing * 3.0 * t;
        edge = s.fViewing * t;
        extent = s.fInput * 2.0 * Settings::tanHalf(s.fovViewing);
    }

    double position(int slice) const { return -extent / 2.0 + extent * slice / (nSlices - 1); }
    double column(double edgePosition, int slice) const {
        return (nRec - 1) / 2.0 * (1.0 + (edgePosition - position(slice)) / spread);
    }

    // The copies into pixel column x of rec view k (a central one).
    FoldCopies copiesInto(int k, int x) const {
        int slice = nSlices - 1 - x, c = nRec - 1 - k;
        FoldCopies copies{Decision::No, Decision::No};
        if (slice >= 1) copies.fromUpper = below(column(-edge, slice - 1), c - nOpt);
        if (slice + 1 < nSlices) copies.fromLower = below(c + nOpt, column(edge, slice + 1));
        return copies;
    }

    int nRec, nOpt, nSlices;
    double spread, edge, extent;
};

QImage loadExisting(const std::filesystem::path &path) {
    QImage image = loadPng(path);
    EXPECT_FALSE(image.isNull()) << path << " is missing or unreadable";
    return image;
}

// One run of the default task on a two-layer field with a display whose
// every ray finds a camera. Checks, in order:
// - every file of the run exists with its size, and there are exactly
//   3 * nOptimizedViews rec views, nOptimizedViews optimised and 120
//   simulated views (a wrong zone factor, view count or name fails here);
// - the working directory's EPIs hold the rec and optimised views as the
//   transposed load arranges them (slice = mirrored pixel column, stack
//   column = reversed file number);
// - optimised view j is rec view nOptimizedViews + j except at the pixels
//   that the fold's geometry, worked out here in exact arithmetic, copies
//   into it, and those hold the pixel of the view nOptimizedViews further
//   out on the same row, one pixel column over (a wrong margin, window, copy
//   test, copy direction or order of the copies fails here);
// - simulated view i equals simulated view 119 - i, and log.txt is empty;
// - no rec or optimised view has an all-black column: every display ray
//   reached the input.
TEST(DefaultTask, WritesEveryFileAndFoldsTheOuterZonesIntoTheOptimisedViews) {
    auto scene = makeScene("default", "--views 17 --width 64 --height 32 --depths 12,4");
    ASSERT_FALSE(scene->files.empty());
    const int n = scene->views(), w = scene->width(), h = scene->height();

    Settings settings;
    settings.prefix = scene->prefix();
    settings.views = n;
    ASSERT_TRUE(settings.coversEveryRay());
    const int nOpt = settings.nOptimizedViews, nRec = 3 * nOpt, margin = nOpt;
    const int nViewPixels = settings.viewPixels(w);

    TempDir work("default-run");
    CommandResult run = runLfprep(work, settings);
    ASSERT_EQ(run.exitStatus, 0) << run.output;
    EXPECT_EQ(run.errorOutput, "");
    const std::filesystem::path out = work / "out";

    // Sizes of the fixed-name files; the filter pictures only have to exist.
    const std::map<std::string, std::pair<int, int>> sized = {
        {"EPI_InputViews_bottom.png", {n, w}},          {"EPI_InputViews_bottom_2.png", {n, w}},
        {"EPI_InputViews_middle.png", {n, w}},          {"EPI_InputViews_top.png", {n, w}},
        {"EPI_InputViews_middle_filtered.png", {n, w}},
    };
    for (const auto &[name, size] : sized) {
        QImage image = loadExisting(out / name);
        EXPECT_EQ(image.width(), size.first) << name;
        EXPECT_EQ(image.height(), size.second) << name;
    }
    for (const char *name : {"gaussian.png", "gaussian_wideaperture.png", "gaussian_chai.png",
                             "gaussian_stewart.png", "gaussianSheared.png"})
        loadExisting(out / name);

    EXPECT_EQ(countFiles(out, "rec_"), nRec);
    EXPECT_EQ(countFiles(out, "optimized_"), nOpt);
    EXPECT_EQ(countFiles(out, "simulatedview_"), 120);

    std::vector<QImage> rec, optimized;
    for (int j = 0; j < nRec; ++j) {
        rec.push_back(loadExisting(out / numbered("rec_%03i.png", j)));
        ASSERT_EQ(rec.back().width(), nViewPixels) << "rec view " << j;
        ASSERT_EQ(rec.back().height(), h) << "rec view " << j;
        EXPECT_EQ(firstBlackColumn(rec.back()), -1) << "rec view " << j;
    }
    for (int j = 0; j < nOpt; ++j) {
        optimized.push_back(loadExisting(out / numbered("optimized_%03i.png", j)));
        ASSERT_EQ(optimized.back().width(), nViewPixels) << "optimised view " << j;
        ASSERT_EQ(optimized.back().height(), h) << "optimised view " << j;
        EXPECT_EQ(firstBlackColumn(optimized.back()), -1) << "optimised view " << j;
    }

    // The working directory's EPIs: column s, row x shows pixel column
    // nViewPixels-1-s of view count-1-x, at the EPI's row.
    const struct {
        const char *file;
        const std::vector<QImage> *views;
        int row;
    } displayEpis[] = {{"EPI_bottom.png", &rec, 0},
                       {"EPI_middle.png", &rec, h / 2},
                       {"EPI_top.png", &rec, h - 1},
                       {"EPI_display_bottom.png", &optimized, 0},
                       {"EPI_display_middle.png", &optimized, h / 2},
                       {"EPI_display_top.png", &optimized, h - 1}};
    for (const auto &epi : displayEpis) {
        SCOPED_TRACE(epi.file);
        QImage image = loadExisting(work / epi.file);
        const int count = static_cast<int>(epi.views->size());
        ASSERT_EQ(image.width(), nViewPixels);
        ASSERT_EQ(image.height(), count);
        int wrong = 0;
        for (int s = 0; s < nViewPixels; ++s)
            for (int x = 0; x < count; ++x)
                if (!samePixel(image, s, x, (*epi.views)[count - 1 - x], nViewPixels - 1 - s, epi.row))
                    ++wrong;
        EXPECT_EQ(wrong, 0);
    }

    // Optimised view j against rec view margin + j, pixel by pixel, with the
    // copies predicted from the ray geometry of the fold (foldCopies).
    const FoldGeometry fold{settings, nRec, nViewPixels};
    int copies = 0, kept = 0, wrong = 0;
    for (int j = 0; j < nOpt; ++j)
        for (int x = 0; x < nViewPixels; ++x) {
            FoldCopies copy = fold.copiesInto(margin + j, x);
            copies += (copy.fromUpper == Decision::Yes || copy.fromLower == Decision::Yes) ? h : 0;
            kept += (copy.fromUpper == Decision::No && copy.fromLower == Decision::No) ? h : 0;
            for (int y = 0; y < h; ++y) {
                const QImage &o = optimized[j];
                bool original = samePixel(o, x, y, rec[margin + j], x, y);
                bool upper = x + 1 < nViewPixels && samePixel(o, x, y, rec[j + 2 * nOpt], x + 1, y);
                bool lower = x > 0 && samePixel(o, x, y, rec[j], x - 1, y);
                // The copy from the lower zone is made later in the fold, so
                // it wins where both apply.
                bool ok;
                if (copy.fromLower == Decision::Yes)
                    ok = lower;
                else {
                    ok = copy.fromUpper == Decision::Yes  ? upper
                         : copy.fromUpper == Decision::No ? original
                                                          : upper || original;
                    if (copy.fromLower == Decision::Maybe) ok = ok || lower;
                }
                if (!ok) {
                    if (++wrong <= 5)
                        ADD_FAILURE() << "optimised view " << j << " pixel (" << x << ", " << y
                                      << ") is not what the fold puts there";
                }
            }
        }
    EXPECT_EQ(wrong, 0);
    // The geometry exercises the fold: some pixel columns are copied into,
    // others are not.
    EXPECT_GT(copies, 0);
    EXPECT_GT(kept, 0);
    RecordProperty("copied_pixels", copies);

    for (int i = 0; i < 60; ++i) {
        QImage forward = loadExisting(out / numbered("simulatedview_%03i.png", i));
        QImage backward = loadExisting(out / numbered("simulatedview_%03i.png", 119 - i));
        ASSERT_EQ(forward.width(), nViewPixels) << "simulated view " << i;
        ASSERT_EQ(forward.height(), h) << "simulated view " << i;
        ASSERT_EQ(backward.size(), forward.size()) << "simulated view " << 119 - i;
        EXPECT_EQ(maxChannelDifference(forward, backward), 0)
            << "simulated views " << i << " and " << 119 - i;
    }

    ASSERT_TRUE(std::filesystem::exists(work / "log.txt"));
    EXPECT_EQ(std::filesystem::file_size(work / "log.txt"), 0u);
}

} // namespace

namespace {

// In the demo's geometry the viewers at the sides look more than one viewing
// zone across the display's views, and their rays wrap into the views of the
// next zone but one. Wrapped rays are read like any other, so a simulated
// view is black only in the few columns at its edges, where a viewer looks
// past the display.
TEST(DefaultTask, SimulatedViewsAreBlackOnlyAtTheirEdges) {
    auto scene = makeScene("zones", "--views 48 --width 320 --height 8 --fov 40 --depths 9,4,3,2.5");
    ASSERT_FALSE(scene->files.empty());
    Settings settings;
    settings.prefix = scene->prefix();
    settings.views = scene->views();
    settings.fovInput = 40.0;
    settings.fInput = 3.0;
    settings.nOptimizedViews = 8;
    settings.fovPhysDisplay = 8.0;
    settings.fovViewing = 24.0;
    settings.fViewing = 1.5;

    TempDir work("zones-run");
    CommandResult run = runLfprep(work, settings);
    ASSERT_EQ(run.exitStatus, 0) << run.output;
    const int edge = 3;
    for (int i = 0; i < 60; ++i) {
        QImage view = loadExisting(work / "out" / numbered("simulatedview_%03i.png", i));
        ASSERT_GT(view.width(), 4 * edge);
        for (int x = edge; x < view.width() - edge; ++x) {
            bool black = true;
            for (int y = 0; y < view.height() && black; ++y) {
                const uchar *p = view.constScanLine(y) + 3 * x;
                black = p[0] == 0 && p[1] == 0 && p[2] == 0;
            }
            EXPECT_FALSE(black) << "simulated view " << i << " is black in column " << x << " of "
                                << view.width();
        }
    }
}

} // namespace
