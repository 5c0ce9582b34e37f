// The support check against the renderers: the pixels it finds without an
// input view within the filter's reach are exactly the ones a render leaves
// black, for every filter and task; the prefilter scale it derives is the
// smallest step that closes every gap; and "auto" is refused where the
// scale does not widen the filter in use.
#include "plan/filter_support.h"

#include "plan/filter_design.h"
#include "plan/run_setup.h"
#include "plan/view_sample_sets.h"
#include "resample/view_renderers.h"
#include "util/formatted.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace lfprep {
namespace {

// Nine cameras 48 columns wide and a display of four views: a point at
// depth fInput moves 21.9 columns from one camera to the next, so the
// display prefilter, one display pixel wide, misses most cameras.
lftest::RunSetup sparse() {
    lftest::RunSetup r;
    // Nine cameras of 48 columns are repeated as plain numbers in greyStack() and in the bounds 8
    // and 47 of the first test, so a change here has to be made there too.
    r.N = 9;
    r.W = 48;
    r.fovInput = 30.0f;
    r.fovViewing = 20.0f;
    r.fovPhysDisplay = 8.0f;
    r.fInput = 1.0f;
    r.fViewing = 1.0f;
    r.nOptimizedViews = 4;
    return r;
}

// Entries are filled by position, so the order of the fields is part of every table below. gaps
// says whether the first compression scale is expected to leave unsupported pixels; it has no
// default, and an entry that stops short of it would get false.
struct Case {
    const char *name;
    std::string task, useFilter;
    float prefilterScaleV = 1.0f;
    std::vector<float> scales = {1.0f};
    Mat2 chai = Mat2(1.0f, 0.0f, 0.0f, 1.0f);
    int nOptimizedViews = 4;
    bool gaps;
};

Configuration configOf(const Case &c) {
    lftest::RunSetup r = sparse();
    // Set on the setup rather than on the finished configuration, because configFor() builds the
    // configuration from it.
    r.nOptimizedViews = c.nOptimizedViews;
    Configuration cfg = lftest::configFor(r);
    cfg.Task = c.task;
    cfg.UseFilter = c.useFilter;
    cfg.prefilterScaleV = c.prefilterScaleV;
    cfg.compressDepth = c.scales;
    cfg.chaiMatrix = c.chai;
    // Both slopes are set for every case, though only the filter the case names decides whether
    // they matter: a stewart render takes the chai and the wide aperture filter together.
    cfg.chaiSlope = 0.1f;
    cfg.wideApertureSlope = 0.2f;
    return cfg;
}

// The scale test picks entries 0, 3 and 4 by index, so new cases belong at the end. The second and
// third entries differ only in compression: a prefilterScaleV of 4.25 closes the gaps at scale 1
// but not at 0.5.
const std::vector<Case> kCases = {
    {"prefilter", "", "display_prefilter", 1.0f, {1.0f}, Mat2(1.0f, 0.0f, 0.0f, 1.0f), 4, true},
    {"prefilter widened", "", "display_prefilter", 4.25f, {1.0f}, Mat2(1.0f, 0.0f, 0.0f, 1.0f), 4, false},
    {"prefilter at scale 0.5", "", "display_prefilter", 4.25f, {0.5f}, Mat2(1.0f, 0.0f, 0.0f, 1.0f), 4, true},
    {"sheared", "ShearedPerspectiveViews", "display_prefilter", 1.0f, {1.0f}, Mat2(1.0f, 0.0f, 0.0f, 1.0f), 8,
     true},
    {"filter views", "FilterViews", "", 1.0f, {1.0f}, Mat2(1.0f, 0.0f, 0.0f, 1.0f), 40, true},
    {"chai", "", "chai", 1.0f, {1.0f}, Mat2(1.0f, 0.0f, 0.0f, 1.0f), 4, false},
    {"narrow chai", "", "chai", 1.0f, {1.0f}, Mat2(40.0f, 0.0f, 0.0f, 1.0f), 4, true},
    {"stewart with a narrow chai", "", "stewart", 1.0f, {1.0f}, Mat2(40.0f, 0.0f, 0.0f, 1.0f), 4, true},
    {"wide aperture", "", "wide_aperture", 1.0f, {1.0f}, Mat2(1.0f, 0.0f, 0.0f, 1.0f), 4, false},
};

// A stack with no black pixel: a rendered black pixel is one without support.
std::unique_ptr<ImageStack> greyStack(const lftest::TempDir &dir) {
    // The views are 5 rows high, and no channel of the grey is zero. Callers declare the TempDir
    // before the stack, so the folder is removed only after the stack is gone.
    std::string prefix = (dir / "grey_").string();
    lftest::writeViews(prefix, 9, 48, 5, 0, 1, 3, [](int, int, int) { return qRgb(90, 120, 150); });
    return std::make_unique<ImageStack>(prefix, 9, 1, false, 1.0f, 0, 3);
}

QImage render(const Configuration &cfg, const RunGeometry &run, const ScaleGeometry &scale, const ImageStack &stack,
              const RaySampleSet &set) {
    // The task is tested first because FilterViews weighs by view position and needs none of the
    // designed filters; its case leaves UseFilter empty. The sheared task takes the ordinary path
    // below, since its difference lies in the sample set passed in.
    if (cfg.Task == "FilterViews")
        return renderFiltered(stack, set, viewPositionFilter(cfg, run.N, run.nOptimizedViews));
    // The callback that receives each designed filter does nothing here, as only the returned set
    // is wanted.
    FilterSet f = designFilters(cfg, scale, run.canonicToImageStack, [](const GaussianFilter &, const char *, bool) {});
    if (cfg.UseFilter == "stewart")
        return renderStewart(stack, set, f.chaiG, f.wideApertureG, f.stewartG);
    // Any name other than chai and wide_aperture falls through to the display prefilter, so a
    // misspelt UseFilter in the table would be rendered with that one.
    return renderFiltered(stack, set, cfg.UseFilter == "chai" ? f.chaiG
                                      : cfg.UseFilter == "wide_aperture" ? f.wideApertureG
                                                                         : f.gaussian);
}

TEST(SupportGaps, AreThePixelsARenderLeavesBlack) {
    lftest::TempDir dir("support");
    std::unique_ptr<ImageStack> grey = greyStack(dir);
    const ImageStack &stack = *grey;
    for (const Case &c : kCases) {
        Configuration cfg = configOf(c);
        RunGeometry run = lftest::runFor(cfg, stack);
        ScaleGeometry scale = scaleGeometry(run, c.scales[0]);
        ViewSampleSets sets(cfg, run, scale, stack.getToImageStackTranslation());
        // Summed over all views of the case, to be compared with the totals supportGaps() gives
        // for the whole run.
        int64_t onInput = 0, black = 0;
        for (int j = 0; j < sets.count(); ++j) {
            std::unique_ptr<RaySampleSet> set = sets.view(j);
            QImage view = render(cfg, run, scale, stack, *set);
            for (int i = 0; i < set->getCount(); ++i) {
                Vec2 p = set->getPoints()[i];
                // The first coordinate runs over cameras 0 to 8 and the second over columns 0 to
                // 47, ends included. A sample outside this range is black for want of input rather
                // than for a narrow filter, so it enters neither count.
                bool inside = p[0] >= 0.0f && p[0] <= 8.0f && p[1] >= 0.0f && p[1] <= 47.0f;
                // Support is the same on every row.
                bool columnBlack = (view.pixel(i, 0) & 0xffffffu) == 0;
                for (int y = 1; y < view.height(); ++y)
                    EXPECT_EQ((view.pixel(i, y) & 0xffffffu) == 0, columnBlack) << c.name << " view " << j;
                onInput += inside ? 1 : 0;
                black += inside && columnBlack ? 1 : 0;
            }
        }
        SupportGaps gaps = supportGaps(cfg, run, c.scales[0]);
        EXPECT_EQ(gaps.onInput, onInput) << c.name;
        EXPECT_EQ(gaps.lacking, black) << c.name;
        // Matching counts alone would also pass if no case had a gap; the expected flag keeps both
        // outcomes in the table.
        EXPECT_EQ(gaps.lacking > 0, c.gaps) << c.name;
        EXPECT_TRUE(checksSupport(cfg)) << c.name;
    }
    // Bilinear is outside the check: it is not examined and gives no warnings, even with the
    // sparse setup that leaves the prefilter gaps.
    Configuration bilinear = configOf(kCases[0]);
    bilinear.UseFilter = "bilinear";
    EXPECT_FALSE(checksSupport(bilinear));
    RunGeometry run = lftest::runFor(bilinear, stack);
    EXPECT_EQ(supportWarnings(bilinear, run), std::vector<std::string>());
}

// The derived scale closes every gap at every compression scale, and the
// step of 0.05 below it leaves one; the warning of a single scale suggests
// the same value, and the value printed reads back to the same float.
TEST(SupportGaps, TheDerivedScaleIsTheSmallestStepThatClosesThem) {
    lftest::TempDir dir("support-scale");
    std::unique_ptr<ImageStack> grey = greyStack(dir);
    const ImageStack &stack = *grey;
    // A null value means the number itself is not pinned; the case still has to pass the checks
    // for closing, smallest step and warning.
    struct Derived {
        Case c;
        const char *value;
    };
    // One scale must serve every compression scale of the run, so the hardest decides: 4.25 is
    // enough at 1 alone, while adding 0.5 raises it to 10.1.
    const std::vector<Derived> cases = {
        {kCases[0], "4.25"},
        {{"two scales", "", "display_prefilter", 1.0f, {1.0f, 0.5f}, Mat2(1.0f, 0.0f, 0.0f, 1.0f), 4, true}, "10.1"},
        {kCases[3], nullptr},
        {kCases[4], nullptr},
        {{"no gaps at 1", "", "display_prefilter", 1.0f, {1.0f}, Mat2(1.0f, 0.0f, 0.0f, 1.0f), 2, false}, nullptr},
    };
    for (const Derived &d : cases) {
        Configuration cfg = configOf(d.c);
        RunGeometry run = lftest::runFor(cfg, stack);
        DerivedScale derived = derivePrefilterScaleV(cfg, run);
        ASSERT_EQ(derived.error, "") << d.c.name;
        std::string printed = formatted("%.6g", (double)derived.value);
        if (d.value) {
            EXPECT_EQ(printed, d.value) << d.c.name;
        }
        EXPECT_EQ(std::strtof(printed.c_str(), nullptr), derived.value) << d.c.name;
        // rfind with position 0 matches only at the start, so this tests how the note begins and
        // leaves the rest of it free.
        EXPECT_EQ(derived.note.rfind("prefilterScaleV auto: " + printed + " (", 0), 0u) << derived.note;
        // Counts the gaps left at a trial scale, summed over all compression scales, so zero means
        // that each of them is closed. Only the copied configuration changes; the geometry is
        // reused.
        auto lacking = [&](float scaleV) {
            Configuration trial = cfg;
            trial.prefilterScaleV = scaleV;
            int64_t n = 0;
            for (float s : cfg.compressDepth)
                n += supportGaps(trial, run, s).lacking;
            return n;
        };
        EXPECT_EQ(lacking(derived.value), 0) << d.c.name;
        // The step below is printed and read back, which gives the float nearest the short
        // decimal: 4.25 is tried against 4.2, and 10.1 against 10.05. A derived value of 1 has no
        // smaller step to test and is right only for a case without gaps.
        if (derived.value > 1.0f)
            EXPECT_GT(lacking(std::strtof(formatted("%.6g", (double)derived.value - 0.05).c_str(), nullptr)), 0)
                << d.c.name;
        else
            EXPECT_FALSE(d.c.gaps) << d.c.name;
        // Taken while cfg still has the case's own scale of 1, before the derived value replaces
        // it below.
        std::vector<std::string> warnings = supportWarnings(cfg, run);
        if (cfg.compressDepth.size() == 1 && d.c.gaps) {
            // Must stop the test on failure, since the next check reads warnings[0].
            ASSERT_EQ(warnings.size(), 1u) << d.c.name;
            EXPECT_NE(warnings[0].find("\"prefilterScaleV " + printed + "\" (or \"prefilterScaleV auto\") closes them"),
                      std::string::npos)
                << warnings[0];
        }
        cfg.prefilterScaleV = derived.value;
        EXPECT_EQ(supportWarnings(cfg, run), std::vector<std::string>()) << d.c.name;
    }
}

TEST(SupportGaps, AutoIsRefusedWhereTheScaleWidensNoFilterInUse) {
    lftest::RunSetup r = sparse();
    // "Bilinear" with a capital is there to show that the message repeats the name exactly as
    // configured. FilterViews is left out of the tasks because its own view-position filter is one
    // the scale does widen.
    for (const char *useFilter : {"bilinear", "chai", "wide_aperture", "stewart", "Bilinear"}) {
        for (const char *task : {"", "ShearedPerspectiveViews"}) {
            Configuration cfg = lftest::configFor(r);
            cfg.UseFilter = useFilter;
            cfg.Task = task;
            RunGeometry run = startRunGeometry(cfg);
            // Built from bare sizes, with no stack or files; 5 is the height of a view.
            completeRunGeometry(run, cfg, r.N, r.W, 5);
            DerivedScale derived = derivePrefilterScaleV(cfg, run);
            EXPECT_EQ(derived.error, "\"prefilterScaleV auto\" derives the scale of the display prefilter (or of "
                                     "FilterViews' view-position filter), and \"UseFilter " +
                                         std::string(useFilter) + "\" renders without it; give prefilterScaleV a "
                                                                  "number")
                << useFilter << " " << task;
        }
    }
}

} // namespace
} // namespace lfprep
