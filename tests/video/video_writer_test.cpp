// Videos written frame by frame, checked with the ffmpeg and ffprobe tools:
// ffv1 keeps every byte, h264 loses no more than the tool's own encode of
// the same pictures, the streams carry the rate, format and colour tags
// asked for, a video is the same file whatever the threads, and a video that
// fails or is interrupted leaves nothing under its name.

#include "io/file_replace.h"
#include "util/parallel.h"
#include "video/encoder_identity.h"
#include "video/ffmpeg_libraries.h"
#include "video/video_writer.h"

#include "support/ffmpeg_tool.h"
#include "support/lightfield.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using lfprep::EncoderIdentity;
using lfprep::VideoCodec;
using lfprep::VideoEncoding;
using lfprep::VideoWriter;
using lftest::CommandResult;
using lftest::runCommand;
using lftest::shellQuote;
using lftest::TempDir;

namespace fs = std::filesystem;

bool toolsRun() { return runCommand("ffmpeg -version && ffprobe -version").exitStatus == 0; }

#define REQUIRE_TOOLS()                                                                                        \
    do {                                                                                                       \
        if (!toolsRun())                                                                                       \
            GTEST_SKIP() << "the ffmpeg and ffprobe tools cannot be started";                                  \
    } while (0)

// Fine texture that moves from frame to frame (so that motion search and
// the rate control have work), over smooth gradients: like a rendered quilt.
QImage testFrame(int width, int height, int frame) {
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        auto *row = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            unsigned h = (unsigned)(x + 2 * frame) * 2654435761u ^ (unsigned)y * 40503u;
            h ^= h >> 13;
            int texture = (int)(h & 63) - 32;
            int r = std::clamp(x * 255 / width + texture, 0, 255);
            int g = std::clamp(y * 255 / height - texture / 2, 0, 255);
            int b = std::clamp(128 + (int)(100.0 * std::sin((x + y + 3 * frame) * 0.15)) + texture / 4, 0, 255);
            row[x] = qRgb(r, g, b);
        }
    }
    return image;
}

std::vector<QImage> testFrames(int width, int height, int count) {
    std::vector<QImage> frames;
    for (int f = 0; f < count; ++f)
        frames.push_back(testFrame(width, height, f));
    return frames;
}

// Writes the frames; the error message, empty on success.
std::string writeVideo(const std::string &fileName, const VideoEncoding &encoding, const std::vector<QImage> &frames) {
    std::string problem;
    auto writer = VideoWriter::open(fileName, encoding, frames[0].width(), frames[0].height(), problem);
    if (!writer)
        return problem;
    for (const QImage &frame : frames)
        if (!writer->write(frame))
            return writer->error();
    return writer->finish() ? std::string() : writer->error();
}

VideoEncoding encodingOf(VideoCodec codec, int quality = 18, bool fullChroma = false, AVRational fps = {25, 1}) {
    VideoEncoding encoding;
    encoding.codec = codec;
    encoding.quality = quality;
    encoding.fullChroma = fullChroma;
    encoding.fps = fps;
    return encoding;
}

// The swscale settings of the conversions both ways.
const char *kScaleFlags = "flags=bicubic+accurate_rnd+full_chroma_int";

// The video's frames as packed RGB, converted back from BT.709 limited
// range when it is YUV (a range given for RGB would be applied to it).
std::string decodeRgb(const fs::path &video, bool yuv = true) {
    std::string filter = std::string("scale=in_color_matrix=bt709:in_range=tv:") + kScaleFlags + ",format=rgb24";
    CommandResult r = runCommand("ffmpeg -v error -i " + shellQuote(video.string()) +
                                 (yuv ? " -vf " + shellQuote(filter) : std::string()) + " -f rawvideo -pix_fmt rgb24 -");
    EXPECT_EQ(r.exitStatus, 0) << r.errorOutput;
    return r.output;
}

std::string packedRgb(const std::vector<QImage> &frames) {
    std::string bytes;
    for (const QImage &any : frames) {
        QImage frame = any.convertToFormat(QImage::Format_RGB32);
        for (int y = 0; y < frame.height(); ++y) {
            const auto *row = reinterpret_cast<const QRgb *>(frame.constScanLine(y));
            for (int x = 0; x < frame.width(); ++x) {
                bytes += (char)qRed(row[x]);
                bytes += (char)qGreen(row[x]);
                bytes += (char)qBlue(row[x]);
            }
        }
    }
    return bytes;
}

double psnr(const std::string &a, const std::string &b) {
    EXPECT_EQ(a.size(), b.size());
    double squares = 0.0;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        double d = (double)(unsigned char)a[i] - (double)(unsigned char)b[i];
        squares += d * d;
    }
    double mse = squares / (double)a.size();
    return 10.0 * std::log10(255.0 * 255.0 / mse);
}

// ffprobe's key=value lines for the entries asked for.
std::map<std::string, std::string> probe(const fs::path &video, const std::string &entries) {
    return lftest::ffprobe(video.string(), entries);
}

size_t entries(const fs::path &dir) {
    size_t n = 0;
    for (const auto &entry : fs::directory_iterator(dir)) {
        (void)entry;
        ++n;
    }
    return n;
}

// Runs body in a child process; its exit status, or 128 + the signal.
template <typename Body>
int inChild(Body body, const std::function<void(pid_t)> &parent = nullptr) {
    pid_t pid = fork();
    if (pid == 0) {
        body();
        _exit(0);
    }
    if (parent)
        parent(pid);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// ---- What the files hold -----------------------------------------------------

TEST(VideoWriter, Ffv1KeepsEveryPixel) {
    REQUIRE_TOOLS();
    TempDir dir("video-ffv1");
    // Odd sizes, one too small for ffv1's slices, and one with many.
    for (auto [width, height] : {std::pair{67, 45}, std::pair{3, 5}, std::pair{320, 240}}) {
        std::vector<QImage> frames = testFrames(width, height, 5);
        // A picture of another format is taken as its RGB.
        frames[1] = frames[1].convertToFormat(QImage::Format_RGB888);
        fs::path video = dir / ("lossless_" + std::to_string(width) + ".mkv");
        ASSERT_EQ(writeVideo(video.string(), encodingOf(VideoCodec::Ffv1), frames), "");
        EXPECT_TRUE(decodeRgb(video, false) == packedRgb(frames)) << width << " x " << height;
    }
}

// Our conversion and encode against the tool's own, from the same pictures
// with the same settings: fine texture reaches only 30 to 37 dB at CRF 18,
// so a fixed figure would say little.
TEST(VideoWriter, H264LosesNoMoreThanTheToolsOwnEncode) {
    REQUIRE_TOOLS();
    TempDir dir("video-h264");
    std::vector<QImage> frames = testFrames(256, 144, 12);
    for (size_t f = 0; f < frames.size(); ++f) {
        char name[32];
        std::snprintf(name, sizeof name, "frame_%03zu.png", f);
        ASSERT_TRUE(frames[f].save(QString::fromStdString((dir / name).string()), "PNG"));
    }
    fs::path ours = dir / "ours.mp4";
    ASSERT_EQ(writeVideo(ours.string(), encodingOf(VideoCodec::H264, 18), frames), "");
    fs::path tools = dir / "tool.mp4";
    std::string filter = std::string("scale=out_color_matrix=bt709:out_range=tv:") + kScaleFlags + ",format=yuv420p";
    CommandResult r = runCommand("ffmpeg -v error -framerate 25 -i " + shellQuote((dir / "frame_%03d.png").string()) +
                                 " -vf " + shellQuote(filter) +
                                 " -c:v libx264 -preset medium -crf 18 -color_primaries bt709 -color_trc bt709"
                                 " -colorspace bt709 -color_range tv " +
                                 shellQuote(tools.string()));
    ASSERT_EQ(r.exitStatus, 0) << r.errorOutput;
    std::string original = packedRgb(frames);
    double ourPsnr = psnr(decodeRgb(ours), original);
    double toolPsnr = psnr(decodeRgb(tools), original);
    EXPECT_GT(ourPsnr, toolPsnr - 0.5) << "ours " << ourPsnr << " dB, the tool's " << toolPsnr << " dB";
}

struct StreamCase {
    VideoCodec codec;
    bool fullChroma;
    int width, height;
    const char *codecName; // as ffprobe names it
    const char *pixelFormat;
    const char *colourSpace, *range;
};

TEST(VideoWriter, StreamsCarryTheirFormatRateAndColourTags) {
    REQUIRE_TOOLS();
    TempDir dir("video-probe");
    const StreamCase cases[] = {
        {VideoCodec::H264, false, 96, 64, "h264", "yuv420p", "bt709", "tv"},
        {VideoCodec::H264, true, 95, 63, "h264", "yuv444p", "bt709", "tv"},
        {VideoCodec::H265, false, 96, 64, "hevc", "yuv420p", "bt709", "tv"},
        {VideoCodec::H265, true, 97, 65, "hevc", "yuv444p", "bt709", "tv"},
        {VideoCodec::Ffv1, false, 95, 63, "ffv1", "bgr0", "gbr", "pc"},
    };
    const int kFrames = 30; // past the encoders' B-frame delay
    for (const StreamCase &c : cases) {
        VideoEncoding encoding = encodingOf(c.codec, 23, c.fullChroma, AVRational{30000, 1001});
        std::string name = std::string(c.codecName) + "_" + c.pixelFormat + encoding.extension();
        SCOPED_TRACE(name);
        EXPECT_EQ(encoding.pixelFormatName(), std::string(c.pixelFormat));
        fs::path video = dir / name;
        ASSERT_EQ(writeVideo(video.string(), encoding, testFrames(c.width, c.height, kFrames)), "");
        auto s = probe(video, "stream=codec_name,width,height,pix_fmt,r_frame_rate,avg_frame_rate,nb_read_frames,"
                              "color_range,color_space,color_transfer,color_primaries");
        EXPECT_EQ(s["codec_name"], c.codecName);
        EXPECT_EQ(s["width"], std::to_string(c.width));
        EXPECT_EQ(s["height"], std::to_string(c.height));
        EXPECT_EQ(s["pix_fmt"], c.pixelFormat);
        EXPECT_EQ(s["r_frame_rate"], "30000/1001");
        EXPECT_EQ(s["avg_frame_rate"], "30000/1001");
        EXPECT_EQ(s["nb_read_frames"], std::to_string(kFrames));
        EXPECT_EQ(s["color_range"], c.range);
        EXPECT_EQ(s["color_space"], c.colourSpace);
        EXPECT_EQ(s["color_transfer"], "bt709");
        EXPECT_EQ(s["color_primaries"], "bt709");

        // Every packet lasts a frame; in presentation order the frames'
        // times increase.
        CommandResult packets = runCommand("ffprobe -v error -select_streams v:0 -show_entries "
                                           "packet=pts,duration -of csv=p=0 " +
                                           shellQuote(video.string()));
        ASSERT_EQ(packets.exitStatus, 0);
        std::istringstream lines(packets.output);
        std::string line;
        std::vector<long long> times;
        while (std::getline(lines, line)) {
            long long pts = 0, duration = 0;
            ASSERT_EQ(std::sscanf(line.c_str(), "%lld,%lld", &pts, &duration), 2) << line;
            EXPECT_GT(duration, 0) << "packet at " << pts;
            times.push_back(pts);
        }
        std::sort(times.begin(), times.end());
        EXPECT_EQ(times.size(), (size_t)kFrames);
        EXPECT_TRUE(std::adjacent_find(times.begin(), times.end()) == times.end()) << "two frames at one time";
    }
}

// x264, x265 and ffv1 run with threads of their own: neither the run's
// thread count nor the processors the process may use change a byte.
TEST(VideoWriter, IsTheSameFileWhateverTheThreads) {
    TempDir dir("video-threads");
    std::vector<QImage> frames = testFrames(192, 128, 20);
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    for (VideoCodec codec : {VideoCodec::H264, VideoCodec::H265, VideoCodec::Ffv1}) {
        VideoEncoding encoding = encodingOf(codec, 20);
        std::string files[2];
        for (int run = 0; run < 2; ++run) {
            // Threads inherit the affinity of the thread that starts them.
            std::thread encode([&] {
                cpu_set_t one;
                CPU_ZERO(&one);
                for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
                    if (CPU_ISSET(cpu, &all)) {
                        CPU_SET(cpu, &one);
                        break;
                    }
                if (run == 1)
                    sched_setaffinity(0, sizeof one, &one);
                lfprep::setThreadCount(run == 0 ? 8 : 1);
                fs::path video = dir / ("run" + std::to_string(run) + encoding.extension());
                EXPECT_EQ(writeVideo(video.string(), encoding, frames), "");
                files[run] = lftest::readFile(video);
            });
            encode.join();
        }
        EXPECT_FALSE(files[0].empty());
        EXPECT_TRUE(files[0] == files[1]) << VideoEncoding::codecName(codec);
    }
}

// What a video's marker counts besides the settings: the encoders name
// their own builds, and the CPU's class names its instruction-set level.
TEST(EncoderIdentity, NamesTheEncodersBuildsAndTheCpusClass) {
    std::string h264 = EncoderIdentity::build(VideoCodec::H264);
    std::string h265 = EncoderIdentity::build(VideoCodec::H265);
    std::string ffv1 = EncoderIdentity::build(VideoCodec::Ffv1);
    EXPECT_EQ(h264.rfind("FFmpeg ", 0), 0u) << h264;
    EXPECT_NE(h264.find(", libavcodec "), std::string::npos) << h264;
    EXPECT_NE(h264.find(", x264 - core "), std::string::npos) << h264;
    EXPECT_NE(h265.find(", x265 (build "), std::string::npos) << h265;
    EXPECT_EQ(h264.substr(0, ffv1.size()), ffv1) << "the FFmpeg build alone for ffv1";
    EXPECT_EQ(EncoderIdentity::build(VideoCodec::H264), h264) << "the same each time";
#if defined(__x86_64__)
    std::string cpu = EncoderIdentity::cpuClass();
    // Every x86-64 CPU has SSE2 at least.
    EXPECT_EQ(cpu.rfind("x86-64 ", 0), 0u) << cpu;
    EXPECT_GT(cpu.size(), std::string("x86-64 ").size()) << cpu;
#endif
}

// ---- What is refused ---------------------------------------------------------

struct SizeCase {
    VideoCodec codec;
    bool fullChroma;
    int width, height;
    const char *problem; // a part of the reason, or "" if the size is taken
};

TEST(VideoEncoding, RefusesSizesTheCodecCannotTake) {
    const SizeCase cases[] = {
        {VideoCodec::H264, false, 101, 64, "h264 in 4:2:0 needs an even width and height, and the picture is 101 x 64"},
        {VideoCodec::H265, false, 128, 65, "h265 in 4:2:0 needs an even width and height, and the picture is 128 x 65"},
        {VideoCodec::H264, true, 101, 63, ""},
        {VideoCodec::Ffv1, false, 101, 63, ""},
        {VideoCodec::H264, false, 16386, 64, "h264 takes at most 16384 pixels a side, and the picture is 16386 x 64"},
        {VideoCodec::H264, true, 64, 16385, "h264 takes at most 16384 pixels a side, and the picture is 64 x 16385"},
        {VideoCodec::H264, false, 16384, 16000, ""},
        {VideoCodec::Ffv1, false, 16384, 16384,
         "FFmpeg takes pictures whose (width + 128) x (height + 128) is at most 268435455, and the picture is "
         "16384 x 16384"},
        {VideoCodec::H265, true, 63, 200, "h265 needs at least 64 x 64 pixels, and the picture is 63 x 200"},
        {VideoCodec::H265, false, 200, 62, "h265 needs at least 64 x 64 pixels, and the picture is 200 x 62"},
        {VideoCodec::H265, true, 64, 64, ""},
        {VideoCodec::H265, false, 65536, 64, "an MP4 file takes at most 65535 pixels a side"},
        {VideoCodec::Ffv1, false, 70000, 1, ""},
        {VideoCodec::Ffv1, false, 0, 10, "the picture is 0 x 10"},
    };
    for (const SizeCase &c : cases) {
        VideoEncoding encoding = encodingOf(c.codec, 18, c.fullChroma);
        std::string problem = encoding.sizeProblem(c.width, c.height);
        if (*c.problem == '\0')
            EXPECT_EQ(problem, "") << c.width << " x " << c.height;
        else
            EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
    }
}

TEST(VideoEncoding, NamesItsCodecs) {
    for (VideoCodec codec : {VideoCodec::H264, VideoCodec::H265, VideoCodec::Ffv1})
        EXPECT_EQ(VideoEncoding::codecNamed(VideoEncoding::codecName(codec)), codec);
    for (const char *name : {"H264", "x264", "hevc", "", "ffv1 "})
        EXPECT_FALSE(VideoEncoding::codecNamed(name).has_value()) << name;
}

struct FailureCase {
    const char *label;
    std::string fileName; // under the test's folder
    VideoEncoding encoding;
    int width, height;
    std::string message;  // the whole message, the folder written as DIR
    bool failsAtOpen;
};

// Each failure names the file and why; nothing is left behind, and a file
// already under the name stays as it was.
TEST(VideoWriter, ReportsWhatFailedAndLeavesNothing) {
    TempDir dir("video-fail");
    fs::create_directory(dir / "taken.mp4");
    std::string d = dir.path().string();
    const FailureCase cases[] = {
        {"odd 4:2:0", "odd.mp4", encodingOf(VideoCodec::H264), 65, 64,
         "Could not write video DIR/odd.mp4: h264 in 4:2:0 needs an even width and height, and the picture is 65 x 64",
         true},
        {"small h265", "small.mp4", encodingOf(VideoCodec::H265, 18, true), 32, 32,
         "Could not write video DIR/small.mp4: h265 needs at least 64 x 64 pixels, and the picture is 32 x 32", true},
        {"quality", "q.mp4", encodingOf(VideoCodec::H264, 52), 64, 64,
         "Could not write video DIR/q.mp4: the quality (a CRF of h264) must be 0 to 51, not 52", true},
        {"rate", "r.mkv", encodingOf(VideoCodec::Ffv1, 0, false, AVRational{0, 1}), 64, 64,
         "Could not write video DIR/r.mkv: the frame rate must be positive, not 0/1", true},
        {"no folder", "missing/v.mkv", encodingOf(VideoCodec::Ffv1), 64, 64,
         "Could not write video DIR/missing/v.mkv: No such file or directory", true},
        {"a folder under the name", "taken.mp4", encodingOf(VideoCodec::H264), 64, 64,
         "Could not write video DIR/taken.mp4: Is a directory", false},
    };
    for (const FailureCase &c : cases) {
        SCOPED_TRACE(c.label);
        std::string expected = c.message;
        expected.replace(expected.find("DIR"), 3, d);
        std::string fileName = (dir / c.fileName).string();
        std::string problem;
        auto writer = VideoWriter::open(fileName, c.encoding, c.width, c.height, problem);
        if (c.failsAtOpen) {
            EXPECT_EQ(writer, nullptr);
            EXPECT_EQ(problem.substr(0, expected.size()), expected);
        } else {
            ASSERT_NE(writer, nullptr) << problem;
            for (int f = 0; f < 3; ++f)
                EXPECT_TRUE(writer->write(testFrame(c.width, c.height, f)));
            EXPECT_FALSE(writer->finish());
            EXPECT_EQ(writer->error(), expected);
        }
        writer.reset();
        EXPECT_EQ(entries(dir.path()), 1u) << "only the folder made beforehand";
    }
    EXPECT_TRUE(fs::is_directory(dir / "taken.mp4"));
}

// x264 starts its threads when it opens: with no address space left for
// their stacks it cannot open, and says so.
TEST(VideoWriter, ReportsAnEncoderThatCannotBeOpened) {
#ifdef LFPREP_SANITIZED
    GTEST_SKIP() << "a sanitized process cannot run under a lowered address-space limit";
#endif
    TempDir dir("video-open");
    std::string fileName = (dir / "v.mp4").string();
    int status = inChild([&] {
        std::string problem;
        // FFmpeg's libraries are loaded first: the limit is for the encoder.
        if (!lfprep::FfmpegLibraries::load(problem))
            _exit(3);
        {
            rlimit limit{};
            getrlimit(RLIMIT_AS, &limit);
            std::ifstream status("/proc/self/status");
            std::string line;
            unsigned long long mapped = 0;
            while (std::getline(status, line))
                if (line.rfind("VmSize:", 0) == 0)
                    mapped = std::stoull(line.substr(7)) * 1024;
            limit.rlim_cur = mapped + (8u << 20);
            setrlimit(RLIMIT_AS, &limit);
            auto writer = VideoWriter::open(fileName, encodingOf(VideoCodec::H264), 1280, 720, problem);
            if (writer)
                _exit(2);
        }
        _exit(problem.rfind("Could not write video " + fileName +
                                ": the h264 encoder (libx264) could not be opened for 1280 x 720 pictures (",
                            0) == 0
                  ? 0
                  : 1);
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(entries(dir.path()), 0u);
}

// A writer dropped before finish() leaves nothing, wherever it was: a
// picture over 2048 pixels high is coded in closed groups of 8 frames, and
// 12 frames leave one group finishing on its own thread.
TEST(VideoWriter, AnUnfinishedVideoIsRemoved) {
    TempDir dir("video-drop");
    for (int height : {48, 2064})
        for (int frames : {0, 1, 12, 40}) {
            std::string problem;
            auto writer =
                VideoWriter::open((dir / "v.mp4").string(), encodingOf(VideoCodec::H264), 64, height, problem);
            ASSERT_NE(writer, nullptr) << problem;
            for (int f = 0; f < frames; ++f)
                ASSERT_TRUE(writer->write(testFrame(64, height, f)));
            writer.reset();
            EXPECT_EQ(entries(dir.path()), 0u) << frames << " frames of 64 x " << height;
        }
}

// A disk that fills part way: the write fails, the run is told, and the
// partial video goes; in closed groups too, where a group's packets are
// written by the thread that finishes it.
TEST(VideoWriter, AFailedWriteRemovesThePartialVideo) {
    struct Case {
        const char *name;
        VideoCodec codec;
        int width, height, frames;
    };
    const Case cases[] = {{"ffv1", VideoCodec::Ffv1, 160, 120, 10}, {"h264 groups", VideoCodec::H264, 64, 2064, 20}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir("video-full");
        std::string fileName = (dir / (c.codec == VideoCodec::Ffv1 ? "v.mkv" : "v.mp4")).string();
        int status = inChild([&] {
            signal(SIGXFSZ, SIG_IGN);
            rlimit limit{20000, 20000};
            setrlimit(RLIMIT_FSIZE, &limit);
            std::string problem = writeVideo(fileName, encodingOf(c.codec), testFrames(c.width, c.height, c.frames));
            _exit(problem == "Could not write video " + fileName + ": File too large" ? 0 : 1);
        });
        EXPECT_EQ(status, 0);
        EXPECT_EQ(entries(dir.path()), 0u);
    }
}

// SIGTERM while a video grows: the temporary file goes with the process.
TEST(VideoWriter, AnInterruptedVideoLeavesNothing) {
    TempDir dir("video-signal");
    std::string fileName = (dir / "v.mp4").string();
    int status = inChild(
        [&] {
            signal(SIGTERM, SIG_DFL);
            lfprep::removeTemporaryFilesOnInterrupt();
            std::string problem;
            auto writer = VideoWriter::open(fileName, encodingOf(VideoCodec::H264), 64, 48, problem);
            if (!writer)
                _exit(1);
            for (int f = 0;; ++f) {
                writer->write(testFrame(64, 48, f % 50));
                usleep(1000);
            }
        },
        [&](pid_t child) {
            // Once the temporary file exists, and a little later.
            for (int i = 0; i < 500 && entries(dir.path()) == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            kill(child, SIGTERM);
        });
    EXPECT_EQ(status, 128 + SIGTERM);
    EXPECT_EQ(entries(dir.path()), 0u);
}

} // namespace
