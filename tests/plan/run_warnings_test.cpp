// The warnings a plan can give from the configuration and the geometry: the
// fill rule's two sums as the README states them, the depth range that
// inverts depth, views that do not suit a panel; and the files of an
// earlier run in the output folder, against the files the plan lists.
#include "plan/run_warnings.h"

#include "plan/output_files.h"
#include "plan/run_setup.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace lfprep {
namespace {

double tanHalfDegrees(double degrees) { return std::tan(degrees * M_PI / 360.0); }

lftest::RunSetup setup(double fInput, double fovInput, double fovViewing, double fovPhysDisplay, double fViewing) {
    lftest::RunSetup r;
    r.N = 17;
    r.W = 200;
    r.fInput = (float)fInput;
    r.fovInput = (float)fovInput;
    r.fovViewing = (float)fovViewing;
    r.fovPhysDisplay = (float)fovPhysDisplay;
    r.fViewing = (float)fViewing;
    return r;
}

RunGeometry geometryOf(Configuration &cfg, const lftest::RunSetup &r) {
    RunGeometry run = startRunGeometry(cfg);
    completeRunGeometry(run, cfg, r.N, r.W, 30);
    return run;
}

// At compression scale 1 the reach is what "Choosing the geometry" says:
// fInput·tan(fovViewing/2) + 3·tan(fovPhysDisplay/2)·fViewing against 1, and
// 3·tan(fovPhysDisplay/2)·fViewing against fInput·tan(fovInput/2); for the
// sheared-perspective views, which span one viewing zone,
// tan(fovPhysDisplay/2)·fViewing against 1 and
// fInput·tan(fovViewing/2) + tan(fovPhysDisplay/2)·fViewing against
// fInput·tan(fovInput/2).
TEST(FillReach, AtScaleOneIsTheReadmesSums) {
    const std::vector<lftest::RunSetup> geometries = {
        setup(3.0, 40.0, 24.0, 8.0, 1.5),     // the demo: 0.638 + 0.315 = 0.953, and 0.315 < 1.092
        setup(2.6, 69.83, 24.0, 8.0, 1.5),    // the shared light field's example
        setup(1.0, 30.0, 30.0, 20.0, 2.0),    // far past both bounds
        setup(4.0, 30.0, 16.0, 8.0, 3.0),     // past the first only
        setup(3.0, 0.696, 24.0, 8.0, 1.5),    // radians for degrees: past the second only
    };
    for (const lftest::RunSetup &r : geometries) {
        Configuration cfg = lftest::configFor(r);
        RunGeometry run = geometryOf(cfg, r);
        ScaleGeometry scale = scaleGeometry(run, 1.0f);
        double viewing = r.fInput * tanHalfDegrees(r.fovViewing), zone = tanHalfDegrees(r.fovPhysDisplay) * r.fViewing;
        double limit = r.fInput * tanHalfDegrees(r.fovInput);
        std::string what = "fInput " + std::to_string(r.fInput) + " fovInput " + std::to_string(r.fovInput);

        FillReach display = fillReach(cfg, run, scale);
        EXPECT_NEAR(display.rowTerms[0], viewing, 1e-5 * viewing) << what;
        EXPECT_NEAR(display.rowTerms[1], 3.0 * zone, 1e-5 * zone) << what;
        EXPECT_NEAR(display.columnTerms[0], 0.0, 1e-6) << what;
        EXPECT_NEAR(display.columnSum, 3.0 * zone, 1e-5 * zone) << what;
        EXPECT_NEAR(display.columnLimit, limit, 1e-5 * limit) << what;

        cfg.Task = "ShearedPerspectiveViews";
        FillReach sheared = fillReach(cfg, run, scale);
        EXPECT_NEAR(sheared.rowSum, zone, 1e-5 * zone) << what;
        EXPECT_NEAR(sheared.columnTerms[0], viewing, 1e-5 * viewing) << what;
        EXPECT_NEAR(sheared.columnTerms[1], zone, 1e-5 * zone) << what;

        cfg.Task = "FilterViews";
        EXPECT_EQ(fillReach(cfg, run, scale).rowSum, 0.0) << what;
    }
}

// Compression moves the bounds: the reach grows with the scale's shear, and
// the warning names the scale that breaks the rule, and only that one.
TEST(GeometryWarnings, NameTheScalesThatBreakTheFillRule) {
    lftest::RunSetup r = setup(3.0, 40.0, 24.0, 8.0, 1.5);
    Configuration cfg = lftest::configFor(r);
    cfg.compressDepth = {1.0f, 4.0f, 0.25f};
    RunGeometry run = geometryOf(cfg, r);
    std::vector<std::string> warnings = geometryWarnings(cfg, run);
    std::vector<double> reach;
    for (float s : cfg.compressDepth)
        reach.push_back(fillReach(cfg, run, scaleGeometry(run, s)).rowSum);
    EXPECT_LT(reach[0], 1.0);
    ASSERT_GT(reach[1], 1.0) << "a strong shear reaches past the cameras";
    ASSERT_LT(reach[2], 1.0);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].rfind("at compression scale 4.000000 the outer views' rays miss the input", 0), 0u)
        << warnings[0];
}

TEST(GeometryWarnings, DepthRangeAndPanel) {
    lftest::RunSetup r = setup(3.0, 40.0, 24.0, 8.0, 1.5);
    struct Case {
        std::string name;
        std::function<void(Configuration &)> change;
        std::vector<std::string> warnings;
    };
    // A panel typed in, or one a calibration file gives.
    auto panel = [](const char *key, int width, int height) {
        return [=](Configuration &cfg) {
            cfg.keysRead.insert(key);
            cfg.panelWidth = width;
            cfg.panelHeight = height;
        };
    };
    // nViewPixels of 200 columns at 40 and 24 degrees is 116.
    const std::vector<Case> cases = {
        {"as configured", [](Configuration &) {}, {}},
        {"a panel twice the views' size", panel("LenticularPanel", 2 * 116, 60), {}},
        {"a panel far larger than the views",
         panel("LenticularPanel", 1160, 300),
         {"\"LenticularPanel\" 1160 x 300 stretches the 116 x 30 views 10.0 x 10.0 times: the panel image shows "
          "them blurred"}},
        {"a calibration's panel, far larger", panel("DisplayCalibration", 1160, 300), {}},
        {"a portrait panel",
         panel("DisplayCalibration", 300, 400),
         {"the 116 x 30 views (aspect 3.867) differ by 416 % from the 300 x 400 panel (aspect 0.750): the panel "
          "image shows them squeezed sideways; \"fovViewing auto\" gives views of the panel's aspect, as far as "
          "the input's width allows"}},
    };
    for (const Case &c : cases) {
        Configuration cfg = lftest::configFor(r);
        c.change(cfg);
        RunGeometry run = geometryOf(cfg, r);
        ASSERT_EQ(run.nViewPixels, 116);
        EXPECT_EQ(geometryWarnings(cfg, run), c.warnings) << c.name;
    }

    // The issue's own slip: a range that derives a negative scale.
    Configuration cfg = lftest::configFor(r);
    cfg.RangeSpec = "DepthRange";
    cfg.depthMin = 4.0f;
    cfg.depthMax = 8.0f;
    cfg.fViewing_fInput = 1.0f;
    RunGeometry run = geometryOf(cfg, r);
    ASSERT_LT(cfg.compressDepth[0], 0.0f);
    std::vector<std::string> warnings = geometryWarnings(cfg, run);
    ASSERT_FALSE(warnings.empty());
    EXPECT_EQ(warnings.back().rfind("\"DepthRange\" 4 8 with \"fViewing_fInput\" 1 gives a negative compression "
                                    "scale, ",
                                    0),
              0u)
        << warnings.back();
}

// ---- Files of an earlier run ---------------------------------------------

TEST(LeftoverFiles, AreThisTasksOutputsThatThePlanDoesNotList) {
    lftest::RunSetup r = setup(3.0, 40.0, 24.0, 8.0, 1.5);
    r.nOptimizedViews = 4;
    struct Case {
        std::string task;
        std::vector<std::string> present, leftover;
    };
    const std::vector<Case> cases = {
        {"",
         {"rec_000.png", "rec_011.png", "rec_012.png", "rec_1000.png", "optimized_003.png", "optimized_004.png",
          "simulatedview_119.png", "simulatedview_120.png", "gaussian.png", "EPI_InputViews_top.png", "filter.png",
          "rec_1.000000_000.png", "notes.txt", "rec_12.png", "quilt_qs2x2a1.png", "index.html"},
         {"index.html", "optimized_004.png", "quilt_qs2x2a1.png", "rec_012.png", "rec_1000.png",
          "simulatedview_120.png"}},
        {"ShearedPerspectiveViews",
         {"rec_1.000000_003.png", "rec_1.000000_004.png", "rec_0.500000_000.png", "rec_000.png", "optimized_000.png",
          "panel_1.000000_30x20.png"},
         {"panel_1.000000_30x20.png", "rec_0.500000_000.png", "rec_1.000000_004.png"}},
        {"FilterViews", {"filter.png", "rec_003.png", "rec_004.png", "simulatedview_000.png"}, {"rec_004.png"}},
    };
    for (const Case &c : cases) {
        lftest::TempDir dir("leftover");
        for (const std::string &name : c.present)
            lftest::writeFile(dir / name, "x");
        Configuration cfg = lftest::configFor(r);
        cfg.Task = c.task;
        RunGeometry run = geometryOf(cfg, r);
        std::vector<PlannedFile> planned = plannedFiles(cfg, run, false);
        EXPECT_EQ(leftoverFiles(dir.path().string(), cfg, planned), c.leftover) << "task \"" << c.task << "\"";
    }
}

TEST(PlannedFiles, NameEveryFileOnceWithItsSize) {
    lftest::RunSetup r = setup(3.0, 40.0, 24.0, 8.0, 1.5);
    Configuration cfg = lftest::configFor(r);
    cfg.compressDepth = {1.0f, 0.5f};
    RunGeometry run = geometryOf(cfg, r);
    std::vector<PlannedFile> files = plannedFiles(cfg, run, true);
    // 4 input EPIs, 5 pictures and a filtered EPI (written per scale, listed
    // once), 24 rec views, 8 optimised, 120 simulated, 6 display EPIs,
    // log.txt, the page.
    EXPECT_EQ(plannedFileCount(files), 4 + 6 + 24 + 8 + 120 + 6 + 1 + 1);
    for (const PlannedFile &f : files) {
        if (f.name == "rec_" || f.name == "optimized_" || f.name == "simulatedview_") {
            EXPECT_EQ(f.width, run.nViewPixels) << f.name;
            EXPECT_EQ(f.height, 30) << f.name;
        }
        if (f.name.rfind("EPI_InputViews", 0) == 0) {
            EXPECT_EQ(f.width, r.N) << f.name;
            EXPECT_EQ(f.height, r.W) << f.name;
        }
    }
    PlannedFile rec{"rec_", false, 1, 1, 24};
    for (const auto &[name, holds] : std::vector<std::pair<std::string, bool>>{
             {"rec_000.png", true}, {"rec_023.png", true}, {"rec_024.png", false}, {"rec_0001.png", false},
             {"rec_01.png", false}, {"rec_abc.png", false}, {"rec_000.jpg", false}})
        EXPECT_EQ(rec.holds(name), holds) << name;
}

} // namespace
} // namespace lfprep
