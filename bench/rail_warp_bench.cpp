// The rail's warp of one 1920 x 1080 frame on one thread, through each code
// path this CPU runs: a pitch, a roll and a zoom, as a rail's frames have.
// The view is made anew each time, as the rail makes its views, so the
// figure includes faulting in its pages.
#include "rail/rail_rectifier.h"
#include "util/numerics.h"
#include "util/parallel.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <random>

namespace {

void warp(benchmark::State &state, lfprep::WarpCode code) {
    if ((code == lfprep::WarpCode::Avx2 && !__builtin_cpu_supports("avx2")) ||
        (code == lfprep::WarpCode::Sse41 && !__builtin_cpu_supports("sse4.1"))) {
        state.SkipWithError("this CPU does not run this code path");
        return;
    }
    lfprep::setThreadCount(1);
    const int width = 1920, height = 1080;
    QImage frame(width, height, QImage::Format_RGB888);
    std::mt19937 random(3);
    for (int y = 0; y < height; ++y) {
        uchar *row = frame.scanLine(y);
        for (int x = 0; x < width * 3; ++x)
            row[x] = (uchar)(random() & 0xff);
    }
    double focal = 0.5 * width / std::tan(20.0 * lfprep::kPi / 180.0);
    lfprep::Homography map = lfprep::CameraRotation{0.003, -0.005, 1.002}.toFrame(focal);
    lfprep::CropRect crop = lfprep::commonCrop({map}, width, height);
    for (auto _ : state) {
        QImage view = lfprep::rectifyFrame(frame, map, crop, code);
        benchmark::DoNotOptimize(view.constBits());
    }
    state.SetItemsProcessed(state.iterations() * (int64_t)crop.width * crop.height);
}

void WarpPortable(benchmark::State &state) { warp(state, lfprep::WarpCode::Portable); }
void WarpSse41(benchmark::State &state) { warp(state, lfprep::WarpCode::Sse41); }
void WarpAvx2(benchmark::State &state) { warp(state, lfprep::WarpCode::Avx2); }

} // namespace

BENCHMARK(WarpPortable)->Unit(benchmark::kMillisecond);
BENCHMARK(WarpSse41)->Unit(benchmark::kMillisecond);
BENCHMARK(WarpAvx2)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
