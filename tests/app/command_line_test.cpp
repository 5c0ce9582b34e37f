// The command line: options, the configuration path, and what is refused.
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace lfprep;

// Runs a table of argument lists through parseCommandLine and compares each result with its row.
// Every row checks the action; rows that expect a run also check the configuration path, the
// thread count and the preview flag. The arguments are joined into one string so that a failed
// expectation shows the command line behind it.
TEST(CommandLine, OptionsAndTheConfigurationPath) {
    using Action = CommandLine::Action;
    struct Case {
        std::vector<std::string> args;
        Action action;
        int threads;
        bool preview;
    };
    // A run without --threads reports 0, yet an explicit 0 is an error. The rows with 1024 and
    // 1025 pin the upper limit from both sides.
    std::vector<Case> cases = {
        {{"lfprep", "a.cfg"}, Action::Run, 0, false},
        {{"lfprep", "--threads", "3", "a.cfg"}, Action::Run, 3, false},
        {{"lfprep", "--threads=12", "--preview", "a.cfg"}, Action::Run, 12, true},
        {{"lfprep", "a.cfg", "--preview"}, Action::Run, 0, true},
        {{"lfprep", "--help"}, Action::Help, 0, false},
        {{"lfprep", "a.cfg", "--version"}, Action::Version, 0, false},
        {{"lfprep", "--keys"}, Action::Keys, 0, false},
        {{"lfprep", "a.cfg", "--keys"}, Action::Keys, 0, false},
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
        // Rows for the other actions carry 0 and false only as fillers, which are not compared.
        if (c.action == Action::Run) {
            EXPECT_EQ(line.options.configPath, "a.cfg") << joined;
            EXPECT_EQ(line.options.threads, c.threads) << joined;
            EXPECT_EQ(line.options.preview, c.preview) << joined;
        }
    }
}
