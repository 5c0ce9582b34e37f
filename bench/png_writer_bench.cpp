// Encoding cost of the PNG files a run writes: Qt's writer (QImageWriter at
// quality -1: zlib at its default level, libpng choosing each row's filter)
// against PngWriter at each compression setting and at other tunings, one
// thread, over every PNG file in each folder of LFPREP_BENCH_PNGS (folders
// separated by ':', say a run's OutPath and its working directory; a name
// "label=folder1+folder2" joins folders under one label).
// Counters: encoded bytes of the whole set and its files; the time is that
// of encoding the whole set once.
#include "io/png_writer.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageWriter>

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using lfprep::PngWriter;

struct ImageSet {
    std::string label;
    std::vector<QImage> images;
};

std::vector<std::string> split(const std::string &text, char separator) {
    std::vector<std::string> parts;
    std::stringstream in(text);
    for (std::string part; std::getline(in, part, separator);)
        if (!part.empty())
            parts.push_back(part);
    return parts;
}

std::vector<ImageSet> imageSets() {
    std::vector<ImageSet> sets;
    const char *list = std::getenv("LFPREP_BENCH_PNGS");
    if (!list)
        return sets;
    for (const std::string &item : split(list, ':')) {
        size_t equals = item.find('=');
        ImageSet set{equals == std::string::npos ? item : item.substr(0, equals), {}};
        for (const std::string &folder : split(equals == std::string::npos ? item : item.substr(equals + 1), '+'))
            for (const auto &entry : std::filesystem::directory_iterator(folder))
                if (entry.path().extension() == ".png") {
                    QImage image(QString::fromStdString(entry.path().string()));
                    if (!image.isNull())
                        set.images.push_back(image.convertToFormat(QImage::Format_RGB32));
                }
        sets.push_back(std::move(set));
    }
    return sets;
}

void report(benchmark::State &state, const ImageSet &set, size_t bytes) {
    state.counters["MB"] = (double)bytes / 1e6;
    state.counters["files"] = (double)set.images.size();
}

void qtWriter(benchmark::State &state, const ImageSet *set) {
    size_t bytes = 0;
    for (auto _ : state) {
        bytes = 0;
        for (const QImage &image : set->images) {
            QByteArray data;
            QBuffer buffer(&data);
            buffer.open(QIODevice::WriteOnly);
            QImageWriter writer(&buffer, "PNG");
            writer.setQuality(-1);
            writer.write(image);
            bytes += (size_t)data.size();
        }
    }
    report(state, *set, bytes);
}

void pngWriter(benchmark::State &state, const ImageSet *set, PngWriter::Tuning tuning) {
    PngWriter writer(tuning);
    size_t bytes = 0;
    for (auto _ : state) {
        bytes = 0;
        for (const QImage &image : set->images)
            bytes += writer.encode(image).size();
    }
    report(state, *set, bytes);
}

std::string filterName(int filter) {
    static const char *names[] = {"none", "sub", "up", "average", "paeth"};
    return filter == PngWriter::kEachRow ? "each_row" : names[filter];
}

} // namespace

int main(int argc, char **argv) {
    static std::vector<ImageSet> sets = imageSets();
    if (sets.empty()) {
        std::printf("LFPREP_BENCH_PNGS names no folder of PNG files\n");
        return 1;
    }
    const std::pair<const char *, PngWriter::Compression> settings[] = {
        {"fast", PngWriter::Compression::Fast},
        {"default", PngWriter::Compression::Default},
        {"small", PngWriter::Compression::Small}};
    for (const ImageSet &set : sets) {
        benchmark::RegisterBenchmark(("qt/" + set.label).c_str(), qtWriter, &set)->Unit(benchmark::kMillisecond);
        for (const auto &[name, compression] : settings)
            benchmark::RegisterBenchmark(("setting/" + set.label + "/" + name).c_str(), pngWriter, &set,
                                         PngWriter::tuningOf(compression))
                ->Unit(benchmark::kMillisecond);
        // Other tunings, to choose the settings from.
        for (int filter : {(int)lfprep::PngRowFilter::Up, (int)lfprep::PngRowFilter::Paeth, PngWriter::kEachRow})
            for (int level : {1, 2, 3, 4, 5, 6, 8, 10, 12})
                benchmark::RegisterBenchmark(
                    ("tuning/" + set.label + "/" + filterName(filter) + "/" + std::to_string(level)).c_str(),
                    pngWriter, &set, PngWriter::Tuning{filter, level})
                    ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
