/*
 * Builds the four filters of one depth compression scale in a single routine, design, which calls
 * back at each of five states to be pictured. Its three callers differ in that callback: one
 * ignores the filters, one draws and queues them, one only measures them. Building, drawing and
 * measuring thus follow the same steps. The matrices named var hold inverse covariances, so larger
 * entries mean a narrower filter.
 */
#include "driver/filter_design.h"

#include "stack/filtered_epi.h"
#include "util/out_of_memory.h"

#include <algorithm>

namespace lfprep {

namespace {

constexpr float kPixelsPerUnit = 10.0f;

// A form given in sheared stack coordinates (v, x - k v), in stack positions.
Mat2 unshear(const Mat2 &m, float k) {
    // The inverse shear takes a stack position (v, x) to (v, x - k v), and the product evaluates
    // the form there. With k = 2, (1, 2) becomes (1, 0): along the slope only the v part counts.
    Mat2 shear(1.0f, 0.0f, k, 1.0f);
    return shear.inverse().transpose() * m * shear.inverse();
}

GaussianFilter displayFilter(const Configuration &cfg, const ScaleGeometry &scale) {
    double dV = scale.displayGrid.getDV(), dX = scale.displayGrid.getDX();
    // The width along each axis is the spacing times its prefilter scale, and neither may be zero:
    // dX = 0.5 with a scale of 2 gives 1 / (0.25 * 4) = 1.
    Mat2 varRec((float)(1.0 / (dV * dV * cfg.prefilterScaleV * cfg.prefilterScaleV)), 0.0f, 0.0f,
                (float)(1.0 / (dX * dX * cfg.prefilterScaleX * cfg.prefilterScaleX)));
    Mat2 inv = scale.combined.inverse();
    return GaussianFilter(inv.transpose() * varRec * inv, 2.0f);
}

} // namespace

// Steps in the order the pictures are drawn; `draw` sees each filter in the
// state its picture shows.
template <typename Draw>
static FilterSet design(const Configuration &cfg, const ScaleGeometry &scale, const Mat2 &canonicToImageStack,
                        Draw &&draw) {
    GaussianFilter gaussian = displayFilter(cfg, scale);
    draw(gaussian, "gaussian.png", false);

    Mat2 varWideAperture = unshear(cfg.wideApertureMatrix, cfg.wideApertureSlope);
    GaussianFilter wideApertureG(varWideAperture, 2.0f);
    wideApertureG.align(1.0f, cfg.wideApertureSlope);
    draw(wideApertureG, "gaussian_wideaperture.png", true);

    Mat2 varChai = unshear(cfg.chaiMatrix, cfg.chaiSlope);
    GaussianFilter chaiG(varChai, 2.0f);
    chaiG.align(1.0f, cfg.chaiSlope);
    draw(chaiG, "gaussian_chai.png", true);

    // Covariances add: the stewart filter is the chai filter seen through the
    // wide aperture, and follows the wide-aperture slope.
    Mat2 varStewart = (varChai.inverse() + varWideAperture.inverse()).inverse();
    // In plain numbers, forms 0.25 and 1 mean covariances 4 and 1; their sum 5 gives the form 0.2,
    // wider than either.
    GaussianFilter stewartG(varStewart, 4.0f);
    stewartG.align(1.0f, cfg.wideApertureSlope);
    draw(stewartG, "gaussian_stewart.png", true);

    Vec2 slope(1.0f, 1.0f);
    Vec2 tmp = ((canonicToImageStack * scale.inputToCanonic) * scale.shrink) * slope;
    slope = tmp;
    // Must come after gaussian.png is drawn, since it changes the same object; the FilterSet gets
    // this aligned state.
    gaussian.align(slope[0], slope[1]);
    draw(gaussian, "gaussianSheared.png", true);

    return FilterSet{gaussian, wideApertureG, chaiG, stewartG, slope};
}

FilterSet designFilters(const Configuration &cfg, const RunGeometry &, const ScaleGeometry &scale,
                        const ImageStack &stack) {
    return design(cfg, scale, stack.getCanonicToImageStack(), [](const GaussianFilter &, const char *, bool) {});
}

std::optional<FilterSet> designAndDrawFilters(const Configuration &cfg, const RunGeometry &run,
                                              const ScaleGeometry &scale, const ImageStack &stack, RunOutput &out) {
    bool ok = true;
    FilterSet filters = design(cfg, scale, stack.getCanonicToImageStack(),
                               [&](const GaussianFilter &filter, const char *file, bool band) {
        // The callback cannot stop design, so after a failed write it skips the remaining pictures
        // instead.
        if (!ok)
            return;
        std::string name = out.name(file);
        GaussianFilter::PictureResult why;
        QImage image = band ? filter.bandPicture(kPixelsPerUnit, why) : filter.picture(kPixelsPerUnit, why);
        ok = out.picture(std::move(image), why, name);
    });
    if (!ok)
        return std::nullopt;
    QImage epi = inStage("for the filtered EPI", [&] { return filteredEPI(stack, filters.gaussian, run.H / 2); });
    if (!out.write(std::move(epi), out.name("EPI_InputViews_middle_filtered.png")))
        return std::nullopt;
    return filters;
}

int64_t largestFilterPicture(const Configuration &cfg, const RunGeometry &run, const ScaleGeometry &scale) {
    int64_t largest = 0;
    // Uses the run's own canonical map in place of a stack's, so the sizes hold for the drawn
    // pictures as long as the two maps agree.
    design(cfg, scale, run.canonicToImageStack, [&](const GaussianFilter &filter, const char *, bool band) {
        largest = std::max(largest, filter.picturePixels(kPixelsPerUnit, band));
    });
    return largest;
}

} // namespace lfprep
