// The run geometry: view counts and sizes, the map from display rays into
// the stack checked against where those rays meet the input cameras, the
// depth-range derivation and the checks made before rendering.
#include "plan/run_geometry.h"

#include "plan/run_setup.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace lfprep {
namespace {

using lftest::configFor;
using lftest::RunSetup;
using lftest::runFor;
using lftest::Stacks;

// These tests derive a run's geometry from a handful of configured numbers and compare it with
// values worked out separately from the optics. Each test fills a RunSetup, turns it into a
// Configuration, fetches a loaded stack of matching size and passes both to runFor. That call
// takes the configuration by reference and may rewrite its compression scales, so checks on cfg
// must come after it. Angles are degrees in the setup and radians in the derived geometry, hence
// this conversion.
double radians(double degrees) { return degrees * 3.14159265358979323846 / 180.0; }

// The display covers three viewing zones, so the views triple and the half-angle's tangent, not
// the angle, is multiplied by 3. For 90 degrees the half-angle is 45, its tangent 1, and the
// widened field 2 atan(3), about 143 degrees; tripling the angle itself would give an impossible
// 270.
TEST(RunGeometry, ViewCountsAndDisplayFieldOfView) {
    struct Case {
        int nOptimizedViews;
        float fovPhysDisplay;
        int nRecViews;
        double fovDisplay;
    };
    const std::vector<Case> cases = {
        {8, 90.0f, 24, 2.0 * std::atan(3.0)},
        {1, 20.0f, 3, 2.0 * std::atan(3.0 * std::tan(radians(10.0)))},
        {5, 10.0f, 15, 2.0 * std::atan(3.0 * std::tan(radians(5.0)))},
    };
    // Declared outside the loop because it owns the temporary folder and the loaded stacks: cases
    // with the same N and W share one stack, and references from get() stay valid until the test
    // ends.
    Stacks stacks;
    for (const Case &c : cases) {
        RunSetup setup;
        setup.nOptimizedViews = c.nOptimizedViews;
        setup.fovPhysDisplay = c.fovPhysDisplay;
        Configuration cfg = configFor(setup);
        RunGeometry run = runFor(cfg, stacks.get(setup.N, setup.W));
        EXPECT_EQ(run.nRecViews, c.nRecViews);
        EXPECT_NEAR(run.fovDisplay, c.fovDisplay, 1e-6) << c.fovPhysDisplay;
        EXPECT_EQ(run.zoneFactor, 3.0f);
        EXPECT_NEAR(run.fovPhysDisplay, radians(c.fovPhysDisplay), 1e-7);
    }
}

// The expected width is W / tan(fovInput / 2) * tan(fovViewing / 2), cut down to a whole number.
// Rounding to the nearest would turn 130.97 into 131 and fail the last case. The focal length
// plays no part in the pixel count, only in imageExtent.
TEST(RunGeometry, ViewPixelsAtTheInputDensity) {
    struct Case {
        int W;
        float fovInput, fovViewing;
        int nViewPixels;
    };
    const std::vector<Case> cases = {
        // Equal angles give W or one less, by rounding.
        {100, 10.0f, 10.0f, 99},
        {100, 30.0f, 30.0f, 100},
        {40, 30.0f, 15.0f, 19},  // 40 / tan 15 deg * tan 7.5 deg = 19.67
        {40, 20.0f, 60.0f, 130}, // 40 / tan 10 deg * tan 30 deg = 130.97
    };
    Stacks stacks;
    for (const Case &c : cases) {
        RunSetup setup;
        setup.W = c.W;
        setup.fovInput = c.fovInput;
        setup.fovViewing = c.fovViewing;
        Configuration cfg = configFor(setup);
        RunGeometry run = runFor(cfg, stacks.get(setup.N, setup.W));
        EXPECT_EQ(run.nViewPixels, c.nViewPixels) << c.W << " " << c.fovInput << " " << c.fovViewing;
        EXPECT_EQ(run.W, c.W);
        EXPECT_EQ(run.N, setup.N);
        EXPECT_EQ(run.H, 1);
        EXPECT_NEAR(run.imageExtent, 2.0 * setup.fInput * std::tan(radians(c.fovViewing) / 2.0), 1e-6);
    }
}

// Where display ray (v, x) meets the input: it crosses the camera row at
// v + x * fViewing with slope x * fViewing / fInput against the image plane,
// whose half width is fInput * tan(fovInput / 2); depth compression s maps an
// input ray (vi, xi) to (s vi, (s - 1) vi + xi).
Vec2 sceneStackPosition(const RunSetup &r, double s, double v, double x) {
    double vi = v + x * r.fViewing, xi = x * r.fViewing;
    // With s = 1 the second term vanishes and the ray passes unchanged. With s = 0.5 the camera
    // position halves and the image position loses half of vi.
    double vs = s * vi, xs = (s - 1.0) * vi + xi;
    double halfWidth = r.fInput * std::tan(radians(r.fovInput) / 2.0);
    // Both coordinates are centred: -1 to 1 on the camera row becomes slice 0 to N - 1, and minus
    // to plus halfWidth becomes column 0 to W - 1. For N = 9 and W = 40 the centre ray lands on
    // slice 4 and column 19.5.
    return Vec2((float)((r.N - 1) / 2.0 * (1.0 + vs)), (float)((r.W - 1) / 2.0 * (1.0 + xs / halfWidth)));
}

TEST(RunGeometry, CombinedCarriesDisplayRaysToWhereTheyMeetTheInput) {
    struct Case {
        RunSetup setup;
        float s;
    };
    // The inner braces fill RunSetup by position: N, W, fovInput, fovViewing, fovPhysDisplay,
    // fInput, fViewing, nOptimizedViews. Reordering its fields would change these cases without
    // any error at the call. The scales cover none, compression, expansion and a negative value
    // that inverts depth.
    const std::vector<Case> cases = {
        {{9, 40, 30.0f, 30.0f, 20.0f, 1.0f, 2.0f, 8}, 1.0f},   {{5, 33, 45.0f, 20.0f, 10.0f, 2.5f, 0.75f, 4}, 1.0f},
        {{16, 50, 20.0f, 25.0f, 30.0f, 0.6f, 3.0f, 6}, 1.0f},  {{2, 7, 60.0f, 40.0f, 15.0f, 1.5f, 1.0f, 3}, 1.0f},
        {{9, 40, 30.0f, 30.0f, 20.0f, 1.0f, 2.0f, 8}, 0.5f},   {{7, 21, 60.0f, 40.0f, 15.0f, 1.5f, 1.0f, 3}, 2.0f},
        {{9, 40, 30.0f, 30.0f, 20.0f, 1.0f, 2.0f, 8}, -0.75f},
    };
    Stacks stacks;
    for (const Case &c : cases) {
        Configuration cfg = configFor(c.setup);
        const ImageStack &stack = stacks.get(c.setup.N, c.setup.W);
        RunGeometry run = runFor(cfg, stack);
        ScaleGeometry g = scaleGeometry(run, c.s);
        // A 2 x 2 matrix sends the zero ray to zero, so the shift to the centre of the stack has
        // to be added separately. For the ray (0, 0) the translation alone must give the expected
        // position.
        Vec2 t = stack.getToImageStackTranslation();
        for (double v : {-0.8, 0.0, 0.45})
            for (double x : {-0.6, 0.0, 0.25, 1.0}) {
                // Rays that miss the stack are compared too, since the map is linear and does not
                // clamp. In the first case v = 0 and x = 0.25 give vi = xi = 0.5, so slice 4 * 1.5
                // = 6 but column 19.5 * (1 + 0.5 / 0.268), about 55.9, beyond the last column 39.
                Vec2 q = g.combined * Vec2((float)v, (float)x);
                Vec2 expected = sceneStackPosition(c.setup, c.s, v, x);
                double slice = (double)q[0] + t[0], column = (double)q[1] + t[1];
                // The tolerance is relative, but never below 1e-4 of the centre index. Without
                // that floor an expected position near 0 would demand more precision than float
                // arithmetic gives.
                double sliceTol = 1e-4 * std::max(std::fabs((double)expected[0]), (c.setup.N - 1) / 2.0);
                double columnTol = 1e-4 * std::max(std::fabs((double)expected[1]), (c.setup.W - 1) / 2.0);
                EXPECT_NEAR(slice, expected[0], sliceTol) << "N " << c.setup.N << " s " << c.s << " ray " << v << "," << x;
                EXPECT_NEAR(column, expected[1], columnTol)
                    << "N " << c.setup.N << " s " << c.s << " ray " << v << "," << x;
            }
        // The display sampling: nViewPixels over imageExtent, nRecViews directions over the widened field.
        EXPECT_NEAR(g.displayGrid.getDV(), run.imageExtent / (run.nViewPixels - 1), 1e-6);
        // Samples sit on both ends of the range, so n of them leave n - 1 steps: 8 optimised views
        // give 24 directions and 23 steps.
        EXPECT_NEAR(g.displayGrid.getDX(), 2.0 * std::tan(run.fovDisplay / 2.0) / (run.nRecViews - 1), 1e-6);
    }
}

// At scale 1 the compression matrix must be the exact identity, so equality is tested without a
// tolerance.
TEST(RunGeometry, UnitScaleLeavesRaysUncompressed) {
    Stacks stacks;
    RunSetup setup;
    Configuration cfg = configFor(setup);
    RunGeometry run = runFor(cfg, stacks.get(setup.N, setup.W));
    ScaleGeometry g = scaleGeometry(run, 1.0f);
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j)
            EXPECT_EQ(g.shrink[i][j], i == j ? 1.0f : 0.0f);
    // The rightmost matrix acts on the ray first. Keep this grouping: float products are not
    // associative, and another order of multiplication could differ in the last bits and fail the
    // exact comparison below.
    Mat2 unshrunk = ((run.canonicToImageStack * g.inputToCanonic) * g.displayToInput) * g.displayToScaledDisplay;
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j)
            EXPECT_EQ(g.combined[i][j], unshrunk[i][j]);
}

// (W - 1) / ((N - 1) tan(fovInput / 2) depth): the slope of a point at that
// depth in the stack's EPI.
double depthSlope(const RunSetup &r, double depth) {
    // Slope falls as depth grows: for N = 9, W = 40 and 30 degrees, depth 2 gives 39 / (8 * 0.268
    // * 2), about 9.1, and depth 6 about 3.03. Neither focal length enters, so the value can be
    // checked although fInput is being derived.
    return (r.W - 1) / ((r.N - 1) * std::tan(radians(r.fovInput) / 2.0) * depth);
}

TEST(RunGeometry, DepthRangeDerivesTheScaleAndThePlaneDistances) {
    struct Case {
        RunSetup setup;
        float depthMin, depthMax, fViewing_fInput;
    };
    const std::vector<Case> cases = {
        {{9, 40, 30.0f, 30.0f, 20.0f, 1.0f, 2.0f, 8}, 2.0f, 6.0f, 1.5f},
        {{16, 50, 20.0f, 25.0f, 30.0f, 0.6f, 3.0f, 6}, 1.0f, 10.0f, 0.5f},
        {{5, 33, 45.0f, 20.0f, 10.0f, 2.5f, 0.75f, 4}, 3.0f, 4.0f, 0.25f},
        {{9, 40, 30.0f, 30.0f, 20.0f, 1.0f, 2.0f, 8}, 6.0f, 2.0f, 1.5f},   // far before near
        {{9, 40, 30.0f, 30.0f, 20.0f, 1.0f, 2.0f, 8}, 2.0f, 6.0f, 40.0f},  // F above D
    };
    Stacks stacks;
    for (const Case &c : cases) {
        SCOPED_TRACE("N " + std::to_string(c.setup.N) + " depths " + std::to_string(c.depthMin) + " " +
                     std::to_string(c.depthMax) + " F " + std::to_string(c.fViewing_fInput));
        Configuration cfg = configFor(c.setup);
        cfg.RangeSpec = "DepthRange";
        cfg.depthMin = c.depthMin;
        cfg.depthMax = c.depthMax;
        cfg.fViewing_fInput = c.fViewing_fInput;
        // Three scales go in so that the size check below proves they are replaced by the single
        // derived one, not added to.
        cfg.compressDepth = {1.0f, 0.5f, 0.25f};
        RunGeometry run = runFor(cfg, stacks.get(c.setup.N, c.setup.W));
        ASSERT_TRUE(run.depthRangeDerived);
        ASSERT_EQ(cfg.compressDepth.size(), 1u);

        double A = run.depthSlopeNear, B = run.depthSlopeFar;
        EXPECT_NEAR(A, depthSlope(c.setup, c.depthMin), 1e-5 * std::fabs(A));
        EXPECT_NEAR(B, depthSlope(c.setup, c.depthMax), 1e-5 * std::fabs(B));

        // D is the step between view directions divided by the step between view pixels at a focal
        // length of 1. It can therefore be computed before fInput is known.
        double D = 2.0 * std::tan(run.fovDisplay / 2.0) * (run.nViewPixels - 1) /
                   (2.0 * std::tan(run.fovViewing / 2.0)) / (run.nRecViews - 1);
        EXPECT_NEAR(run.displayViewStep, D, 1e-5 * D);
        double F = c.fViewing_fInput;
        double S = A * D + A * F + B * D - B * F;
        // The divisor is zero when the slopes are equal, meaning equal depths, or when F equals D,
        // so cases added here must avoid both. In the first case A is about 9.1, B 3.03, D 3.3 and
        // F 1.5, which gives a scale of about -1.4.
        double scale = F * S / ((B - A) * (D * D - F * F));
        EXPECT_NEAR(cfg.compressDepth[0], scale, 1e-4 * std::fabs(scale));
        // Near before far with F below D gives a negative scale; swapping either flips it.
        EXPECT_EQ(cfg.compressDepth[0] < 0.0f, (c.depthMin < c.depthMax) == (F < D));

        // The same numbers give about 3.7, which replaces the configured fInput of 1. fViewing and
        // imageExtent must then follow the derived value, as the next checks require.
        double fInput = 2.0 * B * A * D / S;
        EXPECT_NEAR(run.fInput, fInput, 1e-4 * std::fabs(fInput));
        EXPECT_NEAR(run.fViewing, F * run.fInput, 1e-6 * std::fabs(F * run.fInput));
        EXPECT_NEAR(run.imageExtent, 2.0 * run.fInput * std::tan(run.fovViewing / 2.0),
                    1e-5 * std::fabs(run.imageExtent));
        EXPECT_EQ(checkRunGeometry(run, cfg), "") << "negative scales stay allowed";
    }
}

TEST(RunGeometry, OnlyTheExactRangeSpecDerives) {
    Stacks stacks;
    for (const char *rangeSpec : {"DepthRange ", "depthrange", "", " DepthRange", "DepthRange\t"}) {
        RunSetup r;
        Configuration cfg = configFor(r);
        cfg.RangeSpec = rangeSpec;
        // The depths and ratio are a usable range, so only the spelling of RangeSpec can keep the
        // derivation from running. The scales and focal lengths must then come through exactly as
        // configured.
        cfg.depthMin = 2.0f;
        cfg.depthMax = 6.0f;
        cfg.fViewing_fInput = 1.5f;
        cfg.compressDepth = {1.0f, 0.5f};
        RunGeometry run = runFor(cfg, stacks.get(r.N, r.W));
        EXPECT_FALSE(run.depthRangeDerived) << "\"" << rangeSpec << "\"";
        EXPECT_EQ(cfg.compressDepth, (std::vector<float>{1.0f, 0.5f})) << "\"" << rangeSpec << "\"";
        EXPECT_EQ(run.fInput, r.fInput);
        EXPECT_EQ(run.fViewing, r.fViewing);
    }
}

TEST(CheckRunGeometry, UnusableGeometriesAreNamed) {
    struct Case {
        const char *name;
        RunSetup setup;
        std::string task, rangeSpec;
        float depthMin, depthMax;
        std::vector<float> compressDepth;
        const char *fragment; // nullptr: usable
    };
    const RunSetup base;
    // Works on a copy of base, so each case departs from a usable setup only in the field its
    // lambda changes.
    auto with = [&](auto change) {
        RunSetup r = base;
        change(r);
        return r;
    };
    // The minimum nOptimizedViews depends on the task: 1 passes by default, where it becomes 3
    // display views, but the two named tasks need 2. The one-pixel case comes from the width
    // formula: 40 / tan(15 deg) * tan(0.5 deg) is about 1.3, cut to 1.
    const std::vector<Case> cases = {
        {"usable", base, "", "", 0, 0, {1.0f}, nullptr},
        {"one view", with([](RunSetup &r) { r.N = 1; }), "", "", 0, 0, {1.0f}, "view"},
        {"one column", with([](RunSetup &r) { r.W = 1; }), "", "", 0, 0, {1.0f}, "column"},
        {"no display views", with([](RunSetup &r) { r.nOptimizedViews = 0; }), "", "", 0, 0, {1.0f},
         "nOptimizedViews"},
        {"negative display views", with([](RunSetup &r) { r.nOptimizedViews = -2; }), "", "", 0, 0, {1.0f},
         "nOptimizedViews"},
        {"one display view for the default task", with([](RunSetup &r) { r.nOptimizedViews = 1; }), "", "", 0, 0,
         {1.0f}, nullptr},
        {"one display view for ShearedPerspectiveViews", with([](RunSetup &r) { r.nOptimizedViews = 1; }),
         "ShearedPerspectiveViews", "", 0, 0, {1.0f}, "nOptimizedViews"},
        {"one display view for FilterViews", with([](RunSetup &r) { r.nOptimizedViews = 1; }), "FilterViews", "", 0,
         0, {1.0f}, "nOptimizedViews"},
        {"two display views for FilterViews", with([](RunSetup &r) { r.nOptimizedViews = 2; }), "FilterViews", "", 0,
         0, {1.0f}, nullptr},
        {"a view one pixel wide", with([](RunSetup &r) { r.fovViewing = 1.0f; }), "", "", 0, 0, {1.0f},
         "nViewPixels"},
        {"fInput 0", with([](RunSetup &r) { r.fInput = 0.0f; }), "", "", 0, 0, {1.0f}, "fInput"},
        {"fViewing 0", with([](RunSetup &r) { r.fViewing = 0.0f; }), "", "", 0, 0, {1.0f}, "fViewing"},
        {"a scale of 0", base, "", "", 0, 0, {1.0f, 0.0f}, "compressDepth"},
        {"negative scales", base, "", "", 0, 0, {-0.5f, -2.0f}, nullptr},
        {"a usable depth range", base, "", "DepthRange", 2.0f, 6.0f, {1.0f}, nullptr},
        {"a depth range ignores a configured fInput of 0", with([](RunSetup &r) { r.fInput = 0.0f; }), "",
         "DepthRange", 2.0f, 6.0f, {1.0f}, nullptr},
        {"a depth range replaces a configured scale of 0", base, "", "DepthRange", 2.0f, 6.0f, {0.0f}, nullptr},
        {"a near depth of 0", base, "", "DepthRange", 0.0f, 6.0f, {1.0f}, "depth of 0"},
        {"a far depth of 0", base, "", "DepthRange", 2.0f, 0.0f, {1.0f}, "depth of 0"},
        {"equal depths", base, "", "DepthRange", 3.0f, 3.0f, {1.0f}, "DepthRange 3 3"},
    };
    Stacks stacks;
    for (const Case &c : cases) {
        Configuration cfg = configFor(c.setup);
        cfg.Task = c.task;
        cfg.RangeSpec = c.rangeSpec;
        cfg.depthMin = c.depthMin;
        cfg.depthMax = c.depthMax;
        cfg.fViewing_fInput = 1.5f;
        cfg.compressDepth = c.compressDepth;
        // The geometry is derived before it is judged, so the derivation has to get through a
        // single view or a depth of 0 without stopping. It also explains why a depth range rescues
        // a configured fInput or scale of 0: the check sees the derived values.
        RunGeometry run = runFor(cfg, stacks.get(c.setup.N, c.setup.W));
        std::string message = checkRunGeometry(run, cfg);
        // An empty message means usable. A bad geometry that slips through also yields an empty
        // message, in which no fragment is found, so the second branch fails as it should.
        if (!c.fragment)
            EXPECT_EQ(message, "") << c.name;
        else
            EXPECT_NE(message.find(c.fragment), std::string::npos) << c.name << ": \"" << message << "\"";
    }
}

} // namespace
} // namespace lfprep
