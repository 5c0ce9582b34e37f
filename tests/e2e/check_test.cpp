// lfprep --check against real runs: it writes nothing, every number it
// derives is the run's (the files and their pixels as written, the view
// sizes, the geometry as the preview page shows it), and where the run
// would stop it stops with the run's message. And what a run says it wrote,
// per run, per frame and per sequence, on a terminal with the time left.
#include "e2e/cli_workspace.h"
#include "support/lightfield.h"

#include <gtest/gtest.h>

#include <QImageReader>
#include <QString>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace lftest::cli;

// Returns the first group of the first match. A miss comes back as text holding the pattern, not
// as an empty string, so an EXPECT_EQ against it fails and shows what was looked for. The pattern
// has to contain a group, since m[1] is empty without one.
std::string capture(const std::string &text, const std::string &pattern) {
    std::smatch m;
    if (!std::regex_search(text, m, std::regex(pattern)))
        return "(no match for " + pattern + ")";
    return m[1].str();
}

// What the dry run said.
struct Checked {
    // Kept as printed text, not as numbers, so the comparison with the run also covers how each
    // value is rounded and formatted.
    std::string files, pixels, nViewPixels, nRecViews, fInput, fViewing, scales;
};

// A leading \n ties a label to the start of a line, and [^\n]* keeps a match from running on into
// the next one. The last pattern stops before a parenthesis and drops trailing spaces: from "1.0,
// 0.5 (" it would take "1.0, 0.5".
Checked readCheck(const std::string &output) {
    return Checked{capture(output, "\nFiles: ([0-9]+) "),
                   capture(output, "\nFiles: [^\n]*, ([0-9]+) pixels\n"),
                   capture(output, "; nViewPixels ([0-9]+);"),
                   capture(output, "; nRecViews ([0-9]+);"),
                   capture(output, "\nGeometry: fInput ([^,]+),"),
                   capture(output, ", fViewing ([^ ]+) \\("),
                   capture(output, "\nCompression scales: ([^\n(]*[^\n( ])")};
}

// A row of the preview page's derived geometry.
std::string derived(const std::string &page, const std::string &key) {
    // Cuts off what comes before the heading, so a row with the same key earlier in the page
    // cannot match. Without the heading, find gives npos and substr throws, which fails the test.
    // The key goes into the pattern unescaped, so it must hold no regex characters.
    std::string table = page.substr(page.find("<h3>Derived geometry</h3>"));
    return capture(table, "<tr><th>" + key + "</th><td class=\"v\">([^<]*)</td>");
}

// Every file a run wrote (out/ and the working directory) and their pixels.
struct Written {
    int64_t files = 0;
    double pixels = 0.0;
};

// Names that end in a slash are folders and are skipped. log.txt and index.html count as files but
// add no pixels.
Written written(const Outcome &run) {
    Written w;
    for (const std::string &name : entries(run.cwd)) {
        if (name.back() == '/')
            continue;
        ++w.files;
        // For a PNG, size() takes the dimensions from the header, so no image is decoded to add up
        // the pixels.
        QImageReader reader(QString::fromStdString((run.cwd / name).string()), "PNG");
        if (name.size() > 4 && name.substr(name.size() - 4) == ".png")
            w.pixels += (double)reader.size().width() * reader.size().height();
    }
    return w;
}

// Each case runs twice, with --check and without, in separate directories, because
// expectNothingWritten needs one that no real run has filled. The dry run's figures are held
// against the files on disk and the preview page, not against numbers written here.
TEST(Check, WritesNothingAndAgreesWithTheRun) {
    Workspace ws;
    ASSERT_NO_FATAL_FAILURE(ws.makeViews());
    struct Case {
        std::string name;
        Config config;
    };
    // The names become parts of directory names. The cases cover the three tasks, one and two
    // compression scales, quilts, a panel, and a geometry derived from a depth range, with fInput
    // and fViewing left for the program to work out.
    const std::vector<Case> cases = {
        {"default", baseConfig()},
        {"default_two_scales_quilt_panel",
         baseConfig().set("compressDepth", "2 1.0 0.5").set("Quilt", "2 2").set("LenticularPanel",
                                                                                  "62 64 4.6 0.35 0.2 1 1")},
        {"sheared_two_scales_quilt", baseConfig().set("Task", "ShearedPerspectiveViews").set("compressDepth", "2 1.0 0.5").set("Quilt", "3 2")},
        {"filter_views_quilt", baseConfig().set("Task", "FilterViews").set("Quilt", "2 2")},
        {"depth_range",
         baseConfig()
             .set("Task", "ShearedPerspectiveViews")
             .set("RangeSpec", "DepthRange")
             .set("DepthRange", "2 8")
             .set("fViewing_fInput", "0.6")
             .erase("fInput")
             .erase("fViewing")},
    };
    for (const Case &c : cases) {
        Outcome check = ws.run("check_" + c.name, c.config, "--check --preview --threads 2");
        ASSERT_EQ(check.result.exitStatus, 0) << c.name << "\n" << describe(check);
        EXPECT_NE(check.result.output.find("\nThe run would start.\n"), std::string::npos) << describe(check);
        expectNothingWritten(check, c.name);

        // --preview stays on in both runs: index.html is read below, and it is one of the files
        // the dry run has to count.
        Outcome run = ws.run("run_" + c.name, c.config, "--preview --threads 2");
        ASSERT_EQ(run.result.exitStatus, 0) << c.name << "\n" << describe(run);
        Checked said = readCheck(check.result.output);
        Written w = written(run);
        EXPECT_EQ(said.files, std::to_string(w.files)) << c.name << "\n" << check.result.output;
        // The total is a whole number held in a double, exact up to 2^53, so the cast loses
        // nothing at these sizes.
        EXPECT_EQ(said.pixels, std::to_string((int64_t)w.pixels)) << c.name;
        std::string page = lftest::readFile(run.out / "index.html");
        EXPECT_EQ(said.nViewPixels, derived(page, "nViewPixels")) << c.name;
        // Compares just the leading digits of the row, so the page may say more after the count.
        EXPECT_EQ(said.nRecViews, capture(derived(page, "nRecViews"), "^([0-9]+)")) << c.name;
        EXPECT_EQ(said.fInput, derived(page, "fInput")) << c.name;
        EXPECT_EQ(said.fViewing, derived(page, "fViewing")) << c.name;
        EXPECT_EQ(said.scales, derived(page, "Compression scales")) << c.name;
        // The views are as wide as it says, but FilterViews', which are as
        // wide as the input.
        if (c.config.text().find("FilterViews") == std::string::npos) {
            std::set<std::string> names = entries(run.out);
            // The set is sorted, so this is the first rec_ view by name. The iterator is
            // dereferenced at once: a case that gets here must have written a rec_ file into out/.
            std::string view = *std::find_if(names.begin(), names.end(),
                                             [](const std::string &name) { return name.rfind("rec_", 0) == 0; });
            QImageReader reader(QString::fromStdString((run.out / view).string()), "PNG");
            EXPECT_EQ(std::to_string(reader.size().width()), said.nViewPixels) << c.name << ": " << view;
        }
    }
}

// The real run is the reference: both get a configuration that must fail, and the dry run has to
// end with the same status and print the same text. No message is spelled out here, so rewording
// one in the program needs no change to this test.
TEST(Check, StopsWithTheRunsMessage) {
    Workspace ws;
    ASSERT_NO_FATAL_FAILURE(ws.makeViews());
    // Views with one file missing.
    fs::create_directories(ws.path() / "gap");
    // Copies eight of the nine views under their own names, so the count of 9 in the missing_view
    // case runs into the gap at view 4.
    for (int k = 0; k < 9; ++k)
        if (k != 4)
            fs::copy_file(ws.view(k), lftest::viewFile(ws.path() / "gap", "cam_", k));
    struct Case {
        std::string name;
        Config config;
        bool afterLoading; // the run's message follows "Loading image stack..."
    };
    const std::vector<Case> cases = {
        {"missing_key", baseConfig().erase("fovInput"), false},
        {"no_folder", baseConfig().set("OutPath", "nowhere"), false},
        {"views_too_wide", baseConfig().set("fovViewing", "179.9999"), true},
        {"missing_view", baseConfig().set("ImageStack", "../gap/cam_ 9 1 0 1.0 0 3"), true},
        {"no_views", baseConfig().set("ImageStack", "../none/cam_ 9 1 0 1.0 0 3"), true},
    };
    for (const Case &c : cases) {
        // The same configuration file, read in two working directories.
        lftest::writeFile(ws.path() / (c.name + ".cfg"), c.config.text());
        // Both runs are given the same relative path, so a message that names the configuration
        // file reads alike in both outputs.
        Outcome check = ws.runText("check_" + c.name, c.config.text(), "--check ../" + c.name + ".cfg");
        Outcome run = ws.runText("run_" + c.name, c.config.text(), "../" + c.name + ".cfg");
        EXPECT_EQ(check.result.exitStatus, 1) << c.name << "\n" << describe(check);
        EXPECT_EQ(run.result.exitStatus, 1) << c.name << "\n" << describe(run);
        std::string expected = run.result.output;
        // The run's warnings come before its announcement of the load.
        if (c.afterLoading) {
            size_t at = expected.find("Loading image stack...\n");
            ASSERT_NE(at, std::string::npos) << c.name << "\n" << expected;
            expected.erase(at, std::string("Loading image stack...\n").size());
        }
        EXPECT_EQ(check.result.output, expected) << c.name;
        expectNothingWritten(check, c.name);
    }
}

// ---- What a run wrote --------------------------------------------------------

std::string megabytes(const fs::path &dir, bool recursive, int64_t &files) {
    // Returns the size as the summary prints it, in units of 10^6 bytes with one decimal
    // (2,340,000 bytes give "2.3"), and the number of files through `files`, which is reset first.
    // .lfprep-done is left out of both figures, as the summaries do not count it.
    uint64_t bytes = 0;
    files = 0;
    auto add = [&](const fs::directory_entry &entry) {
        if (entry.is_regular_file() && entry.path().filename() != ".lfprep-done") {
            ++files;
            bytes += entry.file_size();
        }
    };
    if (recursive)
        for (const auto &entry : fs::recursive_directory_iterator(dir))
            add(entry);
    else
        for (const auto &entry : fs::directory_iterator(dir))
            add(entry);
    char text[32];
    std::snprintf(text, sizeof(text), "%.1f", (double)bytes / 1e6);
    return text;
}

// Of the two tasks tried, the default one also writes to the working directory, and its summary
// has to name those files as well.
TEST(Summary, SaysWhatTheRunWroteAndWhere) {
    Workspace ws;
    ASSERT_NO_FATAL_FAILURE(ws.makeViews());
    const std::string time = " in [0-9]+\\.[0-9] s";
    for (const std::string task : {"", "FilterViews"}) {
        Config config = baseConfig();
        if (!task.empty())
            config.set("Task", task);
        Outcome run = ws.run("summary" + task, config, "--preview");
        ASSERT_EQ(run.result.exitStatus, 0) << describe(run);
        ASSERT_EQ(run.result.summaries.size(), 1u) << describe(run);
        int64_t files = 0;
        std::string mb = megabytes(run.out, false, files);
        // A regular expression, because the time varies from run to run; literal parentheses are
        // therefore escaped. The count and size come from the files on disk.
        std::string expected = "Wrote " + std::to_string(files) + " files \\(" + mb + " MB\\) to out" + time;
        // The seven are three EPI_ images, three EPI_display_ images and log.txt. Their size is
        // checked for its form alone.
        if (task.empty())
            expected += ", and 7 \\([0-9.]+ MB\\) to the working directory: EPI_bottom.png, EPI_middle.png, "
                        "EPI_top.png, log.txt, EPI_display_bottom.png, EPI_display_middle.png and "
                        "EPI_display_top.png";
        EXPECT_TRUE(std::regex_match(run.result.summaries[0], std::regex(expected)))
            << run.result.summaries[0] << "\nagainst " << expected;
    }
    // The last line before the final empty line.
    lftest::CommandResult raw = lftest::runCommand("cd " + lftest::shellQuote((ws.path() / "summaryFilterViews").string()) +
                                                   " && " + lftest::shellQuote(LFPREP_EXE) + " ../summaryFilterViews.cfg");
    // This run bypasses ws.run, which hands the summaries over separately, so that the summary's
    // place in the output can be checked. It reuses the directory and configuration left by the
    // loop's last pass.
    ASSERT_EQ(raw.exitStatus, 0) << raw.output;
    EXPECT_TRUE(std::regex_search(raw.output, std::regex("\nView 3 of 4\nWrote [^\n]*\n\n$"))) << raw.output;
}

TEST(Summary, PerFrameAndForTheSequence) {
    lftest::TempDir dir("summary-frames");
    ASSERT_EQ(lftest::runLfgen(dir / "frames", "--prefix cam_ --views 9 --width 48 --height 32 --frames 3").exitStatus, 0);
    // {frame:04} pads the number to four digits and {frame} does not: frame 1 reads its views from
    // frames/0001 and writes to out/1.
    lftest::writeFile(dir / "run.cfg", Config(baseConfig())
                                           .set("ImageStack", "frames/{frame:04}/cam_ 9 1 0 1.0 0 3")
                                           .set("Task", "FilterViews")
                                           .set("OutPath", "out/{frame}")
                                           .text());
    lftest::CommandResult run = lftest::takeSummaries(
        lftest::runCommand("cd " + lftest::shellQuote(dir.path().string()) + " && " + lftest::shellQuote(LFPREP_EXE) +
                           " --frames 0:2 run.cfg"));
    ASSERT_EQ(run.exitStatus, 0) << run.output;
    // One summary for each of the three frames, then one for the whole sequence.
    ASSERT_EQ(run.summaries.size(), 4u) << run.output;
    int64_t total = 0;
    for (int f = 0; f < 3; ++f) {
        int64_t files = 0;
        std::string mb = megabytes(dir / "out" / std::to_string(f), false, files);
        total += files;
        std::string expected = "Wrote " + std::to_string(files) + " files \\(" + mb + " MB\\) to out/" +
                               std::to_string(f) + " in [0-9.]+ s";
        EXPECT_TRUE(std::regex_match(run.summaries[f], std::regex(expected))) << run.summaries[f];
    }
    // Counts again over the whole tree; equal totals mean that no file lies outside the frame
    // folders' top level. The size is rounded once from the summed bytes, so it can differ from
    // the sum of the frames' rounded sizes.
    int64_t files = 0;
    std::string mb = megabytes(dir / "out", true, files);
    EXPECT_EQ(files, total);
    EXPECT_TRUE(std::regex_match(run.summaries[3], std::regex("Wrote " + std::to_string(total) + " files \\(" + mb +
                                                              " MB\\) to out/0 \\.\\.\\. out/2 \\(3 frames\\) in "
                                                              "[0-9.]+ s")))
        << run.summaries[3];
    // Without a terminal the frame lines are as they were.
    EXPECT_NE(run.output.find("Frame 2 of 3 (1)\nLoading image stack...done.\n"), std::string::npos) << run.output;

    // On a terminal they tell the time. `script` gives the run one.
    if (lftest::runCommand("command -v script").exitStatus != 0)
        GTEST_SKIP() << "no script(1) to run lfprep on a terminal: the time left is not checked";
    // script runs the command on a pseudo-terminal, -e passes on its exit status, and /dev/null
    // takes the recording. The command is quoted twice because two shells read it: the one behind
    // runCommand and the one script starts.
    lftest::CommandResult terminal = lftest::runCommand(
        "cd " + lftest::shellQuote(dir.path().string()) + " && script -qec " +
        lftest::shellQuote(lftest::shellQuote(LFPREP_EXE) + " --frames 0:2 run.cfg") + " /dev/null");
    ASSERT_EQ(terminal.exitStatus, 0) << terminal.output;
    // A terminal turns \n into \r\n, hence the optional \r. On the first frame nothing is finished
    // to estimate from, so the line must end after the elapsed time.
    EXPECT_TRUE(std::regex_search(terminal.output, std::regex("Frame 1 of 3 \\(0\\), 0:[0-9][0-9] elapsed\r?\n")))
        << terminal.output;
    EXPECT_TRUE(std::regex_search(terminal.output,
                                  std::regex("Frame 3 of 3 \\(2\\), 0:[0-9][0-9] elapsed, about [0-9]+:[0-9][0-9] "
                                             "left\r?\n")))
        << terminal.output;
}

} // namespace
