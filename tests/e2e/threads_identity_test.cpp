// The outputs of lfprep do not depend on the number of threads or on the
// PNG compression: every task and every reconstruction, run with one thread
// and with several, at each compression setting, writes the same files with
// the same pixels, the same quilt and panel videos byte for byte, and prints
// the same lines; every file passes pngcheck. The light field
// has odd sizes (45 x 37) so that no work split divides it evenly, and two
// compression scales, so that a second pass rewrites files of the first
// while earlier writes may still be pending. A rail video, tracked and
// rectified, gives the same views and files at any thread count too.
#include "support/ffmpeg_tool.h"
#include "support/lightfield.h"

#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using lftest::shellQuote;

struct Variant {
    std::string task;   // empty: the default task
    std::string filter; // empty: no UseFilter entry
};

void PrintTo(const Variant &v, std::ostream *out) {
    *out << "task \"" << v.task << "\", UseFilter \"" << v.filter << "\"";
}

std::string variantName(const testing::TestParamInfo<Variant> &info) {
    std::string name = (info.param.task.empty() ? "Default" : info.param.task) + "_" +
                       (info.param.filter.empty() ? "none" : info.param.filter);
    return name;
}

std::string configText(const Variant &v) {
    std::string text = "ImageStack ../views/cam_ 9 1 0 1.0 0 3\n"
                       "fovInput 30\n"
                       "fInput 1.0\n"
                       "nOptimizedViews 4\n"
                       "fovPhysDisplay 8\n"
                       "fovViewing 20\n"
                       "fViewing 1.0\n"
                       "compressDepth 2 0.6 1.0\n"
                       "WideApertureFilter 1 0 0 1 0.2\n"
                       "ChaiFilter 1 0 0 1 0.1\n"
                       "Quilt 2 2\n"
                       "LenticularPanel 64 64 5.3 0.1666667 0 1 0\n"
                       "QuiltVideo quilt h264 23 25\n"
                       "PanelVideo panel h265 28 25\n"
                       "OutPath out\n";
    if (!v.filter.empty())
        text += "UseFilter " + v.filter + "\n";
    if (!v.task.empty())
        text += "Task " + v.task + "\n";
    return text;
}

// Every entry under dir, relative to it; folders end in "/".
std::set<std::string> entries(const fs::path &dir) {
    std::set<std::string> names;
    for (const auto &entry : fs::recursive_directory_iterator(dir))
        names.insert(fs::relative(entry.path(), dir).string() + (entry.is_directory() ? "/" : ""));
    return names;
}

// Empty when both images hold the same pixels, else where they first differ.
std::string pixelDifference(const QImage &a, const QImage &b) {
    if (a.isNull() || b.isNull())
        return "an image cannot be decoded";
    if (a.size() != b.size())
        return "sizes differ";
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y)) {
                std::ostringstream where;
                where << "pixel (" << x << ", " << y << ") is " << std::hex << a.pixel(x, y) << " and "
                      << b.pixel(x, y);
                return where.str();
            }
    return std::string();
}

int distinctColours(const QImage &image) {
    std::set<QRgb> colours;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            colours.insert(image.pixel(x, y));
    return (int)colours.size();
}

class ThreadsIdentity : public testing::TestWithParam<Variant> {};

TEST_P(ThreadsIdentity, OutputsDoNotDependOnTheThreadCount) {
    const Variant &v = GetParam();
    lftest::TempDir root("threads");
    lftest::CommandResult made = lftest::runLfgen(root / "views", "--prefix cam_ --views 9 --width 45 --height 37");
    ASSERT_EQ(made.exitStatus, 0) << made.output;
    lftest::writeFile(root / "run.cfg", configText(v));

    struct Outcome {
        std::string options;
        lftest::CommandResult result;
        fs::path cwd;
    };
    std::vector<Outcome> runs;
    const std::vector<std::string> options = {"--threads 1", "--threads 4", "--threads 7",
                                              "--threads 4 --png-compression fast",
                                              "--threads 1 --png-compression small"};
    for (size_t i = 0; i < options.size(); ++i) {
        Outcome run{options[i], {}, root / ("run" + std::to_string(i))};
        fs::create_directories(run.cwd / "out");
        run.result = lftest::takeSummaries(lftest::runCommand("cd " + shellQuote(run.cwd.string()) + " && " +
                                                              shellQuote(LFPREP_EXE) + " " + options[i] +
                                                              " ../run.cfg"));
        ASSERT_EQ(run.result.exitStatus, 0) << options[i] << "\n" << run.result.output;
        EXPECT_EQ(run.result.errorOutput, "") << options[i];
        runs.push_back(run);
    }

    // The reference run really rendered something: views that are not flat.
    const Outcome &reference = runs[0];
    std::set<std::string> files = entries(reference.cwd);
    int texturedViews = 0;
    for (const std::string &name : files)
        if (name.rfind("out/rec_", 0) == 0)
            texturedViews += distinctColours(lftest::loadPng(reference.cwd / name)) > 16;
    EXPECT_GE(texturedViews, 4) << "the views are flat, so their comparison proves little";
    int videos = 0;
    for (const std::string &name : files)
        videos += name.ends_with(".mp4");
    EXPECT_EQ(videos, v.task == "ShearedPerspectiveViews" ? 4 : 2) << "a quilt and a panel video per set of views";

    if (std::system("command -v pngcheck >/dev/null 2>&1") == 0) {
        for (const Outcome &run : runs) {
            lftest::CommandResult check = lftest::runCommand("cd " + shellQuote(run.cwd.string()) +
                                                             " && find . -name '*.png' -print0 | xargs -0 pngcheck -q");
            EXPECT_EQ(check.exitStatus, 0) << run.options << ": pngcheck\n" << check.output;
        }
    } else {
        std::printf("pngcheck is not installed (scripts/common.sh installs it): the files were not checked\n");
    }

    for (size_t i = 1; i < runs.size(); ++i) {
        const Outcome &run = runs[i];
        std::string context = run.options + " against --threads 1: ";
        EXPECT_EQ(run.result.output, reference.result.output) << context << "standard output";
        ASSERT_EQ(entries(run.cwd), files) << context << "the files written";
        for (const std::string &name : files) {
            if (name.ends_with("/"))
                continue;
            if (name.ends_with(".png"))
                EXPECT_EQ(pixelDifference(lftest::loadPng(run.cwd / name), lftest::loadPng(reference.cwd / name)), "")
                    << context << name;
            else if (name.ends_with(".lfprep-done") && run.options.find("--png-compression") != std::string::npos)
                // The settings' digest counts the compression; the frames
                // line follows it.
                EXPECT_EQ(lftest::readFile(run.cwd / name).substr(72), lftest::readFile(reference.cwd / name).substr(72))
                    << context << name;
            else
                EXPECT_EQ(lftest::readFile(run.cwd / name), lftest::readFile(reference.cwd / name)) << context << name;
        }
    }
}

// One of x264's options as its stream states them ("threads", ...); -1 if
// the file states none.
int x264Option(const std::string &video, const std::string &option) {
    size_t at = video.find("x264 - core ");
    at = at == std::string::npos ? at : video.find(" " + option + "=", at);
    return at == std::string::npos ? -1 : std::atoi(video.c_str() + at + option.size() + 2);
}

// A quilt tall enough for x264 to run more threads than the 4 of small
// pictures (20 slices at once for 163 macroblock rows), and to code closed
// segments of 8 frames on encoders of their own: encoded at --threads 1 and
// at every core, it is the same file, its encoder ran the size's threads,
// neither the run's nor the machine's, and its segments join into one
// stream of every frame, in order, a key frame starting each.
TEST(ThreadsIdentityOfVideos, ATallQuiltVideoIsTheSameFileAtOneThreadAndAtAll) {
    lftest::TempDir root("threads-video");
    lftest::CommandResult made =
        lftest::runLfgen(root / "views", "--prefix cam_ --views 9 --width 60 --height 1300 --frames 10");
    ASSERT_EQ(made.exitStatus, 0) << made.output;
    lftest::writeFile(root / "run.cfg", "ImageStack ../views/{frame:04}/cam_ 9 1 0 1.0 0 3\nfovInput 30\nfInput 1.0\n"
                                        "nOptimizedViews 4\nfovPhysDisplay 8\nfovViewing 20\nfViewing 1.0\n"
                                        "compressDepth 1 1.0\nWideApertureFilter 1 0 0 1 0.2\n"
                                        "ChaiFilter 1 0 0 1 0.1\nUseFilter display_prefilter\nQuilt 2 2\n"
                                        "QuiltVideo quilt h264 23 25\nWriteViews 0\n");
    const std::string quilt = "quilt_qs2x2a0.03.mp4";
    std::vector<std::string> videos;
    int cores = (int)std::max(2u, std::thread::hardware_concurrency());
    for (int threads : {1, cores}) {
        fs::path cwd = root / ("run" + std::to_string(threads));
        fs::create_directories(cwd);
        lftest::CommandResult run = lftest::runCommand("cd " + shellQuote(cwd.string()) + " && " +
                                                       shellQuote(LFPREP_EXE) + " --threads " +
                                                       std::to_string(threads) + " --frames 0:9 ../run.cfg");
        ASSERT_EQ(run.exitStatus, 0) << "--threads " << threads << "\n" << run.output;
        ASSERT_TRUE(fs::exists(cwd / quilt)) << run.output;
        videos.push_back(lftest::readFile(cwd / quilt));
        EXPECT_EQ(x264Option(videos.back(), "threads"), 20) << "--threads " << threads;
        EXPECT_EQ(x264Option(videos.back(), "sliced_threads"), 1) << "--threads " << threads;
    }
    EXPECT_TRUE(videos[0] == videos[1]) << "the quilt video at --threads 1 and at --threads " << cores;
    if (!lftest::ffmpegAvailable()) {
        std::printf("ffprobe is not installed (scripts/common.sh installs it): the segments were not checked\n");
        return;
    }
    fs::path video = root / "run1" / quilt;
    EXPECT_EQ(lftest::ffprobe(video.string(), "stream=nb_read_frames")["nb_read_frames"], "10");
    lftest::CommandResult packets = lftest::runCommand(
        "ffprobe -v error -show_entries packet=dts,flags -of csv=p=0 " + shellQuote(video.string()));
    ASSERT_EQ(packets.exitStatus, 0) << packets.errorOutput;
    std::istringstream lines(packets.output);
    std::string line;
    std::vector<int> keys;
    long long lastDts = -1000000;
    for (int k = 0; std::getline(lines, line); ++k) {
        long long dts = std::atoll(line.c_str());
        EXPECT_GT(dts, lastDts) << "packet " << k;
        lastDts = dts;
        if (line.find(",K") != std::string::npos)
            keys.push_back(k);
    }
    EXPECT_EQ(keys, (std::vector<int>{0, 8}));
    lftest::CommandResult decoded = lftest::runCommand("ffmpeg -nostdin -v error -i " + shellQuote(video.string()) +
                                                       " -f null -");
    EXPECT_EQ(decoded.exitStatus, 0) << decoded.errorOutput;
    EXPECT_EQ(decoded.errorOutput, "");
}

const char *const kFilters[] = {"bilinear", "display_prefilter", "stewart", "chai", "wide_aperture"};

std::vector<Variant> variants() {
    std::vector<Variant> all;
    for (const char *task : {"", "ShearedPerspectiveViews"})
        for (const char *filter : kFilters)
            all.push_back({task, filter});
    all.push_back({"FilterViews", ""});
    return all;
}

INSTANTIATE_TEST_SUITE_P(TasksAndReconstructions, ThreadsIdentity, testing::ValuesIn(variants()), variantName);


// The rail step tracks points and fits frames in parallel: its views, their
// table and everything rendered from them are the same at any thread count.
TEST(ThreadsIdentityRail, ARailGivesTheSameFilesAtAnyThreadCount) {
    if (!lftest::ffmpegAvailable())
        GTEST_SKIP() << "the ffmpeg tool cannot be started";
    lftest::TempDir root("threads-rail");
    ASSERT_EQ(lftest::runLfgen(root / "views", "--views 30 --width 200 --height 120").exitStatus, 0);
    lftest::ffmpeg("-i views/cam_%03d.png -c:v libx264 -crf 16 -pix_fmt yuv420p rail.mp4", root.path().string());
    lftest::writeFile(root / "run.cfg", "RailVideo ../rail.mp4 9\nRailViews 1\nfovInput 30\nfInput 1.0\n"
                                        "nOptimizedViews 4\nfovPhysDisplay 8\nfovViewing 20\nfViewing 1.0\n"
                                        "compressDepth 1 1.0\nWideApertureFilter 1 0 0 1 0.2\n"
                                        "ChaiFilter 1 0 0 1 0.1\nUseFilter display_prefilter\nOutPath out\n");
    std::vector<fs::path> folders;
    std::vector<std::string> outputs;
    for (const char *threads : {"1", "4", "7"}) {
        fs::path cwd = root / (std::string("run") + threads);
        fs::create_directories(cwd / "out");
        lftest::CommandResult run = lftest::takeSummaries(lftest::runCommand(
            "cd " + shellQuote(cwd.string()) + " && " + shellQuote(LFPREP_EXE) + " --threads " + threads + " ../run.cfg"));
        ASSERT_EQ(run.exitStatus, 0) << run.output;
        folders.push_back(cwd);
        outputs.push_back(run.output);
    }
    std::set<std::string> files = entries(folders[0]);
    ASSERT_TRUE(files.count("out/rail_views.csv"));
    for (size_t i = 1; i < folders.size(); ++i) {
        EXPECT_EQ(outputs[i], outputs[0]);
        ASSERT_EQ(entries(folders[i]), files);
        for (const std::string &name : files) {
            if (!name.ends_with("/")) {
                EXPECT_TRUE(lftest::readFile(folders[i] / name) == lftest::readFile(folders[0] / name))
                    << folders[i] / name;
            }
        }
    }
}

} // namespace
