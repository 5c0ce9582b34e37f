// Quilt and panel videos written by the real lfprep on an lfgen sequence,
// checked with the ffmpeg and ffprobe tools: ffv1 holds the run's quilts and
// panel images bit for bit, h264 loses no more than the tool's own encode of
// those quilts, the streams carry what was asked for, WriteViews 0 writes the
// same videos and nothing else, --resume keeps a video only when its marker
// says it is done with the same settings, and every refusal is one message
// that leaves nothing behind.
#include "support/ffmpeg_tool.h"
#include "support/lightfield.h"

#include <gtest/gtest.h>

#include <QImage>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using lftest::CommandResult;
using lftest::shellQuote;

// The && makes the status nonzero when either tool is missing.
bool toolsRun() { return lftest::runCommand("ffmpeg -version && ffprobe -version").exitStatus == 0; }

// A macro and not a function, because GTEST_SKIP returns from the function it stands in: inside a
// helper it would end only the helper and the test would run on.
#define REQUIRE_TOOLS()                                                                                        \
    do {                                                                                                       \
        if (!toolsRun())                                                                                       \
            GTEST_SKIP() << "the ffmpeg and ffprobe tools cannot be started";                                  \
    } while (0)

// The quilt of 2 x 2 tiles of 39 x 36 pixels and the 64 x 64 panel of a run
// of the default task on views of 60 x 36.
const char *const kQuilt = "_qs2x2a1.0833";
// Two tiles each way: 2 x 39 = 78 and 2 x 36 = 72. The ratio 78 / 72 = 1.0833 is the number at the
// end of kQuilt, so a change of view size or grid changes all three.
const int kQuiltWidth = 78, kQuiltHeight = 72;

// The tests rely on this order. The input entry is the first line, which
// FpsZeroTakesTheCameraVideosRate replaces, and the videos come after all fixed entries, so an
// offset found in config("") also holds in a text with videos. Each entry in videos must end its
// own line.
std::string config(const std::string &videos, bool writeViews = true) {
    std::string text = "ImageStack ../views/{frame:04}/cam_ 9 1 0 1.0 0 3\nfovInput 30\nfInput 1.0\n"
                       "nOptimizedViews 4\nfovPhysDisplay 8\nfovViewing 20\nfViewing 1.0\ncompressDepth 1 1.0\n"
                       "WideApertureFilter 1 0 0 1 0.2\nChaiFilter 1 0 0 1 0.1\nUseFilter display_prefilter\n"
                       "Quilt 2 2\nLenticularPanel 64 64 5.3 0.1666667 0 1 0\n" +
                       videos;
    return text + (writeViews ? "OutPath out/{frame:04}\n" : "WriteViews 0\n");
}

// Runs start in a folder below the root, which is why the configurations reach the views through
// "../views".
CommandResult lfprep(const fs::path &cwd, const std::string &arguments) {
    fs::create_directories(cwd);
    return lftest::runCommand("cd " + shellQuote(cwd.string()) + " && " + shellQuote(LFPREP_EXE) + " " + arguments);
}

// Every frame of a video as packed RGB, converted back from BT.709 limited
// range where it is YUV, with the flags of the conversion that made it.
std::vector<std::string> decodedFrames(const fs::path &video, int width, int height, bool yuv) {
    // Names the matrix and the range explicitly, so that the result does not depend on what the
    // tool would assume for a small picture.
    std::string filter = "scale=in_color_matrix=bt709:in_range=tv:flags=bicubic+accurate_rnd+full_chroma_int,"
                         "format=rgb24";
    CommandResult r = lftest::runCommand("ffmpeg -v error -i " + shellQuote(video.string()) +
                                         (yuv ? " -vf " + shellQuote(filter) : std::string()) +
                                         " -f rawvideo -pix_fmt rgb24 -");
    EXPECT_EQ(r.exitStatus, 0) << video << ": " << r.errorOutput;
    // Raw video has no separators, so frames are cut by size alone: a 78 x 72 quilt takes 78 x 72
    // x 3 = 16848 bytes.
    size_t frameBytes = (size_t)width * (size_t)height * 3;
    std::vector<std::string> frames;
    for (size_t at = 0; at + frameBytes <= r.output.size(); at += frameBytes)
        frames.push_back(r.output.substr(at, frameBytes));
    // A remainder means that the video's size is not the one the caller gave, in which case every
    // cut above is in the wrong place.
    EXPECT_EQ(r.output.size() % frameBytes, 0u) << video;
    return frames;
}

std::string packedRgb(const fs::path &png) {
    QImage image = lftest::loadPng(png).convertToFormat(QImage::Format_RGB888);
    std::string bytes;
    // QImage pads each line to a multiple of 4 bytes, so lines are copied one at a time without
    // the padding. A quilt line has 78 x 3 = 234 bytes of pixels but takes 236 in memory.
    for (int y = 0; y < image.height(); ++y)
        bytes.append(reinterpret_cast<const char *>(image.constScanLine(y)), (size_t)image.width() * 3);
    return bytes;
}

// Peak signal-to-noise ratio in dB over all frames together: 10 log10(255² / mean squared error).
// A mean squared error of 1 gives about 48.1 dB, and a higher value means less loss. Identical
// frames divide by zero and give infinity, which still compares as greater.
double psnr(const std::vector<std::string> &decoded, const std::vector<std::string> &original) {
    EXPECT_EQ(decoded.size(), original.size());
    double squares = 0.0, samples = 0.0;
    for (size_t f = 0; f < std::min(decoded.size(), original.size()); ++f)
        for (size_t i = 0; i < original[f].size(); ++i) {
            // char may be signed, in which case a value of 200 would read as -56. The cast to
            // unsigned char comes first to keep the range 0 to 255.
            double d = (double)(unsigned char)decoded[f][i] - (double)(unsigned char)original[f][i];
            squares += d * d;
            samples += 1.0;
        }
    return 10.0 * std::log10(255.0 * 255.0 * samples / squares);
}

std::map<std::string, std::string> probe(const fs::path &video) {
    return lftest::ffprobe(video.string(), "stream=codec_name,width,height,pix_fmt,r_frame_rate,nb_read_frames,"
                                           "color_range,color_space,color_transfer,color_primaries");
}

// Every file under dir, relative to it.
std::set<std::string> files(const fs::path &dir) {
    std::set<std::string> names;
    // Folders are left out, so an empty folder does not count as something a run wrote.
    for (const auto &entry : fs::recursive_directory_iterator(dir))
        if (entry.is_regular_file())
            names.insert(fs::relative(entry.path(), dir).string());
    return names;
}

// Counts rendered frames, since each one begins with its view 0. "View 10 of" does not match,
// because the 0 must follow the space directly.
int viewsRendered(const std::string &output) {
    int n = 0;
    for (size_t at = output.find("View 0 of"); at != std::string::npos; at = output.find("View 0 of", at + 1))
        ++n;
    return n;
}

timespec modified(const fs::path &file) {
    // Starts zeroed, so that a file that does not exist gives time 0 and not an undefined value.
    struct stat info {};
    stat(file.c_str(), &info);
    return info.st_mtim;
}
// Compares the nanoseconds too: two short runs can write the file within the same second.
bool sameTime(const timespec &a, const timespec &b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// Three frames of a moving scene, views/0000/cam_000.png ...
class Videos : public testing::Test {
  protected:
    // Runs before every test, each with a fresh root, so no test sees another's videos or markers.
    // Three frames are numbered 0 to 2; a range that ends at 3 has no views.
    void SetUp() override {
        CommandResult made =
            lftest::runLfgen(root / "views", "--prefix cam_ --views 9 --width 60 --height 36 --frames 3");
        ASSERT_EQ(made.exitStatus, 0) << made.output;
    }
    // Runs lfprep in root/cwd on the configuration text; status 0 expected.
    CommandResult run(const std::string &cwd, const std::string &text, const std::string &options) {
        // The configuration lies beside the run's folder and not in it, so a listing of the folder
        // shows only what lfprep wrote. A second call with the same cwd keeps the earlier files,
        // which the --resume test needs.
        lftest::writeFile(root / (cwd + ".cfg"), text);
        CommandResult r = lfprep(root / cwd, options + " ../" + cwd + ".cfg");
        EXPECT_EQ(r.exitStatus, 0) << r.output;
        EXPECT_EQ(r.errorOutput, "");
        return r;
    }
    lftest::TempDir root{"videos"};
};

TEST_F(Videos, Ffv1HoldsTheRunsQuiltsAndPanelsBitForBit) {
    REQUIRE_TOOLS();
    run("a", config("QuiltVideo q_{first}-{last} ffv1 0 25\nPanelVideo p ffv1 0 25\n"), "--frames 0:2 --threads 3");
    fs::path dir = root / "a";
    std::string quilt = std::string("q_0-2") + kQuilt + ".mkv", panel = "p_panel_64x64.mkv";
    std::vector<std::string> quilts = decodedFrames(dir / quilt, kQuiltWidth, kQuiltHeight, false);
    std::vector<std::string> panels = decodedFrames(dir / panel, 64, 64, false);
    ASSERT_EQ(quilts.size(), 3u);
    ASSERT_EQ(panels.size(), 3u);
    for (int f = 0; f < 3; ++f) {
        fs::path folder = dir / "out" / ("000" + std::to_string(f));
        EXPECT_TRUE(quilts[f] == packedRgb(folder / (std::string("quilt") + kQuilt + ".png"))) << "quilt " << f;
        EXPECT_TRUE(panels[f] == packedRgb(folder / "panel_64x64.png")) << "panel " << f;
    }
    // A video's marker holds a digest of its own, of the settings and the
    // encoder's build (so not a frame's, as videos made before the encoders
    // chose their threads by the size held), and its frames.
    std::string frameDone = lftest::readFile(dir / "out/0000/.lfprep-done");
    ASSERT_EQ(frameDone.rfind("sha256 ", 0), 0u);
    std::string videoDone = lftest::readFile(dir / (quilt + ".lfprep-done"));
    EXPECT_EQ(videoDone.size(), frameDone.size() + std::string("frames 0:2:1\n").size());
    EXPECT_EQ(videoDone.rfind("sha256 ", 0), 0u);
    EXPECT_NE(videoDone.substr(0, frameDone.size()), frameDone);
    EXPECT_EQ(videoDone.substr(frameDone.size()), "frames 0:2:1\n");
    EXPECT_EQ(lftest::readFile(dir / (panel + ".lfprep-done")), videoDone);
}

TEST_F(Videos, H264LosesNoMoreThanTheToolsOwnEncodeAndCarriesWhatWasAsked) {
    REQUIRE_TOOLS();
    run("a", config("QuiltVideo q h264 18 30000/1001\nPanelVideo p h264 18 30000/1001\n"), "--frames 0:2");
    fs::path dir = root / "a";
    fs::path quilt = dir / (std::string("q") + kQuilt + ".mp4");
    std::vector<std::string> original;
    for (int f = 0; f < 3; ++f) {
        fs::path png = dir / "out" / ("000" + std::to_string(f)) / (std::string("quilt") + kQuilt + ".png");
        original.push_back(packedRgb(png));
        // Copied under consecutive numbers into one folder, the form the tool's tool_%d.png input
        // expects.
        fs::copy_file(png, dir / ("tool_" + std::to_string(f) + ".png"));
    }
    fs::path tool = dir / "tool.mp4";
    // The tool gets the same pictures, rate and quality of 18, with the conversion to BT.709
    // limited range spelled out, so that the encoding is what the two results have in common to
    // compare.
    CommandResult encoded = lftest::runCommand(
        "cd " + shellQuote(dir.string()) +
        " && ffmpeg -v error -framerate 30000/1001 -i tool_%d.png -vf "
        "'scale=out_color_matrix=bt709:out_range=tv:flags=bicubic+accurate_rnd+full_chroma_int,format=yuv420p' "
        "-c:v libx264 -preset medium -crf 18 -color_primaries bt709 -color_trc bt709 -colorspace bt709 "
        "-color_range tv tool.mp4");
    ASSERT_EQ(encoded.exitStatus, 0) << encoded.errorOutput;
    double ours = psnr(decodedFrames(quilt, kQuiltWidth, kQuiltHeight, true), original);
    double tools = psnr(decodedFrames(tool, kQuiltWidth, kQuiltHeight, true), original);
    // Both videos are decoded by the same filter, so its rounding affects both alike. The margin
    // of 0.5 dB allows for small differences between the encodes, where a wrong matrix or range
    // would cost far more.
    EXPECT_GT(ours, tools - 0.5) << "ours " << ours << " dB, the tool's " << tools << " dB";

    struct Expected {
        fs::path video;
        int width, height;
        const char *pixelFormat;
    };
    // 4:2:0 stores one colour sample for each 2 x 2 pixels, while 4:4:4 keeps one for every pixel,
    // so the quilt and the panel need different expected formats.
    for (const Expected &e : {Expected{quilt, kQuiltWidth, kQuiltHeight, "yuv420p"},
                              Expected{dir / "p_panel_64x64.mp4", 64, 64, "yuv444p"}}) {
        auto s = probe(e.video);
        SCOPED_TRACE(e.video.filename().string());
        EXPECT_EQ(s["codec_name"], "h264");
        EXPECT_EQ(s["width"], std::to_string(e.width));
        EXPECT_EQ(s["height"], std::to_string(e.height));
        EXPECT_EQ(s["pix_fmt"], e.pixelFormat) << "panels are 4:4:4";
        // The rate must survive as an exact fraction; a rounded 29.97 would read as 2997/100.
        EXPECT_EQ(s["r_frame_rate"], "30000/1001");
        EXPECT_EQ(s["nb_read_frames"], "3");
        // "tv" is ffprobe's word for limited range.
        EXPECT_EQ(s["color_range"], "tv");
        EXPECT_EQ(s["color_space"], "bt709");
        EXPECT_EQ(s["color_transfer"], "bt709");
        EXPECT_EQ(s["color_primaries"], "bt709");
    }
}

// The videos of a run without its files are those of the run with them,
// byte for byte, and they are all it writes, as --check says. Names that
// end in their codec's extension are the same names.
TEST_F(Videos, WriteViewsZeroWritesTheSameVideosAndNothingElse) {
    const std::string videos = "QuiltVideo v/q_{first}-{last} h264 20 25\nPanelVideo v/p_{last} ffv1 0 25\n";
    const std::string extensions =
        "QuiltVideo v/q_{first}-{last}.mp4 h264 20 25\nPanelVideo v/p_{last}.mkv ffv1 0 25\n";
    fs::create_directories(root / "a/v");
    fs::create_directories(root / "b/v");
    run("a", config(videos), "--frames 0:2:2 --threads 2");
    CommandResult checked = run("b", config(extensions, false), "--frames 0:2:2 --check");
    CommandResult only = run("b", config(extensions, false), "--frames 0:2:2 --threads 5");
    std::string quilt = std::string("v/q_0-2") + kQuilt + ".mp4", panel = "v/p_2_panel_64x64.mkv";
    EXPECT_NE(checked.output.find("\nFiles: none (WriteViews 0); videos: 2, each with its .lfprep-done marker\n"
                                  "Video: " + quilt + ", " + std::to_string(kQuiltWidth) + " x " +
                                  std::to_string(kQuiltHeight) + ", the quilts\nVideo: " + panel +
                                  ", 64 x 64, the panel images\n"),
              std::string::npos)
        << checked.output;
    EXPECT_EQ(files(root / "b"), (std::set<std::string>{quilt, quilt + ".lfprep-done", panel,
                                                         panel + ".lfprep-done"}));
    for (const std::string &video : {quilt, panel}) {
        EXPECT_FALSE(lftest::readFile(root / "b" / video).empty()) << video;
        EXPECT_TRUE(lftest::readFile(root / "b" / video) == lftest::readFile(root / "a" / video)) << video;
        EXPECT_EQ(lftest::readFile(root / "b" / (video + ".lfprep-done")).substr(72), "frames 0:2:2\n");
    }
    EXPECT_EQ(only.output.find("simulated"), std::string::npos);
    if (toolsRun()) {
        EXPECT_EQ(probe(root / "b" / quilt)["nb_read_frames"], "2");
    }
}

TEST_F(Videos, ResumeKeepsAVideoOnlyWhenItsMarkerMatches) {
    // Without the files, the videos alone say what is done.
    std::string text = config("QuiltVideo q ffv1 0 25\n", false);
    fs::path video = root / "a" / (std::string("q") + kQuilt + ".mkv");
    CommandResult first = run("a", text, "--frames 0:2 --resume");
    EXPECT_EQ(viewsRendered(first.output), 3);
    timespec made = modified(video);
    CommandResult again = run("a", text, "--frames 0:2 --resume");
    EXPECT_EQ(viewsRendered(again.output), 0) << again.output;
    EXPECT_TRUE(sameTime(modified(video), made));
    // Other frames, or a marker of other settings: every frame again.
    CommandResult longer = run("a", text, "--frames 0:1 --resume");
    EXPECT_EQ(viewsRendered(longer.output), 2);
    lftest::writeFile(root / "a" / (video.filename().string() + ".lfprep-done"), "sha256 other\nframes 0:1:1\n");
    CommandResult changed = run("a", text, "--frames 0:1 --resume");
    EXPECT_EQ(viewsRendered(changed.output), 2);
    // A marker as videos had it before their digest counted the encoder's
    // build: the frames' digest, then the frames.
    run("a", config("QuiltVideo q ffv1 0 25\n"), "--frames 0:1");
    lftest::writeFile(root / "a" / (video.filename().string() + ".lfprep-done"),
                      lftest::readFile(root / "a/out/0000/.lfprep-done") + "frames 0:1:1\n");
    CommandResult older = run("a", config("QuiltVideo q ffv1 0 25\n"), "--frames 0:1 --resume");
    EXPECT_EQ(viewsRendered(older.output), 2) << older.output;

    // With the files, a frame lost from its folder is made again alone
    // while the video is done; a video not done makes every frame again.
    text = config("QuiltVideo q ffv1 0 25\n");
    video = root / "b" / video.filename();
    run("b", text, "--frames 0:2 --resume");
    made = modified(video);
    fs::remove_all(root / "b/out/0001");
    CommandResult lost = run("b", text, "--frames 0:2 --resume");
    EXPECT_EQ(viewsRendered(lost.output), 1);
    EXPECT_TRUE(sameTime(modified(video), made));
    fs::remove(root / "b" / (video.filename().string() + ".lfprep-done"));
    CommandResult redone = run("b", text, "--frames 0:2 --resume");
    EXPECT_EQ(viewsRendered(redone.output), 3);
    EXPECT_TRUE(fs::exists(root / "b" / (video.filename().string() + ".lfprep-done")));
}

// Every refusal: one line naming the key or the file, status 1, and no
// video, marker or temporary file left; a run that stops part way leaves
// no video under its name.
TEST_F(Videos, RefusalsAndFailuresLeaveNoVideo) {
    struct Case {
        const char *label;
        std::string text;
        std::string options;
        std::string message; // a part of the output
    };
    const std::string ok = "QuiltVideo q h264 18 25\n";
    const std::vector<Case> cases = {
        {"unknown codec", config("QuiltVideo q vp9 18 25\n"), "--frames 0:2",
         "\"QuiltVideo\" has the codec \"vp9\"; accepted codecs are \"h264\", \"h265\", \"ffv1\""},
        {"a quality past 51", config("QuiltVideo q h265 60 25\n"), "--frames 0:2", "\"QuiltVideo\" has the quality 60"},
        {"a panel h265 cannot take",
         config("PanelVideo p h265 18 25\n").replace(config("").find("LenticularPanel 64 64"), 21,
                                                     "LenticularPanel 48 48"),
         "--frames 0:2", "h265 needs at least 64 x 64 pixels, and the panel is 48 x 48"},
        {"fps 0 for PNG input", config("QuiltVideo q ffv1 0 0\n"), "--frames 0:2",
         "\"QuiltVideo\" has fps 0, the input video's own rate, but the input is PNG files"},
        {"a folder that does not exist", config("QuiltVideo none/q h264 18 25\n"), "--frames 0:2",
         "the folder none is not an existing folder"},
        {"a frame placeholder", config("QuiltVideo q_{frame} h264 18 25\n"), "--frames 0:2",
         "\"QuiltVideo\" q_{frame} holds a frame placeholder"},
        {"another format's extension", config("QuiltVideo q.mkv h264 18 25\n"), "--frames 0:2",
         "\"QuiltVideo\" q.mkv ends in \".mkv\", but h264 videos are written as \".mp4\" files"},
        {"no quilt", config(ok).replace(config("").find("Quilt 2 2"), 9, "Quiet 2 2"), "--frames 0:2",
         "\"QuiltVideo\" needs \"Quilt columns rows\""},
        {"an odd quilt size for h264", config(ok).replace(config("").find("Quilt 2 2"), 9, "Quilt 2 2 101 60"),
         "--frames 0:2", std::string("q") + kQuilt + ".mp4: h264 in 4:2:0 needs an even width and height, and the quilt is 101 x 60"},
        {"WriteViews 0 and --preview", config(ok, false), "--frames 0:2 --preview",
         "\"WriteViews\" 0 writes no file for --preview to show"},
        {"WriteViews 0 without a video", config("", false), "--frames 0:2", "\"WriteViews\" 0 writes no file"},
        {"frame 3 has no views", config(ok, false), "--frames 0:3",
         "Could not read image ../views/0003/cam_000.png"},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.label);
        std::string cwd = "refused" + std::to_string(i);
        lftest::writeFile(root / (cwd + ".cfg"), c.text);
        CommandResult r = lfprep(root / cwd, c.options + " ../" + cwd + ".cfg");
        EXPECT_EQ(r.exitStatus, 1) << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
        EXPECT_EQ(r.errorOutput, "");
        for (const std::string &name : files(root / cwd))
            EXPECT_EQ(name.find(".mp4"), std::string::npos) << name;
    }
}

// A quilt of its own size: the video's frames are that size and hold the
// PNG quilts bit for bit, whose name keeps the views' aspect.
TEST_F(Videos, AQuiltOfItsOwnSizeSizesItsVideo) {
    REQUIRE_TOOLS();
    std::string text = config("QuiltVideo q ffv1 0 25\n");
    text.replace(text.find("Quilt 2 2"), 9, "Quilt 2 2 100 61");
    run("sized", text, "--frames 0:1");
    fs::path dir = root / "sized";
    std::string quilt = std::string("q") + kQuilt + ".mkv";
    EXPECT_EQ(probe(dir / quilt)["width"], "100");
    EXPECT_EQ(probe(dir / quilt)["height"], "61");
    std::vector<std::string> quilts = decodedFrames(dir / quilt, 100, 61, false);
    ASSERT_EQ(quilts.size(), 2u);
    for (int f = 0; f < 2; ++f)
        EXPECT_TRUE(quilts[f] == packedRgb(dir / "out" / ("000" + std::to_string(f)) /
                                           (std::string("quilt") + kQuilt + ".png")))
            << "quilt " << f;
}

// fps 0 takes the camera videos' own rate exactly, and is refused when
// their rates differ.
TEST_F(Videos, FpsZeroTakesTheCameraVideosRate) {
    REQUIRE_TOOLS();
    fs::create_directories(root / "cams");
    for (int k = 0; k < 9; ++k) {
        char name[64];
        std::snprintf(name, sizeof name, "cams/cam_%02d.mkv", k);
        // Only the last camera has another rate, so the first eight agree and all nine do not.
        const char *rate = k == 8 ? "24" : "30000/1001";
        CommandResult made = lftest::runCommand(
            "cd " + shellQuote(root.path().string()) + " && ffmpeg -v error -framerate " + rate +
            " -i views/%04d/cam_00" + std::to_string(k) + ".png -c:v ffv1 -pix_fmt bgr0 " + name);
        ASSERT_EQ(made.exitStatus, 0) << made.errorOutput;
    }
    std::string text = config("QuiltVideo q ffv1 0 0\n", false);
    // Replaces the ImageStack entry, the first line, and keeps its line break. Eight videos,
    // cam_00 to cam_07, share the rate 30000/1001.
    text.replace(0, text.find('\n'), "CameraVideos ../cams/cam_ 8 1 0 2 .mkv");
    run("same", text, "");
    EXPECT_EQ(probe(root / "same" / (std::string("q") + kQuilt + ".mkv"))["r_frame_rate"], "30000/1001");
    // The first line is now the CameraVideos entry, so the same replacement works again. The ninth
    // video brings in the rate of 24.
    text.replace(0, text.find('\n'), "CameraVideos ../cams/cam_ 9 1 0 2 .mkv");
    lftest::writeFile(root / "mixed.cfg", text);
    CommandResult mixed = lfprep(root / "mixed", "../mixed.cfg");
    EXPECT_EQ(mixed.exitStatus, 1);
    EXPECT_NE(mixed.output.find("\"QuiltVideo\" has fps 0, the input video's own rate, but the camera videos' rates "
                                "differ"),
              std::string::npos)
        << mixed.output;
}

// SIGTERM while the video grows: the run ends by the signal and leaves
// neither the video nor its temporary file.
TEST_F(Videos, AnInterruptedRunLeavesNoVideo) {
    lftest::writeFile(root / "run.cfg", config("QuiltVideo q ffv1 0 25\n", false));
    fs::path cwd = root / "run";
    fs::create_directories(cwd);
    // The run may finish before the signal arrives, so it gets up to five tries.
    for (int attempt = 0; attempt < 5; ++attempt) {
        // Started with fork and exec and not through a shell, so that pid is lfprep itself and the
        // signal reaches it directly.
        pid_t pid = fork();
        if (pid == 0) {
            // An ignored signal stays ignored across exec, so the default action is restored in
            // case the test was started with SIGTERM ignored.
            signal(SIGTERM, SIG_DFL);
            int null = open("/dev/null", O_WRONLY);
            if (chdir(cwd.c_str()) != 0 || null < 0 || dup2(null, 1) < 0)
                _exit(127);
            execl(LFPREP_EXE, LFPREP_EXE, "--frames", "0:2", "../run.cfg", static_cast<char *>(nullptr));
            // Reached only when execl fails. _exit ends the child without running the exit
            // handlers or flushing the buffers it copied from the test.
            _exit(127);
        }
        ASSERT_GT(pid, 0);
        bool signalled = false, ended = false;
        int status = 0;
        while (!ended) {
            // With WriteViews 0 the run writes nothing but its video, so the first file in the
            // folder means that the video has been started. The flag keeps the signal to one.
            if (!signalled && !files(cwd).empty()) {
                kill(pid, SIGTERM);
                signalled = true;
            }
            // With WNOHANG waitpid returns 0 while the child is still running, so the loop can go
            // on watching the folder. It also collects the child, so none is left when the loop
            // ends.
            ended = waitpid(pid, &status, WNOHANG) == pid;
            usleep(200);
        }
        if (!signalled || !WIFSIGNALED(status)) {
            // The run was done before the signal: nothing to interrupt.
            fs::remove_all(cwd);
            fs::create_directories(cwd);
            continue;
        }
        EXPECT_EQ(WTERMSIG(status), SIGTERM);
        EXPECT_EQ(files(cwd), std::set<std::string>{});
        // One interrupted run is enough; the other tries are only for runs that finished too
        // early.
        return;
    }
    // Nothing was interrupted, so the test reports a skip and not a pass.
    GTEST_SKIP() << "every run ended before the signal landed";
}

} // namespace
