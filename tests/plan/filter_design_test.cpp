// The filter design of one compression scale: the display prefilter carried
// from display coordinates into stack positions, the configured filters
// unsheared into stack positions, the stewart filter's added covariances, the
// alignments and the disparity direction.
#include "plan/filter_design.h"

#include "plan/run_setup.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

namespace lfprep {
namespace {

using lftest::configFor;
using lftest::RunSetup;
using lftest::runFor;
using lftest::Stacks;

using M = std::array<double, 4>; // row-major, in double

// The checks compute in double, so their own rounding stays far below that of the float matrices
// under test.
M toDouble(const Mat2 &m) { return {m[0][0], m[0][1], m[1][0], m[1][1]}; }
M mul(const M &a, const M &b) {
    return {a[0] * b[0] + a[1] * b[2], a[0] * b[1] + a[1] * b[3], a[2] * b[0] + a[3] * b[2], a[2] * b[1] + a[3] * b[3]};
}
M transpose(const M &a) { return {a[0], a[2], a[1], a[3]}; }
// Adjugate over determinant, with no check for a singular matrix: callers must pass one whose
// determinant is not zero.
M inverse(const M &a) {
    double det = a[0] * a[3] - a[1] * a[2];
    return {a[3] / det, -a[1] / det, -a[2] / det, a[0] / det};
}
// The quadratic form of q at the vector (v, x). The off-diagonal entries are added rather than one
// being doubled, so q need not be symmetric. For {2, 0.5, 0.5, 3} at (1, 3) it is 2 + 3 + 27 = 32.
double form(const M &q, double v, double x) { return v * v * q[0] + v * x * (q[1] + q[2]) + x * x * q[3]; }
double norm(const M &a) { return std::max({std::fabs(a[0]), std::fabs(a[1]), std::fabs(a[2]), std::fabs(a[3])}); }

// The tolerance is relative to the largest entry of the expected matrix, not to each element, so
// an entry near zero is not held to an impossible precision.
void expectMatNear(const M &actual, const M &expected, double relative, const std::string &what) {
    double tol = relative * norm(expected);
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(actual[i], expected[i], tol) << what << " element " << i;
}

// Everything one design used and produced, held by value so that a test can check the filters
// against the geometry they came from.
struct Designed {
    Configuration cfg;
    RunGeometry run;
    ScaleGeometry scale;
    FilterSet filters;
};

class FilterDesign : public ::testing::Test {
  protected:
    // Builds the design in the order the values depend on each other: configuration, run geometry,
    // scale geometry, filters. The change is applied before the run geometry is derived, so that
    // every later step sees it.
    Designed design(const RunSetup &setup, float s, const std::function<void(Configuration &)> &change = {}) {
        Configuration cfg = configFor(setup);
        // The default is an empty std::function, and calling one throws, so it is tested first.
        if (change)
            change(cfg);
        const ImageStack &stack = stacks.get(setup.N, setup.W);
        RunGeometry run = runFor(cfg, stack);
        ScaleGeometry scale = scaleGeometry(run, s);
        FilterSet filters = designFilters(cfg, run, scale, stack);
        return Designed{cfg, run, scale, filters};
    }

    Stacks stacks;
};

const std::vector<RunSetup> kSetups = {
    {9, 40, 30.0f, 30.0f, 20.0f, 1.0f, 2.0f, 8},
    {5, 33, 45.0f, 20.0f, 10.0f, 2.5f, 0.75f, 4},
    {16, 50, 20.0f, 25.0f, 30.0f, 0.6f, 3.0f, 6},
};

TEST_F(FilterDesign, ConfiguredFiltersAreFormsInShearedCoordinates) {
    struct Case {
        Mat2 matrix;
        float slope;
    };
    const std::vector<Case> cases = {
        {Mat2(2.0f, 0.5f, 0.5f, 3.0f), 0.0f},  {Mat2(1.0f, 0.0f, 0.0f, 4.0f), 0.35f},
        {Mat2(0.25f, 0.1f, 0.1f, 9.0f), -1.7f}, {Mat2(5.0f, -1.0f, -1.0f, 0.5f), 2.5f},
    };
    for (const Case &c : cases) {
        // Both filters get the same matrix and slope, so one loop can check the two, and the
        // stewart filter below becomes the sum of two equal covariances.
        Designed d = design(kSetups[0], 1.0f, [&](Configuration &cfg) {
            cfg.wideApertureMatrix = c.matrix;
            cfg.wideApertureSlope = c.slope;
            cfg.chaiMatrix = c.matrix;
            cfg.chaiSlope = c.slope;
        });
        for (const GaussianFilter *g : {&d.filters.wideApertureG, &d.filters.chaiG}) {
            M q = toDouble(g->invCovariance);
            // With no shear there is nothing to round, so the entries must match exactly and not
            // just closely.
            if (c.slope == 0.0f) {
                for (int i = 0; i < 2; ++i)
                    for (int j = 0; j < 2; ++j)
                        EXPECT_EQ(g->invCovariance[i][j], c.matrix[i][j]) << "no shear leaves the matrix as given";
            }
            // In stack positions (v, x) the form is the configured one at (v, x - slope v).
            M m = toDouble(c.matrix);
            // Nine points, more than the three coefficients of a symmetric form, so agreement at
            // all of them pins the matrix down.
            for (double v : {-2.0, 0.5, 1.0})
                for (double x : {-1.0, 0.0, 3.0}) {
                    // For the matrix {1, 0, 0, 4} with slope 0.35, the point (1, 3) is taken at x
                    // = 2.65, which gives 1 + 4 * 7.0225 = 29.09.
                    double expected = form(m, v, x - (double)c.slope * v);
                    EXPECT_NEAR(form(q, v, x), expected, 1e-5 * (1.0 + std::fabs(expected)))
                        << "slope " << c.slope << " at " << v << "," << x;
                }
            EXPECT_EQ(g->bandSlope, c.slope);
        }
        // Equal filters add to one of twice the covariance: half the form.
        M stewart = toDouble(d.filters.stewartG.invCovariance), chai = toDouble(d.filters.chaiG.invCovariance);
        // Doubling a covariance halves its inverse, so each entry of the stewart form is half that
        // of the chai form.
        expectMatNear(stewart, {chai[0] / 2, chai[1] / 2, chai[2] / 2, chai[3] / 2}, 1e-5, "stewart of equal filters");
        EXPECT_EQ(d.filters.stewartG.cutoff, 4.0f);
        EXPECT_EQ(d.filters.chaiG.cutoff, 2.0f);
        EXPECT_EQ(d.filters.wideApertureG.cutoff, 2.0f);
    }
}

TEST_F(FilterDesign, StewartCovarianceIsTheSumAndFollowsTheWideApertureSlope) {
    // The two filters differ in every matrix entry and in the sign of the slope, so using one in
    // place of the other cannot pass.
    Designed d = design(kSetups[1], 1.0f, [](Configuration &cfg) {
        cfg.wideApertureMatrix = Mat2(2.0f, 0.25f, 0.25f, 0.5f);
        cfg.wideApertureSlope = 0.4f;
        cfg.chaiMatrix = Mat2(0.75f, -0.1f, -0.1f, 3.0f);
        cfg.chaiSlope = -0.9f;
    });
    // The filters store inverse covariances, and it is the covariances that add, so all three are
    // inverted first. In one dimension, inverses of 2 and 2 are covariances of 0.5 and 0.5, whose
    // sum 1 has the inverse 1, not 4.
    M covariance = inverse(toDouble(d.filters.stewartG.invCovariance));
    M chai = inverse(toDouble(d.filters.chaiG.invCovariance));
    M wide = inverse(toDouble(d.filters.wideApertureG.invCovariance));
    expectMatNear(covariance, {chai[0] + wide[0], chai[1] + wide[1], chai[2] + wide[2], chai[3] + wide[3]}, 1e-5,
                  "stewart covariance");
    EXPECT_EQ(d.filters.stewartG.bandSlope, 0.4f);
    EXPECT_EQ(d.filters.wideApertureG.bandSlope, 0.4f);
    EXPECT_EQ(d.filters.chaiG.bandSlope, -0.9f);
}

// gaussian.invCovariance is C^-T varRec C^-1 with C = combined, so
// C^T Q C gives back the display-coordinate form: one display sample spacing
// per unit of the prefilter scales.
TEST_F(FilterDesign, DisplayPrefilterIsTheDisplaySpacingInDisplayCoordinates) {
    struct Case {
        float scaleV, scaleX;
    };
    // The order matters: the comparisons after the loop use entry 0 as the base, entry 1 as
    // doubled scaleV and entry 2 as doubled scaleX.
    const std::vector<Case> cases = {{1.0f, 1.0f}, {2.0f, 1.0f}, {1.0f, 2.0f}, {0.5f, 3.0f}};
    for (const RunSetup &setup : kSetups)
        for (float s : {1.0f, 0.5f}) {
            std::vector<M> varRecs;
            for (const Case &c : cases) {
                Designed d = design(setup, s, [&](Configuration &cfg) {
                    cfg.prefilterScaleV = c.scaleV;
                    cfg.prefilterScaleX = c.scaleX;
                });
                M C = toDouble(d.scale.combined);
                // Undoes the change of coordinates described above the test, which leaves a
                // diagonal matrix if the prefilter is aligned with the display axes.
                M varRec = mul(mul(transpose(C), toDouble(d.filters.gaussian.invCovariance)), C);
                double dV = d.scale.displayGrid.getDV(), dX = d.scale.displayGrid.getDX();
                // The expected width along each axis is the display spacing times its scale. With
                // scaleV = 2 the first entry should be 1 / (4 dV * dV).
                double v = dV * c.scaleV, x = dX * c.scaleX;
                std::string what = "N " + std::to_string(setup.N) + " s " + std::to_string(s) + " scales " +
                                   std::to_string(c.scaleV) + "," + std::to_string(c.scaleX);
                // Float roundings of the stack form scale with its largest entry.
                double slack = 1e-5 * norm(varRec);
                EXPECT_NEAR(varRec[0], 1.0 / (v * v), 1e-3 / (v * v) + slack) << what;
                EXPECT_NEAR(varRec[3], 1.0 / (x * x), 1e-3 / (x * x) + slack) << what;
                // The expected value is 0, so a relative tolerance has to come from the size of
                // the whole matrix.
                EXPECT_NEAR(varRec[1], 0.0, 1e-3 * norm(varRec)) << what;
                EXPECT_NEAR(varRec[2], 0.0, 1e-3 * norm(varRec)) << what;
                EXPECT_EQ(d.filters.gaussian.cutoff, 2.0f);
                varRecs.push_back(varRec);
            }
            // Doubling prefilterScaleV divides the first entry by 4 and leaves the second.
            EXPECT_NEAR(varRecs[1][0], varRecs[0][0] / 4.0, 1e-3 * varRecs[0][0] / 4.0);
            EXPECT_NEAR(varRecs[1][3], varRecs[0][3], 1e-3 * varRecs[0][3]);
            // The same for prefilterScaleX: the last entry falls to a quarter and the first one
            // stays.
            EXPECT_NEAR(varRecs[2][3], varRecs[0][3] / 4.0, 1e-3 * varRecs[0][3] / 4.0);
            EXPECT_NEAR(varRecs[2][0], varRecs[0][0], 1e-3 * varRecs[0][0]);
        }
}

// The slope is the stack direction of the input direction (1, 1) after
// compression: a display ray along x, (0, 1), moves fViewing times as far.
TEST_F(FilterDesign, SlopeIsTheCompressedInputDiagonalInTheStack) {
    for (const RunSetup &setup : kSetups)
        for (float s : {1.0f, 0.5f, 2.0f, -0.75f}) {
            Designed d = design(setup, s);
            Vec2 slope = d.filters.slope;
            // Multiplying by (0, 1) picks the second column of combined, the stack direction of a
            // step along the display's x.
            Vec2 displayX = d.scale.combined * Vec2(0.0f, 1.0f);
            std::string what = "N " + std::to_string(setup.N) + " s " + std::to_string(s);
            for (int i = 0; i < 2; ++i)
                EXPECT_NEAR(displayX[i], (double)setup.fViewing * slope[i], 1e-5 * std::fabs((double)displayX[i]) + 1e-6)
                    << what << " component " << i;
            // (1, 1) compresses to (s, s): s camera spacings of half the row and s image half widths at fInput.
            double halfWidth = setup.fInput * std::tan(setup.fovInput * 3.14159265358979323846 / 360.0);
            // N cameras span N - 1 spacings, half of them on each side of the centre: N = 9 with s
            // = 0.5 gives 2.
            EXPECT_NEAR(slope[0], s * (setup.N - 1) / 2.0, 1e-5 * (setup.N - 1)) << what;
            EXPECT_NEAR(slope[1], s * (setup.W - 1) / 2.0 / halfWidth, 1e-4 * std::fabs((double)slope[1])) << what;
            // The quotient is taken in double and rounded to float once. The comparison is exact,
            // so dividing in another precision or order could fail here. The scale s cancels out
            // of it.
            EXPECT_EQ(d.filters.gaussian.bandSlope, (float)((double)slope[1] / (double)slope[0])) << what;
        }
}

// Filters do not depend on the scale except the display prefilter.
TEST_F(FilterDesign, ConfiguredFiltersAreTheSameOnEveryPass) {
    // One change serves both designs, so the scale is the only thing that differs between them.
    auto change = [](Configuration &cfg) {
        cfg.wideApertureMatrix = Mat2(2.0f, 0.25f, 0.25f, 0.5f);
        cfg.wideApertureSlope = 0.4f;
        cfg.chaiMatrix = Mat2(0.75f, -0.1f, -0.1f, 3.0f);
        cfg.chaiSlope = -0.9f;
    };
    Designed a = design(kSetups[2], 1.0f, change), b = design(kSetups[2], 0.3f, change);
    // Goes through the filters by member pointer and leaves out gaussian, the one that depends on
    // the scale. The equality is exact because the same inputs must take the same path on every
    // pass.
    for (auto pick : {&FilterSet::wideApertureG, &FilterSet::chaiG, &FilterSet::stewartG})
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 2; ++j)
                EXPECT_EQ((a.filters.*pick).invCovariance[i][j], (b.filters.*pick).invCovariance[i][j]);
}

} // namespace
} // namespace lfprep
