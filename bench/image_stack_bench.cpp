// Loading a light field's views into the stack on one thread: the rendered
// light fields isocacti/views_320x240 and views_640x360 (64 views each)
// under the folder LFPREP_BENCH_LIGHTFIELDS (the shared lightfields/
// folder), read in place, in both arrangements. The page cache holds the
// files after the first round, so the figure is decoding, not the disk.
#include "stack/image_stack.h"
#include "util/parallel.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

void loadStack(benchmark::State &state, const char *folder, bool transposed) {
    const char *root = std::getenv("LFPREP_BENCH_LIGHTFIELDS");
    std::filesystem::path views = std::filesystem::path(root ? root : "") / "isocacti" / folder;
    if (!root || !std::filesystem::is_directory(views)) {
        state.SkipWithError("LFPREP_BENCH_LIGHTFIELDS names no folder holding isocacti/");
        return;
    }
    lfprep::setThreadCount(1);
    std::string prefix = (views / "cam_").string();
    for (auto _ : state) {
        lfprep::ImageStack stack(prefix, 64, 1, transposed, 1.0f, 0, 3);
        if (!stack.loadError().empty()) {
            state.SkipWithError(stack.loadError().c_str());
            return;
        }
        benchmark::DoNotOptimize(stack.redPlane());
    }
}

void Load320x240(benchmark::State &state) { loadStack(state, "views_320x240", false); }
void Load640x360(benchmark::State &state) { loadStack(state, "views_640x360", false); }
void Load640x360Transposed(benchmark::State &state) { loadStack(state, "views_640x360", true); }

} // namespace

BENCHMARK(Load320x240)->Unit(benchmark::kMillisecond);
BENCHMARK(Load640x360)->Unit(benchmark::kMillisecond);
BENCHMARK(Load640x360Transposed)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
