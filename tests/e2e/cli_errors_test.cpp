// lfprep from the outside: what it prints, the status it ends with and the
// files it leaves behind, for good runs and for every kind of bad input. Each
// run has a working directory of its own (the default task writes fixed names
// there) holding the output folder out/; the views lie beside it in ../views.
#include "config/configuration.h"
#include "e2e/cli_workspace.h"
#include "support/lightfield.h"
#include "support/png_files.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using lftest::CommandResult;
using lftest::shellQuote;
using namespace lftest::cli;

// One line of text, its line break included.
bool isOneLine(const std::string &text) {
    // "a\n" passes; "a" and "a\nb\n" do not. The empty test comes first because back() needs a
    // character to look at.
    return !text.empty() && text.back() == '\n' && std::count(text.begin(), text.end(), '\n') == 1;
}

// The value appears as a number of its own, not as part of a longer one.
bool mentionsNumber(const std::string &text, const std::string &value) {
    // Bounds-checked, so the positions just past the end of the text count as no digit.
    auto digit = [&](size_t at) { return at < text.size() && text[at] >= '0' && text[at] <= '9'; };
    // Goes on from at + 1 after a rejected hit, so a later occurrence can still count: "0" is
    // rejected inside "10" but found further on in "10 and 0".
    for (size_t at = text.find(value); at != std::string::npos; at = text.find(value, at + 1)) {
        // A digit, a point or a minus sign in front means the hit is the tail of another number:
        // "3" is not found in "-3" or "1.3". A point behind counts against it just when a digit
        // follows, so "0" is rejected in "0.5" but accepted at the end of a sentence, as in "is
        // 0.".
        bool before = at > 0 && (digit(at - 1) || text[at - 1] == '.' || text[at - 1] == '-');
        size_t end = at + value.size();
        bool after = digit(end) || (end < text.size() && text[end] == '.' && digit(end + 1));
        if (!before && !after)
            return true;
    }
    return false;
}

// Writes `count` images of a single colour under the names that an ImageStack prefix of cam_
// finds. ASSERT_TRUE needs a function returning void, so a failed save ends this function alone;
// callers wrap it in ASSERT_NO_FATAL_FAILURE to stop as well.
void writeUniformViews(const fs::path &dir, int count, int width, int height, QRgb colour) {
    fs::create_directories(dir);
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    for (int i = 0; i < count; ++i)
        ASSERT_TRUE(image.save(QString::fromStdString(lftest::viewFile(dir, "cam_", i).string()), "PNG"));
}

// ---- Command line ----------------------------------------------------------

TEST(LfprepCommandLine, OptionsHelpAndVersion) {
    Workspace ws;
    ASSERT_NO_FATAL_FAILURE(ws.makeViews());
    const std::string usage = "Usage: lfprep [--threads N] [--preview] [--png-compression fast|default|small] "
                              "[--frames FIRST:LAST[:STEP] [--resume]] [--check] CONFIG\n";
    // A case is judged in one of two ways: by `check` if it is set, otherwise by exact comparison
    // with `output`. The nullptr in the table gives an empty std::function, which tests as false.
    struct Case {
        std::string arguments;
        int status;
        std::string output; // exact; empty when `check` judges it
        std::function<bool(const std::string &)> check;
    };
    auto startsWithUsage = [&](const std::string &out) { return out.rfind(usage, 0) == 0; };
    auto startsWithKeys = [](const std::string &out) { return out.rfind("The keys of a configuration file", 0) == 0; };
    auto isVersion = [](const std::string &out) {
        return out.rfind("lfprep ", 0) == 0 && isOneLine(out) && out.find_first_of("0123456789") != std::string::npos;
    };
    // Every misuse: one line saying what is wrong, then the usage.
    auto misuse = [&](const std::string &what) { return what + "\n" + usage; };
    // These prefixes end at "(got ", so each case adds the rejected value as it was typed and the
    // closing parenthesis. An empty argument thus gives "(got )".
    const std::string threads = "--threads must be a whole number from 1 to 1024 (got ";
    const std::string compression = "--png-compression must be fast, default or small (got ";
    const std::string frames = "--frames must be FIRST:LAST or FIRST:LAST:STEP, whole numbers from 0 with LAST at "
                               "least FIRST and STEP at least 1 (got ";
    // %c stands for the configuration's path in both the arguments and the expected text. The last
    // cases show that --help, --keys and --version win over what follows: a configuration after
    // them is not run, and --keys does not complain about --bogus.
    const std::vector<Case> cases = {
        {"", 1, misuse("No configuration file given"), nullptr},
        {"--threads 2", 1, misuse("No configuration file given"), nullptr},
        {"--check", 1, misuse("No configuration file given"), nullptr},
        {"--bogus %c", 1, misuse("Unknown option --bogus"), nullptr},
        {"-x %c", 1, misuse("Unknown option -x"), nullptr},
        {"--Threads 2 %c", 1, misuse("Unknown option --Threads"), nullptr},
        {"%c extra.cfg", 1, misuse("One configuration file, not 2 (got %c and extra.cfg)"), nullptr},
        {"--threads 0 %c", 1, misuse(threads + "0)"), nullptr},
        {"--threads 1025 %c", 1, misuse(threads + "1025)"), nullptr},
        {"--threads -1 %c", 1, misuse(threads + "-1)"), nullptr},
        {"--threads x %c", 1, misuse(threads + "x)"), nullptr},
        {"--threads 2x %c", 1, misuse(threads + "2x)"), nullptr},
        {"--threads '' %c", 1, misuse(threads + ")"), nullptr},
        {"--threads %c", 1, misuse(threads + "%c)"), nullptr}, // the path is taken for N
        {"%c --threads", 1, misuse("--threads needs a value"), nullptr},
        {"--png-compression %c", 1, misuse(compression + "%c)"), nullptr},
        {"--png-compression best %c", 1, misuse(compression + "best)"), nullptr},
        {"--png-compression=Fast %c", 1, misuse(compression + "Fast)"), nullptr},
        {"%c --png-compression", 1, misuse("--png-compression needs a value"), nullptr},
        {"--frames %c", 1, misuse(frames + "%c)"), nullptr},
        {"--frames 3 %c", 1, misuse(frames + "3)"), nullptr},
        {"--frames 5:3 %c", 1, misuse(frames + "5:3)"), nullptr},
        {"--frames 1:4:0 %c", 1, misuse(frames + "1:4:0)"), nullptr},
        {"--frames -1:4 %c", 1, misuse(frames + "-1:4)"), nullptr},
        {"--frames 1:4:2:1 %c", 1, misuse(frames + "1:4:2:1)"), nullptr},
        {"--frames=a:b %c", 1, misuse(frames + "a:b)"), nullptr},
        {"%c --frames", 1, misuse("--frames needs a value"), nullptr},
        {"--help", 0, "", [&](const std::string &out) {
             return startsWithUsage(out) && out.find("\n  --keys ") != std::string::npos;
         }},
        {"--help %c", 0, "", startsWithUsage},
        {"--keys %c", 0, "", startsWithKeys},
        {"--keys --bogus", 0, "", startsWithKeys},
        {"--version", 0, "", isVersion},
        {"--version %c", 0, "", isVersion},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case &c = cases[i];
        std::string context = "lfprep " + c.arguments;
        // The configuration is a good one, so the arguments alone decide the outcome. If --help or
        // --version went on to run it, the files it wrote would show up in expectNothingWritten.
        Outcome run = ws.runWith("case" + std::to_string(i), baseConfig().set("Task", "FilterViews"), c.arguments);
        EXPECT_EQ(run.result.exitStatus, c.status) << context;
        // %c in the expected output is the configuration's path, as given.
        std::string expected = c.output;
        // Replaces each %c in turn. The path put in holds no %c of its own, so the loop ends.
        for (size_t at; (at = expected.find("%c")) != std::string::npos;)
            expected.replace(at, 2, "../case" + std::to_string(i) + ".cfg");
        if (c.check)
            EXPECT_TRUE(c.check(run.result.output)) << context << "\n" << describe(run);
        else
            EXPECT_EQ(run.result.output, expected) << context;
        expectNothingWritten(run, context);
    }

    // The options accepted alongside a configuration.
    int ok = 0;
    for (const std::string options : {"--threads 1", "--threads 3", "--threads=2", "--png-compression fast",
                                      "--png-compression=small", "--png-compression default"}) {
        // The options are passed without %c here, as ws.run supplies the configuration itself,
        // unlike runWith.
        Outcome run = ws.run("ok" + std::to_string(ok++), baseConfig().set("Task", "FilterViews"), options);
        EXPECT_EQ(run.result.exitStatus, 0) << options << "\n" << describe(run);
        // An exact match, so an accepted option must not add a line of its own or change the
        // progress report.
        EXPECT_EQ(run.result.output, progress({{"1.000000", 4}})) << options;
    }
}

// --keys prints the reader's own table: every key once, in the reader's
// order, with its values, its meaning and its default.
TEST(LfprepCommandLine, KeysListsTheReadersTable) {
    CommandResult keys = lftest::runCommand(shellQuote(LFPREP_EXE) + " --keys");
    ASSERT_EQ(keys.exitStatus, 0) << keys.output;
    EXPECT_EQ(keys.errorOutput, "");
    // Blocks apart by blank lines, after the introduction: "KEY VALUES",
    // then the meaning and "default: ..." on lines indented by four.
    std::vector<lfprep::KeyDescription> listed;
    // The first blank line ends the introduction. From here on `at` is the blank line in front of
    // the next block, and npos once the last block has been taken.
    size_t at = keys.output.find("\n\n");
    ASSERT_NE(at, std::string::npos) << keys.output;
    while (at != std::string::npos && at + 2 < keys.output.size()) {
        // The last block has no blank line after it and runs to the end of the output. The loop's
        // other condition, at + 2 < size, keeps a blank line at the very end from being read as an
        // empty block.
        size_t end = keys.output.find("\n\n", at + 2);
        std::string block = keys.output.substr(at + 2, end == std::string::npos ? std::string::npos : end - at - 2);
        at = end;
        size_t space = block.find(' '), line = block.find('\n');
        // The key's line must hold a space before its line break; otherwise the two substr calls
        // below would split the block in the wrong place.
        ASSERT_LT(space, line) << block;
        lfprep::KeyDescription d{block.substr(0, space), block.substr(space + 1, line - space - 1), "", ""};
        std::string rest;
        // Undoes the wrapping: each line loses its indent of four and is joined to the rest by one
        // space, so the text can be compared with the unwrapped table. min() covers a last line
        // without a line break.
        for (size_t from = line + 1; from < block.size();) {
            size_t next = std::min(block.find('\n', from), block.size());
            ASSERT_EQ(block.compare(from, 4, "    "), 0) << block;
            rest += (rest.empty() ? "" : " ") + block.substr(from + 4, next - from - 4);
            from = next + 1;
        }
        // Searched from the end, so the same words inside the meaning would not split it early.
        // The space in front comes from joining the lines, and 10 is the length of " default: ".
        size_t dflt = rest.rfind(" default: ");
        ASSERT_NE(dflt, std::string::npos) << block;
        d.meaning = rest.substr(0, dflt);
        d.defaultValue = rest.substr(dflt + 10);
        listed.push_back(d);
    }
    const std::vector<lfprep::KeyDescription> &table = lfprep::keyDescriptions();
    ASSERT_EQ(listed.size(), table.size()) << keys.output;
    // The loop below indexes both tables with the same i, so they must be equally long. It also
    // ties the order of the printed list to knownKeys().
    ASSERT_EQ(table.size(), lfprep::knownKeys().size());
    for (size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(listed[i].key, lfprep::knownKeys()[i]);
        EXPECT_EQ(listed[i].values, table[i].values) << table[i].key;
        EXPECT_EQ(listed[i].meaning, table[i].meaning) << table[i].key;
        EXPECT_EQ(listed[i].defaultValue, table[i].defaultValue) << table[i].key;
        EXPECT_FALSE(table[i].values.empty() || table[i].meaning.empty() || table[i].defaultValue.empty())
            << table[i].key;
    }
}

TEST(LfprepCommandLine, UnreadableConfigurationIsNamedAsGiven) {
    Workspace ws;
    fs::create_directories(ws.path() / "afolder");
    // Two paths that do not exist, one of them in a folder that does not exist either, and one
    // that exists but is a folder. All three must give the same message.
    for (const std::string path : {"no/such.cfg", "missing.cfg", "../afolder"}) {
        // The arguments hold no %c, so the good configuration is not the one named on the command
        // line. The directory "case" can serve all three passes because none may leave anything in
        // it.
        Outcome run = ws.runWith("case", baseConfig(), shellQuote(path));
        EXPECT_EQ(run.result.exitStatus, 1) << path;
        EXPECT_EQ(run.result.output, "Could not read configuration file " + path + "\n") << path;
        expectNothingWritten(run, path);
    }
}

// ---- Good runs ---------------------------------------------------------------

TEST(LfprepRun, ProgressAndFilesOfEachTask) {
    Workspace ws;
    ASSERT_NO_FATAL_FAILURE(ws.makeViews());
    struct Case {
        std::string name;
        std::string task;
        std::string compressDepth;
        std::string output;
        std::set<std::string> outFiles;
        std::set<std::string> workingFiles;
    };
    // Four optimized views bring twelve rec views, three for each; the same factor turns 20000
    // into 60000 in the memory test below.
    const std::set<std::string> displayFiles =
        numbered("optimized_", 4) + numbered("simulatedview_", 120) + numbered("rec_", 12);
    // The default task leaves the scale out of its file names, so two scales end with the same set
    // of files as one, though the progress shows both passes. ShearedPerspectiveViews puts the
    // scale into the name with six decimals and keeps the views of every scale.
    const std::vector<Case> cases = {
        {"default", "", "1 1.0", progress({{"1.000000", 12}}), kInputEPIs + kFilterFiles + displayFiles,
         kDisplayWorkingFiles},
        {"default_two_scales", "", "2 1.0 0.5", progress({{"1.000000", 12}, {"0.500000", 12}}),
         kInputEPIs + kFilterFiles + displayFiles, kDisplayWorkingFiles},
        {"sheared_two_scales",
         "ShearedPerspectiveViews",
         "2 1.0 0.5",
         progress({{"1.000000", 4}, {"0.500000", 4}}),
         kInputEPIs + kFilterFiles + numbered("rec_1.000000_", 4) + numbered("rec_0.500000_", 4),
         {}},
        {"sheared_negative_scale",
         "ShearedPerspectiveViews",
         "1 -0.5",
         progress({{"-0.500000", 4}}),
         kInputEPIs + kFilterFiles + numbered("rec_-0.500000_", 4),
         {}},
        {"filter_views",
         "FilterViews",
         "1 1.0",
         progress({{"1.000000", 4}}),
         kInputEPIs + kFilterFiles + numbered("rec_", 4) + std::set<std::string>{"filter.png"},
         {}},
        // No scale, no pass: only the input EPIs.
        {"sheared_no_scale", "ShearedPerspectiveViews", "0", progress({}), kInputEPIs, {}},
        {"filter_views_no_scale", "FilterViews", "0", progress({}), kInputEPIs, {}},
    };
    for (const Case &c : cases) {
        // An empty task leaves the key unset, which selects the default task.
        Config config = baseConfig().set("compressDepth", c.compressDepth);
        if (!c.task.empty())
            config.set("Task", c.task);
        Outcome run = ws.run(c.name, config);
        EXPECT_EQ(run.result.exitStatus, 0) << c.name;
        EXPECT_EQ(run.result.output, c.output) << c.name;
        // Whole sets are compared, so a file too many fails the test just as a missing one does.
        EXPECT_EQ(run.outFiles(), c.outFiles) << c.name;
        EXPECT_EQ(run.workingFiles(), c.workingFiles) << c.name;
        for (const std::string &name : run.outFiles()) {
            QImage image = lftest::loadPng(run.out / name);
            EXPECT_FALSE(image.isNull()) << c.name << ": " << name << " is not a PNG";
            if (name.rfind("rec_", 0) == 0 || name.rfind("simulatedview_", 0) == 0 ||
                name.rfind("optimized_", 0) == 0) {
                // These three kinds of image keep the 32 rows of the input views. Their width is
                // not checked here.
                EXPECT_EQ(image.height(), 32) << c.name << ": " << name;
            }
        }
        // The default task creates log.txt but writes nothing into it on a good run.
        if (c.workingFiles.count("log.txt")) {
            EXPECT_EQ(lftest::readFile(run.cwd / "log.txt"), "") << c.name;
        }
    }
}

// Text after a number is not part of it: these read as the plain values and
// give the very same run.
TEST(LfprepRun, NumbersFollowedByTextReadAsTheirLeadingNumber) {
    Workspace ws;
    ASSERT_NO_FATAL_FAILURE(ws.makeViews());
    // Eight views, where baseConfig alone gives four, so a value that was dropped in favour of the
    // base one would show in the progress and the files.
    Config plain = baseConfig().set("Task", "ShearedPerspectiveViews").set("nOptimizedViews", "8");
    Outcome reference = ws.run("plain", plain);
    ASSERT_EQ(reference.result.exitStatus, 0) << describe(reference);
    ASSERT_EQ(reference.result.output, progress({{"1.000000", 8}}));
    ASSERT_EQ(reference.outFiles(), kInputEPIs + kFilterFiles + numbered("rec_1.000000_", 8));

    // Each says what it read, on the entry's line, before the run starts.
    struct Lenient {
        std::string key, value, read;
    };
    // 8.7 must become 8, not 9: reading stops at the point and nothing is rounded. The fovInput
    // case is compared with the plain run, which keeps baseConfig's value, so that value has to be
    // 30 as well.
    const std::vector<Lenient> lenient = {{"nOptimizedViews", "8.7", "8"}, {"fovInput", "30deg", "30"}};
    for (const auto &[key, value, read] : lenient) {
        // Works on a copy, so the entry changed for one case is not carried into the next.
        Config config = Config(plain).set(key, value);
        Outcome run = ws.run(key, config);
        std::string context = key + " " + value;
        std::string text = config.text();
        int line = (int)std::count(text.begin(), text.begin() + (long)text.find(key + " "), '\n') + 1;
        std::string warning = "Warning: ../" + key + ".cfg line " + std::to_string(line) + ": \"" + key +
                              "\" reads \"" + value + "\" as " + read + ": a number ends where its word goes on\n";
        EXPECT_EQ(run.result.exitStatus, 0) << context << "\n" << describe(run);
        // The warning is the sole difference allowed: what follows it must equal the plain run's
        // output.
        EXPECT_EQ(run.result.output, warning + reference.result.output) << context;
        ASSERT_EQ(run.outFiles(), reference.outFiles()) << context;
        for (const std::string &name : reference.outFiles())
            EXPECT_EQ(lftest::readFile(run.out / name), lftest::readFile(reference.out / name))
                << context << ": " << name;
    }
}

// CR LF line ends read as LF: no text value keeps a carriage return (which
// would make "Task" select the default task, "OutPath" name another folder
// and "UseFilter" an unknown value).
TEST(LfprepRun, CrLfLineEndsGiveTheSameRun) {
    Workspace ws;
    ASSERT_NO_FATAL_FAILURE(ws.makeViews());
    // Between them the configurations set UseFilter, Task and RangeSpec, whose values are words. A
    // carriage return left on a number could go unnoticed, but on a word it makes another word.
    const std::vector<Config> configs = {
        baseConfig().set("UseFilter", "stewart"),
        baseConfig().set("UseFilter", "chai").set("Task", "ShearedPerspectiveViews").set("compressDepth", "2 1.0 0.5"),
        baseConfig()
            .set("Task", "ShearedPerspectiveViews")
            .set("RangeSpec", "DepthRange")
            .set("DepthRange", "4 8")
            .set("fViewing_fInput", "1.0")
            .erase("fInput")
            .erase("fViewing"),
    };
    for (size_t i = 0; i < configs.size(); ++i) {
        std::string tag = std::to_string(i);
        // The last argument is the line end with which runWith writes the configuration; the rest
        // is the same for both runs.
        Outcome lf = ws.runWith("lf" + tag, configs[i], "%c", "\n");
        Outcome crlf = ws.runWith("crlf" + tag, configs[i], "%c", "\r\n");
        std::string context = configs[i].text();
        ASSERT_EQ(lf.result.exitStatus, 0) << context << describe(lf);
        EXPECT_EQ(crlf.result.exitStatus, 0) << context << describe(crlf);
        // The two runs have different directories and configuration names, so this holds for
        // output that names neither. The depth range's warning, for one, quotes keys and values
        // and no path.
        EXPECT_EQ(crlf.result.output, lf.result.output) << context;
        ASSERT_EQ(crlf.outFiles(), lf.outFiles()) << context;
        ASSERT_EQ(crlf.workingFiles(), lf.workingFiles()) << context;
        for (const std::string &name : lf.outFiles())
            EXPECT_EQ(lftest::readFile(crlf.out / name), lftest::readFile(lf.out / name)) << context << name;
        for (const std::string &name : lf.workingFiles())
            EXPECT_EQ(lftest::readFile(crlf.cwd / name), lftest::readFile(lf.cwd / name)) << context << name;
    }
}

// The ImageStack scale multiplies every channel, truncates and clamps to 255
// (it never wraps a bright channel round to a dark one).
TEST(LfprepRun, ChannelScaleTruncatesAndClamps) {
    Workspace ws;
    ASSERT_NO_FATAL_FAILURE(writeUniformViews(ws.views(), 9, 48, 32, qRgb(200, 101, 41)));
    struct Case {
        std::string scale;
        QRgb expected;
    };
    // At 1.3 the channels come to 260, 131.3 and 53.3, which give 255, 131 and 53. At 0.5, 101 and
    // 41 give 50.5 and 20.5 and must become 50 and 20, so rounding up would fail. At 2.0 the first
    // channel is 400; wrapped round it would be 144.
    const std::vector<Case> cases = {{"1.0", qRgb(200, 101, 41)},
                                     {"2.0", qRgb(255, 202, 82)},
                                     {"0.5", qRgb(100, 50, 20)},
                                     {"1.3", qRgb(255, 131, 53)}};
    for (const Case &c : cases) {
        // With no compression scale the task writes the input EPIs and nothing else, so the pixels
        // read below are the scaled input before any filter has touched them.
        Config config = baseConfig()
                            .set("ImageStack", "../views/cam_ 9 1 0 " + c.scale + " 0 3")
                            .set("Task", "FilterViews")
                            .set("compressDepth", "0");
        Outcome run = ws.run("scale" + c.scale, config);
        ASSERT_EQ(run.result.exitStatus, 0) << c.scale << describe(run);
        for (const std::string &name : kInputEPIs) {
            QImage epi = lftest::loadPng(run.out / name);
            ASSERT_FALSE(epi.isNull()) << name;
            // Counts the wrong pixels so that a failing image gives one message, not one per
            // pixel.
            int wrong = 0;
            for (int y = 0; y < epi.height(); ++y)
                for (int x = 0; x < epi.width(); ++x)
                    wrong += epi.pixel(x, y) != c.expected;
            EXPECT_EQ(wrong, 0) << "scale " << c.scale << ", " << name << ": pixel (0, 0) is "
                                << QColor(epi.pixel(0, 0)).name().toStdString() << ", expected "
                                << QColor(c.expected).name().toStdString();
        }
    }
}

// No display server is needed, and an unreachable one does no harm.
TEST(LfprepRun, RunsWithoutADisplay) {
    Workspace ws;
    ASSERT_NO_FATAL_FAILURE(ws.makeViews());
    // Each string goes in front of the command. The first removes the variables through which Qt
    // finds a display; the second names an X display where none is expected to answer.
    const std::vector<std::string> environments = {
        "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM ",
        "env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY=:97 ",
    };
    for (size_t i = 0; i < environments.size(); ++i) {
        Outcome run = ws.runWith("env" + std::to_string(i), baseConfig(), "%c", "\n", environments[i]);
        EXPECT_EQ(run.result.exitStatus, 0) << environments[i] << describe(run);
        EXPECT_EQ(run.result.output, progress({{"1.000000", 12}})) << environments[i];
        EXPECT_EQ(run.workingFiles(), kDisplayWorkingFiles) << environments[i];
    }
}

// ---- Refused before the light field is loaded ------------------------------

TEST(LfprepConfiguration, RefusedBeforeLoadingWithOneMessageNamingTheKey) {
    Workspace ws;
    ASSERT_NO_FATAL_FAILURE(ws.makeViews());
    // Used as an OutPath further down, both itself and as if it were a folder with something in
    // it.
    lftest::writeFile(ws.path() / "afile", "a file, not a folder\n");
    struct Case {
        std::string name;
        Config config;
        std::vector<std::string> mentions;
    };
    std::vector<Case> cases;
    // Under the default task, leaving out any one of these must stop the run, and the message has
    // to name that key.
    for (const std::string key : {"ImageStack", "OutPath", "fovInput", "nOptimizedViews", "fovPhysDisplay",
                                  "fovViewing", "fInput", "fViewing", "UseFilter"})
        cases.push_back({"without " + key, baseConfig().erase(key), {key}});
    // The configured filters are needed by the filters that render with them.
    for (const std::string key : {"WideApertureFilter", "ChaiFilter"})
        cases.push_back({"stewart without " + key, baseConfig().set("UseFilter", "stewart").erase(key), {key}});
    for (const std::string task : {"ShearedPerspectiveViews", "FilterViews"})
        for (const std::string key : {"ImageStack", "fInput"})
            cases.push_back({task + " without " + key, baseConfig().set("Task", task).erase(key), {key}});
    cases.push_back({"ShearedPerspectiveViews with chai without ChaiFilter",
                     baseConfig().set("Task", "ShearedPerspectiveViews").set("UseFilter", "chai").erase("ChaiFilter"),
                     {"ChaiFilter"}});
    cases.push_back({"ShearedPerspectiveViews without UseFilter",
                     baseConfig().set("Task", "ShearedPerspectiveViews").erase("UseFilter"),
                     {"UseFilter"}});
    // Complete as it stands, so that in the cases below the one key taken out is the sole cause of
    // the refusal. The range takes the place of fInput and fViewing, which are erased.
    Config depthRange = baseConfig()
                            .set("RangeSpec", "DepthRange")
                            .set("DepthRange", "4 8")
                            .set("fViewing_fInput", "1.0")
                            .erase("fInput")
                            .erase("fViewing");
    // Erases from a copy; otherwise the second case would lack both keys.
    for (const std::string key : {"DepthRange", "fViewing_fInput"})
        cases.push_back({"DepthRange without " + key, Config(depthRange).erase(key), {key}});
    // These have no number at the start of the word, are empty, or give a negative count. They
    // differ from values such as "30deg", which begin with a number and are accepted with a
    // warning.
    const std::vector<std::pair<std::string, std::string>> badValues = {
        {"fovInput", "abc"},
        {"fInput", "x1"},
        {"nOptimizedViews", "many"},
        {"fViewing", ""},
        {"WideApertureFilter", "1 0 0 one 0.2"},
        {"compressDepth", "-1"},
        {"compressDepth", "two 1.0 0.5"},
    };
    for (const auto &[key, value] : badValues)
        cases.push_back({key + " " + value, baseConfig().set(key, value), {key}});
    cases.push_back(
        {"ImageStack count 0", baseConfig().set("ImageStack", "../views/cam_ 0 1 0 1.0 0 3"), {"ImageStack", "0"}});
    // One file gives one view (or, transposed, views one column wide).
    cases.push_back(
        {"ImageStack count 1", baseConfig().set("ImageStack", "../views/cam_ 1 1 0 1.0 0 3"), {"ImageStack", "1"}});
    // Filter names are matched by case. The message has to list the five accepted names as well as
    // the rejected one.
    cases.push_back({"UseFilter Bilinear",
                     baseConfig().set("UseFilter", "Bilinear"),
                     {"UseFilter", "Bilinear", "bilinear", "display_prefilter", "stewart", "chai", "wide_aperture"}});
    // The trailing space is part of the value, so "bilinear " is an unknown name, and the message
    // has to show it with its space.
    cases.push_back({"UseFilter with a trailing space",
                     baseConfig().set("Task", "ShearedPerspectiveViews").set("UseFilter", "bilinear "),
                     {"UseFilter", "bilinear ", "display_prefilter", "wide_aperture"}});
    // The other two tasks accept a count of 0 and write just the input EPIs; the default task has
    // to refuse it.
    cases.push_back({"default task without scales", baseConfig().set("compressDepth", "0"), {"compressDepth"}});
    // In turn: a folder that does not exist, a file, a path through a file, and a missing path
    // below the existing out/.
    for (const std::string outPath : {"missing", "../afile", "../afile/sub", "out/missing/deeper"})
        cases.push_back({"OutPath " + outPath, baseConfig().set("OutPath", outPath), {"OutPath", outPath}});
    // A half angle must have a finite, positive tangent.
    const std::vector<std::pair<std::string, std::string>> angles = {
        {"fovInput", "360"},   {"fovInput", "180"},         {"fovInput", "-30"}, {"fovViewing", "0"},
        {"fovViewing", "200"}, {"fovPhysDisplay", "0"},     {"fovPhysDisplay", "-0.5"},
        {"fovPhysDisplay", "180.001"},
    };
    // Half of 180 is 90 degrees, where the tangent is infinite; half of 200 is 100, where it is
    // negative; half of 360 is 180, where it is zero. The expected text quotes the value as it was
    // written.
    for (const auto &[key, value] : angles)
        cases.push_back({key + " " + value,
                         baseConfig().set(key, value),
                         {"\"" + key + "\" is " + value + "; it must lie strictly between 0 and 180 degrees"}});

    // The names hold spaces and slashes, so the directories are numbered instead.
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case &c = cases[i];
        // Run with one thread and with several, since the count of threads must not change the
        // refusal or add a second message.
        for (const std::string threads : {"1", "4"}) {
            Outcome run = ws.run("case" + std::to_string(i) + "_" + threads, c.config, "--threads " + threads);
            std::string context = c.name + " (--threads " + threads + ")\n" + describe(run);
            EXPECT_EQ(run.result.exitStatus, 1) << context;
            EXPECT_TRUE(isOneLine(run.result.output)) << context;
            // The announcement of the load must not appear: these errors are found from the
            // configuration before any view is opened.
            EXPECT_EQ(run.result.output.find("Loading"), std::string::npos) << context;
            for (const std::string &word : c.mentions)
                EXPECT_NE(run.result.output.find(word), std::string::npos) << context << "\nshould name " << word;
            expectNothingWritten(run, context);
            // A missing output folder is a reason to stop, and the run must not create it.
            EXPECT_FALSE(fs::exists(run.cwd / "missing")) << context;
        }
    }
}

TEST(LfprepConfiguration, KeysThatTheTaskDoesNotNeedMayBeAbsent) {
    Workspace ws;
    ASSERT_NO_FATAL_FAILURE(ws.makeViews());
    struct Case {
        std::string name;
        Config config;
        std::string output; // empty: any scale, four views
    };
    // The counterpart of the refusals above: each lacks a key that another task or range needs,
    // and still has to run to the end.
    const std::vector<Case> cases = {
        {"FilterViews without UseFilter", baseConfig().set("Task", "FilterViews").erase("UseFilter"),
         progress({{"1.000000", 4}})},
        // This depth range inverts depth, which the run warns of.
        {"DepthRange without fInput and fViewing",
         baseConfig()
             .set("Task", "ShearedPerspectiveViews")
             .set("RangeSpec", "DepthRange")
             .set("DepthRange", "4 8")
             .set("fViewing_fInput", "1.0")
             .erase("fInput")
             .erase("fViewing"),
         ""},
        {"without compressDepth (one scale of 1)",
         baseConfig().set("Task", "ShearedPerspectiveViews").erase("compressDepth"), progress({{"1.000000", 4}})},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case &c = cases[i];
        Outcome run = ws.run("case" + std::to_string(i), c.config);
        EXPECT_EQ(run.result.exitStatus, 0) << c.name << "\n" << describe(run);
        if (!c.output.empty()) {
            EXPECT_EQ(run.result.output, c.output) << c.name;
        } else {
            // The start and the end are compared and the middle is left open, because the exact
            // scale after "Processing depth compression scale" is derived from the range. The
            // warning gives it as -1.127, and "View 3 of 4" shows that all four views were
            // reached.
            EXPECT_TRUE(run.result.output.starts_with("Warning: \"DepthRange\" 4 8 with \"fViewing_fInput\" 1 gives "
                                                      "a negative compression scale, -1.127: depth comes out "
                                                      "inverted, and the views show streaks\nLoading image "
                                                      "stack...done.\nProcessing depth compression scale ") &&
                        run.result.output.ends_with("\nView 3 of 4\n\n"))
                << c.name << "\n"
                << describe(run);
        }
    }
}

// ---- Refused from the first view's header: the geometry cannot be used -----

TEST(LfprepGeometry, RefusedBeforeLoadingWithOneMessageNamingTheValue) {
    Workspace ws;
    ASSERT_NO_FATAL_FAILURE(ws.makeViews());
    // Views one column wide and 32 rows high. They can be read, but a view with a single column is
    // refused as unusable for the geometry.
    ASSERT_NO_FATAL_FAILURE(writeUniformViews(ws.path() / "narrow", 9, 1, 32, qRgb(90, 120, 150)));
    struct Case {
        std::string name;
        Config config;
        std::string word;  // the key, or what the value counts
        std::string value; // as a number of its own in the message
    };
    // Lacks DepthRange on purpose; each case that uses it sets a range of its own on a copy.
    Config depthRange =
        baseConfig().set("RangeSpec", "DepthRange").set("fViewing_fInput", "1.0").erase("fInput").erase("fViewing");
    // The values are given as the message prints them, so "0.0" in the configuration is expected
    // as "0". The case with 9000000 views has nine files behind it: the refusal has to come from
    // the count and the first header, before a missing file is noticed.
    const std::vector<Case> cases = {
        {"views one column wide", baseConfig().set("ImageStack", "../narrow/cam_ 9 1 0 1.0 0 3"), "column", "1"},
        {"no display view", baseConfig().set("nOptimizedViews", "0"), "nOptimizedViews", "0"},
        {"negative display views", baseConfig().set("nOptimizedViews", "-3"), "nOptimizedViews", "-3"},
        {"one sheared view", baseConfig().set("Task", "ShearedPerspectiveViews").set("nOptimizedViews", "1"),
         "nOptimizedViews", "1"},
        {"one filtered view", baseConfig().set("Task", "FilterViews").set("nOptimizedViews", "1"), "nOptimizedViews",
         "1"},
        {"fInput 0", baseConfig().set("fInput", "0"), "fInput", "0"},
        {"fViewing 0", baseConfig().set("fViewing", "0.0"), "fViewing", "0"},
        {"scale 0", baseConfig().set("compressDepth", "2 1.0 0"), "compressDepth", "0"},
        {"sheared scale 0", baseConfig().set("Task", "ShearedPerspectiveViews").set("compressDepth", "1 0.0"),
         "compressDepth", "0"},
        {"equal depths", Config(depthRange).set("DepthRange", "5 5"), "DepthRange", "5"},
        {"near depth 0", Config(depthRange).set("DepthRange", "0 5"), "DepthRange", "0"},
        {"far depth 0", Config(depthRange).set("DepthRange", "4 0"), "DepthRange", "0"},
        {"view one pixel wide", baseConfig().set("fovViewing", "1"), "nViewPixels", "1"},
        // Views of 10^9 columns, and EPIs of a view per column.
        {"views too wide", baseConfig().set("fovViewing", "179.9999"), "fovViewing", "179.9999"},
        {"views wider than a decoder reads", baseConfig().set("fovViewing", "179.981"), "per side", "1000000"},
        {"display EPIs too tall", baseConfig().set("nOptimizedViews", "100000000"), "nOptimizedViews", "100000000"},
        {"views too tall in FilterViews",
         baseConfig().set("Task", "FilterViews").set("ImageStack", "../views/cam_ 9000000 1 1 1.0 0 3"), "rows",
         "9000000"},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case &c = cases[i];
        Outcome run = ws.run("case" + std::to_string(i), c.config);
        std::string context = c.name + "\n" + describe(run);
        EXPECT_EQ(run.result.exitStatus, 1) << context;
        // The warnings that explain a refusal come first.
        const std::string loaded = "Loading image stack...\n";
        // The load has been announced but the line does not end in "done.": the refusal takes its
        // place on the next line. What stands before and after is checked separately.
        size_t at = run.result.output.find(loaded);
        ASSERT_NE(at, std::string::npos) << context;
        std::string before = run.result.output.substr(0, at);
        // Steps from one line start to the next. With no warnings `before` is empty and the loop
        // does not run; 9 is the length of "Warning: ".
        for (size_t line = 0; line < before.size(); line = before.find('\n', line) + 1)
            EXPECT_EQ(before.compare(line, 9, "Warning: "), 0) << context;
        std::string message = run.result.output.substr(at + loaded.size());
        EXPECT_TRUE(isOneLine(message)) << context;
        EXPECT_NE(message.find(c.word), std::string::npos) << context << "\nshould name " << c.word;
        // A plain search would accept a value of 1 inside 179 or 32, so the value must stand as a
        // number of its own.
        EXPECT_TRUE(mentionsNumber(message, c.value)) << context << "\nshould name the value " << c.value;
        expectNothingWritten(run, context);
    }
}

// ---- Refused before loading: more memory than the machine allows ----------

// Only the first view's header is read to plan a run, so a light field of
// 10^5 tall views (480 GB) is refused at once, as is an ordinary run under
// an address-space limit that its threads alone would use up.
TEST(LfprepMemory, RefusedBeforeLoadingWithTheEstimate) {
    Workspace ws;
    ASSERT_NO_FATAL_FAILURE(ws.makeViews());
    // One file is enough, although the configuration asks for 100000: if the run went on to open
    // the second view, it would stop with a message about a missing file and not with the
    // estimate.
    ASSERT_NO_FATAL_FAILURE(writeUniformViews(ws.path() / "tall", 1, 16, 100000, qRgb(9, 8, 7)));
    struct Case {
        std::string name;
        Config config;
        std::string options, environment;
        std::vector<std::string> mentions;
    };
    // 100000 views of 16 x 100000 pixels are 1.6 x 10^11 pixels, and the expected 480.0 GB is
    // three bytes for each of them.
    std::vector<Case> cases = {
        {"a light field larger than the memory",
         baseConfig().set("ImageStack", "../tall/cam_ 100000 1 0 1.0 0 3"),
         "--threads 2",
         "",
         {"100000 views of 16 x 100000", "480.0 GB", "MemAvailable"}},
    };
#ifndef LFPREP_SANITIZED
    // The sanitizers' runtime cannot start under a lowered RLIMIT_AS.
    cases.push_back({"threads that the address space cannot hold",
                     baseConfig(),
                     "--threads 16",
                     "ulimit -v 1000000 && ",
                     {"RLIMIT_AS", "31 threads", "fewer --threads"}});
    // 20000 optimized views bring 60000 rec views. With a single thread the message is expected to
    // put the views first, where the case above expects it to name the threads.
    cases.push_back({"display views that the address space cannot hold",
                     baseConfig().set("nOptimizedViews", "20000"),
                     "--threads 1",
                     "ulimit -v 250000 && ",
                     {"60000 views of 31 x 32", "RLIMIT_AS"}});
#endif
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case &c = cases[i];
        // runWith is used because the limit has to go in front of the command: ulimit changes the
        // shell that then starts lfprep, and the program inherits it. The test's own process keeps
        // its limits.
        Outcome run = ws.runWith("case" + std::to_string(i), c.config, c.options + " %c", "\n", c.environment);
        std::string context = c.name + "\n" + describe(run);
        EXPECT_EQ(run.result.exitStatus, 1) << context;
        // Warnings come first: 60000 rec views leave the prefilter too
        // narrow across the display's directions for any input view.
        std::string output = run.result.output;
        // Removes whole lines from the front for as long as they are warnings, so the rest can be
        // compared from its first character.
        while (output.rfind("Warning: ", 0) == 0)
            output.erase(0, output.find('\n') + 1);
        const std::string loading = "Loading image stack...\nThis run would hold about ";
        ASSERT_EQ(output.substr(0, loading.size()), loading) << context;
        EXPECT_TRUE(isOneLine(output.substr(loading.size()))) << context;
        // Searched in the full output, warnings included, whereas the form of the message was
        // checked on the stripped text.
        for (const std::string &word : c.mentions)
            EXPECT_NE(run.result.output.find(word), std::string::npos) << context << "\nshould name " << word;
        expectNothingWritten(run, context);
    }
}

// ---- Input views that cannot be read ---------------------------------------

// View `number` as libpng writes it, for damaging in known ways.
std::string libpngView(const Workspace &ws, int number) {
    // Decodes the view and encodes it anew, so the bytes come from the test's own encoder and the
    // damage is applied to a known layout.
    return lftest::encodePng(lftest::rgbPng(lftest::loadPng(ws.view(number))));
}

// `at` is where the chunk begins: four bytes of length, four of type, then the data. The cut falls
// in the middle of the data: with 1000 bytes of it, the file ends at + 508, with its header whole
// and its image data broken off.
std::string cutInImageData(const std::string &png) {
    size_t at = lftest::findChunk(png, "IDAT");
    return png.substr(0, at + 8 + lftest::bigEndian32(png, at) / 2);
}

// The message names the lowest-numbered view that cannot be read, and why.
TEST(LfprepInputViews, TheFirstUnreadableViewIsNamedWithTheReason) {
    // `spoil` damages a fresh set of nine good views; `named` and `reason` then say which view
    // must be reported and how.
    struct Case {
        std::string name;
        std::function<void(Workspace &)> spoil;
        int named;          // the number of the view the message names
        std::string reason; // what follows its name
    };
    // The helpers return functions that run later, once a workspace exists. They capture by value
    // because the parameters are gone by then.
    auto remove = [](std::vector<int> numbers) {
        return [numbers](Workspace &ws) {
            for (int n : numbers)
                fs::remove(ws.view(n));
        };
    };
    // The view is read and re-encoded in full before writeBytes opens it, so the file can be its
    // own source.
    auto replace = [](int n, std::function<std::string(const std::string &)> damage) {
        return [n, damage](Workspace &ws) { lftest::writeBytes(ws.view(n), damage(libpngView(ws, n))); };
    };
    // ASSERT_TRUE leaves just this function on failure; the ASSERT_NO_FATAL_FAILURE around spoil()
    // is what ends the test.
    auto smaller = [](int n, int w, int h) {
        return [n, w, h](Workspace &ws) {
            QImage small(w, h, QImage::Format_RGB32);
            small.fill(qRgb(1, 2, 3));
            ASSERT_TRUE(small.save(QString::fromStdString(ws.view(n).string()), "PNG"));
        };
    };
    // Where several views are missing they are listed out of order, and the lowest number must
    // still be named: {6, 2} gives 2. A cut after 20 bytes falls inside the header chunk, after
    // the 8-byte signature, the chunk's length and type, and its width.
    const std::vector<Case> cases = {
        {"missing view", remove({4}), 4, ": no such file"},
        {"missing first view", remove({0}), 0, ": no such file"},
        {"missing last view", remove({8}), 8, ": no such file"},
        {"two missing views", remove({6, 2}), 2, ": no such file"},
        {"three missing views", remove({7, 3, 5}), 3, ": no such file"},
        {"text", [](Workspace &ws) { lftest::writeFile(ws.view(4), "this is no PNG file\n"); }, 4, ": not a PNG"},
        {"text as the first view", [](Workspace &ws) { lftest::writeFile(ws.view(0), "GIF89a"); }, 0,
         ": not a PNG"},
        {"truncated view", replace(5, cutInImageData), 5, ": truncated"},
        {"truncated first view", replace(0, cutInImageData), 0, ": truncated"},
        {"view cut inside its header", replace(5, [](const std::string &png) { return png.substr(0, 20); }), 5,
         ": truncated"},
        {"empty view", [](Workspace &ws) { lftest::writeFile(ws.view(2), ""); }, 2, ": truncated"},
        {"CRC error in the image data",
         replace(3, [](const std::string &png) { return lftest::withFlippedByte(png, "IDAT", -1, false); }), 3,
         ": corrupt"},
        {"CRC error in the first view's image data",
         replace(0, [](const std::string &png) { return lftest::withFlippedByte(png, "IDAT", -1, false); }), 0,
         ": corrupt"},
        {"60000 x 60000",
         replace(6, [](const std::string &png) { return lftest::withClaimedSize(png, 60000, 60000); }), 6,
         ": too large (60000 x 60000)"},
        {"first view 60000 x 60000",
         replace(0, [](const std::string &png) { return lftest::withClaimedSize(png, 60000, 60000); }), 0,
         ": too large (60000 x 60000)"},
        {"smaller view", smaller(3, 20, 32), 3, ": it is 20 x 32 pixels, smaller than the first view (48 x 32)"},
        {"shorter view", smaller(6, 48, 31), 6, ": it is 48 x 31 pixels, smaller than the first view (48 x 32)"},
        {"view that is a folder",
         [](Workspace &ws) {
             // The image has to go first, since create_directory fails when a file already has the
             // name.
             fs::remove(ws.view(1));
             fs::create_directory(ws.view(1));
         },
         1, ": is a folder"},
    };
    for (const Case &c : cases) {
        // With eight threads a later view may fail before an earlier one has been read. The
        // message must be the same as with one thread.
        for (const std::string threads : {"1", "8"}) {
            // Made anew for each run, because spoil() changes the views themselves and the damage
            // would carry over.
            Workspace ws;
            ASSERT_NO_FATAL_FAILURE(ws.makeViews());
            ASSERT_NO_FATAL_FAILURE(c.spoil(ws));
            Outcome run = ws.run("case", baseConfig(), "--threads " + threads);
            std::string context = c.name + " (--threads " + threads + ")\n" + describe(run);
            EXPECT_EQ(run.result.exitStatus, 1) << context;
            // The whole output is fixed: the announcement and one message, which gives the path
            // through ../views as the configuration does and not as an absolute path.
            EXPECT_EQ(run.result.output, "Loading image stack...\nCould not read image " +
                                             lftest::viewFile("../views", "cam_", c.named).string() + c.reason +
                                             "\n")
                << context;
            expectNothingWritten(run, context);
        }
    }
}

// ---- Output files that cannot be written -----------------------------------

// A folder standing where the run must write a file stops the run with one
// message naming that file. Nothing is left under that name but the folder,
// and no temporary file is left next to it.
TEST(LfprepOutput, AnUnwritableFileStopsTheRun) {
    struct Case {
        std::string task;
        std::string blocked;   // relative to the working directory
        std::string mentioned; // how the message names it
    };
    // The blocked files are spread over the run, from the input EPIs and filter images to the last
    // simulated view and log.txt, and over both output places, so a stop is tried early and late
    // in each.
    const std::vector<Case> cases = {
        {"", "out/EPI_InputViews_bottom.png", "out/EPI_InputViews_bottom.png"},
        {"", "out/EPI_InputViews_top.png", "out/EPI_InputViews_top.png"},
        {"", "out/gaussian.png", "out/gaussian.png"},
        {"", "out/EPI_InputViews_middle_filtered.png", "out/EPI_InputViews_middle_filtered.png"},
        {"", "out/rec_002.png", "out/rec_002.png"},
        {"", "out/rec_011.png", "out/rec_011.png"},
        {"", "out/optimized_001.png", "out/optimized_001.png"},
        {"", "out/simulatedview_007.png", "out/simulatedview_007.png"},
        {"", "out/simulatedview_119.png", "out/simulatedview_119.png"}, // the second copy of viewer 0
        {"", "EPI_middle.png", "EPI_middle.png"},
        {"", "EPI_display_top.png", "EPI_display_top.png"},
        {"", "log.txt", "log.txt"},
        {"ShearedPerspectiveViews", "out/rec_1.000000_002.png", "out/rec_1.000000_002.png"},
        {"ShearedPerspectiveViews", "out/gaussian_stewart.png", "out/gaussian_stewart.png"},
        {"FilterViews", "out/filter.png", "out/filter.png"},
        {"FilterViews", "out/rec_003.png", "out/rec_003.png"},
    };
    // One workspace serves all cases, as the views are not changed; each run gets a directory of
    // its own.
    Workspace ws;
    ASSERT_NO_FATAL_FAILURE(ws.makeViews());
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case &c = cases[i];
        for (const std::string threads : {"1", "4"}) {
            std::string name = "case" + std::to_string(i) + "_" + threads;
            // Puts a folder under the file's name before the run starts, creating out/ on the way
            // where the path goes through it.
            fs::create_directories(ws.path() / name / c.blocked);
            Config config = baseConfig();
            if (!c.task.empty())
                config.set("Task", c.task);
            Outcome run = ws.run(name, config, "--threads " + threads);
            std::string context = (c.task.empty() ? "default task" : c.task) + ", " + c.blocked + " (--threads " +
                                  threads + ")\n" + describe(run);
            EXPECT_EQ(run.result.exitStatus, 1) << context;
            const std::string &out = run.result.output;
            // Finds where the last line begins by skipping the final line break and searching
            // backwards: in "a\nb\n" the search from position 2 finds the break at 1, so the line
            // starts at 2. With a single line rfind gives npos, and adding one wraps round to 0.
            size_t lastLine = out.size() >= 2 ? out.rfind('\n', out.size() - 2) + 1 : 0;
            std::string message = out.substr(lastLine);
            EXPECT_EQ(message.rfind("Could not write", 0), 0u) << context;
            EXPECT_NE(message.find(c.mentioned), std::string::npos) << context;
            // The first occurrence must be the one on the last line, so no thread has reported
            // another failure before it.
            EXPECT_EQ(out.find("Could not write"), lastLine) << context << "\nonly one failure is reported";
            EXPECT_TRUE(fs::is_directory(run.cwd / c.blocked)) << context;
            EXPECT_TRUE(fs::is_empty(run.cwd / c.blocked)) << context;
            for (const std::string &entry : entries(run.cwd)) {
                // Files finished before the stop may stay, so images and log.txt are allowed. The
                // last test admits the blocked folder and those above it: "out/rec_002.png/"
                // begins with the entries "out/" and "out/rec_002.png/". A temporary file with
                // another ending fails.
                bool expected = entry == "out/" || entry == "log.txt" || entry.ends_with(".png") ||
                                (c.blocked + "/").rfind(entry, 0) == 0;
                EXPECT_TRUE(expected) << context << "\nleft behind: " << entry;
            }
        }
    }
}

} // namespace
