#include "display/simulate_views.h"

#include "geometry/two_plane_sampling.h"
#include "resample/bilinear_reconstruction.h"
#include "stack/image_stack.h"
#include "util/out_of_memory.h"
#include "util/parallel.h"

#include <algorithm>
#include <vector>

#include <cstdio>

namespace lfprep {

std::unique_ptr<RaySampleSet> viewerRaysInStack(const ImageStack &stack, int i, const DisplayGeometry &d) {
    // Unlike the fold, the field of view here is the display's own.
    float t = tanf((float)((double)d.fovPhysDisplay / 2.0));
    TwoPlaneSampling canonicGrid(1, 2.0f, 1, 2.0f, (float)(1.0 / (double)t));
    TwoPlaneSampling inputGrid(1, 1.0f, 1, 1.0f, d.fViewing);
    TwoPlaneSampling displayGrid(1, 1.0f, 1, 1.0f, 1.0f);
    Mat2 inputToDisplay = inputGrid.reparameterisation(displayGrid, -d.fViewing);
    Mat2 displayToCanonic = displayGrid.reparameterisation(canonicGrid, 0.0f);

    double tf = (double)t * d.fViewing;
    float pos = (float)(-tf + (2.0 * (double)i / (double)(kSimulatedViewers - 1)) * (double)t * (double)d.fViewing);
    auto slice = std::make_unique<RaySampleSet>(stack.getNumViews(), pos, 0.0f, d.imageExtent, 0.0f, pos);
    slice->transform(inputToDisplay);
    slice->transform(displayToCanonic);
    slice->transform(stack.getCanonicToImageStack());
    slice->offset(stack.getToImageStackTranslation());
    return slice;
}

std::unique_ptr<RaySampleSet> viewerRays(ImageStack &stack, int i, const DisplayGeometry &d) {
    stack.setCanonicExtent(d.imageExtent, 2.0f);
    return viewerRaysInStack(stack, i, d);
}

namespace {

// Rows of one simulated view that a worker renders at once.
constexpr int kRowsPerChunk = 8;

bool simulate(ImageStack *stack, const DisplayGeometry &display, bool wrap, OutputFolder &out) {
    if (!stack)
        return false;
    // The stack's canonical map is the same for every viewer: display
    // positions across imageExtent span the slices, directions the views.
    stack->setCanonicExtent(display.imageExtent, 2.0f);
    // Viewers render in batches of one per thread and are written in order,
    // a batch at a time. The rows of the whole batch share one parallel
    // loop: a loop per viewer left the workers waiting at each loop's start
    // and end, while the previous batch's writes held most of them.
    int batch = std::max(1, threadCount());
    const int height = stack->getHeight();
    const int chunksPerView = (height + kRowsPerChunk - 1) / kRowsPerChunk;
    std::vector<QImage> images(std::min(batch, kSimulatedViewers));
    std::vector<std::vector<BilinearTap>> taps(images.size());
    std::vector<uchar *> bits(images.size());
    for (int i0 = 0; i0 < kSimulatedViewers; i0 += batch) {
        int i1 = std::min(kSimulatedViewers, i0 + batch);
        inStage("to render simulated views " + std::to_string(i0) + " to " + std::to_string(i1 - 1) + " of " +
                    std::to_string(kSimulatedViewers),
                [&] {
                    for (int i = i0; i < i1; ++i) {
                        std::unique_ptr<RaySampleSet> slice = viewerRaysInStack(*stack, i, display);
                        taps[i - i0] = bilinearTaps(*stack, *slice, 0.0f, wrap);
                        images[i - i0] = allocateImage((int)taps[i - i0].size(), height);
                        bits[i - i0] = images[i - i0].bits();
                    }
                    parallelFor(0, (i1 - i0) * chunksPerView, [&](int k) {
                        int v = k / chunksPerView, y0 = (k % chunksPerView) * kRowsPerChunk;
                        renderBilinearRows(*stack, taps[v], bits[v], images[v].bytesPerLine(), y0,
                                           std::min(height, y0 + kRowsPerChunk));
                    });
                });
        for (int i = i0; i < i1; ++i) {
            // The sweep runs across the field of view and back: the same
            // image goes out twice.
            char forward[32], backward[32];
            std::snprintf(forward, sizeof(forward), "simulatedview_%03i.png", i);
            std::snprintf(backward, sizeof(backward), "simulatedview_%03i.png", 2 * kSimulatedViewers - (i + 1));
            QImage img = std::move(images[i - i0]);
#ifdef LFPREP_BASELINE
            if (!out.write(img, out.name(forward)) || !out.write(img, out.name(backward)))
                return false;
#else
            if (!out.write(std::move(img), {out.name(forward), out.name(backward)}))
                return false;
#endif
        }
    }
    return true;
}

} // namespace

bool simulateViews(const std::string &optimizedFiles, int nOptimizedViews, int step, const DisplayGeometry &display,
                   bool wrap, OutputFolder &out) {
    std::unique_ptr<ImageStack> stack = loadDisplayStack(optimizedFiles, nOptimizedViews, step, "EPI_display_", out);
    return simulate(stack.get(), display, wrap, out) && out.finish();
}

bool simulateViews(std::vector<QImage> optimizedViews, const DisplayGeometry &display, bool wrap, OutputFolder &out) {
    ImageStack stack = inStage("to stack the optimised views", [&] { return ImageStack(optimizedViews, true); });
    // The stack holds the pixels now; the images live on only as long as
    // their writes need them.
    optimizedViews.clear();
    return startDisplayStack(stack, "EPI_display_", out) && simulate(&stack, display, wrap, out);
}

} // namespace lfprep
