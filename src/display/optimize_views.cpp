#include "display/optimize_views.h"

#include "geometry/two_plane_sampling.h"
#include "stack/image_stack.h"
#include "util/out_of_memory.h"
#include "util/parallel.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace lfprep {

namespace {

bool writeEmptyFile(const std::string &fileName) {
    std::FILE *file = std::fopen(fileName.c_str(), "wb");
    if (!file)
        return false;
    return std::fclose(file) == 0;
}

// Views first .. first + count - 1 of a transposed stack, as
// stack.view(true, k) gives each. All of them in one pass over the planes,
// rows in parallel: a view alone would read one byte of every slice per
// pixel, each slice a plane's cache lines apart, where here the views'
// bytes of a slice row lie side by side.
std::vector<QImage> transposedViews(const ImageStack &stack, int first, int count) {
    int slices = stack.getNumViews(), width = stack.getWidth(), H = stack.getHeight();
    std::vector<QImage> views;
    for (int k = 0; k < count; ++k)
        views.push_back(allocateImage(slices, H));
    std::vector<uchar *> bits((size_t)count);
    for (int k = 0; k < count; ++k)
        bits[(size_t)k] = views[(size_t)k].bits();
    const int64_t stride = count > 0 ? views[0].bytesPerLine() : 0, sliceSize = stack.sliceSize();
    const uint8_t *red = stack.redPlane(), *green = stack.greenPlane(), *blue = stack.bluePlane();
    // View k is stack column width - 1 - (first + k); image column x is
    // slice slices - 1 - x.
    const int last = width - 1 - first;
    parallelForChunks(0, H, 8, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y)
            for (int x = 0; x < slices; ++x) {
                int64_t at = (int64_t)(slices - 1 - x) * sliceSize + (int64_t)y * width + last;
                for (int k = 0; k < count; ++k)
                    reinterpret_cast<QRgb *>(bits[(size_t)k] + y * stride)[x] =
                        qRgb(red[at - k], green[at - k], blue[at - k]);
            }
    });
    return views;
}

} // namespace

bool startDisplayStack(const ImageStack &stack, const std::string &epiPrefix, OutputFolder &out) {
    if (!stack.loadError().empty()) {
        std::printf("%s\n", stack.loadError().c_str());
        return false;
    }
    if (!out.writesFiles)
        return true;
    int H = stack.getHeight();
    bool written = inStage("for the display's EPIs", [&] {
        return out.write(stack.epi(0), out.workName(epiPrefix + "bottom.png")) &&
               out.write(stack.epi(H / 2), out.workName(epiPrefix + "middle.png")) &&
               out.write(stack.epi(H - 1), out.workName(epiPrefix + "top.png"));
    });
    if (!written)
        return false;
    out.recordFile(out.workName("log.txt"));
    if (!writeEmptyFile(out.workName("log.txt"))) {
        if (out.workPath.empty())
            std::printf("Could not write log.txt in the working directory\n");
        else
            std::printf("Could not write %s\n", out.workName("log.txt").c_str());
        return false;
    }
    return true;
}

std::unique_ptr<ImageStack> loadDisplayStack(const std::string &prefix, int count, int step,
                                             const std::string &epiPrefix, OutputFolder &out) {
    auto stack = inStage("to load the views " + prefix + "*.png", [&] {
        return std::make_unique<ImageStack>(prefix, count, step, true, 1.0f, 0, 3);
    });
    if (!startDisplayStack(*stack, epiPrefix, out))
        return nullptr;
    return stack;
}

namespace {

// Which outer columns of each slice the fold copies inwards: the columns
// c < margin from lowFirst[i] on go to slice i + 1, nOptimizedViews columns
// further; the columns upper <= c < highEnd[i] go to slice i - 1,
// nOptimizedViews columns back. The same in every row.
struct FoldRuns {
    int margin = 0, upper = 0;
    std::vector<int> lowFirst, highEnd;
};

FoldRuns foldRuns(int nCols, int nSlices, int nRecViews, int nOptimizedViews, const DisplayGeometry &d) {
    FoldRuns runs;
    int margin = (nRecViews - nOptimizedViews) / 2, upper = margin + nOptimizedViews;
    runs.margin = margin;
    runs.upper = upper;

    float halfTan = tanf((float)((double)d.fovPhysDisplay / 2.0));
    float fovWide = (float)(2.0 * (double)atanf((float)((double)halfTan * (double)d.zoneFactor)));
    TwoPlaneSampling canonicGrid(1, 2.0f, 1, 2.0f, (float)(1.0 / (double)tanf((float)((double)fovWide / 2.0))));
    TwoPlaneSampling inputGrid(1, 1.0f, 1, 1.0f, d.fViewing);
    TwoPlaneSampling displayGrid(1, 1.0f, 1, 1.0f, 1.0f);
    Mat2 inputToDisplay = inputGrid.reparameterisation(displayGrid, -d.fViewing);
    Mat2 displayToCanonic = displayGrid.reparameterisation(canonicGrid, 0.0f);
    Mat2 displayToInput = inputToDisplay.inverse();
    Mat2 canonicToDisplay = displayToCanonic.inverse();

    // The stack's map once its slices span the image's extent.
    Mat2 canonicToImageStack = ImageStack::canonicMap(nSlices, nCols, d.imageExtent, 2.0f);
    Vec2 toImageStackTranslation = ImageStack::canonicTranslation(nSlices, nCols);

    // The edges of the display's field of view on the viewers' plane, seen
    // from the display centre.
    Mat2 toViewer = displayToInput * canonicToDisplay;
    float b0v = (toViewer * Vec2(0.0f, (float)(-1.0 / (double)d.zoneFactor)))[0];
    float b1v = (toViewer * Vec2(0.0f, (float)(1.0 / (double)d.zoneFactor)))[0];

    // For every slice, the continuous stack columns whose directions point at
    // the two edges.
    Mat2 toStack = (canonicToImageStack * displayToCanonic) * inputToDisplay;
    std::vector<float> edge0(nSlices), edge1(nSlices);
    for (int i = 0; i < nSlices; ++i) {
        float xi = (float)(-(double)d.imageExtent / 2.0 +
                           (double)d.imageExtent * ((double)i / (double)(nSlices - 1)));
        Vec2 r0(b0v, (float)((double)b0v - (double)xi)), r1(b1v, (float)((double)b1v - (double)xi));
        edge0[i] = (toImageStackTranslation + toStack * r0)[1];
        edge1[i] = (toImageStackTranslation + toStack * r1)[1];
    }

    // Which outer columns of a slice copy inwards is the same in every row:
    // the columns c < margin past edge0 (from the lowest such c on, since
    // the comparison with the exact c is strict and NaN compares false), and
    // the columns c >= upper short of edge1. Each is found once per slice,
    // by the comparisons themselves, and the rows then copy whole runs.
    runs.lowFirst.assign(nSlices, margin);
    runs.highEnd.assign(nSlices, upper);
    for (int i = 0; i < nSlices; ++i) {
        if (i + 1 < nSlices) {
            int c = 0;
            while (c < margin && !((double)edge0[i] < (double)c))
                ++c;
            runs.lowFirst[i] = c;
        }
        if (i >= 1) {
            int c = upper;
            while (c < nCols && (double)edge1[i] > (double)c)
                ++c;
            runs.highEnd[i] = c;
        }
    }
    return runs;
}

// Whether a slice's copy can read columns that the previous slice's copy
// wrote (more outer views than twice the central ones): then only the fold
// in place, slice after slice, gives the optimised views.
bool foldChains(const FoldRuns &runs, int nOptimizedViews) {
    for (size_t i = 1; i < runs.lowFirst.size(); ++i)
        if (std::max(runs.lowFirst[i - 1] + nOptimizedViews, runs.lowFirst[i]) < runs.margin)
            return true;
    return false;
}

// Rec views the fold can read as they are: all of one size, packed RGB or
// 32-bit RGB, as a run renders them.
bool foldableAsViews(const std::vector<QImage> &views) {
    if (views.empty() || views[0].width() < 2)
        return false;
    for (const QImage &view : views)
        if (view.isNull() || view.size() != views[0].size() ||
            (view.format() != QImage::Format_RGB888 && view.format() != QImage::Format_RGB32))
            return false;
    return true;
}

// The optimised views straight from the rec views, pixel for pixel those the
// fold in place on their transposed stack gives, when no copy reads another
// copy's pixels. Stack slice s is view column w-1-s and stack column c rec
// view nRecViews-1-c; a pixel the low copy of slice s-1 writes comes from
// the view nOptimizedViews further on, one column to the right, and one the
// high copy of slice s+1 writes (later, so it wins) from the view
// nOptimizedViews back, one column to the left. Those sources are the same
// in every row: each view is a few runs of source columns.
std::vector<QImage> foldedViews(const std::vector<QImage> &rec, int nOptimizedViews, const FoldRuns &runs) {
    const int nRec = (int)rec.size(), w = rec[0].width(), h = rec[0].height();
    const int margin = runs.margin, upper = runs.upper;
    struct Run {
        int x, count; // view columns x .. x + count - 1
        int view;     // from this rec view
        int shift;    // at column x + shift on
    };
    std::vector<std::vector<Run>> sources((size_t)nOptimizedViews);
    for (int k = 0; k < nOptimizedViews; ++k) {
        const int c = nRec - 1 - margin - k;
        std::vector<Run> &list = sources[(size_t)k];
        for (int x = 0; x < w; ++x) {
            int s = w - 1 - x;
            Run run{x, 1, margin + k, 0};
            if (x >= 1 && c + nOptimizedViews >= upper && c + nOptimizedViews < runs.highEnd[(size_t)(s + 1)])
                run = Run{x, 1, margin + k - nOptimizedViews, -1};
            else if (x + 1 < w && c - nOptimizedViews >= runs.lowFirst[(size_t)(s - 1)] && c - nOptimizedViews < margin)
                run = Run{x, 1, margin + k + nOptimizedViews, 1};
            if (!list.empty() && list.back().view == run.view && list.back().shift == run.shift)
                ++list.back().count;
            else
                list.push_back(run);
        }
    }
    std::vector<QImage> views;
    for (int k = 0; k < nOptimizedViews; ++k)
        views.push_back(allocateImage(w, h));
    constexpr int kRowsPerChunk = 16;
    const int rowChunks = (h + kRowsPerChunk - 1) / kRowsPerChunk;
    parallelFor(0, nOptimizedViews * rowChunks, [&](int chunk) {
        const int k = chunk / rowChunks, y0 = chunk % rowChunks * kRowsPerChunk, y1 = std::min(y0 + kRowsPerChunk, h);
        QImage &view = views[(size_t)k];
        for (int y = y0; y < y1; ++y) {
            QRgb *to = reinterpret_cast<QRgb *>(view.scanLine(y));
            for (const Run &run : sources[(size_t)k]) {
                const QImage &source = rec[(size_t)run.view];
                const uchar *from = source.constScanLine(y);
                QRgb *out = to + run.x;
                const int first = run.x + run.shift;
                if (source.format() == QImage::Format_RGB888) {
                    const uchar *p = from + (ptrdiff_t)3 * first;
                    for (int i = 0; i < run.count; ++i, p += 3)
                        out[i] = qRgb(p[0], p[1], p[2]);
                } else {
                    const QRgb *p = reinterpret_cast<const QRgb *>(from) + first;
                    // qRgb of its channels: the pixel, opaque.
                    for (int i = 0; i < run.count; ++i)
                        out[i] = p[i] | 0xff000000u;
                }
            }
        }
    });
    return views;
}

} // namespace

void foldViewingZones(ImageStack &stack, int nRecViews, int nOptimizedViews, const DisplayGeometry &d) {
    int nCols = stack.getWidth(), H = stack.getHeight(), nSlices = stack.getNumViews();
    FoldRuns runs = foldRuns(nCols, nSlices, nRecViews, nOptimizedViews, d);
    stack.setCanonicExtent(d.imageExtent, 2.0f);
    const int margin = runs.margin, upper = runs.upper;

    // Rows are independent; within a row the copies keep the slice order,
    // since two slices can write the same central pixel and the later wins.
    // A copy reads slice i and writes slice i + 1 or i - 1, so within a
    // slice the order of its copies changes nothing.
    uint8_t *planes[3] = {stack.redPlane(), stack.greenPlane(), stack.bluePlane()};
    int64_t sliceSize = stack.sliceSize();
    parallelFor(0, H, [&](int y) {
        for (int i = 0; i < nSlices; ++i) {
            int64_t here = (int64_t)i * sliceSize + (int64_t)y * nCols;
            int low = runs.lowFirst[i], lowCount = margin - low, highCount = runs.highEnd[i] - upper;
            for (uint8_t *p : planes) {
                if (lowCount > 0)
                    std::memcpy(p + here + sliceSize + low + nOptimizedViews, p + here + low, (size_t)lowCount);
                if (highCount > 0)
                    std::memcpy(p + here - sliceSize + upper - nOptimizedViews, p + here + upper, (size_t)highCount);
            }
        }
    });
}

namespace {

bool writeOptimized(std::vector<QImage> &central, const std::string &optimizedFiles, OutputFolder &out,
                    std::vector<QImage> *views) {
    for (size_t j = 0; j < central.size(); ++j) {
        if (views)
            views->push_back(central[j]);
        if (!out.write(std::move(central[j]), ImageStack::fileName(optimizedFiles, (int)j, 3)))
            return false;
    }
    return views || out.finish();
}

// Folds the rec views' stack and writes the optimised views.
bool foldAndWrite(ImageStack &stack, int nRecViews, const DisplayGeometry &display, int nOptimizedViews,
                  const std::string &optimizedFiles, OutputFolder &out, std::vector<QImage> *views) {
    foldViewingZones(stack, nRecViews, nOptimizedViews, display);
    int margin = (nRecViews - nOptimizedViews) / 2;
    std::vector<QImage> central = inStage("for the optimised views", [&] {
        return transposedViews(stack, margin, nOptimizedViews);
    });
    return writeOptimized(central, optimizedFiles, out, views);
}

// The fold on rec views held in memory, without their stack: the EPIs,
// made from a stack of them only when files are written, come first, as
// the rec views' files do.
bool foldViews(std::vector<QImage> recViews, const FoldRuns &runs, int nOptimizedViews,
               const std::string &optimizedFiles, OutputFolder &out, std::vector<QImage> *views,
               const std::vector<std::string> &recNames) {
    for (size_t k = 0; k < recNames.size() && k < recViews.size(); ++k)
        if (!out.write(recViews[k], recNames[k]))
            return false;
    if (out.writesFiles) {
        ImageStack stack = inStage("to stack the rec views", [&] { return ImageStack(recViews, true); });
        if (!startDisplayStack(stack, "EPI_", out))
            return false;
    }
    std::vector<QImage> central =
        inStage("for the optimised views", [&] { return foldedViews(recViews, nOptimizedViews, runs); });
    recViews.clear();
    return writeOptimized(central, optimizedFiles, out, views);
}

} // namespace

bool optimizeViews(const std::string &recFiles, int nRecViews, int step, const DisplayGeometry &display,
                   int nOptimizedViews, const std::string &optimizedFiles, OutputFolder &out,
                   std::vector<QImage> *views) {
    std::unique_ptr<ImageStack> stack = loadDisplayStack(recFiles, nRecViews, step, "EPI_", out);
    if (!stack)
        return false;
    return foldAndWrite(*stack, nRecViews, display, nOptimizedViews, optimizedFiles, out, views);
}

bool optimizeViews(std::vector<QImage> recViews, const DisplayGeometry &display, int nOptimizedViews,
                   const std::string &optimizedFiles, OutputFolder &out, std::vector<QImage> *views,
                   const std::vector<std::string> &recNames) {
    int nRecViews = (int)recViews.size();
    if (foldableAsViews(recViews)) {
        int w = recViews[0].width();
        FoldRuns runs = foldRuns(nRecViews, w, nRecViews, nOptimizedViews, display);
        if (!foldChains(runs, nOptimizedViews))
            return foldViews(std::move(recViews), runs, nOptimizedViews, optimizedFiles, out, views, recNames);
    }
    ImageStack stack = inStage("to stack the rec views", [&] { return ImageStack(recViews, true); });
    // The stack holds the pixels now; the images live on only as long as
    // their writes need them.
    for (size_t k = 0; k < recNames.size() && k < recViews.size(); ++k)
        if (!out.write(std::move(recViews[k]), recNames[k]))
            return false;
    recViews.clear();
    if (!startDisplayStack(stack, "EPI_", out))
        return false;
    return foldAndWrite(stack, nRecViews, display, nOptimizedViews, optimizedFiles, out, views);
}

} // namespace lfprep
