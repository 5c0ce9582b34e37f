// The four EPIs of the input that every run writes: their size, what each
// pixel holds, and that a layer's trace in them has the slope lfgen reports;
// and input views of every PNG colour type and depth.

#include "e2e/images_fixture.h"
#include "support/png_files.h"

#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace lftest;
using namespace lftest::images;

struct InputEpiCase {
    const char *name;
    std::string lfgen; // lfgen arguments besides --out
};

void PrintTo(const InputEpiCase &c, std::ostream *out) { *out << c.name; }

class InputEpis : public testing::TestWithParam<InputEpiCase> {};

// Each EPI is N columns by W rows and its column s is row r of file N-1-s
// (the load reverses the file order), pixel for pixel. A layer that lfgen
// reports alone in one of the EPI rows must trace a line whose slope is its
// reported disparity with the sign flipped: from EPI column s to s+1 the
// stack steps one file back, so the pattern moves by -disparity rows. A load
// that kept the file order, mirrored the columns or swapped the EPI rows
// fails one of the two checks.
TEST_P(InputEpis, HoldTheStackRowsWithTheLayersSlopes) {
    const InputEpiCase &c = GetParam();
    auto scene = makeScene(std::string("epi-") + c.name, c.lfgen);
    ASSERT_FALSE(scene->files.empty());
    const int n = scene->views(), w = scene->width(), h = scene->height();

    TempDir work(std::string("epi-run-") + c.name);
    Settings settings;
    settings.prefix = scene->prefix();
    settings.views = n;
    settings.task = "FilterViews"; // the cheapest task; the input EPIs come first in every task
    settings.nOptimizedViews = 2;
    CommandResult run = runLfprep(work, settings);
    ASSERT_EQ(run.exitStatus, 0) << run.output;

    const struct {
        const char *file;
        int row;
    } epis[] = {{"EPI_InputViews_bottom.png", 0},
                {"EPI_InputViews_bottom_2.png", h / 4},
                {"EPI_InputViews_middle.png", h / 2},
                {"EPI_InputViews_top.png", h - 1}};

    int measured = 0;
    for (const auto &epi : epis) {
        SCOPED_TRACE(epi.file);
        QImage image = loadPng(work / "out" / epi.file);
        ASSERT_FALSE(image.isNull());
        ASSERT_EQ(image.width(), n);
        ASSERT_EQ(image.height(), w);
        int wrong = 0;
        for (int s = 0; s < n; ++s)
            for (int x = 0; x < w; ++x)
                if (!samePixel(image, s, x, scene->files[n - 1 - s], x, epi.row)) ++wrong;
        EXPECT_EQ(wrong, 0) << "EPI pixels that are not pixel (x, " << epi.row << ") of file N-1-s";

        for (const LayerInfo &layer : scene->report.layers) {
            if (layer.row != epi.row || layer.visibleWidth() < 12) continue;
            SCOPED_TRACE("layer " + std::to_string(layer.index));
            // Files firstFile + 1 and firstFile are EPI columns s and s + 1.
            int s = n - 2 - layer.firstFile;
            std::vector<double> a, b;
            for (int x = layer.firstColumn; x <= layer.lastColumn; ++x) {
                a.push_back(luma(image, s, x));
                b.push_back(luma(image, s + 1, x));
            }
            int maxShift = static_cast<int>(std::ceil(2.0 * std::abs(layer.disparity))) + 2;
            Shift shift = measureShift(a, b, maxShift);
            EXPECT_GT(shift.correlation, 0.8);
            EXPECT_NEAR(shift.shift, -layer.disparity, 0.35);
            ++measured;
        }
    }
    EXPECT_GT(measured, 0) << "no layer is reported alone in one of the EPI rows";
}

// The layers' rows: with H = 32 and W = 64 lfgen reports the rectangle at
// row 0; a background alone is reported at row 0; the third case puts the
// rectangle's stretch at another row of another height.
INSTANTIATE_TEST_SUITE_P(
    LfgenFields, InputEpis,
    testing::Values(InputEpiCase{"rectangle_over_plane", "--views 17 --width 64 --height 32 --depths 12,4"},
                    InputEpiCase{"plane", "--views 9 --width 80 --height 24 --depths 5"},
                    InputEpiCase{"near_plane_few_views", "--views 7 --width 72 --height 30 --depths 3"}),
    [](const testing::TestParamInfo<InputEpiCase> &info) { return std::string(info.param.name); });

// Every file under dir but run.cfg, by its path relative to dir.
std::map<std::string, std::string> outputs(const TempDir &dir) {
    std::map<std::string, std::string> files;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(dir.path()))
        if (entry.is_regular_file() && entry.path().filename() != "run.cfg")
            files[std::filesystem::relative(entry.path(), dir.path()).string()] = readFile(entry.path());
    return files;
}

// A run whose first and middle views are in some other PNG format writes
// every file exactly as the run whose views are 8-bit RGB files of the same
// colours: 16-bit samples v·257 as v, grey g as (g, g, g), a palette index as
// its entry, alpha ignored.
TEST(InputFormats, AnyPngFormatRunsAsTheEightBitRgbFileOfItsColours) {
    auto scene = makeScene("formats", "--views 9 --width 48 --height 32");
    ASSERT_FALSE(scene->files.empty());
    const int n = scene->views(), replaced[] = {0, n / 2};
    std::map<int, std::vector<OddPng>> odd;
    for (int k : replaced)
        odd[k] = oddPngs(scene->files[k].convertToFormat(QImage::Format_RGB32));
    for (size_t f = 0; f < odd[0].size(); ++f) {
        const std::string &format = odd[0][f].name;
        SCOPED_TRACE(format);
        std::map<std::string, std::string> written[2];
        for (int rgb : {0, 1}) {
            TempDir views("formats-views");
            std::filesystem::copy(scene->dir / "views", views.path());
            for (int k : replaced)
                writePng(viewFile(views.path(), "cam_", k), rgb ? rgbPng(odd[k][f].reading) : odd[k][f].file);
            TempDir work("formats-run");
            Settings settings;
            settings.prefix = (views.path() / "cam_").string();
            settings.views = n;
            settings.task = "FilterViews";
            settings.nOptimizedViews = 3;
            CommandResult run = runLfprep(work, settings);
            ASSERT_EQ(run.exitStatus, 0) << run.output;
            written[rgb] = outputs(work);
        }
        EXPECT_EQ(written[0].size(), written[1].size());
        EXPECT_GE(written[1].size(), 6u) << "the input EPIs, the filter and its views";
        for (const auto &[name, bytes] : written[1]) {
            auto other = written[0].find(name);
            EXPECT_TRUE(other != written[0].end() && other->second == bytes) << name << " differs";
        }
    }
}

} // namespace
