/*
 * Replaces "auto" settings with numbers worked out from the configuration and the input's size,
 * and records each as text with its reason. checkAutoSettings comes first, as the derivations rely
 * on what it turns away; each derivation then leaves its setting alone unless it is auto, and
 * reports failure by a message, with the empty string for success. A value found is printed, read
 * back and tested in that form, because the printed text is what someone may later put in the
 * configuration. deriveFovViewing searches for a range of angles, deriveFViewing solves a linear
 * limit.
 */
#include "plan/auto_settings.h"

#include "plan/run_warnings.h"
#include "util/formatted.h"
#include "util/numerics.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <sstream>

namespace lfprep {

namespace {


// Six significant digits, the precision at which derived values are both reported and used.
std::string printed(double value) { return formatted("%.6g", value); }

// Positive floats order as their bit patterns do.
uint32_t bitsOf(float value) {
    // memcpy copies the representation without breaking the aliasing rules, as a pointer cast
    // would.
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
}
float floatOf(uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

// The smallest positive float in [1 ulp, last] at which widthAt reaches
// `width`, or last + 1 ulp when it never does. widthAt grows with the angle.
template <typename Width>
uint32_t firstReaching(uint32_t last, int width, const Width &widthAt) {
    // Searching bit patterns visits representable floats only and needs at most about 31 halvings.
    // last must come from a positive finite float, or the order of the patterns no longer holds.
    uint32_t lo = 1, hi = last + 1; // the answer lies in [lo, hi]
    while (lo < hi) {
        // mid stays below hi, so widthAt is never called for last + 1, the value that stands for
        // "not reached".
        uint32_t mid = lo + (hi - lo) / 2;
        if (widthAt(floatOf(mid)) >= width)
            hi = mid;
        else
            lo = mid + 1;
    }
    return lo;
}

// The text at %.6g nearest to `middle` whose value lies in [lo, hi]: the
// printed middle itself but where the range is narrower than the print's
// last digit.
std::string pinnable(double middle, float lo, float hi) {
    // The text is judged by the float it reads back as, not by the double it was printed from.
    // middle must not be 0, since its logarithm sets the step below.
    std::string text = printed(middle);
    float value = floatFromText(text);
    if (value >= lo && value <= hi)
        return text;
    // Step the sixth significant digit towards the range.
    double unit = std::pow(10.0, std::floor(std::log10(std::fabs(middle))) - 5.0);
    // Tries one step below and one above at growing distance, so the first hit is among the
    // nearest. For a middle of 43.2173 the step is 0.0001, the last digit printed.
    for (int k = 1; k <= 1000; ++k)
        for (double candidate : {middle - k * unit, middle + k * unit}) {
            text = printed(candidate);
            value = floatFromText(text);
            if (value >= lo && value <= hi)
                return text;
        }
    // Empty tells the caller that no text within 1000 steps lands in the range.
    return std::string();
}


} // namespace

// Looks at the configuration alone and returns the first objection. FilterViews is tested before
// the other conditions, so that its user is not told to add a setting that would not help.
std::string checkAutoSettings(const Configuration &cfg) {
    if (cfg.isAuto("fovViewing")) {
        if (cfg.Task == "FilterViews")
            return "\"fovViewing auto\" has nothing to derive under \"Task FilterViews\": its views are always as "
                   "wide as the input's";
        if (!cfg.hasLenticularPanel())
            return "\"fovViewing auto\" needs the display's aspect: give \"DisplayCalibration\" (its screenW and "
                   "screenH) or \"LenticularPanel\" (its width and height)";
    }
    if (cfg.isAuto("fViewing")) {
        if (cfg.Task == "FilterViews")
            return "\"fViewing auto\" has nothing to derive under \"Task FilterViews\": its views lie on the "
                   "cameras, and no fill rule limits them";
        if (cfg.RangeSpec == "DepthRange")
            return "\"fViewing auto\" cannot be used with \"RangeSpec DepthRange\", which derives fViewing from "
                   "\"fViewing_fInput\"";
    }
    return std::string();
}

std::string deriveViewCount(Configuration &cfg, std::vector<DerivedSetting> &derived) {
    if (!cfg.isAuto("nOptimizedViews"))
        return std::string();
    if (!cfg.hasQuilt())
        return "\"nOptimizedViews auto\" takes the number of views from the quilt's tiles: it needs \"Quilt "
               "columns rows\"";
    // Multiplied in 64 bits, where the product of two ints cannot overflow; a product that is not
    // positive or does not fit an int is stored as 0.
    int64_t tiles = (int64_t)cfg.quiltColumns * (int64_t)cfg.quiltRows;
    cfg.nOptimizedViews = tiles > 0 && tiles <= std::numeric_limits<int>::max() ? (int)tiles : 0;
    std::string value = std::to_string(cfg.nOptimizedViews);
    derived.push_back({"nOptimizedViews", value,
                       formatted("nOptimizedViews auto: %s (one view per tile of the Quilt's %d x %d)", value.c_str(),
                                 cfg.quiltColumns, cfg.quiltRows)});
    return std::string();
}

// Finds the angles that make the views exactly as wide as the display's aspect asks, or as wide as
// fovInput allows, and takes one near the middle of them. cfg changes only once a value has passed
// every test.
std::string deriveFovViewing(Configuration &cfg, int W, int H, std::vector<DerivedSetting> &derived,
                             std::vector<std::string> &warnings) {
    if (!cfg.isAuto("fovViewing"))
        return std::string();
    // Divides by the panel's size without asking whether there is a panel; checkAutoSettings has
    // to have done that.
    double aspect = (double)cfg.panelWidth / (double)cfg.panelHeight;
    // Rounds to the nearest pixel: an aspect of 16:9 at 450 rows gives 800. The 64-bit type leaves
    // room for extreme aspects until the width is capped below.
    int64_t wanted = (int64_t)std::floor(aspect * (double)H + 0.5);
    auto widthAt = [&](float fov) { return viewPixelsFor(W, cfg.fovInput, fov); };
    // Past fovInput the views would show more than the cameras saw.
    uint32_t last = bitsOf(cfg.fovInput);
    int widest = widthAt(cfg.fovInput);
    int width = (int)std::min<int64_t>(wanted, widest);
    if (width < 2)
        return formatted("\"fovViewing auto\": the display's aspect %.4g at the input's %d rows gives views %d "
                         "pixel%s wide; at least 2 are needed",
                         aspect, H, width, width == 1 ? "" : "s");
    uint32_t lo = firstReaching(last, width, widthAt);
    // One float below the first angle that gives width + 1 is the last that gives width. For the
    // widest views the search ends at last + 1, which makes hi equal to last.
    uint32_t hi = std::min(firstReaching(last, width + 1, widthAt) - 1, last);
    // lo exceeds hi when the width jumps past the wanted one between two neighbouring floats, so
    // that no angle gives it.
    std::string value = lo <= hi ? pinnable(((double)floatOf(lo) + (double)floatOf(hi)) / 2.0, floatOf(lo), floatOf(hi))
                                 : std::string();
    // The widest views may need fovInput itself, which no shorter text than
    // its own may give.
    if (value.empty() && width == widest)
        value = shortestText(cfg.fovInput);
    // Computes the width once more from the text as it will be read, which also covers the
    // fovInput text taken as a fallback.
    if (value.empty() || widthAt(floatFromText(value)) != width)
        return formatted("\"fovViewing auto\": no field of view printed at 6 digits gives views %d pixels wide from "
                         "the input's %d columns at fovInput %.7g",
                         width, W, (double)cfg.fovInput);
    cfg.fovViewing = floatFromText(value);
    // The ends are rounded for the message only. When both print alike, the reason names the value
    // instead of a range.
    std::string from = printed(floatOf(lo)), to = printed(floatOf(hi));
    std::string reason = formatted("views %d x %d, the display's aspect %d:%d; ", width, H, cfg.panelWidth,
                                   cfg.panelHeight) +
                         (from == to ? "only fovViewing " + value + " gives that width"
                                     : "fovViewing " + from + " to " + to + " gives that width");
    // Only the cap at fovInput makes width smaller than wanted. With aspect 2, 450 rows and at
    // most 800 columns, 900 were wanted; 800 columns suit 400 rows, so the warning speaks of 50
    // rows fewer.
    if (width < wanted) {
        // The rows the input would keep for the display's aspect.
        int64_t rows = (int64_t)std::floor((double)width / aspect + 0.5);
        reason = formatted("views %d x %d, the widest the input's %d columns give at fovInput %.7g", width, H, W,
                           (double)cfg.fovInput);
        warnings.push_back(formatted("\"fovViewing auto\": the display's aspect %d:%d asks for views %lld pixels wide "
                                     "at the input's %d rows, and the input gives at most %d: ",
                                     cfg.panelWidth, cfg.panelHeight, (long long)wanted, H, width) +
                           formatted("the views are %d x %d and the panel shows them stretched sideways; ", width, H) +
                           formatted("an input of %d x %lld (%lld rows fewer, cropped or rendered so) would have the "
                                     "display's aspect",
                                     W, (long long)rows, (long long)(H - rows)));
    }
    derived.push_back({"fovViewing", value, "fovViewing auto: " + value + " (" + reason + ")"});
    return std::string();
}

// Solves a + b fViewing = limit for both sums at every compression scale and keeps the smallest
// solution, less a margin. cfg and run stay as they were on every failure.
std::string deriveFViewing(Configuration &cfg, RunGeometry &run, std::vector<DerivedSetting> &derived) {
    if (!cfg.isAuto("fViewing"))
        return std::string();
    // fViewing enters the rays only through the display's x scaling, so each
    // sum of the fill rule is a + b fViewing at every scale: b is read off at
    // fViewing 1.
    RunGeometry unit = run;
    unit.fViewing = 1.0f;
    double largest = std::numeric_limits<double>::infinity();
    const char *limiting = "";
    float limitingScale = 1.0f;
    for (float s : cfg.compressDepth) {
        // Term 0 is the part that does not depend on fViewing, and term 1 is its factor, since
        // fViewing is 1 in unit.
        FillReach r = fillReach(cfg, unit, scaleGeometry(unit, s));
        const char *rowName = cfg.isDefaultTask() ? "fInput·tan(fovViewing/2)" : "the views' own extent";
        // With the constant part already at the limit, the solution would be zero or negative, so
        // the search stops at this scale with its own message.
        if (r.rowTerms[0] >= 1.0)
            return formatted("\"fViewing auto\": at compression scale %f the rows' sum starts at %s = %.4g, not "
                             "below 1, whatever fViewing: no positive fViewing keeps the display rays on the input; "
                             "a smaller fInput or fovViewing leaves room",
                             (double)s, rowName, r.rowTerms[0]);
        if (r.columnTerms[0] >= r.columnLimit)
            return formatted("\"fViewing auto\": at compression scale %f the columns' sum starts at %.4g, not below "
                             "fInput·tan(fovInput/2) = %.4g, whatever fViewing: no positive fViewing keeps the "
                             "display rays on the input; a smaller fovViewing leaves room",
                             (double)s, r.columnTerms[0], r.columnLimit);
        // A factor of 0 sets no limit and must not be divided by. With terms 0.4 and 0.3 the rows
        // allow (1 - 0.4) / 0.3 = 2. On a tie the earlier scale, and the rows before the columns,
        // stay named as the limit.
        if (r.rowTerms[1] > 0.0 && (1.0 - r.rowTerms[0]) / r.rowTerms[1] < largest) {
            largest = (1.0 - r.rowTerms[0]) / r.rowTerms[1];
            limiting = "the rows' sum";
            limitingScale = s;
        }
        if (r.columnTerms[1] > 0.0 && (r.columnLimit - r.columnTerms[0]) / r.columnTerms[1] < largest) {
            largest = (r.columnLimit - r.columnTerms[0]) / r.columnTerms[1];
            limiting = "the columns' sum";
            limitingScale = s;
        }
    }
    // largest is still infinite when no factor was positive, or when there was no scale to look
    // at.
    if (!std::isfinite(largest) || largest <= 0.0)
        return "\"fViewing auto\": no sum of the fill rule limits fViewing here, so there is no largest value to "
               "take; give fViewing a number";
    // The margin is far wider than the rounding to six digits, so printing cannot push the value
    // over the limit: 2 becomes 1.96.
    std::string value = printed(0.98 * largest);
    float chosen = floatFromText(value);
    // A tiny positive double can still become 0 as a float.
    if (!(chosen > 0.0f))
        return "\"fViewing auto\": the largest fViewing that keeps the display rays on the input, " +
               printed(largest) + ", is too small to use";
    // Tests the rounded value through the full geometry of each scale, so the result does not rest
    // on the linear solution alone.
    for (float s : cfg.compressDepth) {
        RunGeometry check = run;
        check.fViewing = chosen;
        FillReach r = fillReach(cfg, check, scaleGeometry(check, s));
        if (r.rowSum > 1.0 || r.columnSum > r.columnLimit)
            return "\"fViewing auto\": " + value + " still breaks the fill rule at compression scale " + printed(s) +
                   "; give fViewing a number";
    }
    // Both copies are set together, because the caller's geometry already exists and would
    // otherwise keep its old fViewing.
    cfg.fViewing = run.fViewing = chosen;
    derived.push_back({"fViewing", value,
                       formatted("fViewing auto: %s (the largest that keeps every display ray on the input, with a "
                                 "2 %% margin; %s at compression scale %g sets it)",
                                 value.c_str(), limiting, (double)limitingScale)});
    return std::string();
}

// One "key value" line per setting, in the order they were derived; the reasons are left out.
std::string derivedSettingsText(const std::vector<DerivedSetting> &derived) {
    std::string text;
    for (const DerivedSetting &setting : derived)
        text += setting.key + " " + setting.value + "\n";
    return text;
}

} // namespace lfprep
