// The display-ready files: quilts and lenticular panel images, the right way
// round, and quilts read back as input.
//
// The scenes are lfgen's asymmetric layers: an orange rectangle on the left
// at the display's zero-parallax depth fInput, a green disc on the right
// nearer to the cameras and a magenta rectangle farther away. Each layer's
// pixels are told apart by their colour.
#include "images_fixture.h"

#include "display/lenticular_panel.h"
#include "display/tile_resampler.h"

#include <array>
#include <cmath>
#include <cstring>
#include <map>

namespace lftest::images {
namespace {

enum Layer { Orange, Green, Magenta, kLayers };

// The mean column of each layer's pixels, as a fraction of the width; -1
// for a layer with no pixel.
std::array<double, kLayers> layerColumns(const QImage &image) {
    std::array<double, kLayers> sum{}, count{};
    for (int y = 0; y < image.height(); ++y) {
        const uchar *p = image.constScanLine(y);
        for (int x = 0; x < image.width(); ++x, p += 3) {
            int r = p[0], g = p[1], b = p[2];
            int layer = r > b + 30 && g > b + 10 && r > g ? Orange
                        : g > r + 30 && g > b + 30        ? Green
                        : r > g + 40 && b > g + 40        ? Magenta
                                                          : -1;
            if (layer >= 0) {
                sum[layer] += x;
                count[layer] += 1;
            }
        }
    }
    std::array<double, kLayers> column;
    for (int l = 0; l < kLayers; ++l)
        column[l] = count[l] > 0 ? sum[l] / count[l] / (image.width() - 1) : -1.0;
    return column;
}

// Tile i of a quilt of columns x rows, view 0 at the bottom left.
QImage tile(const QImage &quilt, int columns, int rows, int i) {
    int w = quilt.width() / columns, h = quilt.height() / rows;
    return quilt.copy((i % columns) * w, (rows - 1 - i / columns) * h, w, h);
}

struct TaskCase {
    const char *name;
    std::string task;
    std::string scene;   // lfgen arguments
    double fInput;
    int nOptimizedViews;
    std::string viewFormat; // the task's view files, numbered 0 .. nOptimizedViews-1
    std::string quilt, panel;
    bool mirrored;       // whether the task's views show the scene mirrored
};

void PrintTo(const TaskCase &c, std::ostream *out) { *out << c.name; }

class DisplayOutputs : public testing::TestWithParam<TaskCase> {};

// One run per task, with a quilt of 3 x 2 tiles and a panel. Checks:
// - the run warns that the quilt has a tile more than views;
// - tile k is the task's view n-1-k, mirrored for the default task, bit for
//   bit, and the unused tile is black;
// - in every tile the orange layer, on the left of the input, lies left of
//   the middle and of the green disc on the right;
// - relative to the orange layer the nearer disc moves left and the farther
//   rectangle right from tile 0 to the last, as both do from input file 0
//   to the last;
// - every sub-pixel of the panel holds its own channel of the view its
//   phase selects, stretched to the panel's size.
TEST_P(DisplayOutputs, TilesRunFromTheLeftmostViewAndKeepLeftOnTheLeft) {
    const TaskCase &c = GetParam();
    auto scene = makeScene(std::string("display-") + c.name, c.scene);
    ASSERT_FALSE(scene->files.empty());
    const int n = c.nOptimizedViews;

    Settings settings;
    settings.prefix = scene->prefix();
    settings.views = scene->views();
    settings.task = c.task;
    settings.fInput = c.fInput;
    settings.nOptimizedViews = n;
    settings.useFilter = "bilinear";
    settings.prefilterScaleV = 0.2;
    settings.prefilterScaleX = 0.4;
    settings.extra = "Quilt 3 2\nLenticularPanel 150 70 4.6 0.35 0.2 1 1\n";
    if (c.task != "FilterViews") {
        ASSERT_TRUE(settings.coversEveryRay());
    }
    TempDir work(std::string("display-run-") + c.name);
    CommandResult run = runLfprep(work, settings);
    ASSERT_EQ(run.exitStatus, 0) << run.output;
    // Players that take every tile for a view are warned of the empty one,
    // once, with the count that fills it; the panel is far wider than the
    // views are: both before the load.
    const std::string warning = "Warning: Quilt 3 2 has 6 tiles for 5 views: players that read every tile as a view "
                                "show 1 black view; \"nOptimizedViews 6\" (or \"nOptimizedViews auto\") fills them\n";
    size_t loading = run.output.find("Loading image stack...");
    ASSERT_NE(loading, std::string::npos) << run.output;
    std::string warnings = run.output.substr(0, loading);
    EXPECT_NE(warnings.find(warning), std::string::npos) << warnings;
    EXPECT_EQ(run.output.find(warning, warnings.find(warning) + 1), std::string::npos) << run.output;
    EXPECT_NE(warnings.find("x 70 panel (aspect 2.143): the panel image shows them stretched sideways"),
              std::string::npos)
        << warnings;

    QImage quilt = loadPng(work / "out" / c.quilt);
    ASSERT_FALSE(quilt.isNull()) << c.quilt << "\n" << run.output;
    std::vector<QImage> tiles;
    for (int k = 0; k < n; ++k) {
        QImage view = loadPng(work / "out" / numbered(c.viewFormat.c_str(), n - 1 - k));
        ASSERT_FALSE(view.isNull());
        ASSERT_EQ(quilt.size(), QSize(3 * view.width(), 2 * view.height()));
        tiles.push_back(tile(quilt, 3, 2, k));
        EXPECT_EQ(tiles[k], c.mirrored ? view.mirrored(true, false) : view) << "tile " << k;
    }
    for (int k = n; k < 6; ++k) {
        QImage black(tiles[0].size(), QImage::Format_RGB888);
        black.fill(Qt::black);
        EXPECT_EQ(tile(quilt, 3, 2, k), black) << "unused tile " << k;
    }

    std::vector<std::array<double, kLayers>> at;
    for (int k = 0; k < n; ++k) {
        at.push_back(layerColumns(tiles[k]));
        RecordProperty("tile_" + std::to_string(k), std::to_string(at[k][Orange]) + " " +
                                                        std::to_string(at[k][Green]) + " " +
                                                        std::to_string(at[k][Magenta]));
        EXPECT_GT(at[k][Orange], 0.0) << "tile " << k;
        EXPECT_LT(at[k][Orange], 0.5) << "tile " << k;
        EXPECT_GT(at[k][Green], at[k][Orange]) << "tile " << k;
    }
    auto relative = [](const std::array<double, kLayers> &a, Layer l) { return a[l] - a[Orange]; };
    // Input files a quarter in from either end, where every layer is in view.
    const int files = scene->views();
    std::array<double, kLayers> first = layerColumns(scene->files[files / 4]),
                                last = layerColumns(scene->files[files - 1 - files / 4]);
    ASSERT_GT(std::min(first[Green], last[Green]), 0.0);
    ASSERT_LT(relative(last, Green), relative(first, Green) - 0.01);
    ASSERT_GT(relative(last, Magenta), relative(first, Magenta) + 0.01);
    EXPECT_LT(relative(at[n - 1], Green), relative(at[0], Green) - 0.01) << "the nearer layer moves left";
    EXPECT_GT(relative(at[n - 1], Magenta), relative(at[0], Magenta) + 0.01) << "the farther layer moves right";

    QImage panel = loadPng(work / "out" / c.panel);
    ASSERT_EQ(panel.size(), QSize(150, 70)) << c.panel;
    lfprep::LenticularPanel lens(150, 70, 4.6, 0.35, 0.2, true, true);
    std::vector<QImage> stretched;
    for (const QImage &t : tiles)
        stretched.push_back(t.convertToFormat(QImage::Format_RGB32)
                                .scaled(150, 70, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                .convertToFormat(QImage::Format_RGB888));
    int wrong = 0;
    for (int y = 0; y < 70; ++y)
        for (int x = 0; x < 150; ++x)
            for (int sub = 0; sub < 3; ++sub) {
                int channel = 2 - sub; // bgr: the leftmost sub-pixel is blue
                int v = lens.viewOf(x, y, sub, n);
                wrong += panel.constScanLine(y)[3 * x + channel] != stretched[v].constScanLine(y)[3 * x + channel];
            }
    EXPECT_EQ(wrong, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Tasks, DisplayOutputs,
    testing::Values(TaskCase{"default_task", "", "--views 17 --width 96 --height 64 --depths 30,4,2.5,9", 4.0, 5,
                             "optimized_%03i.png", "quilt_qs3x2a0.7812.png", "panel_150x70.png", true},
                    TaskCase{"sheared_perspective", "ShearedPerspectiveViews",
                             "--views 17 --width 96 --height 64 --depths 30,4,2.5,9", 4.0, 5,
                             "rec_1.000000_%03i.png", "quilt_1.000000_qs3x2a0.7812.png",
                             "panel_1.000000_150x70.png", false},
                    TaskCase{"filter_views", "FilterViews",
                             "--views 17 --width 96 --height 64 --fov 60 --depths 12,6,5,8", 6.0, 5,
                             "rec_%03i.png", "quilt_qs3x2a1.5.png", "panel_150x70.png", false}),
    [](const testing::TestParamInfo<TaskCase> &info) { return std::string(info.param.name); });

// ---- Quilts as input --------------------------------------------------------

// The scene's views as the tiles of a quilt of columns x rows, view 0 at
// the bottom left, written as PNG; `extraColumns` widens it past the grid
// at the right and `extraRows` at the top.
std::filesystem::path writeQuilt(const Scene &scene, int columns, int rows, int extraColumns = 0, int extraRows = 0) {
    const int w = scene.width(), h = scene.height();
    QImage quilt(columns * w + extraColumns, rows * h + extraRows, QImage::Format_RGB888);
    quilt.fill(qRgb(90, 200, 10));
    for (int k = 0; k < scene.views(); ++k)
        for (int y = 0; y < h; ++y)
            std::memcpy(quilt.scanLine(extraRows + (rows - 1 - k / columns) * h + y) + 3 * (k % columns) * w,
                        scene.files[k].constScanLine(y), 3 * w);
    std::filesystem::path file =
        scene.dir / ("quilt" + std::to_string(extraColumns) + "_" + std::to_string(extraRows) + ".png");
    EXPECT_TRUE(quilt.save(QString::fromStdString(file.string()), "PNG"));
    return file;
}

void expectSameFiles(const TempDir &got, const TempDir &expected, size_t atLeast) {
    std::map<std::string, std::string> a = filesUnder(expected.path()), b = filesUnder(got.path());
    EXPECT_GT(a.size(), atLeast);
    for (const auto &[name, bytes] : a) {
        auto other = b.find(name);
        ASSERT_NE(other, b.end()) << name << " is missing from " << got.path();
        EXPECT_TRUE(other->second == bytes) << name << " differs";
    }
    EXPECT_EQ(a.size(), b.size());
}

// A run of the default task from a quilt of the views writes the same
// files, bit for bit, as a run from the views themselves: the tiles are the
// files, placed in the same order with the same scale. So does a quilt with
// pixels left over at the right and the top, as quilts of a display's own
// size have them (fewer than the grid's columns and rows): they are no
// tile's, and the run says nothing of them.
TEST(QuiltInput, RunFromAQuiltWritesTheSameFilesAsFromItsViews) {
    auto scene = makeScene("quilt-input", "--views 17 --width 64 --height 32 --depths 12,4");
    ASSERT_FALSE(scene->files.empty());
    Settings settings;
    settings.prefix = scene->prefix();
    settings.views = scene->views();
    settings.extra = "Quilt 2 2\n";
    TempDir fromViews("quilt-input-views");
    CommandResult views = runLfprep(fromViews, settings);
    ASSERT_EQ(views.exitStatus, 0) << views.output;
    for (auto [columns, rows] : {std::pair{0, 0}, std::pair{4, 3}}) {
        SCOPED_TRACE(std::to_string(columns) + " columns and " + std::to_string(rows) + " rows left over");
        TempDir fromQuilt("quilt-input-quilt");
        settings.input = "QuiltStack " + writeQuilt(*scene, 5, 4, columns, rows).string() + " 5 4 17";
        CommandResult quilt = runLfprep(fromQuilt, settings);
        ASSERT_EQ(quilt.exitStatus, 0) << quilt.output;
        EXPECT_EQ(quilt.output, views.output);
        expectSameFiles(fromQuilt, fromViews, 150);
    }
}

// ---- Quilts of a display's own size ----------------------------------------

// "Quilt 3 2 200 101" of five 50 x 64 views: every tile is its view
// resampled to 66 x 50, the 2 columns at the right, the row at the top and
// the unused tile are black, and the name keeps the views' aspect. --check
// says so. Read back by QuiltStack, the quilt gives the run of its tiles
// cut out as files, and --check names the pixels it leaves out.
TEST(SizedQuilt, HoldsTheViewsResampledAndReadsBackAsItsTiles) {
    auto scene = makeScene("sized-quilt", "--views 17 --width 96 --height 64 --depths 30,4,2.5,9");
    ASSERT_FALSE(scene->files.empty());
    const int n = 5, tileWidth = 66, tileHeight = 50;
    Settings settings;
    settings.prefix = scene->prefix();
    settings.views = scene->views();
    settings.nOptimizedViews = n;
    settings.useFilter = "bilinear";
    settings.extra = "Quilt 3 2 200 101\n";
    TempDir work("sized-quilt-run");
    CommandResult run = runLfprep(work, settings);
    ASSERT_EQ(run.exitStatus, 0) << run.output;
    CommandResult check = runCommand("cd " + shellQuote(work.path().string()) + " && " + shellQuote(lfprepExe()) +
                                     " --check run.cfg");
    EXPECT_NE(check.output.find("\nQuilt: 200 x 101 pixels, 3 x 2 tiles of 66 x 50, each view resampled from "
                                "50 x 64; the 2 columns at the right and the row at the top stay black\n"),
              std::string::npos)
        << check.output;

    QImage quilt = loadPng(work / "out" / "quilt_qs3x2a0.7812.png");
    ASSERT_EQ(quilt.size(), QSize(200, 101)) << run.output;
    quilt = quilt.convertToFormat(QImage::Format_RGB32);
    lfprep::TileResampler resampler(50, 64, tileWidth, tileHeight);
    std::vector<bool> inTile((size_t)200 * 101, false);
    TempDir tiles("sized-quilt-tiles");
    for (int k = 0; k < n; ++k) {
        QImage view = loadPng(work / "out" / numbered("optimized_%03i.png", n - 1 - k));
        ASSERT_EQ(view.size(), QSize(50, 64));
        QImage expected(tileWidth, tileHeight, QImage::Format_RGB32);
        resampler.resample(view.mirrored(true, false), expected.bits(), expected.bytesPerLine());
        int left = tileWidth * (k % 3), top = 1 + tileHeight * (1 - k / 3);
        QImage tile = quilt.copy(left, top, tileWidth, tileHeight);
        EXPECT_EQ(tile, expected) << "tile " << k;
        for (int y = top; y < top + tileHeight; ++y)
            for (int x = left; x < left + tileWidth; ++x)
                inTile[(size_t)y * 200 + x] = true;
        ASSERT_TRUE(tile.convertToFormat(QImage::Format_RGB888)
                        .save(QString::fromStdString((tiles / numbered("cam_%03i.png", k)).string()), "PNG"));
    }
    int lit = 0;
    for (int y = 0; y < 101; ++y)
        for (int x = 0; x < 200; ++x)
            lit += !inTile[(size_t)y * 200 + x] && qRgb(0, 0, 0) != quilt.pixel(x, y);
    EXPECT_EQ(lit, 0) << "pixels outside the views' tiles that are not black";

    Settings input;
    input.views = n;
    input.prefix = (tiles / "cam_").string();
    TempDir fromTiles("sized-quilt-from-tiles"), fromQuilt("sized-quilt-from-quilt");
    CommandResult files = runLfprep(fromTiles, input);
    ASSERT_EQ(files.exitStatus, 0) << files.output;
    input.input = "QuiltStack " + (work / "out" / "quilt_qs3x2a0.7812.png").string() + " 3 2 5";
    CommandResult read = runLfprep(fromQuilt, input);
    ASSERT_EQ(read.exitStatus, 0) << read.output;
    expectSameFiles(fromQuilt, fromTiles, 100);
    check = runCommand("cd " + shellQuote(fromQuilt.path().string()) + " && " + shellQuote(lfprepExe()) +
                       " --check run.cfg");
    EXPECT_NE(check.output.find("Input: 5 views of 66 x 50 pixels, the first 5 tiles of the 3 x 2 quilt " +
                                (work / "out" / "quilt_qs3x2a0.7812.png").string() +
                                "; the 2 columns at the right and the row at the top lie outside the tiles and "
                                "are left out\n"),
              std::string::npos)
        << check.output;
}

struct QuiltErrorCase {
    const char *name;
    std::string input, extra;         // the input's entry and further entries
    int extraColumns;                 // of the quilt written
    std::vector<std::string> message; // parts of the one message; "@" stands for the quilt's path
};

void PrintTo(const QuiltErrorCase &c, std::ostream *out) { *out << c.name; }

class QuiltErrors : public testing::TestWithParam<QuiltErrorCase> {};

// Each refused run prints one message naming the file or the key, exits
// with status 1 and writes nothing into OutPath.
TEST_P(QuiltErrors, AreReportedBeforeAnythingIsWritten) {
    const QuiltErrorCase &c = GetParam();
    auto scene = makeScene(std::string("quilt-error-") + c.name, "--views 6 --width 32 --height 16 --depths 12,4");
    ASSERT_FALSE(scene->files.empty());
    std::string quilt = writeQuilt(*scene, 3, 2, c.extraColumns).string();
    Settings settings;
    settings.prefix = scene->prefix();
    settings.views = scene->views();
    settings.input = c.input;
    for (size_t at; (at = settings.input.find('@')) != std::string::npos;)
        settings.input.replace(at, 1, quilt);
    settings.extra = c.extra;
    TempDir work(std::string("quilt-error-run-") + c.name);
    CommandResult run = runLfprep(work, settings);
    EXPECT_EQ(run.exitStatus, 1) << run.output;
    for (std::string part : c.message) {
        for (size_t at; (at = part.find('@')) != std::string::npos;)
            part.replace(at, 1, quilt);
        EXPECT_NE(run.output.find(part), std::string::npos) << "no \"" << part << "\" in\n" << run.output;
    }
    EXPECT_TRUE(std::filesystem::is_empty(work / "out"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QuiltErrors,
    testing::Values(
        QuiltErrorCase{"unreadable_quilt", "QuiltStack @.missing 3 2 6", "", 0,
                       {"Could not read image ", ".missing: no such file"}},
        QuiltErrorCase{"grid_too_fine", "QuiltStack @ 98 2 6", "", 1,
                       {"Could not read image @: its 97 x 32 pixels are too few for 98 x 2 tiles"}},
        QuiltErrorCase{"more_views_than_tiles", "QuiltStack @ 3 2 7", "", 0, {"\"QuiltStack\"", "7 views"}},
        QuiltErrorCase{"both_inputs", "QuiltStack @ 3 2 6\nImageStack @ 6 1 0 1.0 0 3", "", 0,
                       {"\"ImageStack\" and \"QuiltStack\""}},
        QuiltErrorCase{"too_few_quilt_tiles", "", "Quilt 3 1\n", 0, {"\"Quilt\" 3 x 1", "4 views"}},
        QuiltErrorCase{"panel_pitch_not_positive", "", "LenticularPanel 64 32 0 0.1 0 0 0\n", 0,
                       {"\"LenticularPanel\"", "pitch of 0"}},
        QuiltErrorCase{"panel_flag_not_0_or_1", "", "LenticularPanel 64 32 5.3 0.1 0 2 0\n", 0,
                       {"\"LenticularPanel\"", "invert 2"}}),
    [](const testing::TestParamInfo<QuiltErrorCase> &info) { return std::string(info.param.name); });

} // namespace
} // namespace lftest::images
