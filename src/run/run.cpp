#include "run/run.h"

#include "config/configuration.h"
#include "display/optimize_views.h"
#include "display/simulate_views.h"
#include "pipeline/display_outputs.h"
#include "pipeline/filter_pictures.h"
#include "pipeline/run_output.h"
#include "pipeline/video_outputs.h"
#include "pipeline/view_generation.h"
#include "plan/auto_depth.h"
#include "plan/run_geometry.h"
#include "plan/run_plan.h"
#include "plan/run_warnings.h"
#include "preview/preview_page.h"
#include "run/frame_sequence.h"
#include "stack/image_stack.h"
#include "stack/parallax_estimate.h"
#include "util/out_of_memory.h"
#include "util/page_block.h"
#include "util/parallel.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

namespace lfprep {

namespace {

bool writeInputEPIs(const ImageStack &stack, int H, RunOutput &out) {
    if (!out.writesFiles)
        return true;
    return inStage("for the input EPIs", [&] {
        return out.write(stack.epi(0), out.name("EPI_InputViews_bottom.png")) &&
               out.write(stack.epi(H / 4), out.name("EPI_InputViews_bottom_2.png")) &&
               out.write(stack.epi(H / 2), out.name("EPI_InputViews_middle.png")) &&
               out.write(stack.epi(H - 1), out.name("EPI_InputViews_top.png"));
    });
}

} // namespace

bool renderLightField(const RunOptions &options, const RunPlan &plan, std::unique_ptr<ImageStack> stack,
                      RunOutput &out, const std::function<bool()> &viewsDone, bool finish, VideoOutputs *videos,
                      const std::function<void()> &finished) {
    const Configuration &cfg = plan.cfg;
    const RunGeometry &run = plan.geometry;
    if (!writeInputEPIs(*stack, run.H, out))
        return false;

    std::vector<ScaleGeometry> scales;
    // The default task's rec views of the last scale, which the display
    // tasks fold: the very pixels their files hold. They are written only
    // once the light field is released, so that their encoding does not
    // add to its memory.
    std::vector<QImage> recViews;
    std::vector<std::string> recNames;
    for (size_t i = 0; i < cfg.compressDepth.size(); ++i) {
        float s = cfg.compressDepth[i];
        std::printf("Processing depth compression scale %f\n", (double)s);
        std::fflush(stdout);
        ScaleGeometry scale = scaleGeometry(run, s);
        std::optional<FilterSet> filters = designAndDrawFilters(cfg, run, scale, *stack, out);
        // The default task hands over its optimised views instead, below.
        bool handOver = !cfg.isDefaultTask() && wantsDisplayOutputs(cfg);
        std::vector<QImage> views;
        recViews.clear();
        std::vector<QImage> *kept = cfg.isDefaultTask() ? &recViews : handOver ? &views : nullptr;
        if (!filters || !generateViews(cfg, run, scale, *filters, *stack, out, kept, !cfg.isDefaultTask()))
            return false;
        recNames.clear();
        for (size_t j = 0; j < recViews.size(); ++j)
            recNames.push_back(out.name(viewFileName(cfg.Task, scale.s, (int)j)));
        // An earlier scale's rec views are only files, replaced by the
        // next scale's.
        if (i + 1 < cfg.compressDepth.size())
            for (size_t j = 0; j < recViews.size(); ++j)
                if (!out.write(std::move(recViews[j]), recNames[j]))
                    return false;
        // A later scale of the same tag writes the same files and is the
        // one its video holds.
        std::string tag = scaleTag(cfg, s);
        bool last = true;
        for (size_t j = i + 1; j < cfg.compressDepth.size(); ++j)
            last = last && scaleTag(cfg, cfg.compressDepth[j]) != tag;
        if (handOver && !writeDisplayOutputs(cfg, views, false, tag, out, last ? videos : nullptr))
            return false;
        scales.push_back(scale);
    }
    if (viewsDone && !viewsDone())
        return false;
    stack.reset();

    if (cfg.isDefaultTask()) {
        DisplayGeometry display{run.fovPhysDisplay, run.zoneFactor, run.imageExtent, run.fViewing};
        // The simulation starts from the optimised views in memory, the
        // very pixels their files hold, while those files are encoded.
        std::vector<QImage> optimized;
        if (!optimizeViews(std::move(recViews), display, run.nOptimizedViews, out.name("optimized_"), out,
                           &optimized, recNames))
            return false;
        if (!writeDisplayOutputs(cfg, optimized, true, "", out, videos))
            return false;
        // The simulated views are files only.
        if (out.writesFiles && !simulateViews(std::move(optimized), display, true, out))
            return false;
    }

    // The page is made from the files as they are on disk.
    if (options.preview && (!out.finish() || !writePreviewPage(cfg, run, scales, out)))
        return false;
    if (finish) {
        if (!out.finish())
            return false;
        if (finished)
            finished();
        else
            std::printf("%s\n", out.summary().c_str());
    }
    std::printf("\n");
    std::fflush(stdout);
    return true;
}

std::string checkLoadedStack(const ImageStack &stack, const RunPlan &plan) {
    const Configuration &cfg = plan.cfg;
    if (!stack.loadError().empty())
        return stack.loadError();
    if (stack.getNumViews() != plan.geometry.N || stack.getWidth() != plan.geometry.W ||
        stack.getHeight() != plan.geometry.H)
        return "Could not read image " + inputFileName(cfg) + ": it changed while the light field was loaded";
    return std::string();
}

int fail(const std::string &message) {
    std::printf("%s\n", message.c_str());
    std::fflush(stdout);
    return 1;
}

bool planAutoDepth(const RunOptions &options, RunPlan &plan) {
    std::string problem = measureAutoDepth(plan, options.configPath);
    if (problem.empty())
        return true;
    printPlanLines(plan);
    fail(problem);
    return false;
}

void printWarnings(const std::vector<std::string> &warnings) {
    for (const std::string &warning : warnings)
        std::printf("Warning: %s\n", warning.c_str());
    std::fflush(stdout);
}

void printPlanLines(const RunPlan &plan) {
    for (const DerivedSetting &setting : plan.derived)
        std::printf("%s\n", setting.line.c_str());
    printWarnings(plan.warnings);
}

bool warnOfParallax(const Configuration &cfg, const ImageStack &stack) {
    std::string warning = parallaxWarning(cfg, ParallaxEstimate(stack));
    if (!warning.empty())
        printWarnings({warning});
    return !warning.empty();
}

int run(const RunOptions &options) {
    auto started = std::chrono::steady_clock::now();
    RunPlan plan;
    std::string problem = planConfiguration(options, plan);
    if (!problem.empty()) {
        printPlanLines(plan);
        return fail(problem);
    }
    for (const std::string &note : plan.notes)
        std::printf("%s\n", note.c_str());
    // A video input is a sequence: its frames, all of them unless --frames
    // says otherwise.
    if (plan.videoInput) {
        RunOptions sequence = options;
        setThreadCount(plan.threads);
        problem = openVideoInput(sequence, plan);
        if (!problem.empty()) {
            printPlanLines(plan);
            return fail(problem);
        }
        return runFrames(sequence, plan);
    }
    if (options.frames)
        return runFrames(options, plan);
    // A rail is tracked and its views picked before the geometry, which
    // their crop sizes.
    if (plan.cfg.hasRailVideo()) {
        setThreadCount(plan.threads);
        problem = openRailInput(plan);
        if (!problem.empty()) {
            printWarnings(plan.warnings);
            return fail(problem);
        }
        std::printf("%s\n", plan.rail->report().c_str());
        if (plan.cfg.railViews == 1 && plan.cfg.writesFiles())
            std::printf("%s\n", railViewsNote(plan.cfg.OutPath, plan.cfg.stackCount).c_str());
    }
    if (!planAutoDepth(options, plan))
        return 1;
    // Sizes and memory are settled from the first view's header, before
    // anything is decoded or written; a refusal from here on follows the
    // announcement of the load.
    problem = planGeometry(options, plan);
    printPlanLines(plan);
    std::printf("Loading image stack...");
    std::fflush(stdout);
    if (!problem.empty())
        return fail("\n" + problem);
    const Configuration &cfg = plan.cfg;
    setThreadCount(plan.threads);
    int threads = threadCount();

    // A single light field is frame 0 of its videos.
    std::string done;
    if (!plan.videos.empty() && !settingsDoneText(options, cfg, done))
        return fail("\nCould not read configuration file " + options.configPath);
    std::unique_ptr<ImageStack> stack = loadInputStack(plan, cfg, 0);
    problem = checkLoadedStack(*stack, plan);
    if (!problem.empty())
        return fail("\n" + problem);
    std::printf("done.\n");
    warnOfParallax(cfg, *stack);
    VideoOutputs videos;
    if (!videos.open(plan.videos))
        return 1;

    // PNG encoding overlaps with rendering on workers of its own.
    RunOutput out(cfg.OutPath, threads > 1 ? threads : 0, options.pngCompression, std::string(), cfg.writesFiles());
    out.started = started;
    if (plan.rail && cfg.railViews == 1 && !writeRailViews(*plan.rail, out))
        return 1;
    // The light field holds the rail's views from here on.
    if (plan.rail)
        plan.rail->releaseViews();
    // The videos are complete before the run says what it wrote.
    bool videosWritten = false;
    auto finished = [&] {
        // Nothing more takes the kept blocks: the encoders' last frames
        // may take their memory instead.
        PageBlock::releaseKept();
        videosWritten = videos.finish(videoDoneText(done, cfg, 0, 0, 1));
        if (videosWritten)
            std::printf("%s\n", out.summary(videoFileNames(plan.videos)).c_str());
    };
    if (!renderLightField(options, plan, std::move(stack), out, nullptr, true, &videos, finished))
        return 1;
    return videosWritten ? 0 : 1;
}

} // namespace lfprep
