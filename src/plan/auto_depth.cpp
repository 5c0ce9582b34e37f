/*
 * Derives fInput or the depth range from how far scene points move between neighbouring middle
 * views. loadMiddleViews brings in the views and says which slices to measure; measureAutoDepth
 * turns the disparities' median or percentiles into distances and stores them in plan.cfg and
 * plan.derived. It returns an empty string both on success and when nothing is auto, and a message
 * otherwise. A value is rounded to its printed text first and read back from it, so the text alone
 * reproduces the run.
 */
#include "plan/auto_depth.h"

#include "config/frame_placeholder.h"
#include "rail/view_disparities.h"
#include "stack/parallax_estimate.h"
#include "util/formatted.h"
#include "util/numerics.h"

#include <algorithm>
#include <cmath>
#include <sstream>

namespace lfprep {

std::unique_ptr<ImageStack> loadMiddleViews(const RunPlan &plan, const Configuration &cfg, int frame,
                                            int &firstSlice, int &lastSlice) {
    int numViews = cfg.stackCount;
    firstSlice = ParallaxEstimate::firstSlice(numViews);
    lastSlice = ParallaxEstimate::lastSlice(numViews);
    // Here and in the next case the whole stack is loaded, so firstSlice and lastSlice keep their
    // numbers in the full stack.
    if (plan.videoInput)
        return loadInputStack(plan, cfg, frame);
    if (cfg.hasQuiltStack() || cfg.stackTransposed)
        return loadInputStack(cfg);
    // Slices count the files backwards, so the range flips: of 10 views, slices 3 to 5 are files 4
    // to 6. Only those are loaded, and the slices are renumbered 0 to 2 to match the smaller
    // stack.
    int k0 = cfg.stackCount - 1 - lastSlice;
    int k1 = cfg.stackCount - 1 - firstSlice;
    firstSlice = 0;
    lastSlice = k1 - k0;
    if (plan.rail) {
        const std::vector<QImage> &views = plan.rail->views();
        return std::make_unique<ImageStack>(std::vector<QImage>(views.begin() + k0, views.begin() + k1 + 1), false);
    }
    // The first file's number moves on by k0 steps: with stackFirst 1, stackStep 2 and k0 4 it is
    // 9.
    return std::make_unique<ImageStack>(cfg.stackPrefix, k1 - k0 + 1, cfg.stackStep, false, cfg.stackScale,
                                        cfg.stackFirst + k0 * cfg.stackStep, cfg.stackDigits);
}

std::string measureAutoDepth(RunPlan &plan, const std::string &configPath) {
    Configuration &cfg = plan.cfg;
    bool depthRange = cfg.RangeSpec == "DepthRange";
    // RangeSpec decides which of the two settings counts, so at most one of focus and range is
    // true.
    bool focus = cfg.isAuto("fInput") && !depthRange, range = cfg.isAuto("DepthRange") && depthRange;
    if (!focus && !range)
        return std::string();
    std::string where = "Configuration file " + configPath + ": ";
    const char *key = focus ? "\"fInput auto\"" : "\"DepthRange auto\"";
    if (cfg.stackTransposed)
        return where + key + " measures views in the normal arrangement; give the value as a number";
    // A sequence's first frame, whatever the chunk.
    Configuration first = cfg;
    std::string ignored;
    substituteFrame(cfg.stackPrefix, 0, first.stackPrefix, ignored);
    substituteFrame(cfg.quiltStackFile, 0, first.quiltStackFile, ignored);
    int firstSlice = 0, lastSlice = 0;
    // Loads through the copy with frame 0 filled in; plan.cfg keeps its frame placeholders for the
    // frames to come.
    std::unique_ptr<ImageStack> stack = loadMiddleViews(plan, first, 0, firstSlice, lastSlice);
    if (!stack->loadError().empty())
        return stack->loadError();
    ViewDisparities d = measureDisparities(*stack, firstSlice, lastSlice);
    std::string measured = formatted("median %.4g, 2nd percentile %.4g, 98th percentile %.4g columns per view, "
                                     "%d points",
                                     d.median, d.low, d.high, d.points);
    if (d.points < kFewestDisparities)
        return where + key + formatted(": only %d points track between neighbouring views; the scene is too flat "
                                       "to measure, give the value as a number",
                                       d.points);
    // The spread must reach both a fixed minimum and a share of the median, so that large
    // disparities need a correspondingly larger spread.
    if (d.high - d.low < std::max(kFlatSpread, kFlatShare * std::fabs(d.median)))
        return where + key + ": the disparities do not spread (" + measured +
               "); the scene is flat, give the value as a number";
    // fInput and the depths are in the units of the camera row, which spans
    // 2 from the first view to the last.
    int views = cfg.stackCount, width = stack->getWidth();
    // fovInput is in degrees, and pi / 360 gives half of it in radians. For 1001 columns, 11 views
    // and 90 degrees, K = 1000 / (10 * 1) = 100, so a median of 4 columns puts fInput at 25.
    double K = (double)(width - 1) / ((double)(views - 1) * (double)tanf((float)((double)cfg.fovInput * kPi / 360.0)));
    if (focus) {
        // Written as a negation so that a NaN median is turned away too.
        if (!(d.median > 0.0))
            return where + key + ": the median disparity (" + measured +
                   ") puts the median point at or beyond infinity, which no positive fInput does (converged or "
                   "off-axis views, or a turning camera); give fInput as a number";
        // The value used is the one printed, so that pinning it gives the
        // same run.
        std::string value = formatted("%.6g", K / d.median);
        cfg.fInput = floatFromText(value);
        plan.derived.push_back({"fInput", value,
                                "fInput auto: " + value + " (puts the median point on the display surface; "
                                                          "disparities: " + measured + ")"});
    }
    if (range) {
        // high is at least low, so testing low covers both divisions below.
        if (!(d.low > 0.0))
            return where + key + ": the 2nd percentile disparity (" + measured +
                   ") lies at or beyond infinity, where no depth is (converged or off-axis views, or a turning "
                   "camera); give DepthRange as numbers";
        // The larger disparity belongs to the nearer point: with K 100, low 2 and high 5, the
        // range is 20 to 50.
        std::string near = formatted("%.6g", K / d.high), far = formatted("%.6g", K / d.low);
        cfg.depthMin = floatFromText(near);
        cfg.depthMax = floatFromText(far);
        plan.derived.push_back({"DepthRange", near + " " + far,
                                "DepthRange auto: " + near + " " + far +
                                    " (the depths of the 98th and 2nd percentile points; disparities: " + measured +
                                    ")"});
    }
    // Measured before the geometry, which derives the rest from them.
    plan.derivedFromConfiguration = plan.derived.size();
    // Rebuilt from the whole list, so entries that were in plan.derived before this call stay in
    // the text.
    cfg.derivedSettings = derivedSettingsText(plan.derived);
    return std::string();
}

} // namespace lfprep
