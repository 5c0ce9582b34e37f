// Folding the outer viewing zones into the displayed views, checked against
// the zone geometry worked out independently: in exact arithmetic, and along
// the float operation order that fixes which columns sit exactly on an edge.
#include "display/display_views.h"
#include "display/optimize_views.h"
#include "geometry/two_plane_sampling.h"
#include "pipeline/run_output.h"
#include "stack/image_stack.h"
#include "util/out_of_memory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace lfprep;
using disptest::Colours;
using disptest::rgbText;

using disptest::kPi;
using disptest::runtime;

struct Edges {
    std::vector<double> r0, r1; // stack column of each slice's ray to the near and far edge
};

// The edges in exact arithmetic: the ray from display position xi to the edge
// position b0v = -fViewing tan(fov/2) on the viewers' plane lands on stack
// column ((nCols-1)/2)(1 + (b0v - xi)/(fViewing T)), T = zoneFactor tan(fov/2).
Edges exactEdges(int nSlices, int nCols, const DisplayGeometry &d) {
    double t = std::tan((double)d.fovPhysDisplay / 2.0), T = (double)d.zoneFactor * t;
    double b0v = -(double)d.fViewing * t, b1v = (double)d.fViewing * t;
    Edges e;
    for (int i = 0; i < nSlices; ++i) {
        double xi = -(double)d.imageExtent / 2.0 + (double)d.imageExtent * i / (nSlices - 1);
        e.r0.push_back((nCols - 1) / 2.0 * (1.0 + (b0v - xi) / ((double)d.fViewing * T)));
        e.r1.push_back((nCols - 1) / 2.0 * (1.0 + (b1v - xi) / ((double)d.fViewing * T)));
    }
    return e;
}

// The same edges step by step in float, in the order that decides the last
// bit: widened field of view, the three samplings and their maps, the edge
// positions seen from the display centre, then one ray per slice.
Edges floatEdges(int nSlices, int nCols, const DisplayGeometry &d) {
    float halfTan = tanf(runtime((float)((double)d.fovPhysDisplay / 2.0)));
    float fovWide = (float)(2.0 * (double)atanf((float)((double)halfTan * (double)d.zoneFactor)));
    float f = (float)(1.0 / (double)tanf(runtime((float)((double)fovWide / 2.0))));
    TwoPlaneSampling canonicGrid(1, 2.0f, 1, 2.0f, f);
    TwoPlaneSampling inputGrid(1, 1.0f, 1, 1.0f, d.fViewing);
    TwoPlaneSampling displayGrid(1, 1.0f, 1, 1.0f, 1.0f);
    Mat2 inputToDisplay = inputGrid.reparameterisation(displayGrid, -d.fViewing);
    Mat2 displayToCanonic = displayGrid.reparameterisation(canonicGrid, 0.0f);
    Mat2 displayToInput = inputToDisplay.inverse(), canonicToDisplay = displayToCanonic.inverse();
    Mat2 canonicToImageStack((float)((double)(nSlices - 1) / (double)d.imageExtent), 0.0f, 0.0f,
                             (float)((double)(nCols - 1) / 2.0));
    Vec2 translation((float)((nSlices - 1) / 2.0), (float)((nCols - 1) / 2.0));
    Mat2 toViewer = displayToInput * canonicToDisplay;
    float b0v = (toViewer * Vec2(0.0f, (float)(-1.0 / (double)d.zoneFactor)))[0];
    float b1v = (toViewer * Vec2(0.0f, (float)(1.0 / (double)d.zoneFactor)))[0];
    Mat2 chain = (canonicToImageStack * displayToCanonic) * inputToDisplay;
    Edges e;
    for (int i = 0; i < nSlices; ++i) {
        float xi = (float)(-(double)d.imageExtent / 2.0 + (double)d.imageExtent * ((double)i / (double)(nSlices - 1)));
        Vec2 q0 = chain * Vec2(b0v, (float)((double)b0v - (double)xi));
        Vec2 q1 = chain * Vec2(b1v, (float)((double)b1v - (double)xi));
        e.r0.push_back((float)((double)translation[1] + (double)q0[1]));
        e.r1.push_back((float)((double)translation[1] + (double)q1[1]));
    }
    return e;
}

// The fold as a plain loop: slices in order, and at every column both strict
// tests. A copy that would leave the stack is dropped.
void referenceFold(Colours &st, int margin, int nOptimizedViews, const Edges &e) {
    int upper = margin + nOptimizedViews;
    for (int i = 0; i < st.nSlices; ++i)
        for (int y = 0; y < st.height; ++y)
            for (int c = 0; c < st.nCols; ++c) {
                if (e.r0[i] < c && c < margin && i + 1 < st.nSlices)
                    st.at(i + 1, c + nOptimizedViews, y) = st.at(i, c, y);
                if (c >= upper && e.r1[i] > c && i >= 1)
                    st.at(i - 1, c - nOptimizedViews, y) = st.at(i, c, y);
            }
}

// How close any compared column comes to an edge: below a tiny distance the
// rounding, not the geometry, decides.
double closestTie(const Edges &e, int nCols, int margin, int upper) {
    double closest = 1e9;
    for (size_t i = 0; i < e.r0.size(); ++i)
        for (int c = 0; c < nCols; ++c) {
            if (c < margin)
                closest = std::min(closest, std::fabs(e.r0[i] - c));
            if (c >= upper)
                closest = std::min(closest, std::fabs(e.r1[i] - c));
        }
    return closest;
}

void expectStackEquals(const ImageStack &stack, const Colours &expected) {
    ASSERT_EQ(stack.getNumViews(), expected.nSlices);
    ASSERT_EQ(stack.getWidth(), expected.nCols);
    ASSERT_EQ(stack.getHeight(), expected.height);
    int wrong = 0;
    for (int s = 0; s < expected.nSlices; ++s)
        for (int c = 0; c < expected.nCols; ++c)
            for (int y = 0; y < expected.height; ++y) {
                Vec3 got = stack.getPixel(s, c, y);
                QRgb want = expected.at(s, c, y);
                if ((got[0] != qRed(want) || got[1] != qGreen(want) || got[2] != qBlue(want)) && wrong++ < 5)
                    ADD_FAILURE() << "slice " << s << " column " << c << " row " << y << ": (" << got[0] << ", "
                                  << got[1] << ", " << got[2] << ") instead of " << rgbText(want);
            }
    EXPECT_EQ(wrong, 0);
}

struct RecViews {
    lftest::TempDir dir{"fold"};
    std::unique_ptr<ImageStack> stack;

    RecViews(int nRecViews, int width, int height) {
        std::string prefix = (dir / "rec_").string();
        disptest::writeViews(prefix, nRecViews, 1, width, height);
        stack = std::make_unique<ImageStack>(prefix, nRecViews, 1, true, 1.0f, 0, 3);
    }
};

DisplayGeometry workedGeometry() { return {runtime((float)(kPi / 6.0)), 3.0f, 2.0f, 3.0f}; }

// fovPhysDisplay pi/6, zoneFactor 3, imageExtent 2, fViewing 3, 8 of 24 views,
// rec views 101 pixels wide.
TEST(FoldViewingZones, WorkedCaseCopiesWhatTheExactGeometrySays) {
    RecViews rec(24, 101, 3);
    DisplayGeometry d = workedGeometry();
    Edges exact = exactEdges(101, 24, d);
    ASSERT_GT(closestTie(exact, 24, 8, 16), 1e-4) << "the exact geometry leaves no column undecided here";
    EXPECT_NEAR(exact.r0[90], 3.85, 0.01);
    EXPECT_NEAR(exact.r1[10], 19.15, 0.01);
    EXPECT_NEAR(exact.r0[50], 23.0 / 3.0, 1e-9);

    foldViewingZones(*rec.stack, 24, 8, d);

    Colours expected(101, 24, 3);
    referenceFold(expected, 8, 8, exact);
    expectStackEquals(*rec.stack, expected);

    // Named copies: columns first..last of slice `slice` hold the original
    // colours of slice fromSlice starting at column fromColumn (the same
    // slice and columns for pixels that must stay as loaded).
    struct Span {
        int slice, first, last, fromSlice, fromColumn;
        const char *why;
    };
    const std::vector<Span> spans = {
        {91, 12, 15, 90, 4, "slice 90's edge is near 3.85: columns 4..7 move in, 8 on"},
        {91, 11, 11, 91, 11, "column 3 of slice 90 lies before the edge"},
        {9, 8, 11, 10, 16, "slice 10's far edge is near 19.15: columns 16..19 move in, 8 back"},
        {9, 12, 12, 9, 12, "column 20 of slice 10 lies beyond the far edge"},
        {49, 0, 23, 49, 0, "the centre, slice 50, copies nothing"},
        {50, 0, 23, 50, 0, "nothing reaches the centre either"},
        {51, 0, 23, 51, 0, "the centre, slice 50, copies nothing"},
        {0, 8, 12, 1, 16, "the first slice receives only from the far-edge test of slice 1"},
        {0, 13, 15, 0, 13, "no near-edge copy lands on the first slice"},
        {100, 11, 15, 99, 3, "the last slice receives only from the near-edge test of slice 99"},
        {100, 8, 10, 100, 8, "no far-edge copy lands on the last slice"},
    };
    Colours loaded(101, 24, 3);
    for (const Span &span : spans)
        for (int c = span.first; c <= span.last; ++c)
            for (int y = 0; y < 3; ++y) {
                Vec3 got = rec.stack->getPixel(span.slice, c, y);
                QRgb want = loaded.at(span.fromSlice, span.fromColumn + (c - span.first), y);
                EXPECT_TRUE(got[0] == qRed(want) && got[1] == qGreen(want) && got[2] == qBlue(want))
                    << span.why << ": slice " << span.slice << " column " << c << " row " << y;
            }
}

// Other geometries, checked bit for bit along the float edges, which in turn
// stay within rounding of the exact ones.
TEST(FoldViewingZones, CopiesTheColumnsStrictlyBeyondTheEdges) {
    struct Case {
        const char *name;
        DisplayGeometry display;
        int nRecViews, nOptimizedViews, margin, nSlices;
    };
    const float sixth = (float)(kPi / 6.0), third = (float)(kPi / 3.0);
    const std::vector<Case> cases = {
        {"worked case", {runtime(sixth), 3.0f, 2.0f, 3.0f}, 24, 8, 8, 101},
        {"odd difference rounds the margin down", {runtime(sixth), 3.0f, 2.0f, 3.0f}, 25, 8, 8, 101},
        {"edges exactly on columns 2 and 6 at the centre", {runtime(sixth), 2.0f, 1.0f, 1.0f}, 9, 3, 3, 11},
        // Copies land in outer columns that a later slice copies on again.
        {"chained copies", {runtime(sixth), 3.0f, 4.0f, 3.0f}, 24, 6, 9, 41},
        {"wider field, other distances", {runtime(third), 3.0f, 1.5f, 2.0f}, 15, 5, 5, 31},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        Edges edges = floatEdges(k.nSlices, k.nRecViews, k.display);
        Edges exact = exactEdges(k.nSlices, k.nRecViews, k.display);
        for (int i = 0; i < k.nSlices; ++i) {
            EXPECT_NEAR(edges.r0[i], exact.r0[i], 1e-4) << "slice " << i;
            EXPECT_NEAR(edges.r1[i], exact.r1[i], 1e-4) << "slice " << i;
        }

        RecViews rec(k.nRecViews, k.nSlices, 2);
        foldViewingZones(*rec.stack, k.nRecViews, k.nOptimizedViews, k.display);
        Colours expected(k.nSlices, k.nRecViews, 2);
        referenceFold(expected, k.margin, k.nOptimizedViews, edges);
        expectStackEquals(*rec.stack, expected);
    }
}

// zoneFactor 2 puts the centre slice's edges on columns 2 and 6 exactly, bit
// for bit; a column on an edge stays where it is.
TEST(FoldViewingZones, AColumnExactlyOnAnEdgeIsNotCopied) {
    DisplayGeometry d{runtime((float)(kPi / 6.0)), 2.0f, 1.0f, 1.0f};
    Edges edges = floatEdges(11, 9, d);
    ASSERT_EQ(edges.r0[5], 2.0);
    ASSERT_EQ(edges.r1[5], 6.0);
    ASSERT_LT(edges.r0[6], 2.0);
    ASSERT_GT(edges.r1[4], 6.0);

    RecViews rec(9, 11, 2);
    foldViewingZones(*rec.stack, 9, 3, d);
    Colours loaded(11, 9, 2);
    struct Probe {
        int slice, column, fromSlice, fromColumn;
        const char *why;
    } probes[] = {
        {6, 5, 6, 5, "column 2 of slice 5 lies on the near edge"},
        {7, 5, 6, 2, "column 2 of slice 6 lies beyond it"},
        {4, 3, 4, 3, "column 6 of slice 5 lies on the far edge"},
        {3, 3, 4, 6, "column 6 of slice 4 lies beyond it"},
    };
    for (const Probe &p : probes)
        for (int y = 0; y < 2; ++y) {
            Vec3 got = rec.stack->getPixel(p.slice, p.column, y);
            QRgb want = loaded.at(p.fromSlice, p.fromColumn, y);
            EXPECT_TRUE(got[0] == qRed(want) && got[1] == qGreen(want) && got[2] == qBlue(want)) << p.why;
        }
}

// ---- The whole task on files ------------------------------------------------

struct TaskFolders {
    lftest::TempDir work{"fold-cwd"}, out{"fold-out"};
};

// Rec views in OutPath, the working directory elsewhere: the optimised views
// follow their prefix, the EPIs and the log stay in the working directory.
TEST(OptimizeViews, WritesTheCentralViewsWithTheOuterZonesFoldedIn) {
    struct Case {
        int nRecViews, step, margin;
    };
    for (Case k : {Case{24, 1, 8}, Case{25, 2, 8}}) {
        SCOPED_TRACE("nRecViews " + std::to_string(k.nRecViews) + ", step " + std::to_string(k.step));
        TaskFolders folders;
        disptest::writeViews((folders.out / "rec_").string(), k.nRecViews, k.step, 101, 3);
        lftest::writeFile(folders.work / "log.txt", "left from an earlier run\n");
        DisplayGeometry d = workedGeometry();
        bool ok;
        {
            disptest::WorkingDirectory cwd(folders.work.path());
            RunOutput out(folders.out.path().string(), 0);
            ok = optimizeViews(out.name("rec_"), k.nRecViews, k.step, d, 8, out.name("optimized_"), out);
        }
        ASSERT_TRUE(ok);

        Colours folded(101, k.nRecViews, 3);
        referenceFold(folded, k.margin, 8, floatEdges(101, k.nRecViews, d));
        int copied = 0;
        for (int j = 0; j < 8; ++j) {
            QImage view = lftest::loadPng(lftest::viewFile(folders.out.path(), "optimized_", j));
            ASSERT_FALSE(view.isNull()) << "optimized view " << j;
            ASSERT_EQ(view.width(), 101);
            ASSERT_EQ(view.height(), 3);
            // View j is rec view margin + j: file k sits in stack column nCols-1-k.
            int column = k.nRecViews - 1 - (k.margin + j);
            for (int x = 0; x < 101; ++x)
                for (int y = 0; y < 3; ++y) {
                    QRgb want = folded.at(100 - x, column, y);
                    ASSERT_EQ(view.pixel(x, y) & 0xffffff, want & 0xffffff)
                        << "optimized view " << j << " pixel (" << x << ", " << y << ") is "
                        << rgbText(view.pixel(x, y)) << " instead of " << rgbText(want);
                    copied += (want & 0xffffff) != (disptest::viewPixel(k.margin + j, x, y) & 0xffffff);
                }
        }
        EXPECT_GT(copied, 0) << "the outer zones fold into the optimised views";
        EXPECT_FALSE(std::filesystem::exists(lftest::viewFile(folders.out.path(), "optimized_", 8)));

        // The EPIs show the rec views as loaded, before any copy.
        disptest::expectUnchangedEpi(folders.work / "EPI_bottom.png", 101, k.nRecViews, 0);
        disptest::expectUnchangedEpi(folders.work / "EPI_middle.png", 101, k.nRecViews, 1);
        disptest::expectUnchangedEpi(folders.work / "EPI_top.png", 101, k.nRecViews, 2);
        ASSERT_TRUE(std::filesystem::exists(folders.work / "log.txt"));
        EXPECT_EQ(std::filesystem::file_size(folders.work / "log.txt"), 0u);
        for (const char *name : {"EPI_bottom.png", "EPI_middle.png", "EPI_top.png", "log.txt"})
            EXPECT_FALSE(std::filesystem::exists(folders.out / name)) << name;
    }
}

// The run hands its rec views over in memory, packed (3 bytes a pixel), and
// writes them from there once they are stacked: the same files as a fold
// that loads them, byte for byte, and rec files holding the views' pixels;
// 32-bit views give the same; and without files, it writes none.
TEST(OptimizeViews, RecViewsInMemoryGiveTheFilesOfTheViewsLoaded) {
    TaskFolders fromFiles, fromMemory, fromPacked, noFiles;
    std::string prefix = (fromFiles.out / "rec_").string();
    disptest::writeViews(prefix, 24, 1, 101, 3);
    std::vector<QImage> recViews, packedViews;
    std::vector<std::string> recNames;
    for (int k = 0; k < 24; ++k) {
        recViews.push_back(lftest::loadPng(lftest::viewFile(fromFiles.out.path(), "rec_", k))
                               .convertToFormat(QImage::Format_RGB32));
        packedViews.push_back(packedImage(recViews.back()));
        recNames.push_back(lftest::viewFile(fromPacked.out.path(), "rec_", k).string());
    }
    std::vector<QImage> handedBack[4];
    for (int run = 0; run < 4; ++run) {
        TaskFolders &folders = run == 0 ? fromFiles : run == 1 ? fromMemory : run == 2 ? fromPacked : noFiles;
        disptest::WorkingDirectory cwd(folders.work.path());
        RunOutput out(folders.out.path().string(), 3, PngWriter::Compression::Default, std::string(), run < 3);
        bool ok = run == 0   ? optimizeViews(out.name("rec_"), 24, 1, workedGeometry(), 8, out.name("optimized_"),
                                             out, &handedBack[run])
                  : run == 2 ? optimizeViews(packedViews, workedGeometry(), 8, out.name("optimized_"), out,
                                             &handedBack[run], recNames)
                             : optimizeViews(recViews, workedGeometry(), 8, out.name("optimized_"), out,
                                             &handedBack[run]);
        ASSERT_TRUE(ok && out.finish());
    }
    for (int j = 0; j < 8; ++j) {
        std::string name = lftest::viewFile("", "optimized_", j).string();
        ASSERT_EQ(lftest::readFile(fromMemory.out / name), lftest::readFile(fromFiles.out / name)) << name;
        ASSERT_EQ(lftest::readFile(fromPacked.out / name), lftest::readFile(fromFiles.out / name)) << name;
        EXPECT_TRUE(handedBack[3][j] == handedBack[0][j]) << "optimised view " << j << " handed back";
    }
    for (int k = 0; k < 24; ++k)
        EXPECT_TRUE(lftest::loadPng(recNames[k]).convertToFormat(QImage::Format_RGB32) == recViews[k]) << recNames[k];
    for (const char *name : {"EPI_bottom.png", "EPI_middle.png", "EPI_top.png", "log.txt"}) {
        EXPECT_EQ(lftest::readFile(fromMemory.work / name), lftest::readFile(fromFiles.work / name)) << name;
        EXPECT_EQ(lftest::readFile(fromPacked.work / name), lftest::readFile(fromFiles.work / name)) << name;
    }
    EXPECT_TRUE(std::filesystem::is_empty(noFiles.work.path()));
    EXPECT_TRUE(std::filesystem::is_empty(noFiles.out.path()));
}

// Rec views held in memory fold without their stack, straight into the
// optimised views: the very views the fold in place on their transposed
// stack gives, for every geometry, copies chained or not, and for packed and
// 32-bit views alike.
TEST(OptimizeViews, HeldRecViewsFoldAsTheirStackDoes) {
    struct Case {
        const char *name;
        DisplayGeometry display;
        int nRecViews, nOptimizedViews, width;
    };
    const float sixth = (float)(kPi / 6.0), third = (float)(kPi / 3.0);
    const std::vector<Case> cases = {
        {"worked case", {runtime(sixth), 3.0f, 2.0f, 3.0f}, 24, 8, 101},
        {"odd difference", {runtime(sixth), 3.0f, 2.0f, 3.0f}, 25, 8, 101},
        {"edges on columns", {runtime(sixth), 2.0f, 1.0f, 1.0f}, 9, 3, 11},
        {"chained copies", {runtime(sixth), 3.0f, 4.0f, 3.0f}, 24, 6, 41},
        {"wider field", {runtime(third), 3.0f, 1.5f, 2.0f}, 15, 5, 31},
        {"two columns", {runtime(sixth), 3.0f, 2.0f, 3.0f}, 24, 8, 2},
    };
    for (const Case &k : cases)
        for (QImage::Format format : {QImage::Format_RGB888, QImage::Format_RGB32}) {
            SCOPED_TRACE(std::string(k.name) + (format == QImage::Format_RGB888 ? ", packed" : ", 32-bit"));
            std::vector<QImage> recViews;
            uint32_t seed = 12345;
            for (int v = 0; v < k.nRecViews; ++v) {
                QImage view(k.width, 3, format);
                for (int y = 0; y < 3; ++y)
                    for (int x = 0; x < k.width; ++x) {
                        seed = seed * 1664525u + 1013904223u;
                        view.setPixel(x, y, qRgb((int)(seed >> 24), (int)(seed >> 16) & 255, (int)(seed >> 8) & 255));
                    }
                recViews.push_back(view);
            }
            ImageStack stack(recViews, true);
            foldViewingZones(stack, k.nRecViews, k.nOptimizedViews, k.display);
            TaskFolders folders;
            RunOutput out(folders.out.path().string(), 1, PngWriter::Compression::Default, std::string(), false);
            std::vector<QImage> views;
            ASSERT_TRUE(optimizeViews(recViews, k.display, k.nOptimizedViews, "optimized_", out, &views));
            ASSERT_EQ((int)views.size(), k.nOptimizedViews);
            int margin = (k.nRecViews - k.nOptimizedViews) / 2;
            for (int j = 0; j < k.nOptimizedViews; ++j)
                EXPECT_TRUE(views[j] == stack.view(true, margin + j)) << "optimised view " << j;
        }
}

// A view that cannot be read or a file that cannot be written stops the
// task with a message naming it.
TEST(OptimizeViews, FailsNamingTheFileItCouldNotReadOrWrite) {
    struct Case {
        const char *name;
        int missingRecView;        // -1: all present
        int garbledRecView;        // a file that is not a PNG; -1: none
        bool optimizedIntoNowhere; // prefix inside a folder that does not exist
        bool logIsFolder;
        const char *named;
    };
    const std::vector<Case> cases = {
        {"first rec view missing", 0, -1, false, false, "rec_000.png"},
        {"middle rec view missing", 13, -1, false, false, "rec_013.png"},
        {"last rec view not a PNG", -1, 23, false, false, "rec_023.png"},
        {"optimised views cannot be written", -1, -1, true, false, "optimized_000.png"},
        {"log cannot be created", -1, -1, false, true, "log.txt"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        TaskFolders folders;
        disptest::writeViews((folders.out / "rec_").string(), 24, 1, 21, 2);
        if (k.missingRecView >= 0)
            std::filesystem::remove(lftest::viewFile(folders.out.path(), "rec_", k.missingRecView));
        if (k.garbledRecView >= 0)
            lftest::writeFile(lftest::viewFile(folders.out.path(), "rec_", k.garbledRecView), "not an image\n");
        if (k.logIsFolder)
            std::filesystem::create_directory(folders.work / "log.txt");
        std::string optimized = k.optimizedIntoNowhere ? (folders.out / "absent" / "optimized_").string()
                                                       : (folders.out / "optimized_").string();
        bool ok = true;
        disptest::Printed printed = disptest::printedBy([&] {
            disptest::WorkingDirectory cwd(folders.work.path());
            RunOutput out(folders.out.path().string(), 0);
            ok = optimizeViews(out.name("rec_"), 24, 1, workedGeometry(), 8, optimized, out);
        });
        EXPECT_FALSE(ok);
        EXPECT_NE(printed.out.find(k.named), std::string::npos) << "printed: " << printed.out;
        EXPECT_EQ(printed.err, "") << "every message goes to standard output";
    }
}

} // namespace
