/*
 * Builds the text of the warnings a run prints and carries on after, from const inputs; printing
 * is left to the caller. For each compression scale, geometryWarnings hands that scale's matrices
 * to fillRuleWarning, which asks fillReach how far the outermost rays land and words the result.
 * The panel, depth and quilt checks then add their own lines to the same list. leftoverWarning and
 * parallaxWarning stand apart, since they need the planned files and a parallax estimate. In the
 * functions that return one string, an empty string means there is nothing to say.
 */
#include "plan/run_warnings.h"

#include "util/formatted.h"
#include "util/numerics.h"

#include <cmath>
#include <cstdio>

namespace lfprep {

namespace {

// Takes the full opening angle in radians. The tangent is taken in single precision and only then
// widened.
double tanHalf(float angle) { return (double)tanf((float)((double)angle / 2.0)); }

// The formulas in the text are the ones for scale 1, while the numbers beside them come from the
// matrices at this scale, so they can differ from a hand calculation when the scale is not 1.
std::string fillRuleWarning(const Configuration &cfg, const RunGeometry &run, const ScaleGeometry &scale) {
    FillReach r = fillReach(cfg, run, scale);
    // Both comparisons are strict, so the all-zero reach that fillReach returns for cases it does
    // not judge passes: 0 > 1 and 0 > 0 are both false.
    bool row = r.rowSum > 1.0, column = r.columnSum > r.columnLimit;
    if (!row && !column)
        return std::string();
    // Holds the row part, the column part or both; "; and " goes in only when the row part is
    // already there.
    std::string broken;
    if (cfg.isDefaultTask()) {
        if (row)
            broken = formatted("fInput·tan(fovViewing/2) + 3·tan(fovPhysDisplay/2)·fViewing comes to %.4g + %.4g = "
                            "%.4g, not below 1",
                            r.rowTerms[0], r.rowTerms[1], r.rowSum);
        if (column)
            broken += formatted("%s3·tan(fovPhysDisplay/2)·fViewing comes to %.4g, not below fInput·tan(fovInput/2) = "
                             "%.4g",
                             row ? "; and " : "", r.columnSum, r.columnLimit);
    } else {
        if (row)
            broken = formatted("tan(fovPhysDisplay/2)·fViewing comes to %.4g, not below 1", r.rowSum);
        if (column)
            broken += formatted("%sfInput·tan(fovViewing/2) + tan(fovPhysDisplay/2)·fViewing comes to %.4g + %.4g = "
                             "%.4g, not below fInput·tan(fovInput/2) = %.4g",
                             row ? "; and " : "", r.columnTerms[0], r.columnTerms[1], r.columnSum, r.columnLimit);
    }
    return formatted("at compression scale %f the outer views' rays miss the input (README, \"Choosing the "
                  "geometry\"): ",
                  (double)scale.s) +
           broken + "; the outer views will show black columns at their edges";
}

// Empty unless the Quilt has tiles that no view fills.
std::string quiltTilesWarning(const Configuration &cfg, const RunGeometry &run) {
    // Widened before the multiplication, so large column and row counts cannot overflow int. With
    // 8 x 6 tiles and 45 views, 48 - 45 = 3 tiles stay black.
    int64_t tiles = (int64_t)cfg.quiltColumns * cfg.quiltRows;
    if (!cfg.hasQuilt() || tiles <= run.nOptimizedViews)
        return std::string();
    // Players take every tile of a quilt for a view.
    int64_t black = tiles - run.nOptimizedViews;
    return formatted("Quilt %d %d has %lld tiles for %d views: players that read every tile as a view show %lld "
                     "black view%s; \"nOptimizedViews %lld\" (or \"nOptimizedViews auto\") fills them",
                     cfg.quiltColumns, cfg.quiltRows, (long long)tiles, run.nOptimizedViews, (long long)black,
                     black == 1 ? "" : "s", (long long)tiles);
}

} // namespace

FillReach fillReach(const Configuration &cfg, const RunGeometry &run, const ScaleGeometry &scale) {
    FillReach r;
    // With a single view or a single column, the half widths below would be zero and would be
    // divided by. The zero reach returned here gives no warning.
    if (cfg.Task == "FilterViews" || run.N < 2 || run.W < 2)
        return r;
    // Half the camera row and half a view, in stack positions; the rays'
    // stack positions are linear in the ray, so the outermost lie at the
    // corners of the rays' box.
    double halfRow = (double)(run.N - 1) / 2.0, halfColumns = (double)(run.W - 1) / 2.0;
    // The image extent is centred on zero, so its outermost rays lie at plus and minus this value.
    double halfExtent = (double)run.imageExtent / 2.0;
    r.columnLimit = (double)run.fInput * tanHalf(run.fovInput);
    // Turns an offset in stack columns into the unit of columnLimit, so that half a view's width
    // equals the limit. With 401 columns the half width is 200, and an offset of 250 gives 1.25
    // times the limit.
    auto column = [&](double stackColumns) { return stackColumns / halfColumns * r.columnLimit; };
    if (cfg.isDefaultTask()) {
        // Display rays (v, x): v across the view's extent, x across the
        // three viewing zones.
        const Mat2 &c = scale.combined;
        double zones = tanHalf(run.fovDisplay);
        // Matrix row 0 gives the position along the camera row, and row 1 the column within a
        // view. Dividing by halfRow makes 1 the outermost camera: with 9 cameras halfRow is 4, so
        // an offset of 2 counts as 0.5.
        r.rowTerms[0] = std::fabs((double)c(0, 0)) * halfExtent / halfRow;
        r.rowTerms[1] = std::fabs((double)c(0, 1)) * zones / halfRow;
        r.columnTerms[0] = column(std::fabs((double)c(1, 0)) * halfExtent);
        r.columnTerms[1] = column(std::fabs((double)c(1, 1)) * zones);
    } else {
        // A sheared-perspective view from position o in ±tan(fovPhysDisplay/2)·fViewing
        // holds the rays (o, o + u), u across the view's extent.
        Mat2 m = (run.canonicToImageStack * scale.inputToCanonic) * scale.shrink;
        // Multiplying m by (o, o + u) gives (m0 + m1)·o + m1·u for each matrix row. That is why
        // the position terms below use the sum of both coefficients and the extent terms only the
        // second.
        double positions = tanHalf(run.fovPhysDisplay) * (double)run.fViewing;
        r.rowTerms[0] = std::fabs((double)m(0, 1)) * halfExtent / halfRow;
        r.rowTerms[1] = std::fabs((double)m(0, 0) + (double)m(0, 1)) * positions / halfRow;
        r.columnTerms[0] = column(std::fabs((double)m(1, 1)) * halfExtent);
        r.columnTerms[1] = column(std::fabs((double)m(1, 0) + (double)m(1, 1)) * positions);
    }
    // Over a box centred on zero, the largest |a·x + b·y| is |a|·X + |b|·Y, reached at a corner.
    // Adding the absolute terms therefore gives the furthest ray, whatever the signs of the
    // coefficients.
    r.rowSum = r.rowTerms[0] + r.rowTerms[1];
    r.columnSum = r.columnTerms[0] + r.columnTerms[1];
    return r;
}

std::vector<std::string> geometryWarnings(const Configuration &cfg, const RunGeometry &run) {
    std::vector<std::string> warnings;
    // Each scale is judged by itself, so a run with several scales can get several of these lines.
    for (float s : cfg.compressDepth) {
        std::string fill = fillRuleWarning(cfg, run, scaleGeometry(run, s));
        if (!fill.empty())
            warnings.push_back(fill);
    }
    // Only a scale derived from DepthRange is reported, not a negative one given directly. The
    // check for an empty list must come before the first element is read.
    if (run.depthRangeDerived && !cfg.compressDepth.empty() && cfg.compressDepth[0] < 0.0f)
        warnings.push_back(formatted("\"DepthRange\" %g %g with \"fViewing_fInput\" %g gives a negative compression "
                                  "scale, %.4g: depth comes out inverted, and the views show streaks",
                                  (double)cfg.depthMin, (double)cfg.depthMax, (double)cfg.fViewing_fInput,
                                  (double)cfg.compressDepth[0]));
    if (cfg.hasLenticularPanel() && cfg.panelWidth > 0 && cfg.panelHeight > 0) {
        // FilterViews puts views of the input's own width on the panel, the other tasks views of
        // nViewPixels; the height is the input's in both cases.
        int w = cfg.Task == "FilterViews" ? run.W : run.nViewPixels, h = run.H;
        double across = (double)cfg.panelWidth / w, down = (double)cfg.panelHeight / h;
        // A display's calibration gives the panel it has: only a panel
        // typed in can be chosen to suit the views.
        if (cfg.keysRead.count("LenticularPanel") && (across > 2.0 || down > 2.0))
            warnings.push_back(formatted("\"LenticularPanel\" %d x %d stretches the %d x %d views %.1f x %.1f times: "
                                      "the panel image shows them blurred",
                                      cfg.panelWidth, cfg.panelHeight, w, h, across, down));
        double views = (double)w / h, panel = (double)cfg.panelWidth / cfg.panelHeight;
        // The relative difference of the aspects. Views of 900 x 600 (1.5) on a 1920 x 1080 panel
        // (1.778) give |0.844 - 1| = 0.156, printed as 16 %, and being narrower than the panel
        // they are stretched sideways.
        double off = std::fabs(views / panel - 1.0);
        // fovViewing auto has said already what the input allows.
        if (off > 0.1 && !cfg.isAuto("fovViewing"))
            warnings.push_back(formatted("the %d x %d views (aspect %.3f) differ by %.0f %% from the %d x %d panel "
                                      "(aspect %.3f): the panel image shows them %s%s",
                                      w, h, views, 100.0 * off, cfg.panelWidth, cfg.panelHeight, panel,
                                      views > panel ? "squeezed sideways" : "stretched sideways",
                                      cfg.Task == "FilterViews" ? ""
                                                                : "; \"fovViewing auto\" gives views of the panel's "
                                                                  "aspect, as far as the input's width allows"));
    }
    std::string tiles = quiltTilesWarning(cfg, run);
    if (!tiles.empty())
        warnings.push_back(tiles);
    return warnings;
}

std::string leftoverWarning(const std::string &folder, const Configuration &cfg,
                            const std::vector<PlannedFile> &planned) {
    // The text gives the number of files but names only the first, which keeps it to one line
    // however many there are.
    std::vector<std::string> left = leftoverFiles(folder, cfg, planned);
    if (left.empty())
        return std::string();
    return formatted("%s holds %zu file%s named like this run's outputs that it will not write, left over from an "
                  "earlier run (the first: %s)",
                  folder.c_str(), left.size(), left.size() == 1 ? "" : "s", left[0].c_str());
}

std::string parallaxWarning(const Configuration &cfg, const ParallaxEstimate &estimate) {
    if (!estimate.reversed())
        return std::string();
    std::string text = "the views' parallax runs the wrong way: ";
    // The text speaks of motion to the right, so the shift is printed with its sign turned. For a
    // transposed stack no number of columns is given.
    if (!cfg.stackTransposed)
        text += formatted("scene points move %.1f columns to the right from one file to the next, where a row of "
                       "cameras read from the leftmost moves them left",
                       -estimate.shiftPerSlice());
    else
        text += "scene points move the other way from one view to the next than a row of cameras read from the "
                "leftmost moves them";
    // A quilt is one picture with no file numbering to reverse, so no entry is suggested.
    if (cfg.hasQuiltStack())
        return text + "; are the quilt's tiles in the reverse camera order?";
    // The input's own entry, which pasted over it reads the same files from
    // the last to the first: the scale as the reader takes it back.
    int last = cfg.stackFirst + (cfg.stackCount - 1) * cfg.stackStep;
    // The fields must stay in the order in which the configuration takes each entry, because the
    // user is meant to paste the line as it stands.
    std::string entry =
        cfg.hasCameraVideos()
            ? "CameraVideos " + cfg.cameraVideoPrefix +
                  formatted(" %d %d %d %d ", cfg.stackCount, -cfg.stackStep, last, cfg.cameraVideoDigits) +
                  cfg.cameraVideoExtension
            : "ImageStack " + cfg.stackPrefix +
                  formatted(" %d %d %d ", cfg.stackCount, -cfg.stackStep, cfg.stackTransposed ? 1 : 0) +
                  shortestText(cfg.stackScale) + formatted(" %d %d", last, cfg.stackDigits);
    return text + "; if the files run from the rightmost camera, read them the other way with a " +
           (cfg.stackStep > 0 ? "negative" : "positive") + " step: \"" + entry + "\"";
}

} // namespace lfprep
