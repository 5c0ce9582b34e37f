/*
 * Turns the configured angles, distances and view counts into the numbers and matrices that
 * rendering uses. startRunGeometry copies what is known before the load, completeRunGeometry adds
 * what depends on the stack's size, and checkRunGeometry then judges the result. Bad values are
 * not stopped on the way: they run through the arithmetic as zeros, infinities or NaN until that
 * check. scaleGeometry comes last, once per compression scale, and only reads the finished
 * RunGeometry.
 */
#include "plan/run_geometry.h"

#include "util/numerics.h"

#include <cmath>
#include <cstdio>

namespace lfprep {

namespace {

float radians(float degrees) { return (float)((double)degrees * (double)PI / 180.0); }

// Half the width that the angle spans at distance 1: 90 degrees gives about 1.
float tanHalf(float angle) { return tanf((float)((double)angle / 2.0)); }

bool finiteNonZero(double value) { return std::isfinite(value) && value != 0.0; }

// Derives the compression scale and the plane distances from the scene's
// depth range, so that points at depthMin and depthMax land on the display's
// extreme view directions.
void deriveDepthRange(RunGeometry &run, Configuration &cfg) {
    // A depth of 2 gives (1, -0.5). A depth of 0 gives an infinity here, which checkRunGeometry
    // refuses later by looking at the depths themselves.
    Vec2 minDepth(1.0f, (float)(-1.0 / (double)cfg.depthMin));
    Vec2 maxDepth(1.0f, (float)(-1.0 / (double)cfg.depthMax));
    // A map's transpose carries line normals backwards through it, here from stack to canonical
    // coordinates. The quarter turn below makes directions of these normals.
    Mat2 t = run.canonicToImageStack.transpose();
    Vec2 ttmp1 = t * minDepth, ttmp2 = t * maxDepth;
    float f = run.canonicGrid.getF();
    ttmp1[1] = (float)((double)ttmp1[1] * f);
    ttmp2[1] = (float)((double)ttmp2[1] * f);
    // A quarter turn: (a, b) becomes (-b, a).
    ttmp1 = Vec2(-ttmp1[1], ttmp1[0]);
    ttmp2 = Vec2(-ttmp2[1], ttmp2[0]);
    double A = run.depthSlopeNear = (float)(1.0 / ((double)ttmp1[1] / (double)ttmp1[0]));
    double B = run.depthSlopeFar = (float)(1.0 / ((double)ttmp2[1] / (double)ttmp2[0]));
    // The tangent step between neighbouring rec views, divided by the step between neighbouring
    // pixels. With both spreads 1, 11 views and 101 pixels, it is 0.1 / 0.01 = 10.
    double D = run.displayViewStep =
        (float)((2.0 * (double)tanHalf(run.fovDisplay)) *
                ((double)(run.nViewPixels - 1) / (2.0 * (double)tanHalf(run.fovViewing))) /
                (double)(run.nRecViews - 1));
    double F = cfg.fViewing_fInput;
    float S = (float)(A * D + A * F + B * D - B * F);
    // Equals (A - B) * (F * F - D * D). Equal depths give A = B and a zero here, and
    // checkRunGeometry refuses the scale that follows. With A = 3, B = 1, D = 1 and F = 2, S is 8,
    // the denominator 6, the scale 16 / 6 = 2.67, fInput 0.75 and fViewing 1.5.
    double denominator = -A * D * D + B * D * D + A * F * F - B * F * F;
    cfg.compressDepth.assign(1, (float)(F * (double)S / denominator));
    run.fInput = (float)(2.0 * B * A * D / (double)S);
    run.fViewing = (float)((double)cfg.fViewing_fInput * (double)run.fInput);
    run.depthRangeDerived = true;
}

} // namespace

// completeRunGeometry repeats this formula on its radians, so the two must change together. With
// half-angle tangents of 1 and 0.5, 1000 columns give about 500 pixels.
int viewPixelsFor(int W, float fovInputDegrees, float fovViewingDegrees) {
    return toInt32(((double)W / (double)tanHalf(radians(fovInputDegrees))) * (double)tanHalf(radians(fovViewingDegrees)));
}

// The angles are copies, so a fovViewing that is still to be derived must be in cfg before this
// call, as planGeometry arranges.
RunGeometry startRunGeometry(const Configuration &cfg) {
    RunGeometry run;
    run.fovInput = radians(cfg.fovInput);
    run.fovPhysDisplay = radians(cfg.fovPhysDisplay);
    run.fovViewing = radians(cfg.fovViewing);
    run.fInput = cfg.fInput;
    run.fViewing = cfg.fViewing;
    run.nOptimizedViews = cfg.nOptimizedViews;
    return run;
}

void completeRunGeometry(RunGeometry &run, Configuration &cfg, const ImageStack &stack) {
    completeRunGeometry(run, cfg, stack.getNumViews(), stack.getWidth(), stack.getHeight());
}

void completeRunGeometry(RunGeometry &run, Configuration &cfg, int N, int W, int H) {
    run.N = N;
    run.W = W;
    run.H = H;
    run.zoneFactor = 3.0f;
    // The zone factor widens the tangent, not the angle: 53.13 degrees has a half-angle tangent of
    // 0.5, which becomes 1.5 and gives about 112.6 degrees, so the result stays below 180.
    run.fovDisplay = (float)(2.0 * (double)atanf((float)((double)run.zoneFactor * tanHalf(run.fovPhysDisplay))));
    run.nRecViews = toInt32((double)run.nOptimizedViews * (double)run.zoneFactor);
    run.nViewPixels = toInt32(((double)run.W / (double)tanHalf(run.fovInput)) * (double)tanHalf(run.fovViewing));
    run.canonicGrid = TwoPlaneSampling(run.N, 2.0f, run.fovInput, run.W, 2.0f);
    run.canonicToImageStack = ImageStack::canonicMap(N, W, 2.0f, 2.0f);
    if (cfg.RangeSpec == "DepthRange")
        deriveDepthRange(run, cfg);
    // Has to follow the depth-range derivation, which replaces run.fInput.
    run.imageExtent = (float)((double)run.fInput * 2.0 * (double)tanHalf(run.fovViewing));
}

std::string checkRunGeometry(const RunGeometry &run, const Configuration &cfg) {
    char buffer[256];
    auto fail = [&](const char *format, auto... values) {
        // snprintf cuts a message that is longer than the buffer, such as one with a very long
        // task name.
        std::snprintf(buffer, sizeof(buffer), format, values...);
        return std::string(buffer);
    };
    if (run.N < 2)
        return fail("The light field has %d view(s); at least 2 are needed", run.N);
    if (run.W < 2)
        return fail("The views are %d column(s) wide; at least 2 are needed", run.W);
    bool positional = cfg.Task == "ShearedPerspectiveViews" || cfg.Task == "FilterViews";
    if (run.nOptimizedViews < (positional ? 2 : 1))
        return fail("nOptimizedViews is %d; the task \"%s\" needs at least %d", run.nOptimizedViews,
                    cfg.Task.c_str(), positional ? 2 : 1);
    if (run.nViewPixels < 2)
        return fail("nViewPixels (W / tan(fovInput/2) * tan(fovViewing/2)) is %d; at least 2 are needed",
                    run.nViewPixels);
    if (run.depthRangeDerived) {
        // Tested first so that a zero depth is named, instead of appearing only as an unusable
        // scale.
        if (cfg.depthMin == 0.0f || cfg.depthMax == 0.0f)
            return fail("DepthRange %g %g: a depth of 0 cannot be used", (double)cfg.depthMin, (double)cfg.depthMax);
        if (!finiteNonZero(run.depthSlopeNear) || !finiteNonZero(run.depthSlopeFar) ||
            !finiteNonZero(cfg.compressDepth[0]) || !finiteNonZero(run.fInput) || !finiteNonZero(run.fViewing))
            return fail("DepthRange %g %g with fViewing_fInput %g gives no usable depth compression "
                        "(scale %g, fInput %g, fViewing %g)",
                        (double)cfg.depthMin, (double)cfg.depthMax, (double)cfg.fViewing_fInput,
                        (double)cfg.compressDepth[0], (double)run.fInput, (double)run.fViewing);
    } else {
        if (run.fInput == 0.0f)
            return fail("fInput is 0; the input's plane distance must not be 0");
        if (run.fViewing == 0.0f)
            return fail("fViewing is 0; the viewing distance must not be 0");
    }
    // The shrink map has determinant s, so a scale of 0 would make it singular.
    for (float s : cfg.compressDepth)
        if (s == 0.0f)
            return fail("compressDepth holds a scale of 0, which collapses every view");
    return std::string();
}

// Divides by run.fInput, so the geometry has to pass checkRunGeometry first. Of the maps, only
// shrink and combined depend on s.
ScaleGeometry scaleGeometry(const RunGeometry &run, float s) {
    ScaleGeometry g;
    g.s = s;
    g.displayGrid = TwoPlaneSampling(run.nViewPixels, run.imageExtent, run.nRecViews,
                                     (float)(2.0 * (double)tanHalf(run.fovDisplay)), 1.0f);
    g.inputGrid = TwoPlaneSampling(run.N, 2.0f, run.W, (float)((double)run.fInput * 2.0 * (double)tanHalf(run.fovInput)),
                                   run.fInput);
    g.inputToCanonic = g.inputGrid.reparameterisation(run.canonicGrid, 0.0f);
    g.displayToScaledDisplay = Mat2(1.0f, 0.0f, 0.0f, (float)((double)run.fViewing / (double)run.fInput));
    g.displayToInput = g.displayGrid.reparameterisation(g.inputGrid, run.fInput);
    // A scale of 1 makes this the identity, which leaves depth as it is.
    g.shrink = Mat2(s, 0.0f, (float)((double)s - 1.0), 1.0f);
    // Read from right to left: a display ray is scaled by fViewing / fInput, taken to the input's
    // sampling, shrunk, then carried through canonical coordinates to the stack. Shrinking acts on
    // input coordinates, so the factors cannot be reordered.
    g.combined = (((run.canonicToImageStack * g.inputToCanonic) * g.shrink) * g.displayToInput) * g.displayToScaledDisplay;
    return g;
}

} // namespace lfprep
