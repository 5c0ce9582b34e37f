// Video input end to end: camera videos and quilt videos, made by the ffmpeg
// tool from lfgen frames, give every frame the files that the runs on those
// frames as PNG files give; a run starting at any frame gives it the same
// files as a run from frame 0; every way an input video fails stops the run
// with one message naming the file.
#include "support/ffmpeg_tool.h"
#include "support/lightfield.h"
#include "stack/quilt_layout.h"

#include <gtest/gtest.h>

#include <QImage>

#include <filesystem>
#include <map>
#include <sstream>
#include <stdexcept>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using lftest::CommandResult;
using lftest::shellQuote;

// The lfgen options in SetUpTestSuite and several expected messages spell these numbers out again
// (48 x 32 pixels, 6 frames, a quilt of 144 x 96), so a change here has to be made there too.
constexpr int kViews = 9, kFrames = 6, kWidth = 48, kHeight = 32;

// Two runs differ only in the input entry and OutPath, which is what makes their folders
// comparable. The input may hold several lines, as the "two inputs" case does.
std::string config(const std::string &input, const std::string &outPath) {
    return input +
           "\nfovInput 30\nfInput 1.0\nnOptimizedViews 4\nfovPhysDisplay 8\nfovViewing 20\n"
           "fViewing 1.0\ncompressDepth 1 1.0\nWideApertureFilter 1 0 0 1 0.2\nChaiFilter 1 0 0 1 0.1\n"
           "UseFilter display_prefilter\nOutPath " +
           outPath + "\n";
}

using lftest::ffmpegAvailable;

void ffmpeg(const fs::path &cwd, const std::string &arguments) { lftest::ffmpeg(arguments, cwd.string()); }

// Running inside cwd keeps the paths relative, both in the configurations and in the messages the
// tests expect, such as "ffv1/cam_09.mkv". The arguments go to the shell unquoted, so that one
// string can hold several options.
CommandResult lfprep(const fs::path &cwd, const std::string &arguments) {
    return lftest::runCommand("cd " + shellQuote(cwd.string()) + " && " + shellQuote(LFPREP_EXE) + " " + arguments);
}

// The files of a frame's folder, its marker aside (it holds the
// configuration's digest), with their bytes.
std::map<std::string, std::string> folderFiles(const fs::path &dir) {
    std::map<std::string, std::string> files;
    // directory_iterator throws on a folder that does not exist. An empty map lets the comparison
    // report it as a failed expectation instead.
    if (!fs::is_directory(dir))
        return files;
    for (const auto &entry : fs::directory_iterator(dir))
        if (entry.path().filename() != ".lfprep-done")
            files[entry.path().filename().string()] = lftest::readFile(entry.path());
    return files;
}

// Names are compared first, then bytes. A failed ASSERT leaves only this function, so a caller's
// loop still goes on to its next frame.
void expectSameFolders(const fs::path &got, const fs::path &expected) {
    std::map<std::string, std::string> a = folderFiles(got), b = folderFiles(expected);
    // Without this, a reference folder that was never written would equal an output folder that
    // was never written.
    ASSERT_FALSE(b.empty()) << expected;
    std::set<std::string> namesA, namesB;
    for (const auto &[name, bytes] : a)
        namesA.insert(name);
    for (const auto &[name, bytes] : b)
        namesB.insert(name);
    ASSERT_EQ(namesA, namesB) << got << " against " << expected;
    // The name sets are equal here, so a[name] finds an entry and adds none. EXPECT_TRUE on ==
    // keeps the bytes of whole PNG files out of the failure text, which EXPECT_EQ would print.
    for (const auto &[name, bytes] : b)
        EXPECT_TRUE(a[name] == bytes) << got / name << " differs from " << expected / name;
}

// Six frames of nine 48 x 32 views as PNG files (views/000F/cam_00K.png), as
// 3 x 3 quilts (quilts/quilt_000F.png), as ffv1 and h264 camera videos
// (ffv1/cam_0K.mkv, h264/cam_0K.mp4) and as ffv1 quilt videos (one with
// pixels left over past the tiles), with the
// runs of the PNG files to compare with (png/{frame}, pngquilt/{frame}).
class VideoInput : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!ffmpegAvailable())
            return;
        root = new lftest::TempDir("video-input");
        const fs::path &r = root->path();
        CommandResult made = lftest::runLfgen(r / "views", "--prefix cam_ --views 9 --width 48 --height 32 --frames 6");
        if (made.exitStatus != 0)
            throw std::runtime_error("lfgen failed: " + made.output);
        fs::create_directories(r / "quilts");
        fs::create_directories(r / "ffv1");
        fs::create_directories(r / "h264");
        lfprep::QuiltLayout layout(3, 3);
        for (int f = 0; f < kFrames; ++f) {
            QImage quilt(3 * kWidth, 3 * kHeight, QImage::Format_RGB32);
            for (int k = 0; k < kViews; ++k) {
                QImage view = lftest::loadPng(lftest::viewFile(r / "views" / frameName(f), "cam_", k))
                                  .convertToFormat(QImage::Format_RGB32);
                for (int y = 0; y < kHeight; ++y)
                    for (int x = 0; x < kWidth; ++x)
                        quilt.setPixel(layout.tileLeft(k, kWidth) + x, layout.tileTop(k, kHeight) + y,
                                       view.pixel(x, y));
            }
            quilt.save(QString::fromStdString((r / "quilts" / ("quilt_" + frameName(f) + ".png")).string()), "PNG");
        }
        for (int k = 0; k < kViews; ++k) {
            std::string frames = "-i views/%04d/" + lftest::viewFile("", "cam_", k).string();
            ffmpeg(r, frames + " -c:v ffv1 ffv1/cam_0" + std::to_string(k) + ".mkv");
            ffmpeg(r, frames + " -c:v libx264 -threads 1 -g 3 -bf 2 -pix_fmt yuv420p h264/cam_0" + std::to_string(k) +
                          ".mp4");
        }
        ffmpeg(r, "-i quilts/quilt_%04d.png -c:v ffv1 quilt.mkv");
        // The same quilts with pixels left over at the right and the top,
        // as a display's own tools leave a size the grid does not divide.
        ffmpeg(r, "-i quilts/quilt_%04d.png -vf pad=146:98:0:2 -c:v ffv1 quiltpad.mkv");
        lftest::writeFile(r / "png.cfg", config("ImageStack views/{frame:04}/cam_ 9 1 0 1.0 0 3", "png/{frame}"));
        lftest::writeFile(r / "pngquilt.cfg", config("QuiltStack quilts/quilt_{frame:04}.png 3 3 9", "pngquilt/{frame}"));
        for (const char *cfg : {"png.cfg", "pngquilt.cfg"}) {
            CommandResult run = lfprep(r, "--frames 0:5 " + std::string(cfg));
            if (run.exitStatus != 0)
                throw std::runtime_error(std::string(cfg) + " failed: " + run.output);
        }
    }
    static void TearDownTestSuite() {
        delete root;
        root = nullptr;
    }
    void SetUp() override {
        if (!ffmpegAvailable())
            GTEST_SKIP() << "the ffmpeg tool cannot be started";
    }

    // The number padded to four digits is the start of the name viewFile builds, and substr drops
    // the rest: frame 3 gives "0003", as in views/0003.
    static std::string frameName(int f) { return lftest::viewFile("", "", f, 4).string().substr(0, 4); }

    static lftest::TempDir *root;
};

lftest::TempDir *VideoInput::root = nullptr;

TEST_F(VideoInput, Ffv1VideosGiveTheRunsOfTheirPngFrames) {
    const fs::path &r = root->path();
    struct Case {
        const char *name, *input, *reference;
    };
    for (const Case &c : {Case{"camera", "CameraVideos ffv1/cam_ 9 1 0 2 .mkv", "png"},
                          Case{"quilt", "QuiltStack quilt.mkv 3 3 9", "pngquilt"},
                          Case{"paddedquilt", "QuiltStack quiltpad.mkv 3 3 9", "pngquilt"}}) {
        SCOPED_TRACE(c.name);
        std::string out = std::string(c.name) + "video";
        lftest::writeFile(r / (out + ".cfg"), config(c.input, out + "/{frame}"));
        // No --frames: every frame of the videos.
        CommandResult run = lfprep(r, "--threads 3 " + out + ".cfg");
        ASSERT_EQ(run.exitStatus, 0) << run.output;
        EXPECT_EQ(run.errorOutput, "");
        EXPECT_NE(run.output.find("Frame 6 of 6 (5)"), std::string::npos) << run.output;
        for (int f = 0; f < kFrames; ++f) {
            SCOPED_TRACE(f);
            expectSameFolders(r / out / std::to_string(f), r / c.reference / std::to_string(f));
            EXPECT_TRUE(fs::exists(r / out / std::to_string(f) / ".lfprep-done"));
        }
    }
}

// h264 with B-frames and a keyframe every third frame: the run from frame 0
// writes every file, and chunks starting on a keyframe (3), on the frame
// before one (2) and mid-GOP (4) give their frames the same files.
TEST_F(VideoInput, H264ChunksGiveTheFilesOfARunFromFrameZero) {
    const fs::path &r = root->path();
    // The output folders h264/0 to h264/5 lie beside the input videos h264/cam_0K.mp4 and serve as
    // the reference for the chunks below.
    lftest::writeFile(r / "h264.cfg", config("CameraVideos h264/cam_ 9 1 0 2 .mp4", "h264/{frame}"));
    CommandResult whole = lfprep(r, "--threads 2 h264.cfg");
    ASSERT_EQ(whole.exitStatus, 0) << whole.output;
    EXPECT_EQ(whole.errorOutput, "");
    for (int f = 0; f < kFrames; ++f) {
        // Only names are compared with the PNG run, since the lossy codec changes the pixels. This
        // shows that the reference run wrote a full set of files before the chunks are measured
        // against it.
        std::set<std::string> names, expected;
        for (const auto &[name, bytes] : folderFiles(r / "h264" / std::to_string(f)))
            names.insert(name);
        for (const auto &[name, bytes] : folderFiles(r / "png" / std::to_string(f)))
            expected.insert(name);
        EXPECT_EQ(names, expected) << "frame " << f;
        EXPECT_TRUE(fs::exists(r / "h264" / std::to_string(f) / ".lfprep-done"));
    }
    for (const char *frames : {"3:5", "2:4", "4:5", "1:5:2"}) {
        SCOPED_TRACE(frames);
        // The first and last digits name the chunk, so "1:5:2" writes to chunk15 and no two chunks
        // share a folder.
        std::string name = std::string("chunk") + frames[0] + frames[2];
        lftest::writeFile(r / (name + ".cfg"), config("CameraVideos h264/cam_ 9 1 0 2 .mp4", name + "/{frame}"));
        CommandResult chunk = lfprep(r, "--threads 4 --frames " + std::string(frames) + " " + name + ".cfg");
        ASSERT_EQ(chunk.exitStatus, 0) << chunk.output;
        // Reads first:last or first:last:step with single digits. In "3:5" frames[3] is the
        // terminating zero, so the step is 1; in "1:5:2" it is the second colon, so frames[4]
        // gives step 2 and the frames 1, 3 and 5.
        int first = frames[0] - '0', last = frames[2] - '0', step = frames[3] ? frames[4] - '0' : 1;
        for (int f = first; f <= last; f += step)
            expectSameFolders(r / name / std::to_string(f), r / "h264" / std::to_string(f));
    }
    // --resume finds every frame done.
    CommandResult resumed = lfprep(r, "--resume h264.cfg");
    ASSERT_EQ(resumed.exitStatus, 0) << resumed.output;
    EXPECT_EQ(resumed.output.find("Loading"), std::string::npos) << resumed.output;
}

// Camera videos read from the rightmost camera are warned of with their own
// entry reversed, which pasted over theirs reads them in order: no warning,
// and the files of the PNG frames.
TEST_F(VideoInput, TheReversedCameraVideosEntryPastedReadsThemInOrder) {
    const fs::path &r = root->path();
    lftest::writeFile(r / "backwards.cfg", config("CameraVideos ffv1/cam_ 9 -1 8 2 .mkv", "backwards/{frame}"));
    CommandResult backwards = lfprep(r, "--frames 0:0 backwards.cfg");
    ASSERT_EQ(backwards.exitStatus, 0) << backwards.output;
    const std::string entry = "CameraVideos ffv1/cam_ 9 1 0 2 .mkv";
    EXPECT_NE(backwards.output.find("read them the other way with a positive step: \"" + entry + "\"\n"),
              std::string::npos)
        << backwards.output;
    lftest::writeFile(r / "pasted.cfg", config(entry, "pasted/{frame}"));
    CommandResult pasted = lfprep(r, "--frames 0:0 pasted.cfg");
    ASSERT_EQ(pasted.exitStatus, 0) << pasted.output;
    EXPECT_EQ(pasted.output.find("parallax runs the wrong way"), std::string::npos) << pasted.output;
    expectSameFolders(r / "pasted/0", r / "png/0");
}

struct ErrorCase {
    const char *name;
    std::string input;   // the configuration's input entry
    std::string options; // before the configuration's name
    std::string message; // the whole line
    // Has to stay the last field: the cases that leave it out get this default, and only the
    // placeholder case gives a fifth value.
    std::string outPath = "out/{frame}";
};

TEST_F(VideoInput, AVideoThatCannotBeReadStopsTheRunNamingIt) {
    const fs::path &r = root->path();
    fs::create_directories(r / "bad");
    // A camera video of another size, one with fewer frames, a damaged one,
    // a playlist named like a camera video.
    for (int k = 0; k < kViews; ++k)
        for (const char *set : {"small", "short", "damaged", "listed"})
            fs::create_directories(r / "bad" / set);
    for (int k = 0; k < kViews; ++k) {
        std::string name = "cam_0" + std::to_string(k) + ".mkv";
        for (const char *set : {"small", "short", "damaged", "listed"})
            fs::copy_file(r / "ffv1" / name, r / "bad" / set / name, fs::copy_options::overwrite_existing);
    }
    ffmpeg(r, "-i views/%04d/cam_004.png -vf scale=40:32 -c:v ffv1 bad/small/cam_04.mkv");
    ffmpeg(r, "-i views/%04d/cam_006.png -frames:v 5 -c:v ffv1 bad/short/cam_06.mkv");
    ffmpeg(r, "-i views/%04d/cam_002.png -c:v ffv1 -level 3 -slicecrc 1 bad/damaged/cam_02.mkv");
    // Frame 3's packet, damaged in its middle.
    lftest::damagePacket(r / "bad/damaged/cam_02.mkv", 3);
    lftest::writeFile(r / "bad/listed/cam_01.mkv", "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\ncam_00.mkv\n#EXT-X-ENDLIST\n");
    const std::string containers = " is not MP4/MOV, Matroska/WebM, AVI or NUT";
    const std::vector<ErrorCase> cases = {
        {"a missing camera video", "CameraVideos ffv1/cam_ 10 1 0 2 .mkv", "",
         "Could not read video ffv1/cam_09.mkv: no such file"},
        {"a camera video of another size", "CameraVideos bad/small/cam_ 9 1 0 2 .mkv", "",
         "Could not read video bad/small/cam_04.mkv: its frames are 40 x 32 pixels, not 48 x 32 as those of "
         "bad/small/cam_00.mkv"},
        {"a camera video with fewer frames", "CameraVideos bad/short/cam_ 9 1 0 2 .mkv", "",
         "Could not read video bad/short/cam_06.mkv: it holds 5 frames, not 6 as bad/short/cam_00.mkv does"},
        {"a damaged camera video", "CameraVideos bad/damaged/cam_ 9 1 0 2 .mkv", "--threads 3",
         "Could not read video bad/damaged/cam_02.mkv: corrupt: decoding stopped at frame 3"},
        {"a playlist named like a camera video", "CameraVideos bad/listed/cam_ 9 1 0 2 .mkv", "",
         "Could not read video bad/listed/cam_01.mkv: its container (hls)" + containers},
        {"frames past the end", "CameraVideos ffv1/cam_ 9 1 0 2 .mkv", "--frames 2:9:3",
         "Could not read video ffv1/cam_00.mkv: frame 8 is missing (it holds 6 frames)"},
        {"a quilt video too small for its grid", "QuiltStack quilt.mkv 145 1 9", "",
         "Could not read video quilt.mkv: its 144 x 96 pixels are too few for 145 x 1 tiles"},
        {"OutPath without a frame placeholder", "QuiltStack quilt.mkv 3 3 9", "",
         "Configuration file err.cfg: with a video input, \"OutPath\" must hold {frame} or {frame:0N}, so that "
         "every frame has a folder of its own",
         "out"},
        {"two inputs", "CameraVideos ffv1/cam_ 9 1 0 2 .mkv\nImageStack views/0000/cam_ 9 1 0 1.0 0 3", "",
         "Configuration file err.cfg: both \"ImageStack\" and \"CameraVideos\" are given; the input is one of them"},
        {"digits out of range", "CameraVideos ffv1/cam_ 9 1 0 10 .mkv", "",
         "Configuration file err.cfg: \"CameraVideos\" has 10 digits; the video numbers take 1 to 9"},
    };
    for (const ErrorCase &c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(r / "out");
        lftest::writeFile(r / "err.cfg", config(c.input, c.outPath));
        CommandResult run = lfprep(r, c.options + " err.cfg");
        EXPECT_EQ(run.exitStatus, 1) << run.output;
        EXPECT_NE(run.output.find(c.message + "\n"), std::string::npos) << run.output;
        EXPECT_EQ(run.errorOutput, "");
        bool damaged = std::string(c.name) == "a damaged camera video";
        // Nothing is written before a frame fails; the damaged video's first
        // frames are finished.
        if (damaged) {
            EXPECT_TRUE(fs::exists(r / "out/2/.lfprep-done"));
            EXPECT_FALSE(fs::exists(r / "out/3/.lfprep-done"));
        } else {
            EXPECT_FALSE(fs::exists(r / "out")) << run.output;
        }
    }
}

// FFmpeg's libraries are loaded only by a run that reads or writes a video:
// a PNG run starts without them (they cost every start tens of
// milliseconds), and where they cannot be loaded, a video run says so,
// naming its video, and writes nothing.
TEST_F(VideoInput, OnlyVideoRunsLoadFfmpegAndSayWhenItIsMissing) {
    const fs::path &r = root->path();
    // The assignment stands directly before the program in the shell line, so it applies to lfprep
    // alone and not to the shell or the test.
    auto run = [&](const std::string &environment, const std::string &arguments) {
        return lftest::runCommand("cd " + shellQuote(r.string()) + " && " + environment + " " + shellQuote(LFPREP_EXE) +
                                  " " + arguments);
    };
    // LD_DEBUG=files makes the dynamic linker report every library it loads on standard error,
    // which is why errorOutput is searched here and not expected to be empty.
    CommandResult png = run("LD_DEBUG=files", "--frames 0:0 png.cfg");
    EXPECT_EQ(png.exitStatus, 0) << png.output;
    // Proves that the linker's report is there at all. Otherwise the missing libavcodec on the
    // next line would prove nothing.
    EXPECT_NE(png.errorOutput.find("libQt6Gui"), std::string::npos) << "LD_DEBUG says nothing";
    EXPECT_EQ(png.errorOutput.find("libavcodec"), std::string::npos) << "a PNG run loaded FFmpeg";
    lftest::writeFile(r / "loaded.cfg", config("CameraVideos ffv1/cam_ 9 1 0 2 .mkv", "loaded/{frame}"));
    CommandResult video = run("LD_DEBUG=files", "--frames 0:0 loaded.cfg");
    EXPECT_EQ(video.exitStatus, 0) << video.output;
    EXPECT_NE(video.errorOutput.find("libavcodec"), std::string::npos) << "a video run did not load FFmpeg";

    // A library of FFmpeg's name that cannot be loaded stands for a missing one.
    fs::create_directories(r / "broken");
    // The loader looks for the exact numbered name the installed FFmpeg asks for, so several
    // numbers are covered. A text file is not a shared library, so loading it fails.
    for (const char *library : {"libavutil.so.57", "libavutil.so.58", "libavutil.so.59", "libavutil.so.60"})
        lftest::writeFile(r / "broken" / library, "not a library");
    // The loader searches LD_LIBRARY_PATH before the system's default folders, so it meets the
    // broken file first.
    const std::string environment = "LD_LIBRARY_PATH=" + shellQuote((r / "broken").string());
    lftest::writeFile(r / "nolib_in.cfg", config("CameraVideos ffv1/cam_ 9 1 0 2 .mkv", "nolib_in/{frame}"));
    lftest::writeFile(r / "nolib_out.cfg", config("ImageStack views/0000/cam_ 9 1 0 1.0 0 3", "nolib_out") +
                                               "Quilt 2 2\nQuiltVideo nolib ffv1 0 25\nWriteViews 0\n");
    CommandResult reading = run(environment, "--frames 0:0 nolib_in.cfg");
    EXPECT_EQ(reading.exitStatus, 1) << reading.output;
    // The text after the last colon is the loader's own reason, which varies between systems, so
    // only the part before it is compared.
    EXPECT_NE(reading.output.find("Could not read video ffv1/cam_00.mkv: FFmpeg's libraries could not be loaded: "),
              std::string::npos)
        << reading.output;
    EXPECT_FALSE(fs::exists(r / "nolib_in"));
    CommandResult writing = run(environment, "nolib_out.cfg");
    EXPECT_EQ(writing.exitStatus, 1) << writing.output;
    EXPECT_NE(writing.output.find("Could not write video nolib_qs2x2a"), std::string::npos) << writing.output;
    EXPECT_NE(writing.output.find(": FFmpeg's libraries could not be loaded: "), std::string::npos) << writing.output;
    // Covers the video, its marker and any temporary file that starts with the video's name.
    // nolib_out.cfg does not match the prefix.
    for (const auto &entry : fs::directory_iterator(r))
        EXPECT_EQ(entry.path().filename().string().rfind("nolib_qs", 0), std::string::npos) << entry.path();
}

} // namespace
