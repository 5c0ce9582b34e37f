// The rail step alone: a rail video (LFPREP_BENCH_RAIL) decoded twice,
// tracked, its views picked and rectified, as RailVideo file 32 with
// fovInput 40 (LFPREP_BENCH_RAIL_FOV for another) does, at the thread
// count given as the benchmark's argument
// (1 and 15 by default, LFPREP_BENCH_RAIL_THREADS for another). Wall time:
// the run compares it with the ffmpeg tool's decode at the same count.
#include "rail/rail_input.h"
#include "util/parallel.h"

#include <benchmark/benchmark.h>
#include <algorithm>
#include <cstdlib>
#include <string>

namespace {

void railStep(benchmark::State &state) {
    const char *file = std::getenv("LFPREP_BENCH_RAIL");
    if (!file) {
        state.SkipWithError("LFPREP_BENCH_RAIL names no rail video");
        return;
    }
    int threads = (int)state.range(0);
    lfprep::setThreadCount(threads);
    const char *fov = std::getenv("LFPREP_BENCH_RAIL_FOV");
    lfprep::RailSettings settings{file, 32, -1, -1, fov ? (float)std::atof(fov) : 40.0f, std::min(threads, 16)};
    for (auto _ : state) {
        lfprep::RailInput rail(settings);
        if (!rail.run()) {
            state.SkipWithError(rail.error().c_str());
            return;
        }
        benchmark::DoNotOptimize(rail.views().data());
    }
}

void threadCounts(benchmark::internal::Benchmark *b) {
    const char *given = std::getenv("LFPREP_BENCH_RAIL_THREADS");
    if (given) {
        b->Arg(std::atoi(given));
        return;
    }
    b->Arg(1)->Arg(15);
}

} // namespace

BENCHMARK(railStep)->Apply(threadCounts)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
