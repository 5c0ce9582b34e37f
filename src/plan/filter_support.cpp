#include "plan/filter_support.h"

#include "plan/filter_design.h"
#include "plan/view_sample_sets.h"
#include "resample/filtered_reconstruction.h"
#include "stack/image_stack.h"
#include "util/formatted.h"
#include "util/numerics.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace lfprep {

namespace {

// Above this share of the pixels on the input, the gaps are warned about.
constexpr double kWarnedShare = 0.005;

// prefilterScaleV runs in steps of 0.05 from 1: step k is 1 + k / 20, up to
// 1000. The value is the one its printed text reads back as, so that a
// scale printed and pinned in the configuration is the scale tested here.
constexpr int kLastStep = 19980;
float stepScale(int k) { return floatFromText(formatted("%.6g", (20.0 + (double)k) / 20.0)); }

// One image row of every view of the pass, only the rays that land on the
// input, view after view: view j's rays are rays[start[j]] to rays[start[j + 1]].
struct TaskRays {
    std::vector<Vec2> rays;
    std::vector<size_t> start;
    int views() const { return (int)start.size() - 1; }
};

TaskRays taskRays(const Configuration &cfg, const RunGeometry &run, const ScaleGeometry &scale) {
    TaskRays r;
    ViewSampleSets sets(cfg, run, scale, ImageStack::canonicTranslation(run.N, run.W));
    double lastSlice = run.N - 1, lastColumn = run.W - 1;
    r.start.push_back(0);
    for (int j = 0; j < sets.count(); ++j) {
        std::unique_ptr<RaySampleSet> set = sets.view(j);
        const Vec2 *p = set->getPoints();
        for (int i = 0; i < set->getCount(); ++i)
            if (p[i][0] >= 0.0f && (double)p[i][0] <= lastSlice && p[i][1] >= 0.0f && (double)p[i][1] <= lastColumn)
                r.rays.push_back(p[i]);
        r.start.push_back(r.rays.size());
    }
    return r;
}

enum class Reconstruction { None, ViewPosition, DisplayPrefilter, Chai, WideAperture, Stewart };

Reconstruction reconstruction(const Configuration &cfg) {
    if (cfg.Task == "FilterViews")
        return Reconstruction::ViewPosition;
    if (cfg.UseFilter == "display_prefilter")
        return Reconstruction::DisplayPrefilter;
    if (cfg.UseFilter == "chai")
        return Reconstruction::Chai;
    if (cfg.UseFilter == "wide_aperture")
        return Reconstruction::WideAperture;
    if (cfg.UseFilter == "stewart")
        return Reconstruction::Stewart;
    return Reconstruction::None; // bilinear, or nothing rendered
}

bool scaledByPrefilterScaleV(Reconstruction r) {
    return r == Reconstruction::ViewPosition || r == Reconstruction::DisplayPrefilter;
}

// The filters the renderer reconstructs each pixel through; the stewart
// reconstruction's pixel is black where any of its three lacks support.
std::vector<GaussianFilter> renderFilters(const Configuration &cfg, const RunGeometry &run, const ScaleGeometry &scale) {
    Reconstruction r = reconstruction(cfg);
    if (r == Reconstruction::ViewPosition)
        return {viewPositionFilter(cfg, run.N, std::max(run.nOptimizedViews, 2))};
    FilterSet f = designFilters(cfg, scale, run.canonicToImageStack, [](const GaussianFilter &, const char *, bool) {});
    switch (r) {
    case Reconstruction::DisplayPrefilter:
        return {f.gaussian};
    case Reconstruction::Chai:
        return {f.chaiG};
    case Reconstruction::WideAperture:
        return {f.wideApertureG};
    case Reconstruction::Stewart:
        return {f.chaiG, f.wideApertureG, f.stewartG};
    default:
        return {};
    }
}

// As the renderer's taps see it: the pixel is black where the weights of
// the band walk sum to exactly 0. They are never negative, and a float sum
// of them is 0 only while every one is, so the first non-zero weight ends
// the walk.
bool lacksSupport(const RunGeometry &run, Vec2 ray, const GaussianFilter &filter) {
    bool weighted = false;
    walkFilterBand(run.N, run.W, ray[0], ray[1], filter, [&](int, int, float w) {
        weighted = w != 0.0f;
        return !weighted;
    });
    return !weighted;
}

// The gaps, and which of the filters leave some (lacks[f]).
SupportGaps countGaps(const RunGeometry &run, const TaskRays &r, const std::vector<GaussianFilter> &filters,
                      std::vector<char> *lacks = nullptr);

// Whether any ray lacks support: the first one found answers.
bool anyGap(const RunGeometry &run, const TaskRays &r, const std::vector<GaussianFilter> &filters) {
    for (const Vec2 &ray : r.rays)
        for (const GaussianFilter &filter : filters)
            if (lacksSupport(run, ray, filter))
                return true;
    return false;
}

SupportGaps countGaps(const RunGeometry &run, const TaskRays &r, const std::vector<GaussianFilter> &filters,
                      std::vector<char> *lacks) {
    int views = r.views(), n = (int)filters.size();
    std::vector<int64_t> lacking(views, 0);
    std::vector<char> viewLacks((size_t)views * n, 0);
    // On the calling thread: the plan runs before the run's threads are set up.
    for (int j = 0; j < views; ++j) {
        for (size_t i = r.start[j]; i < r.start[j + 1]; ++i) {
            bool black = false;
            for (int f = 0; f < n; ++f)
                if (lacksSupport(run, r.rays[i], filters[f])) {
                    black = true;
                    viewLacks[(size_t)j * n + f] = 1;
                }
            lacking[j] += black ? 1 : 0;
        }
    }
    SupportGaps gaps;
    gaps.onInput = (int64_t)r.rays.size();
    gaps.views = views;
    if (lacks)
        lacks->assign(n, 0);
    for (int j = 0; j < views; ++j) {
        gaps.lacking += lacking[j];
        gaps.viewsLacking += lacking[j] > 0 ? 1 : 0;
        for (int f = 0; f < n && lacks; ++f)
            (*lacks)[f] |= viewLacks[(size_t)j * n + f];
    }
    return gaps;
}

struct ScaleRays {
    ScaleGeometry geometry;
    TaskRays rays;
};

std::vector<ScaleRays> scaleRays(const Configuration &cfg, const RunGeometry &run, const std::vector<float> &scales) {
    std::vector<ScaleRays> all;
    for (float s : scales) {
        ScaleGeometry geometry = scaleGeometry(run, s);
        TaskRays rays = taskRays(cfg, run, geometry);
        all.push_back(ScaleRays{geometry, std::move(rays)});
    }
    return all;
}

// The smallest step at which no ray of these scales lacks support, or -1
// when even the last leaves some. Support only grows with the scale, so the
// steps are bisected between one that leaves a gap and one that does not;
// the step below the result is one that was seen to leave a gap.
int closingStep(const Configuration &cfg, const RunGeometry &run, const std::vector<ScaleRays> &scales) {
    Configuration trial = cfg;
    auto leavesGap = [&](int k) {
        trial.prefilterScaleV = stepScale(k);
        for (const ScaleRays &s : scales)
            if (anyGap(run, s.rays, renderFilters(trial, run, s.geometry)))
                return true;
        return false;
    };
    if (!leavesGap(0))
        return 0;
    int gap = 0, closed = 1;
    while (leavesGap(closed)) {
        if (closed == kLastStep)
            return -1;
        gap = closed;
        closed = std::min(2 * closed, kLastStep);
    }
    while (closed - gap > 1) {
        int middle = gap + (closed - gap) / 2;
        (leavesGap(middle) ? gap : closed) = middle;
    }
    return closed;
}

std::string percent(double share) {
    double p = 100.0 * share;
    return formatted(p < 1.0 ? "%.1f %%" : "%.0f %%", p);
}

std::string gapWarning(const Configuration &cfg, const RunGeometry &run, const ScaleRays &scale) {
    std::vector<char> lacks;
    SupportGaps gaps = countGaps(run, scale.rays, renderFilters(cfg, run, scale.geometry), &lacks);
    if (gaps.share() <= kWarnedShare)
        return std::string();
    Reconstruction r = reconstruction(cfg);
    const char *pixels = r == Reconstruction::ViewPosition ? "the filter views' pixels"
                         : cfg.isDefaultTask()             ? "the rec views' pixels"
                                                           : "the views' pixels";
    // A rec view runs along the line of depth fInput, and meets a camera
    // once every disparity's columns; the other tasks' views each lie at one
    // camera position.
    std::string where;
    if (cfg.isDefaultTask()) {
        Vec2 slope = designFilters(cfg, scale.geometry, run.canonicToImageStack,
                                   [](const GaussianFilter &, const char *, bool) {})
                         .slope;
        where = formatted("stripes every %.3g columns", std::fabs((double)slope[1] / (double)slope[0]));
    } else {
        where = formatted("in %d of the %d views", gaps.viewsLacking, gaps.views);
    }
    std::string reach, remedy;
    if (scaledByPrefilterScaleV(r)) {
        reach = r == Reconstruction::ViewPosition ? "the view-position filter's" : "the display prefilter's";
        int k = closingStep(cfg, run, {scale});
        remedy = k < 0 ? "no prefilterScaleV up to 1000 closes them"
                       : formatted("\"prefilterScaleV %.6g\" (or \"prefilterScaleV auto\") closes them, at the cost of "
                                   "blur across views",
                                   (double)stepScale(k));
    } else {
        // The configured forms are given in sheared coordinates: their first
        // entry is the inverse variance along the cameras.
        bool chai = r == Reconstruction::Chai || (r == Reconstruction::Stewart && lacks[0]);
        bool wide = r == Reconstruction::WideAperture || (r == Reconstruction::Stewart && lacks[1]);
        if (!chai && !wide)
            chai = wide = true; // only the stewart filter, the two combined
        if (chai && wide) {
            reach = "the chai and wide-aperture filters'";
            remedy = "smaller first entries of \"ChaiFilter\" and \"WideApertureFilter\" (their inverse variances "
                     "along the cameras) close them";
        } else {
            reach = chai ? "the chai filter's" : "the wide-aperture filter's";
            remedy = formatted("a smaller first entry of \"%s\" (its inverse variance along the cameras) closes them",
                               chai ? "ChaiFilter" : "WideApertureFilter");
        }
    }
    return "at compression scale " + shortestText(scale.geometry.s) + ": " + percent(gaps.share()) + " of " + pixels +
           " lack an input view within " + reach + " reach and will be black (" + where + "); " + remedy;
}

} // namespace

bool checksSupport(const Configuration &cfg) { return reconstruction(cfg) != Reconstruction::None; }

SupportGaps supportGaps(const Configuration &cfg, const RunGeometry &run, float s) {
    ScaleGeometry geometry = scaleGeometry(run, s);
    return countGaps(run, taskRays(cfg, run, geometry), renderFilters(cfg, run, geometry));
}

std::vector<std::string> supportWarnings(const Configuration &cfg, const RunGeometry &run) {
    std::vector<std::string> warnings;
    if (!checksSupport(cfg))
        return warnings;
    for (const ScaleRays &scale : scaleRays(cfg, run, cfg.compressDepth)) {
        std::string warning = gapWarning(cfg, run, scale);
        if (!warning.empty())
            warnings.push_back(warning);
    }
    return warnings;
}

DerivedScale derivePrefilterScaleV(const Configuration &cfg, const RunGeometry &run) {
    DerivedScale derived;
    Reconstruction r = reconstruction(cfg);
    if (!scaledByPrefilterScaleV(r)) {
        derived.error = "\"prefilterScaleV auto\" derives the scale of the display prefilter (or of FilterViews' "
                        "view-position filter), and \"UseFilter " +
                        cfg.UseFilter + "\" renders without it; give prefilterScaleV a number";
        return derived;
    }
    const char *views = r == Reconstruction::ViewPosition ? "filter views"
                        : cfg.isDefaultTask()             ? "rec views"
                                                          : "views";
    const char *reach = r == Reconstruction::ViewPosition ? "the view-position filter's" : "the display prefilter's";
    int k = closingStep(cfg, run, scaleRays(cfg, run, cfg.compressDepth));
    if (k < 0) {
        derived.error = formatted("\"prefilterScaleV auto\": even 1000 leaves pixels of the %s without an input view "
                                  "within %s reach",
                                  views, reach);
        return derived;
    }
    derived.value = stepScale(k);
    derived.note = formatted("prefilterScaleV auto: %.6g (the smallest of at least 1, to 0.05, that leaves no pixel "
                             "of the %s on the input without an input view within %s reach)",
                             (double)derived.value, views, reach);
    return derived;
}

} // namespace lfprep
