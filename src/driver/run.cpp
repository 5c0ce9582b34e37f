#include "driver/run.h"

#include "display/optimize_views.h"
#include "display/simulate_views.h"
#include "driver/configuration.h"
#include "driver/display_outputs.h"
#include "driver/filter_design.h"
#include "driver/preview_page.h"
#include "driver/run_geometry.h"
#include "driver/run_output.h"
#include "driver/run_plan.h"
#include "driver/view_generation.h"
#include "stack/image_stack.h"
#include "util/parallel.h"

#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

namespace lfprep {

namespace {

int fail(const std::string &message) {
    std::printf("%s\n", message.c_str());
    std::fflush(stdout);
    return 1;
}

bool writeInputEPIs(const ImageStack &stack, int H, RunOutput &out) {
    return out.write(stack.epi(0), out.name("EPI_InputViews_bottom.png")) &&
           out.write(stack.epi(H / 4), out.name("EPI_InputViews_bottom_2.png")) &&
           out.write(stack.epi(H / 2), out.name("EPI_InputViews_middle.png")) &&
           out.write(stack.epi(H - 1), out.name("EPI_InputViews_top.png"));
}

} // namespace

int run(const RunOptions &options) {
    RunPlan plan;
    std::string problem = planConfiguration(options, plan);
    if (!problem.empty())
        return fail(problem);
    std::printf("Loading image stack...");
    std::fflush(stdout);
    // Sizes and memory are settled from the first view's header, before
    // anything is decoded or written.
    problem = planGeometry(options, plan);
    if (!problem.empty())
        return fail("\n" + problem);
    Configuration &cfg = plan.cfg;
    RunGeometry &run = plan.geometry;
    setThreadCount(plan.threads);
    int threads = threadCount();

    std::unique_ptr<ImageStack> stack = loadInputStack(cfg);
    if (!stack->loadError().empty())
        return fail("\n" + stack->loadError());
    // The first file may have changed since its header was read.
    if (stack->getNumViews() != run.N || stack->getWidth() != run.W || stack->getHeight() != run.H)
        return fail("\nCould not read image " + inputFileName(cfg) + ": it changed while the light field was loaded");
    std::printf("done.\n");

    // PNG encoding overlaps with rendering on workers of its own.
    RunOutput out(cfg.OutPath, threads > 1 ? threads : 0);
    if (!writeInputEPIs(*stack, run.H, out))
        return 1;

    std::vector<ScaleGeometry> scales;
    for (size_t i = 0; i < cfg.compressDepth.size(); ++i) {
        float s = cfg.compressDepth[i];
        std::printf("Processing depth compression scale %f\n", (double)s);
        std::fflush(stdout);
        ScaleGeometry scale = scaleGeometry(run, s);
        std::optional<FilterSet> filters = designAndDrawFilters(cfg, run, scale, *stack, out);
        // The default task hands over its optimised views instead, below.
        bool handOver = !cfg.isDefaultTask() && wantsDisplayOutputs(cfg);
        std::vector<QImage> views;
        if (!filters || !generateViews(cfg, run, scale, *filters, *stack, out, handOver ? &views : nullptr))
            return 1;
        if (handOver && !writeDisplayOutputs(cfg, views, false, scaleTag(cfg, s), out))
            return 1;
        scales.push_back(scale);
    }
    // Every view is on disk before the display tasks read them back.
    if (!out.finish())
        return 1;
    stack.reset();

    if (cfg.isDefaultTask()) {
        DisplayGeometry display{run.fovPhysDisplay, run.zoneFactor, run.imageExtent, run.fViewing};
        // The simulation starts from the optimised views in memory, the
        // very pixels their files hold, while those files are encoded.
        std::vector<QImage> optimized;
        if (!optimizeViews(out.name("rec_"), run.nRecViews, 1, display, run.nOptimizedViews, out.name("optimized_"),
                           out, &optimized))
            return 1;
        if (!writeDisplayOutputs(cfg, optimized, true, "", out))
            return 1;
        if (!simulateViews(std::move(optimized), display, true, out))
            return 1;
    }

    if (options.preview && !writePreviewPage(cfg, run, scales, out))
        return 1;
    std::printf("\n");
    std::fflush(stdout);
    return 0;
}

} // namespace lfprep
