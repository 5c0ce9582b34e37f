// The display simulation: where each of the 60 viewers looks in the
// optimised views, and the images they see, rebuilt here by brute force.
#include "display/display_views.h"
#include "display/simulate_views.h"
#include "pipeline/run_output.h"
#include "resample/bilinear_reconstruction.h"
#include "stack/image_stack.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace lfprep;
using disptest::Colours;
using disptest::rgbText;

using disptest::kPi;
using disptest::runtime;

struct Display {
    const char *name;
    DisplayGeometry geometry;
    int nOptimizedViews, width;
};

// fovPhysDisplay pi/6, fViewing 3, imageExtent 2, 8 views 101 pixels wide;
// and a wider field with other distances.
std::vector<Display> displays() {
    return {{"worked case", {runtime((float)(kPi / 6.0)), 3.0f, 2.0f, 3.0f}, 8, 101},
            {"wider field", {runtime((float)(kPi / 3.0)), 3.0f, 1.5f, 2.0f}, 5, 31}};
}

struct OptimizedViews {
    lftest::TempDir dir{"sim"};
    std::string prefix;
    std::unique_ptr<ImageStack> stack;

    OptimizedViews(int count, int width, int height) : prefix((dir / "optimized_").string()) {
        disptest::writeViews(prefix, count, 1, width, height);
        stack = std::make_unique<ImageStack>(prefix, count, 1, true, 1.0f, 0, 3);
    }
};

// Stack column of viewer i's ray to display column j, in exact arithmetic:
// the viewer stands at pos on the viewers' plane, the ray meets the display
// at xj, and the views spread tan(fov/2) fViewing to either side.
double exactColumn(const DisplayGeometry &d, int nSlices, int nCols, int i, int j) {
    double t = std::tan((double)d.fovPhysDisplay / 2.0), fv = d.fViewing;
    double pos = -t * fv + 2.0 * i / 59.0 * t * fv;
    double xj = d.imageExtent / 2.0 - j * (double)d.imageExtent / (nSlices - 1);
    return (nCols - 1) / 2.0 * (1.0 + (pos - xj) / (fv * t));
}

TEST(ViewerRays, FollowEachViewerToEveryDisplayColumn) {
    for (const Display &k : displays()) {
        SCOPED_TRACE(k.name);
        OptimizedViews views(k.nOptimizedViews, k.width, 2);
        int nSlices = k.width, nCols = k.nOptimizedViews, centre = (k.width - 1) / 2;
        for (int i = 0; i < kSimulatedViewers; ++i) {
            std::unique_ptr<RaySampleSet> rays = viewerRays(*views.stack, i, k.geometry);
            ASSERT_EQ(rays->getCount(), nSlices);
            for (int j = 0; j < nSlices; ++j) {
                const Vec2 &p = rays->getPoints()[j];
                // Column j of a simulated view is column j of the views.
                EXPECT_NEAR(p[0], nSlices - 1 - j, 1e-4) << "viewer " << i << " column " << j;
                EXPECT_NEAR(p[1], exactColumn(k.geometry, nSlices, nCols, i, j), 2e-4)
                    << "viewer " << i << " column " << j;
            }
        }
        // The outermost viewers stand at -+tan(fov/2) fViewing, so that at the
        // display centre they look along the outermost views; viewers 29 and
        // 30 stand half an interval either side of the middle.
        auto centreColumn = [&](int i) { return viewerRays(*views.stack, i, k.geometry)->getPoints()[centre][1]; };
        EXPECT_NEAR(centreColumn(0), 0.0, 1e-5);
        EXPECT_NEAR(centreColumn(59), nCols - 1, 1e-5);
        EXPECT_NEAR(centreColumn(29), (nCols - 1) / 2.0 - (nCols - 1) / 118.0, 1e-5);
        EXPECT_NEAR(centreColumn(30), (nCols - 1) / 2.0 + (nCols - 1) / 118.0, 1e-5);
    }

    // The worked case by the numbers: at its first column viewer 0 looks
    // about 4.35 views beyond the last one.
    Display worked = displays()[0];
    OptimizedViews views(8, 101, 2);
    std::unique_ptr<RaySampleSet> first = viewerRays(*views.stack, 0, worked.geometry);
    EXPECT_NEAR(first->getPoints()[0][1], -4.354, 1e-3);
    EXPECT_NEAR(first->getPoints()[0][0], 100.0, 1e-4);
    EXPECT_NEAR(first->getPoints()[50][1], 0.0, 1e-5);
    EXPECT_NEAR(viewerRays(*views.stack, 59, worked.geometry)->getPoints()[50][1], 7.0, 1e-5);
}

// What viewer-side bilinear interpolation shows at stack position (v, x) and
// row y: two slices, two columns each. With wrap, a column outside the views
// continues in the neighbouring display column: column c - W floor(c/W) of
// slice s - floor(c/W). A neighbour without weight is never looked at; any
// other outside the stack makes the ray black.
QRgb seenColour(const Colours &st, double v, double x, int y, bool wrap) {
    int s0 = (int)std::floor(v), a0 = (int)std::floor(x);
    double fv = v - s0, fx = x - a0;
    struct Neighbour {
        int s, c;
        double w;
    } neighbours[4] = {{s0, a0, (1 - fv) * (1 - fx)},
                       {s0, a0 + 1, (1 - fv) * fx},
                       {s0 + 1, a0, fv * (1 - fx)},
                       {s0 + 1, a0 + 1, fv * fx}};
    double sum[3] = {0, 0, 0};
    for (Neighbour n : neighbours) {
        if (n.w == 0.0)
            continue;
        if (wrap) {
            int q = (int)std::floor((double)n.c / st.nCols);
            n.c -= q * st.nCols;
            n.s -= q;
        }
        if (n.c < 0 || n.c >= st.nCols || n.s < 0 || n.s >= st.nSlices)
            return qRgb(0, 0, 0);
        QRgb p = st.at(n.s, n.c, y);
        sum[0] += n.w * qRed(p), sum[1] += n.w * qGreen(p), sum[2] += n.w * qBlue(p);
    }
    return qRgb((int)sum[0], (int)sum[1], (int)sum[2]);
}

bool within(QRgb a, QRgb b, int tolerance) {
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

struct TaskFolders {
    lftest::TempDir work{"sim-cwd"}, out{"sim-out"};
};

TEST(SimulateViews, WritesTheSweepOfSixtyViewersForwardAndBack) {
    struct Case {
        Display display;
        bool wrap;
    };
    std::vector<Case> cases;
    for (const Display &d : displays())
        cases.push_back({d, true});
    cases.push_back({displays()[0], false});
    const int H = 3;
    for (const Case &k : cases) {
        SCOPED_TRACE(std::string(k.display.name) + (k.wrap ? ", wrapping" : ", not wrapping"));
        const int nSlices = k.display.width, nCols = k.display.nOptimizedViews;
        TaskFolders folders;
        std::string prefix = (folders.out / "optimized_").string();
        disptest::writeViews(prefix, nCols, 1, nSlices, H);
        lftest::writeFile(folders.work / "log.txt", "left from an earlier run\n");
        bool ok;
        {
            disptest::WorkingDirectory cwd(folders.work.path());
            RunOutput out(folders.out.path().string(), 0);
            ok = simulateViews(prefix, nCols, 1, k.display.geometry, k.wrap, out);
        }
        ASSERT_TRUE(ok);

        // Exactly the 120 views besides the optimised ones.
        std::set<std::string> expectedNames, names;
        for (int n = 0; n < 2 * kSimulatedViewers; ++n)
            expectedNames.insert(lftest::viewFile("", "simulatedview_", n).string());
        for (int n = 0; n < nCols; ++n)
            expectedNames.insert(lftest::viewFile("", "optimized_", n).string());
        for (const auto &entry : std::filesystem::directory_iterator(folders.out.path()))
            names.insert(entry.path().filename().string());
        EXPECT_EQ(names, expectedNames);

        ImageStack stack(prefix, nCols, 1, true, 1.0f, 0, 3);
        Colours loaded(nSlices, nCols, H);
        int lastSliceSeen = 0;
        for (int i = 0; i < kSimulatedViewers; ++i) {
            QImage view = lftest::loadPng(lftest::viewFile(folders.out.path(), "simulatedview_", i));
            QImage back = lftest::loadPng(lftest::viewFile(folders.out.path(), "simulatedview_", 119 - i));
            ASSERT_FALSE(view.isNull() || back.isNull()) << "viewer " << i;
            ASSERT_EQ(view.width(), nSlices);
            ASSERT_EQ(view.height(), H);
            EXPECT_TRUE(view == back) << "views " << i << " and " << 119 - i << " differ";

            std::unique_ptr<RaySampleSet> rays = viewerRays(stack, i, k.display.geometry);
            int wrong = 0;
            for (int j = 0; j < nSlices; ++j) {
                const Vec2 &p = rays->getPoints()[j];
                for (int y = 0; y < H; ++y) {
                    QRgb want = seenColour(loaded, p[0], p[1], y, k.wrap);
                    if (!within(view.pixel(j, y), want, 1) && wrong++ < 3)
                        ADD_FAILURE() << "viewer " << i << " pixel (" << j << ", " << y << ") at (" << p[0] << ", "
                                      << p[1] << ") is " << rgbText(view.pixel(j, y)) << " instead of "
                                      << rgbText(want);
                }
                // The first column lies on the last slice: its neighbour
                // beyond has no weight and does not blacken the ray.
                if (j == 0 && p[0] == (float)(nSlices - 1) && p[1] >= 0.0f && p[1] < (float)(nCols - 1)) {
                    ++lastSliceSeen;
                    EXPECT_NE(view.pixel(0, 0) & 0xffffff, 0u) << "viewer " << i;
                }
            }
            EXPECT_EQ(wrong, 0) << "viewer " << i;
        }
        if (std::string(k.display.name) == "worked case") {
            EXPECT_GT(lastSliceSeen, 0);
        }

        disptest::expectUnchangedEpi(folders.work / "EPI_display_bottom.png", nSlices, nCols, 0);
        disptest::expectUnchangedEpi(folders.work / "EPI_display_middle.png", nSlices, nCols, 1);
        disptest::expectUnchangedEpi(folders.work / "EPI_display_top.png", nSlices, nCols, 2);
        ASSERT_TRUE(std::filesystem::exists(folders.work / "log.txt"));
        EXPECT_EQ(std::filesystem::file_size(folders.work / "log.txt"), 0u);
    }
}

// The run hands the optimised views over in memory: the same files as a
// simulation that loads them, byte for byte.
TEST(SimulateViews, ViewsInMemoryGiveTheFilesOfTheViewsLoaded) {
    const Display d = displays()[1];
    const int H = 4;
    TaskFolders fromFiles, fromMemory;
    std::string prefix = (fromFiles.out / "optimized_").string();
    disptest::writeViews(prefix, d.nOptimizedViews, 1, d.width, H);
    std::vector<QImage> views;
    for (int k = 0; k < d.nOptimizedViews; ++k)
        views.push_back(lftest::loadPng(lftest::viewFile(fromFiles.out.path(), "optimized_", k))
                            .convertToFormat(QImage::Format_RGB32));
    for (bool memory : {false, true}) {
        TaskFolders &folders = memory ? fromMemory : fromFiles;
        disptest::WorkingDirectory cwd(folders.work.path());
        RunOutput out(folders.out.path().string(), 3);
        ASSERT_TRUE(memory ? simulateViews(views, d.geometry, true, out)
                           : simulateViews(prefix, d.nOptimizedViews, 1, d.geometry, true, out));
    }
    for (int n = 0; n < 2 * kSimulatedViewers; ++n) {
        std::string name = lftest::viewFile("", "simulatedview_", n).string();
        ASSERT_EQ(lftest::readFile(fromMemory.out / name), lftest::readFile(fromFiles.out / name)) << name;
    }
    for (const char *name : {"EPI_display_bottom.png", "EPI_display_middle.png", "EPI_display_top.png", "log.txt"})
        EXPECT_EQ(lftest::readFile(fromMemory.work / name), lftest::readFile(fromFiles.work / name)) << name;
}

// Wrapping is what lets a viewer near the edge of the field see the next
// display column's views instead of black.
TEST(SimulateViews, WrapShowsTheNeighbouringColumnBeyondTheViews) {
    Display worked = displays()[0];
    OptimizedViews views(8, 101, 1);
    Colours loaded(101, 8, 1);
    // Viewer 0 at column 10: the ray runs past the last view (column index
    // below 0) and lands, wrapped, in slice 91.
    std::unique_ptr<RaySampleSet> rays = viewerRays(*views.stack, 0, worked.geometry);
    const Vec2 &p = rays->getPoints()[10];
    ASSERT_LT(p[1], 0.0f);
    ASSERT_GT(p[1], -7.0f);
    QImage wrapped = renderBilinear(*views.stack, *rays, 0.0f, true);
    QImage plain = renderBilinear(*views.stack, *rays, 0.0f, false);
    EXPECT_EQ(plain.pixel(10, 0) & 0xffffff, 0u);
    double column = p[1] + 8.0; // the same direction, one display column further
    int c0 = (int)std::floor(column);
    double f = column - c0;
    QRgb a = loaded.at(91, c0, 0), b = loaded.at(91, c0 + 1, 0);
    double red = (1 - f) * qRed(a) + f * qRed(b), green = (1 - f) * qGreen(a) + f * qGreen(b);
    EXPECT_NEAR(qRed(wrapped.pixel(10, 0)), red, 1.0);
    EXPECT_NEAR(qGreen(wrapped.pixel(10, 0)), green, 1.0);
}

TEST(SimulateViews, FailsNamingTheFileItCouldNotReadOrWrite) {
    struct Case {
        const char *name;
        int missingView;     // -1: all present
        bool outIntoNowhere; // OutPath does not exist
        bool logIsFolder;
        const char *named;
    };
    const std::vector<Case> cases = {
        {"first optimised view missing", 0, false, false, "optimized_000.png"},
        {"last optimised view missing", 7, false, false, "optimized_007.png"},
        {"simulated views cannot be written", -1, true, false, "simulatedview_000.png"},
        {"log cannot be created", -1, false, true, "log.txt"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        TaskFolders folders;
        std::string prefix = (folders.out / "optimized_").string();
        disptest::writeViews(prefix, 8, 1, 21, 2);
        if (k.missingView >= 0)
            std::filesystem::remove(lftest::viewFile(folders.out.path(), "optimized_", k.missingView));
        if (k.logIsFolder)
            std::filesystem::create_directory(folders.work / "log.txt");
        std::string outPath = k.outIntoNowhere ? (folders.out / "absent").string() : folders.out.path().string();
        bool ok = true;
        disptest::Printed printed = disptest::printedBy([&] {
            disptest::WorkingDirectory cwd(folders.work.path());
            RunOutput out(outPath, 0);
            ok = simulateViews(prefix, 8, 1, displays()[0].geometry, true, out);
        });
        EXPECT_FALSE(ok);
        EXPECT_NE(printed.out.find(k.named), std::string::npos) << "printed: " << printed.out;
        EXPECT_EQ(printed.err, "") << "every message goes to standard output";
    }
}

} // namespace
