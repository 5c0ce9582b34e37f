// planRun: the geometry a run derives from the first view's header is the
// one a loaded stack gives, and a large light field is planned, not capped.
#include "plan/run_plan.h"

#include "stack/image_stack.h"
#include "support/lightfield.h"
#include "support/png_files.h"

#include <gtest/gtest.h>

#include <QImage>
#include <cstring>
#include <string>

namespace {

std::string configText(const std::string &prefix, int count, bool transposed) {
    return "ImageStack " + prefix + " " + std::to_string(count) + " 1 " + (transposed ? "1" : "0") +
           " 1.0 0 3\nfovInput 30\nfInput 1.0\nnOptimizedViews 4\nfovPhysDisplay 8\nfovViewing 20\nfViewing 1.0\n"
           "compressDepth 2 1.0 0.5\nWideApertureFilter 1 0 0 1 0.2\nChaiFilter 1 0 0 1 0.1\n"
           "UseFilter display_prefilter\nOutPath " +
           prefix.substr(0, prefix.rfind('/')) + "\n";
}

void writeView(const std::string &name, int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(qRgb(40, 80, 120));
    ASSERT_TRUE(image.save(QString::fromStdString(name), "PNG")) << name;
}

bool sameBits(const lfprep::Mat2 &a, const lfprep::Mat2 &b) {
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) {
            float x = a(i, j), y = b(i, j);
            if (std::memcmp(&x, &y, sizeof x) != 0)
                return false;
        }
    return true;
}

TEST(RunPlan, TheHeaderGivesTheGeometryOfTheLoadedStack) {
    lftest::TempDir dir("plan");
    const std::string prefix = (dir / "cam_").string();
    for (int k = 0; k < 5; ++k)
        writeView(lfprep::ImageStack::fileName(prefix, k, 3), 37, 11);
    for (bool transposed : {false, true}) {
        SCOPED_TRACE(transposed ? "transposed" : "normal");
        lftest::writeFile(dir / "run.cfg", configText(prefix, 5, transposed));
        lfprep::RunOptions options;
        options.configPath = (dir / "run.cfg").string();
        lfprep::RunPlan plan;
        ASSERT_EQ(lfprep::planRun(options, plan), "");

        lfprep::ImageStack stack(prefix, 5, 1, transposed, 1.0f, 0, 3);
        ASSERT_EQ(stack.loadError(), "");
        lfprep::Configuration cfg = plan.cfg;
        lfprep::RunGeometry loaded = lfprep::startRunGeometry(cfg);
        lfprep::completeRunGeometry(loaded, cfg, stack);
        const lfprep::RunGeometry &g = plan.geometry;
        EXPECT_EQ(g.N, transposed ? 37 : 5);
        EXPECT_EQ(g.W, transposed ? 5 : 37);
        EXPECT_EQ(g.N, loaded.N);
        EXPECT_EQ(g.W, loaded.W);
        EXPECT_EQ(g.H, loaded.H);
        EXPECT_EQ(g.nViewPixels, loaded.nViewPixels);
        EXPECT_EQ(g.nRecViews, loaded.nRecViews);
        EXPECT_TRUE(sameBits(g.canonicToImageStack, loaded.canonicToImageStack));
        // 4 input EPIs, 6 filter files, 12 rec views written once per scale,
        // 4 optimised and 120 simulated views, 6 EPIs and log.txt.
        EXPECT_EQ(plan.outputFiles, 4 + 6 + 12 + 4 + 120 + 6 + 1);

        // A header handed in, with no file read, plans the same run.
        lfprep::RunPlan given;
        ASSERT_EQ(lfprep::planConfiguration(options, given), "");
        ASSERT_EQ(lfprep::planGeometry(options, given, lfprep::PngHeader{37, 11}), "");
        EXPECT_EQ(given.geometry.N, g.N);
        EXPECT_EQ(given.geometry.W, g.W);
        EXPECT_EQ(given.geometry.nViewPixels, g.nViewPixels);
        EXPECT_TRUE(sameBits(given.geometry.canonicToImageStack, g.canonicToImageStack));
        EXPECT_EQ(given.memoryBytes, plan.memoryBytes);
        EXPECT_EQ(given.outputFiles, plan.outputFiles);
    }
}

// The stack is not capped by pixels: 48 views at 4K (1.2 GB) are planned.
// Only the first file is read.
TEST(RunPlan, FortyEightViewsAt4KArePlanned) {
    lftest::TempDir dir("plan4k");
    const std::string prefix = (dir / "cam_").string();
    writeView(lfprep::ImageStack::fileName(prefix, 0, 3), 3840, 2160);
    lftest::writeFile(dir / "run.cfg", configText(prefix, 48, false));
    lfprep::RunOptions options;
    options.configPath = (dir / "run.cfg").string();
    options.threads = 4;
    lfprep::RunPlan plan;
    ASSERT_EQ(lfprep::planRun(options, plan), "");
    EXPECT_GE(plan.memoryBytes, 3ull * 48 * 3840 * 2160);
    EXPECT_LT(plan.memoryBytes, 4ull << 30);
}

// A quilt's header sizes the run: its tiles are the views. A quilt of 48
// views of 1920 x 1080 (100 Mpx) is planned; a grid that does not divide it
// gives tiles of the whole part, the pixels left over ignored; a grid too
// fine for it is refused with the loader's message. Only the header is read.
TEST(RunPlan, AQuiltIsPlannedFromItsHeader) {
    lftest::TempDir dir("plan-quilt");
    const std::string quilt = (dir / "quilt.png").string();
    QImage small(8, 6, QImage::Format_RGB32);
    small.fill(qRgb(1, 2, 3));
    lftest::writeBytes(quilt, lftest::withClaimedSize(lftest::encodePng(lftest::rgbPng(small)), 8 * 1920, 6 * 1080));
    std::string text = configText((dir / "cam_").string(), 48, false);
    text.replace(0, text.find('\n'), "QuiltStack " + quilt + " 8 6 48");
    struct Case {
        const char *grid;
        const char *extra;
        std::string problem;
        int W, H;
        int64_t files; // beyond the run's own
    } cases[] = {
        {" 8 6 48", "", "", 1920, 1080, 0},
        {" 8 6 48", "Quilt 4 2\nLenticularPanel 3840 2160 5.3 0.1666667 0 1 0\n", "", 1920, 1080, 2},
        {" 7 7 48", "", "", 2194, 925, 0},
        {" 16000 1 48", "", "Could not read image " + quilt + ": its 15360 x 6480 pixels are too few for 16000 x 1 tiles",
         0, 0, 0},
    };
    for (const Case &c : cases) {
        std::string cfg = text + c.extra;
        cfg.replace(cfg.find(" 8 6 48"), 7, c.grid);
        lftest::writeFile(dir / "run.cfg", cfg);
        lfprep::RunOptions options;
        options.configPath = (dir / "run.cfg").string();
        options.threads = 4;
        lfprep::RunPlan plan;
        ASSERT_EQ(lfprep::planRun(options, plan), c.problem) << c.grid << c.extra;
        if (!c.problem.empty())
            continue;
        EXPECT_EQ(plan.geometry.N, 48);
        EXPECT_EQ(plan.geometry.W, c.W);
        EXPECT_EQ(plan.geometry.H, c.H);
        // The stack and the quilt decoded whole.
        EXPECT_GE(plan.memoryBytes, 3ull * 48 * c.W * c.H + 4ull * 48 * c.W * c.H);
        EXPECT_LT(plan.memoryBytes, 4ull << 30);
        EXPECT_EQ(plan.outputFiles, 4 + 6 + 12 + 4 + 120 + 6 + 1 + c.files);
    }
}

// A quilt of its own size is planned at that size, under the views' name,
// and held in memory at that size; one past the image limit is refused.
TEST(RunPlan, AQuiltOfItsOwnSizeIsPlannedAtThatSize) {
    lftest::TempDir dir("plan-sized-quilt");
    const std::string prefix = (dir / "cam_").string();
    for (int k = 0; k < 5; ++k)
        writeView(lfprep::ImageStack::fileName(prefix, k, 3), 37, 11);
    auto plan = [&](const std::string &quilt, lfprep::RunPlan &p) {
        lftest::writeFile(dir / "run.cfg", configText(prefix, 5, false) + quilt);
        lfprep::RunOptions options;
        options.configPath = (dir / "run.cfg").string();
        options.threads = 2;
        return lfprep::planRun(options, p);
    };
    lfprep::RunPlan views, sized, huge;
    ASSERT_EQ(plan("Quilt 2 2\n", views), "");
    ASSERT_EQ(plan("Quilt 2 2 4096 4096\n", sized), "");
    auto quiltFile = [](const lfprep::RunPlan &p) {
        for (const lfprep::PlannedFile &file : p.files)
            if (file.name.rfind("quilt", 0) == 0)
                return file;
        return lfprep::PlannedFile();
    };
    lfprep::PlannedFile a = quiltFile(views), b = quiltFile(sized);
    EXPECT_EQ(b.name, a.name);
    EXPECT_EQ(a.width, 2 * views.geometry.nViewPixels);
    EXPECT_EQ(a.height, 22);
    EXPECT_EQ(b.width, 4096);
    EXPECT_EQ(b.height, 4096);
    // The quilt and its encoded copy, 4 bytes a pixel each.
    EXPECT_LT(views.memoryBytes, 8ull * 4096 * 4096);
    EXPECT_GE(sized.memoryBytes, 8ull * 4096 * 4096);
    EXPECT_EQ(plan("Quilt 2 2 20000 20000\n", huge),
              "The quilt would be 20000 x 20000 pixels (Quilt's width and height); at most 268435456 pixels per image");
}

// A wide prefilter draws large filter pictures on a light field of a few
// pixels: the plan counts them, so that such a run is not taken for a small one.
TEST(RunPlan, CountsTheFilterPictures) {
    lftest::TempDir dir("planpictures");
    const std::string prefix = (dir / "cam_").string();
    writeView(lfprep::ImageStack::fileName(prefix, 0, 3), 8, 6);
    lfprep::RunOptions options;
    options.configPath = (dir / "run.cfg").string();
    options.threads = 1;
    lfprep::RunPlan narrow, wide;
    lftest::writeFile(dir / "run.cfg", configText(prefix, 4, false));
    ASSERT_EQ(lfprep::planRun(options, narrow), "");
    lftest::writeFile(dir / "run.cfg", configText(prefix, 4, false) + "prefilterScaleV 180\n");
    ASSERT_EQ(lfprep::planRun(options, wide), "");
    EXPECT_GT(wide.largestPicturePixels, 100 * narrow.largestPicturePixels);
    EXPECT_GE(wide.memoryBytes, 7 * (uint64_t)wide.largestPicturePixels);
}

} // namespace
