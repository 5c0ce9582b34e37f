// Output names of the views and the reconstructions that UseFilter selects.
#include "driver/command_line.h"
#include "driver/view_generation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace lfprep;

// The scale is passed in each row but reaches the name only for one task, so a FilterViews row
// with scale 0.5 still expects plain rec_002.png. Padding fills up to three digits and cuts
// nothing: 7 becomes 007, 1234 keeps its four digits.
TEST(ViewFileName, ThreeDigitsAreAMinimumAndTheScaleIsPrintedWithSixDecimals) {
    struct Case {
        std::string task;
        double scale;
        int j;
        std::string name;
    };
    std::vector<Case> cases = {
        {"", 1.0, 7, "rec_007.png"},
        {"", 1.0, 1234, "rec_1234.png"},
        {"FilterViews", 0.5, 2, "rec_002.png"},
        {"ShearedPerspectiveViews", 0.5, 2, "rec_0.500000_002.png"},
        {"ShearedPerspectiveViews", -1.25, 0, "rec_-1.250000_000.png"},
        {"ShearedPerspectiveViews", 12345.0, 31, "rec_12345.000000_031.png"},
        // Only the exact task name carries the scale.
        {"ShearedPerspectiveViews ", 0.5, 2, "rec_002.png"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(viewFileName(c.task, c.scale, c.j), c.name) << "task \"" << c.task << "\"";
}

TEST(KnownReconstruction, ComparesExactly) {
    for (const char *name : {"bilinear", "display_prefilter", "stewart", "chai", "wide_aperture"})
        EXPECT_TRUE(knownReconstruction(name)) << name;
    // Each of these is one small step from a known name or, like gaussian, not in the list.
    // "stewart\r" is what remains of a line that ended in carriage return and line feed and was
    // split at the line feed only.
    for (const char *name : {"Bilinear", "bilinear ", " bilinear", "", "stewart\r", "gaussian"})
        EXPECT_FALSE(knownReconstruction(name)) << "\"" << name << "\"";
}

// Element 0 of the arguments is the program's name and is not taken for a configuration path.
// Threads 0 in a result means that the option was absent, which is why an explicit 0 is refused;
// the rows at 1024 and 1025 fix the upper limit. In "--threads a.cfg" the path is taken as the
// option's value, and that is not a number.
TEST(CommandLine, OptionsAndTheConfigurationPath) {
    using Action = CommandLine::Action;
    struct Case {
        std::vector<std::string> args;
        Action action;
        int threads;
        bool preview;
    };
    std::vector<Case> cases = {
        {{"lfprep", "a.cfg"}, Action::Run, 0, false},
        {{"lfprep", "--threads", "3", "a.cfg"}, Action::Run, 3, false},
        {{"lfprep", "--threads=12", "--preview", "a.cfg"}, Action::Run, 12, true},
        {{"lfprep", "a.cfg", "--preview"}, Action::Run, 0, true},
        {{"lfprep", "--help"}, Action::Help, 0, false},
        {{"lfprep", "a.cfg", "--version"}, Action::Version, 0, false},
        {{"lfprep"}, Action::Error, 0, false},
        {{"lfprep", "a.cfg", "b.cfg"}, Action::Error, 0, false},
        {{"lfprep", "--threads", "0", "a.cfg"}, Action::Error, 0, false},
        {{"lfprep", "--threads", "1024", "a.cfg"}, Action::Run, 1024, false},
        {{"lfprep", "--threads", "1025", "a.cfg"}, Action::Error, 0, false},
        {{"lfprep", "--threads", "a.cfg"}, Action::Error, 0, false},
        {{"lfprep", "--thread", "2", "a.cfg"}, Action::Error, 0, false},
    };
    for (const Case &c : cases) {
        CommandLine line = parseCommandLine(c.args);
        std::string joined;
        for (const std::string &a : c.args)
            joined += a + " ";
        EXPECT_EQ(line.action, c.action) << joined;
        // The options are compared only when there is something to run. In the Help, Version and
        // Error rows the 0 and false merely fill the struct.
        if (c.action == Action::Run) {
            EXPECT_EQ(line.options.configPath, "a.cfg") << joined;
            EXPECT_EQ(line.options.threads, c.threads) << joined;
            EXPECT_EQ(line.options.preview, c.preview) << joined;
        }
    }
}
