// Rail captures against their truth: an eased slide with still ends, drift,
// roll, zoom and a slanted rail, rendered from lfgen's dense views and
// encoded as h264, comes back as views at the true positions, picked as the
// true positions would pick them, rectified onto the clean views; the same
// rail run backwards gives the same views; every way a rail is refused says
// so in one message.
#include "rail/view_picks.h"
#include "support/rail_fixture.h"

#include <gtest/gtest.h>

#include <QImage>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using lftest::CommandResult;
using lftest::shellQuote;

// The views asked of the rail, and the count on the ImageStack line that reads them back. The
// expected output in ReportsTheRailAndDropsTheStillEnds spells the 16 out, so change both
// together.
constexpr int kViews = 16;

// Puts the input line first and the OutPath last around fixed settings. "fInput 1.0" is added
// unless extra contains the text "fInput" anywhere, so that "fInput auto" is not given twice.
// Lines in extra must bring their own line ends.
std::string config(const std::string &input, const std::string &outPath, const std::string &extra = "") {
    return input + "\nfovInput 40\nnOptimizedViews 4\nfovPhysDisplay 8\nfovViewing 20\n"
                   "fViewing 1.0\ncompressDepth 1 1.0\nWideApertureFilter 1 0 0 1 0.2\nChaiFilter 1 0 0 1 0.1\n"
                   "UseFilter display_prefilter\nTask ShearedPerspectiveViews\n" +
           extra + (extra.find("fInput") == std::string::npos ? "fInput 1.0\n" : "") + "OutPath " + outPath + "\n";
}

// Runs the tool from cwd, so the relative names in a configuration, and those in the messages, are
// the same wherever the temporary folder lies. The arguments reach the shell unquoted, which lets
// one string carry several.
CommandResult lfprep(const fs::path &cwd, const std::string &arguments) {
    return lftest::runCommand("cd " + shellQuote(cwd.string()) + " && " + shellQuote(LFPREP_EXE) + " " + arguments);
}

// One line of rail_views.csv: which frame became the view and the correction found for it. The
// roll is in degrees, as the slanted rail's test compares it.
struct ViewRow {
    int view = 0, frame = 0;
    double position = 0, dy = 0, roll = 0, scale = 1;
};
// The crop is a rectangle within the video's frame; the tests cut the true frames with it to lay
// them on the rectified views.
struct ViewTable {
    int cropX = 0, cropY = 0, cropWidth = 0, cropHeight = 0;
    std::vector<ViewRow> rows;
};

// Lines that do not hold all six numbers are skipped, and a missing file gives an empty table with
// a zero crop. The tests therefore check the number of rows before they loop over them, as an
// empty loop would pass.
ViewTable readTable(const fs::path &file) {
    ViewTable table;
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    // The file gives the size before the position, the reverse of the order in ViewTable.
    std::sscanf(line.c_str(), "# crop %d x %d at (%d, %d)", &table.cropWidth, &table.cropHeight, &table.cropX,
                &table.cropY);
    std::getline(in, line); // the header
    while (std::getline(in, line)) {
        ViewRow row;
        if (std::sscanf(line.c_str(), "%d,%d,%lf,%lf,%lf,%lf", &row.view, &row.frame, &row.position, &row.dy,
                        &row.roll, &row.scale) == 6)
            table.rows.push_back(row);
    }
    return table;
}

// Grey levels of an RGB image.
std::vector<double> grey(const QImage &image) {
    std::vector<double> g((size_t)image.width() * image.height());
    for (int y = 0; y < image.height(); ++y) {
        // The image must hold three bytes per pixel, red first. Rows are fetched one by one
        // because QImage may pad their ends.
        const uchar *p = image.constScanLine(y);
        for (int x = 0; x < image.width(); ++x)
            g[(size_t)y * image.width() + x] = 0.299 * p[3 * x] + 0.587 * p[3 * x + 1] + 0.114 * p[3 * x + 2];
    }
    return g;
}

// How image b sits on image a (same size): the offset, roll and scale
// about the centre that take a's pixels to b's, by Gauss-Newton on the
// whole image but a margin.
struct Alignment {
    // The defaults are the identity. The offsets are in pixels and the roll in degrees.
    double dx = 0, dy = 0, roll = 0, scale = 1;
};
// Each round samples b where the present estimate puts a's pixels, builds the normal equations
// from the grey differences and adds the solved step. It starts from the identity, so the images
// must already lie nearly on each other. They also need texture in both directions, or the
// equations have no single solution.
Alignment align(const QImage &a, const QImage &b) {
    int w = a.width(), h = a.height(), margin = 12;
    std::vector<double> ga = grey(a), gb = grey(b);
    auto at = [&](const std::vector<double> &g, double x, double y) {
        // Stopping at 1.001 short of the size keeps the right and lower neighbours inside: for a
        // width of 320, x is at most 318.999, so the cell starts at 318 and its neighbour is 319.
        x = std::clamp(x, 0.0, w - 1.001);
        y = std::clamp(y, 0.0, h - 1.001);
        int i = (int)x, j = (int)y;
        double ax = x - i, ay = y - j;
        const double *p = &g[(size_t)j * w + i];
        return (1 - ay) * ((1 - ax) * p[0] + ax * p[1]) + ay * ((1 - ax) * p[w] + ax * p[w + 1]);
    };
    // The roll is in radians here and the scale is kept as its difference from 1, so all zeros is
    // the identity. The return converts both.
    double p[4] = {0, 0, 0, 0}; // dx, dy, roll, scale - 1
    // A fixed number of rounds, with no test for convergence: a poor fit shows up only in the
    // tolerances of the calling tests.
    for (int iteration = 0; iteration < 8; ++iteration) {
        double A[4][4] = {}, r[4] = {};
        // The margin keeps the border out of the sums, where the clamp in at() would repeat edge
        // pixels for positions outside b.
        for (int y = margin; y < h - margin; ++y)
            for (int x = margin; x < w - margin; ++x) {
                double cx = x - 0.5 * w, cy = y - 0.5 * h;
                double s = 1 + p[3], c = std::cos(p[2]), sn = std::sin(p[2]);
                // Coordinates are taken from the centre, turned and scaled there, shifted, and
                // moved back, so roll and scale do not mix with the offset.
                double u = s * (c * cx + sn * cy) + p[0] + 0.5 * w, v = s * (-sn * cx + c * cy) + p[1] + 0.5 * h;
                double e = at(gb, u, v) - ga[(size_t)y * w + x];
                // Central differences of b at the sampled position, in grey levels per pixel.
                double gx = 0.5 * (at(gb, u + 1, v) - at(gb, u - 1, v)), gy = 0.5 * (at(gb, u, v + 1) - at(gb, u, v - 1));
                // The derivatives of the error by dx, dy, roll and scale. The last two are taken
                // at zero roll and unit scale, which is close enough for small corrections: a
                // small roll moves u by cy and v by -cx, hence gx * cy - gy * cx.
                double j[4] = {gx, gy, gx * cy - gy * cx, gx * cx + gy * cy};
                for (int m = 0; m < 4; ++m) {
                    // The minus sign puts the negative gradient on the right-hand side, so the
                    // solution is the step to add.
                    r[m] -= j[m] * e;
                    for (int n = 0; n < 4; ++n)
                        A[m][n] += j[m] * j[n];
                }
            }
        // Gaussian elimination on the 4 x 4 normal equations.
        for (int c = 0; c < 4; ++c)
            for (int m = c + 1; m < 4; ++m) {
                // There is no exchange of rows, so each diagonal element must be non-zero; texture
                // in both directions provides that.
                double f = A[m][c] / A[c][c];
                // Starting at column c leaves the elements to its left alone; they were cleared in
                // earlier rounds and are not read again.
                for (int n = c; n < 4; ++n)
                    A[m][n] -= f * A[c][n];
                r[m] -= f * r[c];
            }
        double d[4];
        // Back substitution runs from the last unknown up, as each row needs the unknowns after
        // it.
        for (int c = 3; c >= 0; --c) {
            double s = r[c];
            for (int n = c + 1; n < 4; ++n)
                s -= A[c][n] * d[n];
            d[c] = s / A[c][c];
        }
        for (int m = 0; m < 4; ++m)
            p[m] += d[m];
    }
    // Radians become degrees, and the 1 left out of the scale is put back.
    return Alignment{p[0], p[1], p[2] * 180.0 / M_PI, 1 + p[3]};
}

// Peak signal-to-noise ratio in decibels over all three channels, leaving out margin pixels on
// each side. A mean squared difference of 65.025 gives 30 dB, and identical images give infinity.
// Both images must have the same size and three bytes per pixel.
double psnr(const QImage &a, const QImage &b, int margin) {
    double sum = 0;
    int64_t n = 0;
    for (int y = margin; y < a.height() - margin; ++y)
        for (int x = 3 * margin; x < 3 * (a.width() - margin); ++x) {
            double d = (double)a.constScanLine(y)[x] - (double)b.constScanLine(y)[x];
            sum += d * d;
            ++n;
        }
    return 10.0 * std::log10(255.0 * 255.0 / (sum / (double)n));
}

// One rail and its reversal, each run once with RailViews 1.
class RailCapture : public testing::Test {
  protected:
    // Renders and runs everything once for the suite, as the tests only read the results. Without
    // ffmpeg it returns with the pointers still null, and SetUp then skips each test before it
    // touches them.
    static void SetUpTestSuite() {
        if (!lftest::ffmpegAvailable())
            return;
        root = new lftest::TempDir("rail");
        lftest::RailShape shape;
        forward = new lftest::RailTruth(lftest::makeRail(root->path(), shape));
        // The second rail differs from the first in its direction alone, so the two runs can be
        // compared view by view.
        shape.reversed = true;
        backward = new lftest::RailTruth(lftest::makeRail(root->path(), shape));
        for (auto [name, truth] : {std::pair{"out", forward}, std::pair{"out_reversed", backward}}) {
            fs::create_directories(root->path() / name);
            // RailViews 1 makes the run write the rail_ pictures and rail_views.csv, which table()
            // and view() read later.
            lftest::writeFile(root->path() / (std::string(name) + ".cfg"),
                              config("RailVideo " + truth->video.filename().string() + " " + std::to_string(kViews),
                                     name, "RailViews 1\nfInput auto\n"));
        }
        runs[0] = new CommandResult(lfprep(root->path(), "out.cfg"));
        runs[1] = new CommandResult(lfprep(root->path(), "out_reversed.cfg"));
        // The rectified views read back as the line the run printed says.
        fs::create_directories(root->path() / "again");
        lftest::writeFile(root->path() / "again.cfg",
                          config("ImageStack out/rail_ " + std::to_string(kViews) + " 1 0 1 0 3", "again", "fInput auto\n"));
        // This has to come after the first run, whose out/rail_ pictures are its input.
        runs[2] = new CommandResult(lfprep(root->path(), "again.cfg"));
    }
    static void TearDownTestSuite() {
        // The teardown also follows a suite that was skipped, where the pointers are null and
        // delete does nothing. Setting them to null afterwards lets a repeated suite start afresh.
        for (CommandResult *&run : runs) {
            delete run;
            run = nullptr;
        }
        delete forward;
        delete backward;
        delete root;
        forward = backward = nullptr;
        root = nullptr;
    }
    void SetUp() override {
        if (!lftest::ffmpegAvailable())
            GTEST_SKIP() << "the ffmpeg tool cannot be started";
        // The exit statuses are checked here, not where the runs are made, so that each test
        // reports a failed run with its output and its body is not entered.
        ASSERT_EQ(runs[0]->exitStatus, 0) << runs[0]->output;
        ASSERT_EQ(runs[1]->exitStatus, 0) << runs[1]->output;
        ASSERT_EQ(runs[2]->exitStatus, 0) << runs[2]->output;
    }
    // Run 0 is the rail itself and 1 its reversal. The third run, on the pictures read back, has
    // no table here: a 2 would read the reversed rail's.
    static ViewTable table(int run) {
        return readTable(root->path() / (run == 0 ? "out" : "out_reversed") / "rail_views.csv");
    }
    static QImage view(int run, int v) {
        return lftest::loadPng(lftest::viewFile(root->path() / (run == 0 ? "out" : "out_reversed"), "rail_", v));
    }

    static lftest::TempDir *root;
    static lftest::RailTruth *forward, *backward;
    // In order: the rail, the reversed rail, and the first one's rectified views read back as an
    // ImageStack.
    static CommandResult *runs[3];
};

lftest::TempDir *RailCapture::root = nullptr;
lftest::RailTruth *RailCapture::forward = nullptr;
lftest::RailTruth *RailCapture::backward = nullptr;
CommandResult *RailCapture::runs[3] = {nullptr, nullptr, nullptr};

TEST_F(RailCapture, ReportsTheRailAndDropsTheStillEnds) {
    const std::string &out = runs[0]->output;
    EXPECT_NE(out.find("Rail: rail.mp4, frames "), std::string::npos) << out;
    EXPECT_NE(out.find("left to right; 16 views picked"), std::string::npos) << out;
    EXPECT_NE(out.find("\"ImageStack out/rail_ 16 1 0 1 0 3\""), std::string::npos) << out;
    EXPECT_NE(runs[1]->output.find("right to left"), std::string::npos) << runs[1]->output;
    // The rail must be worked out before the image stack is loaded, since its picked views are
    // that stack.
    EXPECT_LT(out.find("Rail: "), out.find("Loading image stack..."));
    // A clean slide raises no alarm of a cut or of a vertical move.
    for (const CommandResult *run : {runs[0], runs[1]})
        for (const char *alarm : {"tracking jumps", "vertical offsets follow depth"})
            EXPECT_EQ(run->output.find(alarm), std::string::npos) << run->output;
    ViewTable t = table(0);
    ASSERT_EQ((int)t.rows.size(), kViews);
    // The still frames show the end views; none is picked but the last of
    // each still end, which is where the slide starts.
    for (const ViewRow &row : t.rows) {
        // Both limits are inclusive. With 24 frames and 3 still ones, for instance, the picks must
        // lie from 3 to 20.
        EXPECT_GE(row.frame, forward->shape.still) << row.view;
        EXPECT_LE(row.frame, forward->shape.frames - 1 - forward->shape.still) << row.view;
    }
}

// The rec files of the run on the rail and of the run on its written views must be equal byte for
// byte, so nothing may be lost between the views in memory and the PNG files.
TEST_F(RailCapture, ItsViewsReadBackGiveTheSameRun) {
    // fInput auto measures the same views the same way.
    auto focus = [](const std::string &out) { return out.substr(out.find("fInput auto: "), 40); };
    EXPECT_EQ(focus(runs[0]->output), focus(runs[2]->output));
    int compared = 0;
    for (const auto &entry : fs::directory_iterator(root->path() / "again")) {
        std::string name = entry.path().filename().string();
        if (name.rfind("rec", 0) != 0)
            continue;
        EXPECT_TRUE(lftest::readFile(entry.path()) == lftest::readFile(root->path() / "out" / name)) << name;
        ++compared;
    }
    // Guards against a loop that found nothing to compare; the configuration asks for 4 optimised
    // views at one scale.
    EXPECT_GE(compared, 4);
}

// Checks first the estimated positions, then the choice of frames made from them, both in units of
// the dense views from which the rail was rendered.
TEST_F(RailCapture, PositionsAndPicksFollowTheTruth) {
    ViewTable t = table(0);
    ASSERT_EQ((int)t.rows.size(), kViews);
    const std::vector<int> &truth = forward->denseView;
    // The estimated positions are the true ones up to scale and offset.
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    // Sums for a least-squares line, position = a * truth + b. The run cannot know the unit or the
    // origin of the true positions, so the line removes both before they are compared.
    for (const ViewRow &row : t.rows) {
        double x = truth[(size_t)row.frame], y = row.position;
        sx += x, sy += y, sxx += x * x, sxy += x * y;
    }
    double n = kViews, a = (n * sxy - sx * sy) / (n * sxx - sx * sx), b = (sy - a * sx) / n;
    // The mean distance between neighbouring picks, in dense views. If it were 5, the estimate
    // could be off by less than half a dense view.
    double trueStep = (double)(truth[(size_t)t.rows.back().frame] - truth[(size_t)t.rows.front().frame]) / (kViews - 1);
    for (const ViewRow &row : t.rows)
        EXPECT_LT(std::fabs((row.position - b) / a - truth[(size_t)row.frame]), 0.1 * trueStep) << row.view;
    // The picks are those the true positions make, but for ties.
    std::vector<double> positions(truth.begin(), truth.end());
    // The same picking rule, fed with the true positions, serves as the reference.
    lfprep::ViewPicks ideal = lfprep::pickViews(positions, kViews);
    ASSERT_TRUE(ideal.error.empty()) << ideal.error;
    for (int v = 0; v < kViews; ++v) {
        int got = t.rows[(size_t)v].frame, want = ideal.frames[(size_t)v];
        double target = positions[(size_t)ideal.frames.front()] + ideal.step * v;
        // Compares how far each frame lies from its target, not the frame numbers: with a target
        // of 10, frames at 9 and 11 are equally good and either may be picked.
        EXPECT_LT(std::fabs(std::fabs(positions[(size_t)got] - target) - std::fabs(positions[(size_t)want] - target)),
                  0.1 * ideal.step)
            << "view " << v << ": frame " << got << ", the truth picks " << want;
    }
}

// Compares each rectified view with the clean render of the same frame in two ways: by the motion
// align() still finds, and by the pixel error against that of the frame left uncorrected.
TEST_F(RailCapture, RectifiedViewsLieOnTheCleanViews) {
    ViewTable t = table(0);
    ASSERT_EQ((int)t.rows.size(), kViews);
    std::vector<Alignment> found;
    // Mean squared errors, as fractions of the peak's square.
    double rectifiedError = 0, turnedError = 0;
    for (const ViewRow &row : t.rows) {
        QImage rectified = view(0, row.view);
        ASSERT_FALSE(rectified.isNull());
        QImage clean = forward->clean(row.frame).copy(t.cropX, t.cropY, t.cropWidth, t.cropHeight);
        // The same frame with its camera's turn left in, as the baseline the rectified view has to
        // beat.
        QImage turned = forward->turned(row.frame).copy(t.cropX, t.cropY, t.cropWidth, t.cropHeight);
        found.push_back(align(clean, rectified));
        // Turns decibels back into an error, 30 dB into 0.001, because errors can be summed over
        // the views and decibels cannot.
        rectifiedError += std::pow(10.0, -psnr(clean, rectified, 12) / 10.0);
        turnedError += std::pow(10.0, -psnr(clean, turned, 12) / 10.0);
    }
    // The views keep the reference frame's own pitch and zoom, the same in
    // all: each is measured against the middle one's.
    std::vector<double> dys;
    for (const Alignment &a : found)
        dys.push_back(a.dy);
    std::sort(dys.begin(), dys.end());
    // The median offset of the sorted list, so a single bad view cannot shift the reference. The
    // scale is that of the middle view in rail order, as found itself is not sorted.
    double common = dys[dys.size() / 2], commonScale = found[found.size() / 2].scale;
    double worst = 0, sum = 0;
    for (size_t v = 0; v < found.size(); ++v) {
        double dy = found[v].dy - common;
        worst = std::max(worst, std::fabs(dy));
        sum += dy * dy;
        // The roll is held against zero, unlike the offset and the scale, which are measured
        // against the group's common value.
        EXPECT_LT(std::fabs(found[v].roll), 0.05) << "view " << v;
        EXPECT_LT(std::fabs(found[v].scale / commonScale - 1.0), 0.001) << "view " << v;
    }
    // In pixels: no view may stray by 0.3, and the root mean square over all of them must stay
    // below 0.15.
    EXPECT_LT(worst, 0.3);
    EXPECT_LT(std::sqrt(sum / found.size()), 0.15);
    // Both sums run over the same views, so their ratio is that of the means. 8 dB asks for an
    // error about 6.3 times smaller than without rectification.
    EXPECT_GT(10.0 * std::log10(turnedError / rectifiedError), 8.0);
}

TEST_F(RailCapture, AReversedRailGivesTheSameViews) {
    ViewTable a = table(0), b = table(1);
    ASSERT_EQ(a.rows.size(), b.rows.size());
    int frames = forward->shape.frames;
    std::vector<Alignment> found;
    for (size_t v = 0; v < a.rows.size(); ++v) {
        // Frame f of the reversed rail is frame frames - 1 - f of the other.
        int mirrored = frames - 1 - b.rows[v].frame;
        // The dense views are compared, not the frame numbers, since several frames may show the
        // same dense view, as those of a still end do.
        EXPECT_EQ(forward->denseView[(size_t)a.rows[v].frame], forward->denseView[(size_t)mirrored]) << "view " << v;
        // The true picture comes from the forward rail at the mirrored frame, but the crop is the
        // reversed run's own.
        QImage clean = forward->clean(mirrored).copy(b.cropX, b.cropY, b.cropWidth, b.cropHeight);
        found.push_back(align(clean, view(1, (int)v)));
    }
    // Its reference frame is another, whose pitch all its views share.
    for (const Alignment &f : found) {
        EXPECT_LT(std::fabs(f.dy - found[found.size() / 2].dy), 0.3);
        EXPECT_LT(std::fabs(f.roll), 0.05);
    }
}

} // namespace

namespace {

// One configuration that must be refused. The input holds the lines that name the source, options
// go on the command line, and extra adds further lines; extra has a default so that most cases can
// leave it out.
struct ErrorCase {
    const char *name;
    std::string input;
    std::string options;
    std::string message;
    std::string extra = "";
};

// Every refusal of a rail: one message naming the key or the video, status 1.
TEST(RailErrors, EachRefusalSaysWhy) {
    if (!lftest::ffmpegAvailable())
        GTEST_SKIP() << "the ffmpeg tool cannot be started";
    lftest::TempDir root("rail-errors");
    const fs::path &r = root.path();
    ASSERT_EQ(lftest::runLfgen(r / "small", "--views 24 --width 160 --height 96").exitStatus, 0);
    // ffv1 is lossless, and with level 3 and slicecrc each slice carries a checksum, by which a
    // decoder can notice the damage done below. The damaged video is a second encoding, so
    // small.mkv stays whole for the other cases.
    lftest::ffmpeg("-i small/cam_%03d.png -c:v ffv1 -level 3 -slicecrc 1 small.mkv", r.string());
    lftest::ffmpeg("-i small/cam_%03d.png -c:v ffv1 -level 3 -slicecrc 1 damaged.mkv", r.string());
    // Twelve copies of one picture: there is texture to track but no motion. The flat video below
    // has no texture at all, so the two fail at different steps.
    lftest::ffmpeg("-loop 1 -i small/cam_000.png -frames:v 12 -c:v ffv1 still.mkv", r.string());
    lftest::ffmpeg("-f lavfi -i color=gray:s=160x96 -frames:v 12 -c:v ffv1 flat.mkv", r.string());
    // Frame 3's packet, damaged in its middle.
    lftest::damagePacket(r / "damaged.mkv", 3);
    fs::create_directories(r / "out");
    // Refusals of a configuration begin with the file's name as it was given on the command line;
    // those found in the video begin with the video's name instead.
    const std::string cfg = "Configuration file err.cfg: ";
    // The counts in the messages include both ends: frames 2 to 6 are 5 frames, too few for 8
    // views, and a video of 24 frames ends at frame 23.
    const std::vector<ErrorCase> cases = {
        {"one view", "RailVideo small.mkv 1", "", cfg + "\"RailVideo\" asks for 1 views; at least 2 are needed"},
        {"too many views", "RailVideo small.mkv 1025", "",
         cfg + "\"RailVideo\" asks for 1025 views; at most 1024 are picked"},
        {"first after last", "RailVideo small.mkv 4 10 5", "",
         cfg + "\"RailVideo\" limits its frames to 10 to 5; the first must not come after the last"},
        {"a negative first", "RailVideo small.mkv 4 -1 5", "",
         cfg + "\"RailVideo\" limits its frames to -1 to 5; frames count from 0"},
        {"frames past the end", "RailVideo small.mkv 4 0 99", "",
         "Could not read video small.mkv: \"RailVideo\" asks for frames 0 to 99, but it holds 24 frames (0 to 23)"},
        {"a video too short", "RailVideo small.mkv 30", "",
         "Could not read video small.mkv: it holds 24 frames, fewer than the 30 views \"RailVideo\" asks for"},
        {"too few frames considered", "RailVideo small.mkv 8 2 6", "",
         "Could not read video small.mkv: it holds 5 frames from 2 to 6, fewer than the 8 views \"RailVideo\" asks "
         "for"},
        {"a camera that stands still", "RailVideo still.mkv 4", "",
         "Could not read video still.mkv: the camera does not move along the rail (no frame lies apart from its "
         "still ends)"},
        {"a flat scene", "RailVideo flat.mkv 4", "",
         "Could not read video flat.mkv: only 0 points of frame 6 can be tracked; the scene needs more texture"},
        {"a damaged frame", "RailVideo damaged.mkv 4", "",
         "Could not read video damaged.mkv: corrupt: decoding stopped at frame 3"},
        {"a missing video", "RailVideo none.mkv 4", "", "Could not read video none.mkv: no such file"},
        {"a frame placeholder", "RailVideo rail_{frame}.mkv 4", "",
         cfg + "\"RailVideo\" rail_{frame}.mkv holds a frame placeholder, but a rail video is one still light "
               "field: its frames are its views"},
        {"--frames", "RailVideo small.mkv 4", "--frames 0:3",
         cfg + "\"RailVideo\" is one still light field, its frames are its views: --frames cannot choose among "
               "them (give first and last on the \"RailVideo\" line)"},
        {"--resume", "RailVideo small.mkv 4", "--resume",
         cfg + "\"RailVideo\" is one still light field, not a sequence: --resume has no frames to resume"},
        {"two inputs", "RailVideo small.mkv 4\nImageStack small/cam_ 24 1 0 1.0 0 3", "",
         cfg + "both \"ImageStack\" and \"RailVideo\" are given; the input is one of them"},
        {"RailViews not a flag", "RailVideo small.mkv 4", "", cfg + "\"RailViews\" is 2; it must be 0 or 1",
         "RailViews 2\n"},
        {"RailViews without a rail", "ImageStack small/cam_ 24 1 0 1.0 0 3", "",
         cfg + "\"RailViews\" 1 writes the views of a \"RailVideo\", and none is given", "RailViews 1\n"},
    };
    for (const ErrorCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The file is overwritten for each case, so its name in the expected messages stays the
        // same.
        lftest::writeFile(r / "err.cfg", config(c.input, "out", c.extra));
        CommandResult run = lfprep(r, c.options + " err.cfg");
        EXPECT_EQ(run.exitStatus, 1) << run.output;
        // The line end is part of the search, so the message must stop there, with nothing added
        // behind it.
        EXPECT_NE(run.output.find(c.message + "\n"), std::string::npos) << run.output;
    }
    // The input is only ever read.
    EXPECT_TRUE(fs::is_empty(r / "out"));
}

} // namespace

namespace {

// A camera that turns instead of sliding moves every point alike: the run
// goes on, but warns that the zero-parallax plane moves with the turn.
TEST(RailWarnings, ATurningCameraWarnsOfAPan) {
    if (!lftest::ffmpegAvailable())
        GTEST_SKIP() << "the ffmpeg tool cannot be started";
    lftest::TempDir root("rail-pan");
    const fs::path &r = root.path();
    ASSERT_EQ(lftest::runLfgen(r / "lf", "--views 3 --width 320 --height 180 --fov 40").exitStatus, 0);
    // The middle one of the three views; every frame is made from this single picture, so no point
    // can show parallax.
    QImage view = lftest::loadPng(lftest::viewFile(r / "lf", "cam_", 1));
    // The focal length in pixels: half the width over the tangent of half the field of view, 160 /
    // tan(20°), about 440.
    double focal = 160.0 / std::tan(20.0 * M_PI / 180.0);
    fs::create_directories(r / "frames");
    for (int f = 0; f < 24; ++f) {
        // A yaw: K Ry K^-1, from the frame to the view.
        double a = (f - 11.5) * 0.15 * M_PI / 180.0, c = std::cos(a), s = std::sin(a);
        // All entries are multiplied by the focal length, which avoids dividing by it; a
        // homography is the same under any common factor.
        lfprep::Homography toView{{focal * c, 0, focal * focal * s, 0, focal, 0, -s, 0, focal * c}};
        QImage frame(320, 180, QImage::Format_RGB888);
        for (int y = 0; y < 180; ++y)
            for (int x = 0; x < 320; ++x) {
                double u, v;
                // Coordinates count from the picture's centre to pixel centres, so 0.5 is added
                // before and taken off again in 159.5 and 89.5. With no turn, pixel x samples
                // exactly x.
                toView.apply(x + 0.5 - 160.0, y + 0.5 - 90.0, u, v);
                for (int ch = 0; ch < 3; ++ch)
                    frame.scanLine(y)[x * 3 + ch] =
                        (uchar)std::clamp(std::lround(lftest::sampleRgb(view, u + 159.5, v + 89.5, ch)), 0L, 255L);
            }
        // Four digits with leading zeros, as the pattern given to ffmpeg below expects.
        char name[32];
        std::snprintf(name, sizeof name, "frames/%04d.png", f);
        ASSERT_TRUE(frame.save(QString::fromStdString((r / name).string()), "PNG"));
    }
    lftest::ffmpeg("-i frames/%04d.png -c:v ffv1 pan.mkv", r.string());
    fs::create_directories(r / "out");
    lftest::writeFile(r / "pan.cfg", config("RailVideo pan.mkv 8", "out"));
    // The warning must come from --check already, and it must not turn the exit status into a
    // failure.
    CommandResult run = lfprep(r, "--check pan.cfg");
    EXPECT_EQ(run.exitStatus, 0) << run.output;
    EXPECT_NE(run.output.find("Warning: Rail video pan.mkv: all points moved alike"), std::string::npos) << run.output;
}

// A short rail of small frames, for the warnings.
lftest::RailShape smallRail() {
    // With 3 still frames at each end, 3 to 20 are left for the slide. The cuts at frames 6, 7 and
    // 11 in the last test rely on lying inside that range.
    lftest::RailShape shape;
    shape.denseViews = 41;
    shape.width = 320;
    shape.height = 180;
    shape.frames = 24;
    shape.still = 3;
    return shape;
}

// A rail far from level still gives level views, with a warning.
TEST(RailWarnings, ASlantedRailWarnsAndIsLevelled) {
    if (!lftest::ffmpegAvailable())
        GTEST_SKIP() << "the ffmpeg tool cannot be started";
    lftest::TempDir root("rail-slant");
    lftest::RailShape shape = smallRail();
    shape.slantDegrees = 14.0;
    lftest::RailTruth truth = lftest::makeRail(root.path(), shape);
    fs::create_directories(root / "out");
    lftest::writeFile(root / "slant.cfg", config("RailVideo rail.mp4 8", "out", "RailViews 1\n"));
    CommandResult run = lfprep(root.path(), "slant.cfg");
    ASSERT_EQ(run.exitStatus, 0) << run.output;
    // The text stops after "14.", so the decimals of the measured angle may vary.
    EXPECT_NE(run.output.find("Warning: Rail video rail.mp4: the camera moved 14."), std::string::npos) << run.output;
    ViewTable t = readTable(root / "out/rail_views.csv");
    ASSERT_EQ(t.rows.size(), 8u);
    // The truth holds radians and the table degrees. Each view's roll has to match its own frame's
    // within a tenth of a degree.
    for (const ViewRow &row : t.rows)
        EXPECT_NEAR(row.roll, truth.turn[(size_t)row.frame].roll * 180.0 / M_PI, 0.1) << "view " << row.view;
}

} // namespace

namespace {

// A cut (frames of another scene) warns, naming its frames; a camera that
// rises and falls along the slide warns that one warp cannot level every
// depth. Each warns of its own fault only.
TEST(RailWarnings, CutsAndVerticalMovesWarnNamingTheFrames) {
    if (!lftest::ffmpegAvailable())
        GTEST_SKIP() << "the ffmpeg tool cannot be started";
    // A cutFirst of -1 means no cut. The text in warning must appear and the one in other must
    // not, which shows that one fault is not reported as the other.
    struct Case {
        const char *name;
        double bow;
        int cutFirst, cutLast;
        std::string warning, other;
        bool flat = false;
    };
    const std::string jumps = "Warning: Rail video rail.mp4: tracking jumps at frames ";
    const std::string depth = "Warning: Rail video rail.mp4: vertical offsets follow depth in frame ";
    const std::vector<Case> cases = {
        {"a cut", 0.0, 6, 7, jumps + "6-7 (a cut or a bump?)", depth},
        {"a flat frame beside the reference", 0.0, 11, 11,
         "Warning: Rail video rail.mp4: frames 11 fit no one camera motion", depth, true},
        {"a bowed rail", 0.05, -1, -1, depth, jumps},
    };
    // Each case renders a rail.mp4 in a folder of its own, so no case sees another's video.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        lftest::TempDir root("rail-warn");
        lftest::RailShape shape = smallRail();
        shape.bow = c.bow;
        shape.cutFirst = c.cutFirst;
        shape.cutLast = c.cutLast;
        shape.flatCut = c.flat;
        lftest::makeRail(root.path(), shape);
        fs::create_directories(root / "out");
        lftest::writeFile(root / "warn.cfg", config("RailVideo rail.mp4 8", "out"));
        CommandResult run = lfprep(root.path(), "--check warn.cfg");
        EXPECT_EQ(run.exitStatus, 0) << run.output;
        EXPECT_NE(run.output.find(c.warning), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find(c.other), std::string::npos) << run.output;
        // Without a cut there are no frames to keep out of the picks, so the case ends here.
        if (c.cutFirst < 0)
            continue;
        // No frame of the cut becomes a view (7 views: a flat frame, read
        // as the reference's position, was picked).
        lftest::writeFile(root / "views.cfg", config("RailVideo rail.mp4 7\nRailViews 1", "out"));
        CommandResult views = lfprep(root.path(), "views.cfg");
        ASSERT_EQ(views.exitStatus, 0) << views.output;
        ViewTable table = readTable(root / "out" / "rail_views.csv");
        // Makes sure the loop below has rows to test; an unread table would otherwise pass.
        ASSERT_EQ(table.rows.size(), 7u);
        for (const ViewRow &row : table.rows)
            EXPECT_TRUE(row.frame < c.cutFirst || row.frame > c.cutLast)
                << "view " << row.view << ", frame " << row.frame;
    }
}

} // namespace
