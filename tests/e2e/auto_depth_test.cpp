// "fInput auto" and "DepthRange auto" measure lfgen's layers back, whose
// depths are known, from PNG views and from camera videos; and refuse, in
// one message naming what they measured, a scene they cannot measure.
#include "support/ffmpeg_tool.h"
#include "support/lightfield.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using lftest::CommandResult;
using lftest::shellQuote;

// Joins one input entry, a fixed block of settings and the lines under test into a configuration.
// The fixed block sets no fInput, RangeSpec or DepthRange, so each caller supplies those in depth,
// which may hold several lines separated by newlines.
std::string config(const std::string &input, const std::string &depth, const std::string &outPath = "out") {
    return input + "\nfovInput 30\nnOptimizedViews 4\nfovPhysDisplay 8\nfovViewing 20\nfViewing 1.0\n"
                   "compressDepth 1 1.0\nWideApertureFilter 1 0 0 1 0.2\nChaiFilter 1 0 0 1 0.1\n"
                   "UseFilter display_prefilter\nTask ShearedPerspectiveViews\n" +
           depth + "\nOutPath " + outPath + "\n";
}

// Writes auto.cfg in cwd, replacing that of the previous call, and runs the program from the same
// directory. Relative input paths such as lf/cam_ resolve there, and messages name the file as
// plain auto.cfg, which the refusal test matches.
CommandResult check(const fs::path &cwd, const std::string &text) {
    lftest::writeFile(cwd / "auto.cfg", text);
    return lftest::runCommand("cd " + shellQuote(cwd.string()) + " && " + shellQuote(LFPREP_EXE) + " --check auto.cfg");
}

// The number after `label` in output; NaN when it is not there.
std::vector<double> numbersAfter(const std::string &output, const std::string &label, int count) {
    std::vector<double> values;
    size_t at = output.find(label);
    // A missing label gives an empty vector, so the callers check the size before they index.
    if (at == std::string::npos)
        return values;
    const char *p = output.c_str() + at + label.size();
    // strtod skips leading white space and leaves end at the first character it cannot use, so
    // several numbers must be separated by white space alone. Where no number follows, the value
    // is 0 and p stays put; the vector still has count entries.
    for (int i = 0; i < count; ++i) {
        char *end = nullptr;
        values.push_back(std::strtod(p, &end));
        p = end;
    }
    return values;
}

// The inputs are made once for the suite and shared through root; the tests add only auto.cfg to
// them and run with --check.
class AutoDepth : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        root = new lftest::TempDir("auto-depth");
        CommandResult made = lftest::runLfgen(root->path() / "lf", "--views 17 --width 320 --height 200 --depths 8,5");
        ASSERT_EQ(made.exitStatus, 0) << made.output;
        // A single depth gives the scene without any spread of disparities that the refusal test
        // needs.
        ASSERT_EQ(lftest::runLfgen(root->path() / "flat", "--views 9 --width 160 --height 100 --depths 6").exitStatus, 0);
        fs::create_directories(root->path() / "out");
        // The views as a quilt of 5 x 4 tiles, tile 0 at the bottom left.
        QImage quilt(5 * 320, 4 * 200, QImage::Format_RGB888);
        // A new QImage holds undefined pixels, and 17 views leave three of the 20 tiles undrawn;
        // this makes those black.
        quilt.fill(0);
        QPainter painter(&quilt);
        // Row 0 of the image is at the top, so the tile row is counted down from 3: view 0 lands
        // at (0, 600), and view 16 at column 1 of the top row, (320, 0).
        for (int k = 0; k < 17; ++k)
            painter.drawImage(k % 5 * 320, (3 - k / 5) * 200, lftest::loadPng(lftest::viewFile(root->path() / "lf", "cam_", k)));
        // The painter must let go of the image before it is saved.
        painter.end();
        ASSERT_TRUE(quilt.save(QString::fromStdString((root->path() / "quilt.png").string()), "PNG"));
        if (lftest::ffmpegAvailable())
            for (int k = 0; k < 17; ++k) {
                char name[64];
                // FFV1 is lossless, so the coding itself adds no error to the disparities. The
                // videos are numbered with two digits, cam_00.mkv to cam_16.mkv, while the PNG
                // views have three.
                std::snprintf(name, sizeof name, "-i lf/cam_%03d.png -c:v ffv1 videos/cam_%02d.mkv", k, k);
                fs::create_directories(root->path() / "videos");
                lftest::ffmpeg(name, root->path().string());
            }
    }
    static void TearDownTestSuite() {
        delete root;
        root = nullptr;
    }
    static lftest::TempDir *root;
};
lftest::TempDir *AutoDepth::root = nullptr;

TEST_F(AutoDepth, MeasuresTheLayersBackFromEveryInput) {
    struct Input {
        const char *name;
        std::string entry, outPath;
    };
    std::vector<Input> inputs = {{"PNG views", "ImageStack lf/cam_ 17 1 0 1.0 0 3", "out"},
                                 {"a quilt", "QuiltStack quilt.png 5 4 17", "out"}};
    // The same condition as in the set-up, since the videos exist only where ffmpeg does.
    if (lftest::ffmpegAvailable())
        inputs.push_back({"camera videos", "CameraVideos videos/cam_ 17 1 0 2 .mkv", "out/{frame}"});
    for (const Input &input : inputs) {
        SCOPED_TRACE(input.name);
        CommandResult focus = check(root->path(), config(input.entry, "fInput auto", input.outPath));
        ASSERT_EQ(focus.exitStatus, 0) << focus.output;
        std::vector<double> f = numbersAfter(focus.output, "fInput auto: ", 1);
        ASSERT_EQ(f.size(), 1u) << focus.output;
        // The median point lies on one of the two layers.
        double nearest = std::min(std::fabs(f[0] / 8.0 - 1.0), std::fabs(f[0] / 5.0 - 1.0));
        // The error is relative to the nearer layer: 7.9 is off by 0.0125 from 8 and 0.58 from 5,
        // and passes. A value between the layers, such as 6.5, fails.
        EXPECT_LT(nearest, 0.02) << focus.output;
        // The geometry uses it: the disparity of depth fInput is the median.
        std::vector<double> median = numbersAfter(focus.output, "disparities: median ", 1);
        std::vector<double> printed = numbersAfter(focus.output, "disparity of depth fInput: ", 1);
        ASSERT_EQ(median.size(), 1u) << focus.output;
        ASSERT_EQ(printed.size(), 1u) << focus.output;
        // The tolerance is 1% of the median itself, so a negative median fails here too.
        EXPECT_NEAR(printed[0], median[0], 0.01 * median[0]);

        CommandResult range = check(root->path(), config(input.entry, "RangeSpec DepthRange\nDepthRange auto\n"
                                                                      "fViewing_fInput 1.0\nfInput 1",
                                                         input.outPath));
        ASSERT_EQ(range.exitStatus, 0) << range.output;
        std::vector<double> depths = numbersAfter(range.output, "DepthRange auto: ", 2);
        ASSERT_EQ(depths.size(), 2u) << range.output;
        // The range is printed from the near depth to the far one, though lfgen was given 8 before
        // 5. Both tolerances are 2% of the depth.
        EXPECT_NEAR(depths[0], 5.0, 0.1) << range.output;
        EXPECT_NEAR(depths[1], 8.0, 0.16) << range.output;
        EXPECT_NE(range.output.find("(derived from DepthRange)"), std::string::npos) << range.output;
    }
}

TEST_F(AutoDepth, RefusesWhatItCannotMeasure) {
    const std::string where = "Configuration file auto.cfg: ";
    struct Case {
        const char *name;
        std::string text, message;
    };
    // Two messages stop at an opening parenthesis or a minus sign, just before the measured
    // digits, so the match does not depend on them. The reversed stack starts at view 16 and steps
    // by -1, which turns the sign of every disparity.
    const std::vector<Case> cases = {
        {"under RangeSpec DepthRange", config("ImageStack lf/cam_ 17 1 0 1.0 0 3",
                                              "fInput auto\nRangeSpec DepthRange\nDepthRange 4 8\nfViewing_fInput 1"),
         where + "\"fInput auto\" cannot be used with \"RangeSpec DepthRange\", which derives fInput from the depth "
                 "range (use \"DepthRange auto\")"},
        {"a flat scene", config("ImageStack flat/cam_ 9 1 0 1.0 0 3", "fInput auto"),
         where + "\"fInput auto\": the disparities do not spread ("},
        {"views in the reverse order", config("ImageStack lf/cam_ 17 -1 0 1.0 16 3", "fInput auto"),
         where + "\"fInput auto\": the median disparity (median -"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CommandResult run = check(root->path(), c.text);
        EXPECT_EQ(run.exitStatus, 1) << run.output;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    }
}

} // namespace

namespace {

// A sequence measures its frame 0 whatever the chunk, so that chunks and
// --resume agree frame for frame; the measured value is part of the
// settings each frame's marker holds.
TEST(AutoDepthSequence, EveryChunkMeasuresFrameZero) {
    lftest::TempDir root("auto-depth-frames");
    const fs::path &r = root.path();
    ASSERT_EQ(lftest::runLfgen(r / "frames", "--views 9 --width 160 --height 100 --depths 8,5 --frames 3").exitStatus, 0);
    fs::create_directories(r / "out");
    lftest::writeFile(r / "seq.cfg", config("ImageStack frames/{frame:04}/cam_ 9 1 0 1.0 0 3", "fInput auto", "out/{frame}"));
    auto run = [&](const std::string &options) {
        return lftest::runCommand("cd " + shellQuote(r.string()) + " && " + shellQuote(LFPREP_EXE) + " " + options +
                                  " seq.cfg");
    };
    // Takes the whole line from the label on, or an empty string when there is none.
    auto line = [](const std::string &out) {
        size_t at = out.find("fInput auto: ");
        return at == std::string::npos ? std::string() : out.substr(at, out.find('\n', at) - at);
    };
    CommandResult all = run("--frames 0:2");
    ASSERT_EQ(all.exitStatus, 0) << all.output;
    // Kept now because the last run writes this marker again.
    std::string marker = lftest::readFile(r / "out/1/.lfprep-done");
    CommandResult chunk = run("--frames 1:2 --resume");
    ASSERT_EQ(chunk.exitStatus, 0) << chunk.output;
    // Without this, two runs that both printed nothing would compare equal below.
    EXPECT_FALSE(line(all.output).empty()) << all.output;
    EXPECT_EQ(line(chunk.output), line(all.output));
    EXPECT_NE(chunk.output.find("Done before with these settings: skipped"), std::string::npos) << chunk.output;
    // Another frame 0 measures another value: the same configuration is
    // then other settings, and the frames are made again.
    fs::remove_all(r / "frames/0000");
    // Only frame 0 changes; the views of frames 1 and 2 stay as they were. That these frames are
    // made again can therefore come only from the newly measured value.
    ASSERT_EQ(lftest::runLfgen(r / "frames/0000", "--views 9 --width 160 --height 100 --depths 6,3").exitStatus, 0);
    CommandResult again = run("--frames 1:2 --resume");
    ASSERT_EQ(again.exitStatus, 0) << again.output;
    EXPECT_NE(line(again.output), line(all.output));
    EXPECT_EQ(again.output.find("Done before with these settings: skipped"), std::string::npos) << again.output;
    EXPECT_NE(lftest::readFile(r / "out/1/.lfprep-done"), marker);
}

} // namespace
