/*
 * Carries out the planning steps of a run, prints what they arrived at and stops before rendering.
 * checkRun passes one RunPlan through the steps in order: configuration, video or rail input,
 * automatic depth, geometry, input headers and the middle views. A step reports failure as a text,
 * an empty one meaning success, and later steps run only while it is empty. Once all have passed,
 * the print functions read the finished plan and write the report to stdout, with the text
 * functions building its pieces. Filters are designed here for each compression scale just to be
 * described.
 */
#include "run/dry_run.h"

#include "display/simulate_views.h"
#include "plan/auto_depth.h"
#include "plan/filter_design.h"
#include "plan/output_files.h"
#include "plan/output_names.h"
#include "plan/run_plan.h"
#include "plan/run_warnings.h"
#include "run/frame_sequence.h"
#include "run/run.h"
#include "stack/parallax_estimate.h"
#include "util/formatted.h"
#include "util/memory_limit.h"
#include "util/numerics.h"
#include "util/parallel.h"

#include <algorithm>
#include <cstdio>
#include <memory>

namespace lfprep {

namespace {

std::string text(float value) { return shortestText(value); }

std::string matrixText(const Mat2 &m) {
    std::string matrix = "[";
    matrix += text(m(0, 0)) + " " + text(m(0, 1)) + "; " + text(m(1, 0)) + " " + text(m(1, 1)) + "]";
    return matrix;
}

std::string filterText(const GaussianFilter &f) {
    return "inverse covariance " + matrixText(f.invCovariance) + ", cutoff " + text(f.cutoff) + ", band slope " +
           text(f.bandSlope);
}

// The header of every input file, as the load would find them: a file that
// is missing, no PNG, or smaller than the first stops the run.
std::string checkInputHeaders(const Configuration &cfg) {
    // These inputs have no numbered view files to look at, so the empty text, meaning no problem,
    // is returned at once.
    if (cfg.hasQuiltStack() || cfg.hasCameraVideos() || cfg.hasRailVideo())
        return std::string();
    PngHeader first;
    for (int k = 0; k < cfg.stackCount; ++k) {
        // File numbers advance by stackStep: from stackFirst 10 with a step of 2, k = 3 reads
        // number 16.
        std::string name = ImageStack::fileName(cfg.stackPrefix, cfg.stackFirst + k * cfg.stackStep, cfg.stackDigits);
        PngHeader header;
        std::string why;
        if (!readPngHeader(name, header, why))
            return "Could not read image " + name + ": " + why;
        // The first header is the measure for the rest, and only a view smaller in width or height
        // is refused: after a first view of 640 x 480, one of 640 x 479 fails while one of 800 x
        // 600 passes.
        if (k == 0)
            first = header;
        else if (header.width < first.width || header.height < first.height)
            return "Could not read image " + name + ": it is " + std::to_string(header.width) + " x " +
                   std::to_string(header.height) + " pixels, smaller than the first view (" +
                   std::to_string(first.width) + " x " + std::to_string(first.height) + ")";
    }
    return std::string();
}

// "; the 3 columns at the right and the row at the top ..." for the pixels
// of a quilt of width x height outside its tiles of tileWidth x tileHeight;
// empty when there are none.
std::string leftOverText(const QuiltLayout &layout, int width, int height, int tileWidth, int tileHeight,
                         const char *what) {
    // With 3 x 2 tiles of 33 x 30 in a quilt of 100 x 62, 100 - 99 leaves one column and 62 - 60
    // two rows: "; the column at the right and the 2 rows at the top", followed by what.
    int columns = width - layout.columns * tileWidth, rows = height - layout.rows * tileHeight;
    // An unknown size of 0 x 0 makes both differences negative, so it gives no text, just like an
    // exact fit.
    if (columns <= 0 && rows <= 0)
        return std::string();
    auto count = [](int n, const char *one, const char *many) {
        return n == 1 ? std::string("the ") + one : formatted("the %d ", n) + many;
    };
    std::string parts;
    if (columns > 0)
        parts = count(columns, "column", "columns") + " at the right";
    if (rows > 0)
        parts += (parts.empty() ? "" : " and ") + count(rows, "row", "rows") + " at the top";
    return "; " + parts + " " + what;
}

// The size of the QuiltStack input, a PNG file's or a video's frames;
// 0 x 0 when it cannot be known.
void quiltStackSize(const RunPlan &plan, int &width, int &height) {
    // Zeroed first, because nothing below sets them when the PNG header cannot be read. That
    // failure is not reported here; the caller just leaves out the remark on left-over pixels.
    width = height = 0;
    PngHeader header;
    std::string why;
    if (plan.video) {
        width = plan.video->frameWidth();
        height = plan.video->frameHeight();
    } else if (readPngHeader(plan.cfg.quiltStackFile, header, why)) {
        width = header.width;
        height = header.height;
    }
}

std::string inputText(const RunPlan &plan) {
    const Configuration &cfg = plan.cfg;
    const RunGeometry &run = plan.geometry;
    std::string files;
    if (cfg.hasQuiltStack()) {
        int width, height;
        quiltStackSize(plan, width, height);
        files = formatted("the first %d tiles of the %d x %d quilt ", cfg.stackCount, cfg.quiltStackColumns,
                       cfg.quiltStackRows) +
                cfg.quiltStackFile +
                leftOverText(QuiltLayout(cfg.quiltStackColumns, cfg.quiltStackRows), width, height, run.W, run.H,
                             "lie outside the tiles and are left out");
    } else if (cfg.hasCameraVideos())
        files = "the camera videos " + inputFileName(cfg) + " ...";
    else if (cfg.hasRailVideo())
        files = "picked and rectified from the rail video " + cfg.railVideoFile;
    else
        files = ImageStack::fileName(cfg.stackPrefix, cfg.stackFirst, cfg.stackDigits) + " ... " +
                ImageStack::fileName(cfg.stackPrefix, cfg.stackFirst + (cfg.stackCount - 1) * cfg.stackStep,
                                     cfg.stackDigits) +
                formatted(" (step %d, channel scale %s)", cfg.stackStep, text(cfg.stackScale).c_str());
    std::string arrangement =
        cfg.stackTransposed ? formatted(", loaded transposed: %d slices of %d columns", run.N, run.W) : "";
    // In a transposed stack the slices run along the views' width, so the two counts are swapped
    // back: with run.N = 640 and run.W = 45 the line tells of 45 views 640 pixels wide, loaded as
    // 640 slices of 45 columns.
    int views = cfg.stackTransposed ? run.W : run.N, width = cfg.stackTransposed ? run.N : run.W;
    return formatted("Input: %d views of %d x %d pixels, ", views, width, run.H) + files + arrangement;
}

std::string taskText(const Configuration &cfg) {
    if (cfg.Task == "FilterViews")
        return "Task: FilterViews, views at evenly spaced camera positions through a filter of their spacing";
    std::string task = cfg.Task == "ShearedPerspectiveViews" ? "ShearedPerspectiveViews"
                                                             : "the default task (fold the viewing zones, simulate "
                                                               "the display)";
    return "Task: " + task + "; reconstruction " + cfg.UseFilter;
}

void printGeometry(const Configuration &cfg, const RunGeometry &run) {
    // A geometry derived from DepthRange names that as its one origin, and auto keys are listed
    // only without it: with both on auto the text is "fInput auto, fViewing auto".
    std::string origin = run.depthRangeDerived ? "derived from DepthRange" : "";
    for (const char *key : {"fInput", "fViewing"})
        if (cfg.isAuto(key) && !run.depthRangeDerived)
            origin += (origin.empty() ? "" : ", ") + std::string(key) + " auto";
    if (origin.empty())
        origin = "as configured";
    // fovDisplay is held in radians and turned into degrees here. The strings made by text live
    // until the end of the statement, so their c_str() pointers stay valid for the call.
    std::printf("Geometry: fInput %s, fViewing %s (%s); nViewPixels %d; nRecViews %d; fovDisplay %.3f degrees; "
                "imageExtent %s\n",
                text(run.fInput).c_str(), text(run.fViewing).c_str(), origin.c_str(), run.nViewPixels, run.nRecViews,
                (double)run.fovDisplay * 180.0 / (double)PI, text(run.imageExtent).c_str());
    std::string scales;
    for (float s : cfg.compressDepth)
        scales += (scales.empty() ? "" : ", ") + text(s);
    std::printf("Compression scales: %s%s\n", scales.empty() ? "none (no rendering pass)" : scales.c_str(),
                run.depthRangeDerived ? " (derived from DepthRange)" : "");
    int h = run.H;
    if (cfg.Task == "FilterViews")
        std::printf("Views: %d views of %d x %d\n", run.nOptimizedViews, run.W, h);
    else if (cfg.Task == "ShearedPerspectiveViews")
        std::printf("Views: %d sheared-perspective views of %d x %d per compression scale\n", run.nOptimizedViews,
                    run.nViewPixels, h);
    else
        std::printf("Views: %d rec views, %d optimised views and %d simulated views, each %d x %d\n", run.nRecViews,
                    run.nOptimizedViews, 2 * kSimulatedViewers, run.nViewPixels, h);
}

// A quilt of its own size: the tiles the views are resampled to.
void printQuilt(const Configuration &cfg, const RunGeometry &run) {
    if (!cfg.hasQuilt() || !cfg.quiltSized)
        return;
    Quilt quilt = configuredQuilt(cfg);
    // FilterViews keeps the stack's width for its views, while the other tasks render nViewPixels
    // columns. The tile width is worked out from this value, so it has to match the task.
    int viewWidth = cfg.Task == "FilterViews" ? run.W : run.nViewPixels;
    int tileWidth = quilt.tileWidth(viewWidth), tileHeight = quilt.tileHeight(run.H);
    std::printf("Quilt: %d x %d pixels, %d x %d tiles of %d x %d, each view resampled from %d x %d%s\n",
                quilt.width, quilt.height, cfg.quiltColumns, cfg.quiltRows, tileWidth, tileHeight, viewWidth, run.H,
                leftOverText(quilt.layout, quilt.width, quilt.height, tileWidth, tileHeight, "stay black").c_str());
}

void printScale(const Configuration &cfg, const RunGeometry &run, float s) {
    ScaleGeometry scale = scaleGeometry(run, s);
    std::printf("Compression scale %s:\n", text(s).c_str());
    if (cfg.Task != "FilterViews") {
        FillReach r = fillReach(cfg, run, scale);
        // The labels are fixed text, while the numbers come from fillReach. A change to the sums
        // there must be repeated here, for the default task and for the sheared views, or the
        // printed formula no longer explains its value.
        const char *row = cfg.isDefaultTask() ? "fInput·tan(fovViewing/2) + 3·tan(fovPhysDisplay/2)·fViewing"
                                              : "tan(fovPhysDisplay/2)·fViewing";
        const char *column = cfg.isDefaultTask() ? "3·tan(fovPhysDisplay/2)·fViewing"
                                                 : "fInput·tan(fovViewing/2) + tan(fovPhysDisplay/2)·fViewing";
        std::printf("  fill rule: %s = %.4g (%s 1); %s = %.4g (%s fInput·tan(fovInput/2) = %.4g)\n", row, r.rowSum,
                    r.rowSum > 1.0 ? "not below" : "below", column, r.columnSum,
                    r.columnSum > r.columnLimit ? "not below" : "below", r.columnLimit);
    }
    FilterSet f = designFilters(cfg, scale, run.canonicToImageStack, [](const GaussianFilter &, const char *, bool) {});
    std::printf("  display prefilter: %s\n", filterText(f.gaussian).c_str());
    const char *notGiven = "not given";
    std::printf("  wide-aperture filter: %s\n",
                cfg.wideApertureFilterGiven ? filterText(f.wideApertureG).c_str() : notGiven);
    std::printf("  chai filter: %s\n", cfg.chaiFilterGiven ? filterText(f.chaiG).c_str() : notGiven);
    std::printf("  stewart filter: %s\n", cfg.wideApertureFilterGiven && cfg.chaiFilterGiven
                                               ? filterText(f.stewartG).c_str()
                                               : notGiven);
    // The slope is a pair whose second element is divided by its first: (2, 3) gives 1.5 columns
    // per slice. The division is done in double and rounded to float once.
    std::printf("  disparity of depth fInput: %s columns per slice\n",
                text((float)((double)f.slope[1] / (double)f.slope[0])).c_str());
    // The view count is raised to at least 2 before the filter is designed, so a single optimised
    // view is shown the filter for two.
    if (cfg.Task == "FilterViews")
        std::printf("  view-position filter: %s\n",
                    filterText(viewPositionFilter(cfg, run.N, std::max(run.nOptimizedViews, 2))).c_str());
}

void printFiles(const Configuration &cfg, const RunPlan &plan) {
    int64_t inFolder = 0, working = 0;
    // The conditional picks the counter to add to, so an entry, which can stand for several files,
    // is counted in just one of the two places.
    for (const PlannedFile &file : plan.files)
        (file.workingDirectory ? working : inFolder) += file.files();
    std::string where = formatted("%lld in ", (long long)inFolder) + cfg.OutPath;
    if (working > 0)
        where += formatted(", %lld in the working directory", (long long)working);
    // Without the files, the videos are all the run writes: the lines
    // below name them.
    if (!cfg.writesFiles())
        std::printf("Files: none (WriteViews 0); videos: %zu, %s its .lfprep-done marker\n", plan.videos.size(),
                    plan.videos.size() == 1 ? "with" : "each with");
    else
        std::printf("Files: %lld (%s), %.0f pixels\n", (long long)plannedFileCount(plan.files), where.c_str(),
                    plannedPixels(plan.files));
    // UINT64_MAX marks an unknown limit; without this test it would be printed as a real number of
    // bytes.
    std::string limit = plan.memoryLimit == UINT64_MAX
                            ? std::string("no limit is known")
                            : plan.memoryLimitSource + " is " + formatBytes(plan.memoryLimit);
    for (const PlannedVideo &video : plan.videos)
        std::printf("Video: %s, %d x %d, %s\n", video.fileName.c_str(), video.width, video.height,
                    video.panel ? "the panel images" : "the quilts");
    std::printf("Memory: about %s at once on %d threads; %s\n", formatBytes(plan.memoryBytes).c_str(), plan.threads,
                limit.c_str());
}

} // namespace

int checkRun(const RunOptions &options) {
    RunPlan plan;
    // options is const, so the planning steps get a copy that they can change. The frame choice
    // below reads checked, not options, to see the result of those steps.
    RunOptions checked = options;
    std::string problem = planConfiguration(checked, plan);
    // A video input is a sequence of its frames, as its run is.
    if (problem.empty() && plan.videoInput)
        problem = openVideoInput(checked, plan);
    // A rail is decoded and tracked, as its run does, and says what it found.
    if (problem.empty() && plan.cfg.hasRailVideo()) {
        // The thread count is set before the rail is opened, so that decoding and tracking it run
        // on the planned number of threads.
        setThreadCount(plan.threads);
        problem = openRailInput(plan);
        if (problem.empty())
            std::printf("%s\n", plan.rail->report().c_str());
    }
    if (problem.empty())
        problem = measureAutoDepth(plan, options.configPath);
    if (!problem.empty()) {
        printPlanLines(plan);
        return fail(problem);
    }
    // A sequence is planned from its first frame, as its run is.
    int frame = checked.frames ? checked.frames->first : 0;
    // Copied before the first frame's configuration replaces plan.cfg, since parallaxWarning is
    // given the settings as they stood before that.
    const Configuration asWritten = plan.cfg;
    if (checked.frames)
        plan.cfg = frameConfiguration(plan.cfg, plan.cfg, frame);
    problem = planGeometry(checked, plan);
    // The headers are checked before the middle views are decoded, so a missing or too small file
    // is reported without that work.
    if (problem.empty())
        problem = checkInputHeaders(plan.cfg);
    // Stays null when an earlier step failed. The return on a problem below must therefore come
    // before middle is dereferenced for the parallax estimate.
    std::unique_ptr<ImageStack> middle;
    if (problem.empty()) {
        int firstSlice = 0, lastSlice = 0;
        middle = loadMiddleViews(plan, plan.cfg, frame, firstSlice, lastSlice);
        problem = middle->loadError();
    }
    if (!problem.empty()) {
        printPlanLines(plan);
        return fail(problem);
    }
    // A doubtful parallax is no failure: the text joins the plan's warnings, is printed with them
    // at the end, and leaves the result at 0.
    std::string parallax = parallaxWarning(asWritten, ParallaxEstimate(*middle));
    if (!parallax.empty())
        plan.warnings.push_back(parallax);

    const Configuration &cfg = plan.cfg;
    for (const std::string &note : plan.notes)
        std::printf("%s\n", note.c_str());
    for (const DerivedSetting &setting : plan.derived)
        std::printf("%s\n", setting.line.c_str());
    std::printf("%s\n", inputText(plan).c_str());
    std::printf("%s\n", taskText(cfg).c_str());
    printGeometry(cfg, plan.geometry);
    printQuilt(cfg, plan.geometry);
    for (float s : cfg.compressDepth)
        printScale(cfg, plan.geometry, s);
    printFiles(cfg, plan);
    printWarnings(plan.warnings);
    // Reached only when every step left problem empty; warnings do not hold it back.
    std::printf("The run would start.\n");
    std::fflush(stdout);
    return 0;
}

} // namespace lfprep
