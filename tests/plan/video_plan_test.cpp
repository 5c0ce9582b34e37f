// The videos a run plans: one name per set of views, with the frames the
// run covers, the suffix of its quilt or panel and the codec's extension;
// sizes, rates and folders the run could not use refused before any work;
// the encoders counted in the run's memory and files.
#include "plan/run_plan.h"

#include "stack/image_stack.h"
#include "stack/quilt_layout.h"
#include "support/lightfield.h"

#include <gtest/gtest.h>

#include <QImage>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

using lfprep::FrameRange;
using lfprep::RunOptions;
using lfprep::RunPlan;

// A temporary folder of five equal PNG views, with the run.cfg that describes a run on them. The
// tests pass plan() just the lines that vary. It writes run.cfg anew on each call and returns
// planRun's message, so one Folder serves many plans.
struct Folder {
    lftest::TempDir dir{"videoplan"};
    // Built from dir, so dir must stay declared above it: members are initialised in the order of
    // their declaration.
    std::string prefix = (dir / "cam_").string();

    // Five views of width x height; the configuration of a run on them.
    Folder(int width, int height) {
        std::filesystem::create_directories(dir / "out");
        // The videos' folder has to exist before a plan: a video in a missing folder is refused,
        // as the "/none/q" case further down shows.
        std::filesystem::create_directories(dir / "vids");
        QImage image(width, height, QImage::Format_RGB32);
        image.fill(qRgb(40, 80, 120));
        // The count of 5 and the 3 digits in the file names repeat numbers on config()'s
        // ImageStack line; change them together.
        for (int k = 0; k < 5; ++k)
            image.save(QString::fromStdString(lfprep::ImageStack::fileName(prefix, k, 3)), "PNG");
    }
    // The extra lines go last and must bring their own line ends, since plan() may append one more
    // line after them.
    std::string config(const std::string &extra) const {
        return "ImageStack " + prefix + " 5 1 0 1.0 0 3\nfovInput 30\nfInput 1.0\nnOptimizedViews 4\n"
               "fovPhysDisplay 8\nfovViewing 20\nfViewing 1.0\nWideApertureFilter 1 0 0 1 0.2\n"
               "ChaiFilter 1 0 0 1 0.1\nUseFilter display_prefilter\nOutPath " +
               (dir / "out").string() + "\n" + extra;
    }
    std::string plan(const std::string &extra, RunPlan &plan, std::optional<FrameRange> frames = std::nullopt,
                     bool preview = false) const {
        // A run over frames gets a second OutPath line, with a {frame} folder, below the one from
        // config(). Without frames nothing is appended.
        std::string out = frames ? "OutPath " + (dir / "out").string() + "/{frame}\n" : std::string();
        lftest::writeFile(dir / "run.cfg", config(extra) + out);
        RunOptions options;
        options.configPath = (dir / "run.cfg").string();
        options.threads = 2;
        options.frames = frames;
        options.preview = preview;
        return lfprep::planRun(options, plan);
    }
};

// Plans each case and compares the planned videos in order: name, codec, chroma and pixel size.
// The expected values are held against the plan alone, not against files on disk.
TEST(VideoPlan, NamesEverySetOfViewsWithTheFramesItHolds) {
    Folder folder(60, 12);
    std::string vids = (folder.dir / "vids").string();
    struct Expected {
        bool panel;
        std::string stem; // before the quilt's suffix, or the whole name of a panel video
        const char *codec;
    };
    // Without frames the case is a single run, whose {first} and {last} both become 0.
    struct Case {
        const char *name;
        std::string extra;
        std::optional<FrameRange> frames;
        std::vector<Expected> videos;
    };
    // {last} is the last frame the step reaches, not the end of the range: 3 to 11 by 3 runs 3, 6
    // and 9, so the name ends in 009. The scales 1.0 0.5 1.0 give two videos, in the order the
    // scales first appear.
    const std::vector<Case> cases = {
        {"a single run is frame 0", "Quilt 2 2\nQuiltVideo " + vids + "/q_{first}-{last} h264 18 25\n",
         std::nullopt, {{false, vids + "/q_0-0", "h264"}}},
        {"the last frame is the last one run",
         "Quilt 2 2\nQuiltVideo " + vids + "/q_{first:03}-{last:03} ffv1 0 30000/1001\n", FrameRange{3, 11, 3},
         {{false, vids + "/q_003-009", "ffv1"}}},
        {"one video per scale of the sheared views, each scale once",
         "Task ShearedPerspectiveViews\ncompressDepth 3 1.0 0.5 1.0\nQuilt 2 2\nQuiltVideo " + vids +
             "/s h264 28 24\n",
         std::nullopt, {{false, vids + "/s_1.000000", "h264"}, {false, vids + "/s_0.500000", "h264"}}},
        {"one for FilterViews whatever the scales",
         "Task FilterViews\ncompressDepth 2 1.0 0.5\nQuilt 2 2\nQuiltVideo " + vids + "/f h264 18 25\n", std::nullopt,
         {{false, vids + "/f", "h264"}}},
        {"a panel video", "LenticularPanel 64 48 5.3 0.1666667 0 1 0\nPanelVideo " + vids + "/p_{last} ffv1 0 25\n",
         FrameRange{0, 4, 1}, {{true, vids + "/p_4_panel_64x48.mkv", "ffv1"}}},
        {"a relative name is in the working directory", "Quilt 2 2\nQuiltVideo q h264 18 25\n", std::nullopt,
         {{false, "q", "h264"}}},
        // The codec's own extension at the end of the name comes after the
        // suffix, once; a dot elsewhere begins no extension.
        {"the codec's extension", "Quilt 2 2\nQuiltVideo " + vids + "/q_{last}.mp4 h264 18 25\n", FrameRange{0, 2, 1},
         {{false, vids + "/q_2", "h264"}}},
        {"the codec's extension in capitals", "Quilt 2 2\nQuiltVideo " + vids + "/q.MKV ffv1 0 25\n", std::nullopt,
         {{false, vids + "/q", "ffv1"}}},
        {"a panel video's extension",
         "LenticularPanel 64 48 5.3 0.1666667 0 1 0\nPanelVideo " + vids + "/p.mp4 h264 18 25\n", std::nullopt,
         {{true, vids + "/p_panel_64x48.mp4", "h264"}}},
        {"a dot in a folder", "Quilt 2 2\nQuiltVideo " + vids + "/v1.2/q h264 18 25\n", std::nullopt,
         {{false, vids + "/v1.2/q", "h264"}}},
        {"a dot in the name", "Quilt 2 2\nQuiltVideo " + vids + "/q.v2 h264 18 25\n", std::nullopt,
         {{false, vids + "/q.v2", "h264"}}},
    };
    // The case with a dot in a folder needs that folder to exist, or it would be refused for the
    // folder and say nothing about the dot.
    std::filesystem::create_directories(folder.dir / "vids" / "v1.2");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RunPlan plan;
        // An empty message means the plan succeeded. A failure ends the whole test here, as the
        // plan's geometry and videos are read next.
        ASSERT_EQ(folder.plan(c.extra, plan, c.frames), "");
        const lfprep::RunGeometry &g = plan.geometry;
        // FilterViews tiles are as wide as the input views, the other tasks' as wide as the
        // derived views. The quilt's suffix and the video's width below both depend on it.
        int tileWidth = plan.cfg.Task == "FilterViews" ? g.W : g.nViewPixels;
        // The counts must agree before the loop indexes both lists.
        ASSERT_EQ(plan.videos.size(), c.videos.size());
        for (size_t i = 0; i < c.videos.size(); ++i) {
            const lfprep::PlannedVideo &video = plan.videos[i];
            const Expected &e = c.videos[i];
            EXPECT_EQ(video.panel, e.panel);
            EXPECT_STREQ(lfprep::VideoEncoding::codecName(video.encoding.codec), e.codec);
            EXPECT_EQ(video.encoding.fullChroma, e.panel) << "panels are 4:4:4";
            if (e.panel) {
                EXPECT_EQ(video.fileName, e.stem);
                // A panel video has the size on the LenticularPanel line, 64 48, whatever the size
                // of the views.
                EXPECT_EQ(video.width, 64);
                EXPECT_EQ(video.height, 48);
            } else {
                // The suffix goes between the stem and the extension: "q_{last}.mp4" with last
                // frame 2 must become q_2, the suffix and then a single ".mp4".
                EXPECT_EQ(video.fileName, e.stem + lfprep::QuiltLayout(2, 2).suffix(tileWidth, g.H) +
                                              video.encoding.extension());
                // Each quilt with a video here is 2 x 2, so views 12 rows high make a video of 24.
                EXPECT_EQ(video.width, 2 * tileWidth);
                EXPECT_EQ(video.height, 2 * g.H);
            }
        }
    }
}

TEST(VideoPlan, RefusesWhatTheRunCouldNotWriteBeforeAnyWork) {
    // A quilt of one row keeps the odd height of 11, which 4:2:0 cannot hold. Two rows of the
    // small views are 24 high, below the 64 that h265 needs.
    Folder odd(60, 11), small(20, 12);
    std::string vids = (odd.dir / "vids").string();
    // The folder is held by reference, so both Folders must outlive the cases.
    struct Case {
        const Folder &folder;
        std::string extra;
        const char *message; // a part of the one message
        bool preview;
    };
    // The second case repeats the first with ffv1 and must be accepted: the odd height is refused
    // for h264's 4:2:0, not for video as such.
    const Case cases[] = {
        {odd, "Quilt 4 1\nQuiltVideo " + vids + "/q h264 18 25\n",
         "h264 in 4:2:0 needs an even width and height, and the quilt is ", false},
        {odd, "Quilt 4 1\nQuiltVideo " + vids + "/q ffv1 0 25\n", nullptr, false},
        {small, "Quilt 2 2\nQuiltVideo " + vids + "/q h265 18 25\n", "h265 needs at least 64 x 64 pixels", false},
        {odd, "LenticularPanel 20000 48 5.3 0.1666667 0 1 0\nPanelVideo p h264 18 25\n",
         "h264 takes at most 16384 pixels a side, and the panel is 20000 x 48", false},
        {odd, "Quilt 4 1\nQuiltVideo q ffv1 0 0\n",
         "\"QuiltVideo\" has fps 0, the input video's own rate, but the input is PNG files", false},
        {odd, "Quilt 4 1\nQuiltVideo " + vids + "/none/q ffv1 0 25\n", "/none is not an existing folder", false},
        {odd, "Quilt 4 1\nQuiltVideo q ffv1 0 25\nWriteViews 0\n", "\"WriteViews\" 0 writes no file for --preview",
         true},
        // Another format's extension: the file would be named after one
        // format and hold another.
        {odd, "Quilt 4 1\nQuiltVideo " + vids + "/q.mkv h264 18 25\n",
         "/vids/q.mkv ends in \".mkv\", but h264 videos are written as \".mp4\" files: give the name without an "
         "extension, or with \".mp4\"",
         false},
        {odd, "Quilt 4 1\nQuiltVideo q.avi h265 18 25\n", "\"QuiltVideo\" q.avi ends in \".avi\", but h265 videos",
         false},
        {odd, "Quilt 4 1\nQuiltVideo q.png ffv1 0 25\n", "\"QuiltVideo\" q.png ends in \".png\", but ffv1 videos are "
         "written as \".mkv\" files", false},
        {odd, "LenticularPanel 64 48 5.3 0.1666667 0 1 0\nPanelVideo p.mp4 ffv1 0 25\n",
         "\"PanelVideo\" p.mp4 ends in \".mp4\", but ffv1", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.extra);
        RunPlan plan;
        std::string problem = c.folder.plan(c.extra, plan, std::nullopt, c.preview);
        // A null message marks a case the plan must accept.
        if (!c.message) {
            EXPECT_EQ(problem, "");
            continue;
        }
        EXPECT_NE(problem.find(c.message), std::string::npos) << problem;
        // The refusal must be one line, so a second problem may not be listed below the first.
        EXPECT_EQ(problem.find('\n'), std::string::npos) << problem;
    }
}

// Every encoder is open for the whole run; a video and its marker are two
// files, and without the files they are all the run writes.
TEST(VideoPlan, CountsTheEncodersMemoryAndTheVideos) {
    Folder folder(60, 12);
    // The three plans share the same views and quilt, so a difference between them comes from the
    // QuiltVideo and WriteViews lines.
    RunPlan pngs, video, only;
    ASSERT_EQ(folder.plan("Quilt 2 2\n", pngs), "");
    ASSERT_EQ(folder.plan("Quilt 2 2\nQuiltVideo q h264 18 25\n", video), "");
    ASSERT_EQ(folder.plan("Quilt 2 2\nQuiltVideo q h264 18 25\nWriteViews 0\n", only), "");
    const lfprep::PlannedVideo &v = video.videos.at(0);
    // A lower bound: the plan may count more than the encoder's own estimate, but not less.
    EXPECT_GE(video.memoryBytes, pngs.memoryBytes + (uint64_t)v.encoding.memoryEstimate(v.width, v.height));
    EXPECT_EQ(video.outputFiles, pngs.outputFiles + 2);
    EXPECT_EQ(only.outputFiles, 2);
}

} // namespace
