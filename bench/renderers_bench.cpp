// Per-output-pixel cost of the renderers on a 64-view light field of
// 320 x 240, with the filters a run designs for it, next to the plain
// one-reconstruction-per-pixel renderers.
#include "reference_renderers.h"

#include "resample/filter_taps.h"

#include "io/png_file.h"
#include "plan/filter_design.h"
#include "plan/run_geometry.h"
#include "util/parallel.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

using namespace lfprep;

namespace {

// The members are filled in the order they stand, since the later ones are computed from the
// earlier. The pointers let a Scene exist before its stack, filters and grid can be built.
struct Scene {
    std::unique_ptr<ImageStack> stack;
    Configuration cfg;
    RunGeometry run;
    ScaleGeometry scale;
    std::unique_ptr<FilterSet> filters;
    std::unique_ptr<RaySampleGrid> grid;
};

// Textured layers moving by a few columns per view, written as PNG and
// loaded like a real light field.
Scene &scene() {
    // Built once, on the first call, and shared by the benchmarks after that. They call scene()
    // ahead of their timing loops, so writing and loading the files is not measured.
    static Scene s = [] {
        Scene s;
        const int N = 64, W = 320, H = 240;
        std::filesystem::path dir = std::filesystem::temp_directory_path() / "lfprep-bench-views";
        std::filesystem::create_directories(dir);
        for (int k = 0; k < N; ++k) {
            QImage image(W, H, QImage::Format_RGB32);
            for (int y = 0; y < H; ++y) {
                QRgb *line = reinterpret_cast<QRgb *>(image.scanLine(y));
                for (int x = 0; x < W; ++x) {
                    // A feature of the far layer shifts left by 0.1 column per view and one of the
                    // near layer by 3, which over 64 views makes 6.3 and 189 columns.
                    double far = x + 0.1 * k, near = x + 3.0 * k;
                    // The near layer covers rows 81 to 159 and, in view k, columns 101 - 3k to 259
                    // - 3k. From view 34 on it is cut by the left edge; in view 63 columns 0 to 70
                    // are left of it.
                    bool front = y > H / 3 && y < 2 * H / 3 && near > 100 && near < 260;
                    double u = front ? near : far;
                    // The product of sine and cosine stays within -1 and 1, so the value lies
                    // between 0.5 and 254.5 and fits a channel without clamping.
                    int r = (int)(127.5 + 127.0 * std::sin(u * 0.9) * std::cos(y * 0.3));
                    // Blue is a pattern of 0 and 255. The row is divided as an integer, the column
                    // as a double: u = 10, y = 20 gives 1.43 + 2 = 3.43, cut to 3, which is odd,
                    // so 255.
                    line[x] = qRgb(r, front ? 220 : 60, (int)(255 * ((int)(u / 7 + y / 7) % 2)));
                }
            }
            savePng(image, ImageStack::fileName((dir / "cam_").string(), k, 3));
        }
        s.stack = std::make_unique<ImageStack>((dir / "cam_").string(), N, 1, false, 1.0f, 0, 3);
        Configuration &c = s.cfg;
        c.fovInput = 30.0f, c.fInput = 1.0f, c.nOptimizedViews = 8, c.fovPhysDisplay = 8.0f;
        c.fovViewing = 20.0f, c.fViewing = 1.0f;
        c.wideApertureMatrix = Mat2(1.0f, 0.0f, 0.0f, 1.0f), c.wideApertureSlope = 0.2f;
        c.chaiMatrix = Mat2(1.0f, 0.0f, 0.0f, 1.0f), c.chaiSlope = 0.1f;
        // The order matters: completing the run geometry needs the loaded stack, the scale
        // geometry needs the completed run, and the filters and the grid need the scale.
        s.run = startRunGeometry(c);
        completeRunGeometry(s.run, c, *s.stack);
        s.scale = scaleGeometry(s.run, 1.0f);
        s.filters = std::make_unique<FilterSet>(designFilters(c, s.run, s.scale, *s.stack));
        s.grid = std::make_unique<RaySampleGrid>(
            s.scale.displayGrid.makeGrid(s.scale.combined, s.stack->getToImageStackTranslation()));
        return s;
    }();
    return s;
}

// Times render(scene, samples) on one view per iteration, with the thread count taken from the
// benchmark's first argument, so a benchmark that uses this must be registered with Arg. Building
// the sample set is part of the measured time.
template <typename Render>
void renderViews(benchmark::State &state, Render &&render) {
    Scene &s = scene();
    setThreadCount((int)state.range(0));
    int view = 0;
    int64_t pixels = 0;
    for (auto _ : state) {
        RaySampleSet set(*s.grid, view, false);
        // Goes through the grid's columns in turn and starts again after the last: with 8 columns,
        // 0, 1, ... 7, 0.
        view = (view + 1) % s.grid->getCols();
        QImage image = render(s, set);
        benchmark::DoNotOptimize(image.constBits());
        // Counted in 64 bits: at 320 samples by 240 rows a view adds 76,800 pixels, and a 32-bit
        // int would overflow after about 27,960 views.
        pixels += (int64_t)set.getCount() * s.stack->getHeight();
    }
    // Time per output pixel.
    state.counters["per_pixel"] =
        benchmark::Counter((double)pixels, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    setThreadCount(0);
}

// The slope vector's second component over its first, negated: (2, -3) gives 1.5. The first
// component must not be 0.
float disparity(const Scene &s) { return (float)(-(double)s.filters->slope[1] / (double)s.filters->slope[0]); }

void Filtered(benchmark::State &st) {
    renderViews(st, [](Scene &s, RaySampleSet &set) { return renderFiltered(*s.stack, set, s.filters->gaussian); });
}
void FilteredReference(benchmark::State &st) {
    renderViews(st, [](Scene &s, RaySampleSet &set) {
        return reference::renderFiltered(*s.stack, set, s.filters->gaussian);
    });
}
// The argument order carries meaning: the first two filters are added and the third, stewartG, is
// subtracted. The reference benchmark passes the same three, so that both do the same work.
void Stewart(benchmark::State &st) {
    renderViews(st, [](Scene &s, RaySampleSet &set) {
        return renderStewart(*s.stack, set, s.filters->chaiG, s.filters->wideApertureG, s.filters->stewartG);
    });
}
void StewartReference(benchmark::State &st) {
    renderViews(st, [](Scene &s, RaySampleSet &set) {
        return reference::renderStewart(*s.stack, set, s.filters->chaiG, s.filters->wideApertureG,
                                        s.filters->stewartG);
    });
}
void Bilinear(benchmark::State &st) {
    renderViews(st, [](Scene &s, RaySampleSet &set) { return renderBilinear(*s.stack, set, disparity(s), false); });
}
void BilinearReference(benchmark::State &st) {
    renderViews(st, [](Scene &s, RaySampleSet &set) {
        return reference::renderBilinear(*s.stack, set, disparity(s), false);
    });
}

// A single filtered reconstruction, the system's inner loop.
void ReconstructFiltered(benchmark::State &state) {
    Scene &s = scene();
    const Vec2 *points = s.grid->getPoints();
    int n = s.grid->getCount(), i = 0, row = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(reconstructFiltered(*s.stack, points[i][0], points[i][1], s.filters->gaussian, row));
        // A step of 97 keeps successive points apart instead of walking along neighbours. As 97 is
        // prime, each point gets its turn unless the count is a multiple of 97.
        i = (i + 97) % n;
        row = (row + 1) % s.stack->getHeight();
    }
}

// Measures building the tap tables alone, without rendering a pixel.
void StewartTaps(benchmark::State &state) {
    Scene &s = scene();
    setThreadCount((int)state.range(0));
    int view = 0;
    double taps = 0, samples = 0;
    for (auto _ : state) {
        RaySampleSet set(*s.grid, view, false);
        view = (view + 1) % s.grid->getCols();
        // The three filters a Stewart view applies at every pixel.
        for (const GaussianFilter *filter : {&s.filters->chaiG, &s.filters->wideApertureG, &s.filters->stewartG}) {
            FilterTaps t(*s.stack, set, *filter);
            benchmark::DoNotOptimize(t.tapCount());
            taps += (double)t.tapCount();
        }
        samples += set.getCount();
    }
    // The taps of all three filters together, per sample: tables of 4,000, 6,000 and 8,000 taps
    // for 500 samples give 36. Rows do not enter, as a table is built for a sample set and not for
    // a row.
    state.counters["taps_per_pixel"] = taps / samples;
    setThreadCount(0);
}

int cores() { return (int)std::thread::hardware_concurrency(); }

} // namespace

BENCHMARK(ReconstructFiltered);
BENCHMARK(FilteredReference)->Arg(1)->Unit(benchmark::kMillisecond);
// Real time is used because the default, the CPU time of the benchmark's own thread, would leave
// out work done on other threads.
BENCHMARK(Filtered)->Arg(1)->Arg(2)->Arg(cores())->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(StewartReference)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(Stewart)->Arg(1)->Arg(2)->Arg(cores())->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(StewartTaps)->Arg(1)->Arg(cores())->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BilinearReference)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(Bilinear)->Arg(1)->Arg(2)->Arg(cores())->Unit(benchmark::kMillisecond)->UseRealTime();
// The stack load: the scene's 64 files decoded and placed, the first one
// in parallel with the others.
void LoadStack(benchmark::State &state) {
    // Called for its side effect: it writes the view files that are loaded below, also when this
    // benchmark is run by itself.
    scene();
    setThreadCount((int)state.range(0));
    // Folder, prefix, view count and digits must agree with what scene() writes.
    std::string prefix = (std::filesystem::temp_directory_path() / "lfprep-bench-views" / "cam_").string();
    for (auto _ : state) {
        ImageStack stack(prefix, 64, 1, false, 1.0f, 0, 3);
        benchmark::DoNotOptimize(stack.redPlane());
    }
}
BENCHMARK(LoadStack)->Arg(1)->Arg(cores())->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
