// planRun: the geometry a run derives from the first view's header is the
// one a loaded stack gives, and a large light field is planned, not capped.
#include "driver/run_plan.h"

#include "stack/image_stack.h"
#include "support/lightfield.h"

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

} // namespace
