// Encoding cost of the PNG files a run writes: Qt's writer (zlib at its
// default level) against PngWriter at each compression setting, over every
// PNG file in the folder LFPREP_BENCH_PNGS (a run's OutPath), one thread.
// Counters: encoded bytes of the whole folder and seconds per folder.
#include "io/png_writer.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageWriter>

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace {

const std::vector<QImage> &images() {
    static std::vector<QImage> all = [] {
        std::vector<QImage> loaded;
        const char *folder = std::getenv("LFPREP_BENCH_PNGS");
        if (!folder)
            return loaded;
        for (const auto &entry : std::filesystem::directory_iterator(folder))
            if (entry.path().extension() == ".png") {
                QImage image(QString::fromStdString(entry.path().string()));
                if (!image.isNull())
                    loaded.push_back(image.convertToFormat(QImage::Format_RGB32));
            }
        return loaded;
    }();
    return all;
}

void reportBytes(benchmark::State &state, size_t bytes) {
    state.counters["MB"] = (double)bytes / 1e6;
    state.counters["files"] = (double)images().size();
}

void BM_QtWriter(benchmark::State &state) {
    if (images().empty())
        state.SkipWithError("LFPREP_BENCH_PNGS names no folder of PNG files");
    size_t bytes = 0;
    for (auto _ : state) {
        bytes = 0;
        for (const QImage &image : images()) {
            QByteArray data;
            QBuffer buffer(&data);
            buffer.open(QIODevice::WriteOnly);
            QImageWriter writer(&buffer, "PNG");
            writer.setQuality(-1);
            writer.write(image);
            bytes += (size_t)data.size();
        }
    }
    reportBytes(state, bytes);
}

void BM_PngWriter(benchmark::State &state) {
    if (images().empty())
        state.SkipWithError("LFPREP_BENCH_PNGS names no folder of PNG files");
    lfprep::PngWriter writer((lfprep::PngWriter::Compression)state.range(0));
    size_t bytes = 0;
    for (auto _ : state) {
        bytes = 0;
        for (const QImage &image : images())
            bytes += writer.encode(image).size();
    }
    reportBytes(state, bytes);
}

} // namespace

BENCHMARK(BM_QtWriter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngWriter)
    ->ArgName("fast0_default1_small2")
    ->Arg((int)lfprep::PngWriter::Compression::Fast)
    ->Arg((int)lfprep::PngWriter::Compression::Default)
    ->Arg((int)lfprep::PngWriter::Compression::Small)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
