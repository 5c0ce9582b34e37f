#include "plan/filter_design.h"

#include <algorithm>

namespace lfprep {

namespace {

// A form given in sheared stack coordinates (v, x - k v), in stack positions.
Mat2 unshear(const Mat2 &m, float k) {
    Mat2 shear(1.0f, 0.0f, k, 1.0f);
    return shear.inverse().transpose() * m * shear.inverse();
}

GaussianFilter displayFilter(const Configuration &cfg, const ScaleGeometry &scale) {
    double dV = scale.displayGrid.getDV(), dX = scale.displayGrid.getDX();
    Mat2 varRec((float)(1.0 / (dV * dV * cfg.prefilterScaleV * cfg.prefilterScaleV)), 0.0f, 0.0f,
                (float)(1.0 / (dX * dX * cfg.prefilterScaleX * cfg.prefilterScaleX)));
    Mat2 inv = scale.combined.inverse();
    return GaussianFilter(inv.transpose() * varRec * inv, 2.0f);
}

} // namespace

// Steps in the order the pictures are drawn.
FilterSet designFilters(const Configuration &cfg, const ScaleGeometry &scale, const Mat2 &canonicToImageStack,
                        const FilterPictureVisitor &draw) {
    GaussianFilter gaussian = displayFilter(cfg, scale);
    draw(gaussian, "gaussian.png", false);

    Mat2 varWideAperture = unshear(cfg.wideApertureMatrix, cfg.wideApertureSlope);
    GaussianFilter wideApertureG(varWideAperture, 2.0f);
    wideApertureG.align(1.0f, cfg.wideApertureSlope);
    if (cfg.wideApertureFilterGiven)
        draw(wideApertureG, "gaussian_wideaperture.png", true);

    Mat2 varChai = unshear(cfg.chaiMatrix, cfg.chaiSlope);
    GaussianFilter chaiG(varChai, 2.0f);
    chaiG.align(1.0f, cfg.chaiSlope);
    if (cfg.chaiFilterGiven)
        draw(chaiG, "gaussian_chai.png", true);

    // Covariances add: the stewart filter is the chai filter seen through the
    // wide aperture, and follows the wide-aperture slope.
    Mat2 varStewart = (varChai.inverse() + varWideAperture.inverse()).inverse();
    GaussianFilter stewartG(varStewart, 4.0f);
    stewartG.align(1.0f, cfg.wideApertureSlope);
    if (cfg.wideApertureFilterGiven && cfg.chaiFilterGiven)
        draw(stewartG, "gaussian_stewart.png", true);

    Vec2 slope(1.0f, 1.0f);
    Vec2 tmp = ((canonicToImageStack * scale.inputToCanonic) * scale.shrink) * slope;
    slope = tmp;
    gaussian.align(slope[0], slope[1]);
    draw(gaussian, "gaussianSheared.png", true);

    return FilterSet{gaussian, wideApertureG, chaiG, stewartG, slope};
}

FilterSet designFilters(const Configuration &cfg, const RunGeometry &, const ScaleGeometry &scale,
                        const ImageStack &stack) {
    return designFilters(cfg, scale, stack.getCanonicToImageStack(), [](const GaussianFilter &, const char *, bool) {});
}

int64_t largestFilterPicture(const Configuration &cfg, const RunGeometry &run, const ScaleGeometry &scale) {
    int64_t largest = 0;
    designFilters(cfg, scale, run.canonicToImageStack, [&](const GaussianFilter &filter, const char *, bool band) {
        largest = std::max(largest, filter.picturePixels(kFilterPicturePixelsPerUnit, band));
    });
    return largest;
}

// A filter as wide along the camera axis as the spacing of the views'
// positions, and as narrow along x as prefilterScaleX says.
GaussianFilter viewPositionFilter(const Configuration &cfg, int N, int nViews) {
    double n = N - 1, m = nViews - 1;
    float inner = (float)(1.0 / ((n * n) / (m * m)));
    float a = (float)((double)inner / (double)cfg.prefilterScaleV);
    Mat2 q(a, 0.0f, 0.0f, (float)(1.0 / ((double)cfg.prefilterScaleX * (double)cfg.prefilterScaleX)));
    GaussianFilter filter(q, 2.0f);
    filter.align(1.0f, 0.0f);
    return filter;
}

} // namespace lfprep
