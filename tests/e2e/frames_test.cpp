// Sequences of light fields with --frames: each frame's folder holds what a
// run of its own would write, the working-directory files included; the
// placeholder rules; a frame that does not fit stops the run; --resume
// redoes only what is not marked done under the same settings.
#include "support/lightfield.h"

#include <gtest/gtest.h>

#include <QImage>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using lftest::CommandResult;
using lftest::shellQuote;

// Both the sequence and the single runs it is compared with take their settings from here, so they
// can differ only in the two paths. The stack is a file name prefix followed by the fixed numbers
// of the ImageStack entry. The text ends in a newline, so a caller can append a further entry as
// it stands.
std::string config(const std::string &stack, const std::string &outPath) {
    return "ImageStack " + stack +
           " 9 1 0 1.0 0 3\nfovInput 30\nfInput 1.0\nnOptimizedViews 4\nfovPhysDisplay 8\nfovViewing 20\n"
           "fViewing 1.0\ncompressDepth 1 1.0\nWideApertureFilter 1 0 0 1 0.2\nChaiFilter 1 0 0 1 0.1\n"
           "UseFilter display_prefilter\nprefilterScaleV 10.1\nOutPath " +
           outPath + "\n";
}

// Relative paths in a configuration resolve against `cwd`, since the shell changes there before
// starting the program. `arguments` goes to the shell unquoted, so that it splits into separate
// options.
CommandResult lfprep(const fs::path &cwd, const std::string &arguments) {
    fs::create_directories(cwd);
    return lftest::takeSummaries(
        lftest::runCommand("cd " + shellQuote(cwd.string()) + " && " + shellQuote(LFPREP_EXE) + " " + arguments));
}

// Not recursive: for a single run's working directory, the images in its out/ are left out. A
// directory that does not exist makes the iterator throw, which fails the test.
std::set<std::string> pngFiles(const fs::path &dir) {
    std::set<std::string> names;
    for (const auto &entry : fs::directory_iterator(dir))
        if (entry.path().extension() == ".png")
            names.insert(entry.path().filename().string());
    return names;
}

// Both images are brought to one format first, so a difference in how the PNGs store their pixels
// does not count. The null test is needed because two unreadable files would otherwise compare as
// equal null images; if only `b` is unreadable, the comparison itself fails.
bool samePixels(const fs::path &a, const fs::path &b) {
    QImage x = lftest::loadPng(a), y = lftest::loadPng(b);
    return !x.isNull() && x.convertToFormat(QImage::Format_RGB32) == y.convertToFormat(QImage::Format_RGB32);
}

// Three frames of a moving scene, views/0000/cam_000.png ...
class Frames : public testing::Test {
  protected:
    // Runs before each test, and a fatal failure here keeps the test body from running. The frames
    // made are 0 to 2, the range the tests pass as 0:2.
    void SetUp() override {
        CommandResult made = lftest::runLfgen(root / "views", "--prefix cam_ --views 9 --width 48 --height 32 --frames 3");
        ASSERT_EQ(made.exitStatus, 0) << made.output;
    }
    // Each test gets a fixture object and so a directory of its own, which lets tests overwrite or
    // delete views without affecting one another.
    lftest::TempDir root{"frames"};
};

TEST_F(Frames, EachFrameHoldsWhatItsOwnRunWrites) {
    lftest::writeFile(root / "seq.cfg", config("views/{frame:04}/cam_", "out/f{frame}"));
    // Frame 2, for example, reads views/0002/cam_ and writes out/f2. The thread count differs from
    // that of the single runs below, so the comparison also requires output that does not depend
    // on it.
    CommandResult sequence = lfprep(root.path(), "--threads 3 --frames 0:2 seq.cfg");
    ASSERT_EQ(sequence.exitStatus, 0) << sequence.output;
    EXPECT_EQ(sequence.errorOutput, "");

    std::string expectedOutput;
    for (int frame = 0; frame < 3; ++frame) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        // Four digits and the terminating zero fit, matching what {frame:04} gives for these
        // frames.
        char number[8];
        std::snprintf(number, sizeof number, "%04d", frame);
        fs::path single = root / ("single" + std::to_string(frame));
        // `lfprep` creates only the working directory, so the output folder is made here. The
        // views lie one level up from it, hence ../views in the configuration.
        fs::create_directories(single / "out");
        lftest::writeFile(single / "run.cfg", config("../views/" + std::string(number) + "/cam_", "out"));
        CommandResult run = lfprep(single, "--threads 2 run.cfg");
        ASSERT_EQ(run.exitStatus, 0) << run.output;
        // The heading counts frames from 1 but gives the frame's own number in brackets, as in
        // "Frame 1 of 3 (0)". The rest of the frame's part must be the single run's output
        // unchanged.
        expectedOutput += "Frame " + std::to_string(frame + 1) + " of 3 (" + std::to_string(frame) + ")\n" + run.output;

        // The frame's folder: the run's outputs, and the six display EPIs
        // and log.txt that a single run writes into its working directory.
        fs::path folder = root / "out" / ("f" + std::to_string(frame));
        std::set<std::string> expected = pngFiles(single / "out");
        std::set<std::string> working = pngFiles(single);
        // Pins down the six display EPIs, so that the merged set below cannot pass merely because
        // both runs left them out.
        EXPECT_EQ(working.size(), 6u);
        expected.insert(working.begin(), working.end());
        ASSERT_EQ(pngFiles(folder), expected);
        for (const std::string &name : expected) {
            // A single run spreads its images over two directories, while the sequence puts them
            // in one folder; the set a name came from tells where its counterpart lies.
            fs::path there = working.count(name) ? single / name : single / "out" / name;
            EXPECT_TRUE(samePixels(folder / name, there)) << name;
        }
        EXPECT_TRUE(fs::exists(folder / "log.txt"));
        EXPECT_EQ(fs::file_size(folder / "log.txt"), 0u);
        EXPECT_TRUE(fs::exists(folder / ".lfprep-done"));
    }
    EXPECT_EQ(sequence.output, expectedOutput);
    // Nothing lands in the working directory itself.
    for (const char *name : {"log.txt", "EPI_middle.png", "EPI_display_middle.png"})
        EXPECT_FALSE(fs::exists(root / name)) << name;
    // Frames differ: the scene moves.
    EXPECT_FALSE(samePixels(root / "out/f0/optimized_001.png", root / "out/f2/optimized_001.png"));
}

TEST_F(Frames, PlaceholdersAndOptionsMustAgree) {
    struct Case {
        std::string name, stack, outPath, options;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"--frames without a placeholder in OutPath", "views/0000/cam_", "out", "--frames 0:2",
         "with --frames, \"OutPath\" must hold {frame} or {frame:0N}"},
        {"a placeholder without --frames", "views/{frame:04}/cam_", "out", "",
         "\"ImageStack\" holds a frame placeholder, which needs --frames"},
        {"an OutPath placeholder without --frames", "views/0000/cam_", "out/{frame}", "",
         "\"OutPath\" holds a frame placeholder, which needs --frames"},
        {"--resume without --frames", "views/0000/cam_", "out", "--resume", "--resume needs --frames"},
        {"a malformed placeholder", "views/{frame:4}/cam_", "out/{frame}", "--frames 0:2",
         "\"{frame:4}\" is not a frame placeholder"},
    };
    // Made beforehand so that the check for an empty folder has something to look at; it then
    // shows that a refused run wrote nothing there.
    fs::create_directories(root / "out");
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case &c = cases[i];
        std::string cfg = "case" + std::to_string(i) + ".cfg";
        lftest::writeFile(root / cfg, config(c.stack, c.outPath));
        CommandResult run = lfprep(root.path(), c.options + " " + cfg);
        EXPECT_EQ(run.exitStatus, 1) << c.name << "\n" << run.output;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << c.name << "\n" << run.output;
        // The first newline must also be the last character. Empty output would satisfy this too,
        // as both sides wrap to the same value, but the message check before it fails in that
        // case.
        EXPECT_EQ(run.output.find('\n'), run.output.size() - 1) << c.name << ": one line\n" << run.output;
        EXPECT_TRUE(fs::is_empty(root / "out")) << c.name;
    }
}

// A frame whose views do not match the first frame's, or cannot be read,
// stops the run there; the frames before it stay finished.
TEST_F(Frames, AFrameThatDoesNotFitStopsTheRun) {
    lftest::writeFile(root / "seq.cfg", config("views/{frame:04}/cam_", "out/{frame}"));
    // Frame 1 is regenerated 40 pixels wide instead of 48, under the same file names, so its views
    // can be read but do not match frame 0's.
    CommandResult other = lftest::runLfgen(root / "views" / "0001", "--prefix cam_ --views 9 --width 40 --height 32");
    ASSERT_EQ(other.exitStatus, 0) << other.output;
    fs::remove(root / "views" / "0002" / "cam_004.png");
    struct Case {
        std::string frames, message;
        int failing;
    };
    // The third number is a step: 0:2:2 goes from frame 0 straight to frame 2. Without it the
    // mismatch in frame 1 would end the run before the missing view of frame 2 was reached.
    for (const Case &c : {Case{"0:2", "The views of frame 1 are not those of the first frame", 1},
                          Case{"0:2:2", "Could not read image views/0002/cam_004.png: no such file", 2}}) {
        // Clears the markers of the previous case, which would otherwise satisfy the check on
        // frame 0 without this run having finished it.
        fs::remove_all(root / "out");
        CommandResult run = lfprep(root.path(), "--frames " + c.frames + " seq.cfg");
        EXPECT_EQ(run.exitStatus, 1) << run.output;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
        // The failure names the frame's own number, not its position: with 0:2:2 it is frame 2,
        // though it is the second one processed.
        EXPECT_NE(run.output.find("Frame " + std::to_string(c.failing) + " failed"), std::string::npos) << run.output;
        EXPECT_TRUE(fs::exists(root / "out/0/.lfprep-done"));
        EXPECT_FALSE(fs::exists(root / "out" / std::to_string(c.failing) / ".lfprep-done"));
    }
}

// --resume skips exactly the frames whose marker holds these settings.
TEST_F(Frames, ResumeRedoesOnlyWhatIsNotDoneWithTheSameSettings) {
    lftest::writeFile(root / "seq.cfg", config("views/{frame:04}/cam_", "out/{frame}"));
    ASSERT_EQ(lfprep(root.path(), "--frames 0:2 seq.cfg").exitStatus, 0);
    // Frame 1 is lost, frame 2's marker was made under other settings.
    fs::remove_all(root / "out/1");
    // The marker exists but its content does not match, so a check for the file's mere presence
    // would wrongly skip this frame.
    lftest::writeFile(root / "out/2/.lfprep-done", "sha256 0\n");
    // Taken after the first run and compared after the second: an unchanged time shows that the
    // skipped frame's file was not written again.
    fs::file_time_type before = fs::last_write_time(root / "out/0/optimized_000.png");

    CommandResult resumed = lfprep(root.path(), "--frames 0:2 --resume seq.cfg");
    ASSERT_EQ(resumed.exitStatus, 0) << resumed.output;
    // The heading and the skip message are matched as one string, which ties the message to this
    // frame.
    EXPECT_NE(resumed.output.find("Frame 1 of 3 (0)\nDone before with these settings: skipped\n"), std::string::npos)
        << resumed.output;
    EXPECT_NE(resumed.output.find("Frame 2 of 3 (1)\nLoading image stack...done."), std::string::npos);
    EXPECT_NE(resumed.output.find("Frame 3 of 3 (2)\nLoading image stack...done."), std::string::npos);
    EXPECT_EQ(fs::last_write_time(root / "out/0/optimized_000.png"), before);
    // Redoing frame 2 replaced the false marker. The markers of two frames are equal, so their
    // content depends on the settings and not on the frame number.
    EXPECT_EQ(lftest::readFile(root / "out/2/.lfprep-done"), lftest::readFile(root / "out/0/.lfprep-done"));

    // Another compression makes other files: every frame is redone.
    CommandResult other = lfprep(root.path(), "--frames 0:2 --resume --png-compression fast seq.cfg");
    ASSERT_EQ(other.exitStatus, 0) << other.output;
    // All three frames were marked done by the runs before, so only the changed option can account
    // for none being skipped.
    EXPECT_EQ(other.output.find("skipped"), std::string::npos) << other.output;
}

// A sequence says once what it took from a display's calibration file, and
// the panel the file gives is one of the settings a frame was done under.
TEST_F(Frames, ADisplayCalibrationIsSaidOnceAndIsPartOfTheSettings) {
    lftest::writeFile(root / "seq.cfg",
                      config("views/{frame:04}/cam_", "out/{frame}") + "DisplayCalibration display.json\n");
    // The closing brace is left off so that the same text can be finished in two ways, the second
    // time with a further entry.
    const std::string panel = R"({"pitch": 52.6, "slope": -7.0, "center": 0.5, "DPI": 324, "screenW": 48, "screenH": 64)";
    lftest::writeFile(root / "display.json", panel + "}");
    CommandResult first = lfprep(root.path(), "--frames 0:2 seq.cfg");
    ASSERT_EQ(first.exitStatus, 0) << first.output;
    const std::string said = "Display calibration display.json: panel 48 x 64, ";
    // Searching backwards from position 0 tests whether the output starts with the text; the
    // search from position 1 then rules out a repetition for a later frame.
    EXPECT_EQ(first.output.rfind(said, 0), 0u) << first.output;
    EXPECT_EQ(first.output.find(said, 1), std::string::npos) << first.output;
    EXPECT_TRUE(fs::exists(root / "out/2/panel_48x64.png"));

    // Only the added center entry differs from the first file; the configuration and the panel's
    // size stay the same.
    lftest::writeFile(root / "display.json", panel + R"(, "center": 0.25})");
    CommandResult resumed = lfprep(root.path(), "--frames 0:2 --resume seq.cfg");
    ASSERT_EQ(resumed.exitStatus, 0) << resumed.output;
    EXPECT_EQ(resumed.output.find("skipped"), std::string::npos) << resumed.output;
    // With the file left alone the new markers match, which shows that a calibration does not
    // simply prevent skipping.
    CommandResult again = lfprep(root.path(), "--frames 0:2 --resume seq.cfg");
    ASSERT_EQ(again.exitStatus, 0) << again.output;
    EXPECT_NE(again.output.find("Frame 3 of 3 (2)\nDone before with these settings: skipped\n"), std::string::npos)
        << again.output;
}

// A sequence says once the prefilter scale it derives, and the derived
// value is one of the settings a frame was done under: wider views of the
// same cameras need another, and their frames are redone.
TEST_F(Frames, ADerivedPrefilterScaleIsSaidOnceAndIsPartOfTheSettings) {
    std::string text = config("views/{frame:04}/cam_", "out/{frame}");
    // The 20 characters replaced are exactly "prefilterScaleV 10.1", so the line's newline stays.
    // If `config` stopped containing that text, the replacement would throw.
    text.replace(text.find("prefilterScaleV 10.1"), 20, "prefilterScaleV auto");
    lftest::writeFile(root / "seq.cfg", text);
    CommandResult first = lfprep(root.path(), "--frames 0:2 seq.cfg");
    ASSERT_EQ(first.exitStatus, 0) << first.output;
    // The space and bracket after the number keep a longer value such as 4.253 from matching.
    const std::string said = "prefilterScaleV auto: 4.25 (";
    EXPECT_EQ(first.output.rfind(said, 0), 0u) << first.output;
    // Searched without the value, so that a second announcement with a different number would be
    // caught as well.
    EXPECT_EQ(first.output.find("prefilterScaleV auto", 1), std::string::npos) << first.output;
    EXPECT_EQ(first.output.find("Warning"), std::string::npos) << first.output;

    CommandResult again = lfprep(root.path(), "--frames 0:2 --resume seq.cfg");
    EXPECT_NE(again.output.find("Frame 3 of 3 (2)\nDone before with these settings: skipped\n"), std::string::npos)
        << again.output;
    fs::remove_all(root / "views");
    // The views are now 96 pixels wide instead of 48, with count and names unchanged. seq.cfg is
    // not touched, so the redo must come from the value derived from the images.
    ASSERT_EQ(lftest::runLfgen(root / "views", "--prefix cam_ --views 9 --width 96 --height 32 --frames 3").exitStatus, 0);
    CommandResult wider = lfprep(root.path(), "--frames 0:2 --resume seq.cfg");
    ASSERT_EQ(wider.exitStatus, 0) << wider.output;
    // The output must no longer start with the 4.25 announcement, so the wider views led to
    // another value.
    EXPECT_EQ(wider.output.rfind(said, 0), std::string::npos) << wider.output;
    EXPECT_EQ(wider.output.find("skipped"), std::string::npos) << wider.output;
}

} // namespace
