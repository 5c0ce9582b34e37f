// What the reader notes while it reads a file as it stands: words close to a
// key, tabs and line ends inside first words, numbers followed by more of
// their word; and the Task close to a task's name. Each note names the file
// and the line; comments and well-formed files give none.
#include "config/configuration.h"
#include "config/configuration_check.h"

#include "support/lightfield.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lfprep {
namespace {

// The notes on `text`, read from a file called run.cfg.
std::vector<std::string> slips(const std::string &text, Configuration *read = nullptr) {
    lftest::TempDir dir("slips");
    lftest::writeFile(dir / "run.cfg", text);
    Configuration cfg;
    std::string path = (dir / "run.cfg").string();
    EXPECT_TRUE(readConfiguration(path, cfg));
    std::vector<std::string> notes;
    for (const std::string &warning : configurationWarnings(cfg, path))
        notes.push_back(warning.substr(warning.find("run.cfg")));
    if (read)
        *read = cfg;
    return notes;
}

TEST(ConfigurationSlips, EachIsNotedOnItsLine) {
    struct Case {
        std::string text;
        std::vector<std::string> notes;
    };
    const std::vector<Case> cases = {
        {"fInput 2\nquilt 4 2\n", {"run.cfg line 2: unknown key \"quilt\" (did you mean \"Quilt\"?)"}},
        {"Quilts 4 2\n", {"run.cfg line 1: unknown key \"Quilts\" (did you mean \"Quilt\"?)"}},
        {"FOVINPUT 30\n", {"run.cfg line 1: unknown key \"FOVINPUT\" (did you mean \"fovInput\"?)"}},
        {"fovInptu 30\n", {"run.cfg line 1: unknown key \"fovInptu\" (did you mean \"fovInput\"?)"}},
        {"prefilterScale 2\n",
         {"run.cfg line 1: unknown key \"prefilterScale\" (did you mean \"prefilterScaleV\" or \"prefilterScaleX\"?)"}},
        {"fInput 1,6\n", {"run.cfg line 1: \"fInput\" reads \"1,6\" as 1: a number ends where its word goes on"}},
        {"nOptimizedViews 8.7\n",
         {"run.cfg line 1: \"nOptimizedViews\" reads \"8.7\" as 8: a number ends where its word goes on"}},
        {"compressDepth 2\n1.0\n0.5x # two scales\n",
         {"run.cfg line 3: \"compressDepth\" reads \"0.5x\" as 0.5: a number ends where its word goes on"}},
        {"ImageStack v/c_ 9 1 0 1.0 0 3;\n",
         {"run.cfg line 1: \"ImageStack\" reads \"3;\" as 3: a number ends where its word goes on"}},
        {"Task\tFilterViews\n",
         {"run.cfg line 1: the first word \"Task<tab>FilterViews\" holds a tab; only a space ends a key, so the "
          "entry is skipped"}},
        {"fInput 2\n\nfovInput 30\n",
         {"run.cfg line 3: the key \"fovInput\" is skipped: a blank line before an entry hides its key"}},
        {"OutPath\nfovInput 30\n",
         {"run.cfg line 1: the key \"OutPath\" has no space after it; it is skipped, with the line after it",
          "run.cfg line 2: the key \"fovInput\" is skipped: line 1 holds no space, so its first word runs on into "
          "this line"}},
        {"#\nfovInput 30\n",
         {"run.cfg line 2: the key \"fovInput\" is skipped: line 1 holds no space, so its first word runs on into "
          "this line"}},
        {" fovInput 30\n", {"run.cfg line 1: the line starts with a space, so the key \"fovInput\" is skipped"}},
        {"Task FilterView\n",
         {"run.cfg line 1: Task \"FilterView\" is not a task; running the default task (did you mean "
          "\"FilterViews\"?)"}},
        {"fInput 2\nTask shearedperspectiveviews\n",
         {"run.cfg line 2: Task \"shearedperspectiveviews\" is not a task; running the default task (did you mean "
          "\"ShearedPerspectiveViews\"?)"}},
        // Silent: comments, words far from every key, tasks and numbers as they should be.
        {"# Quilt 4 2\n// fovinput 30\n; quilt\n#quilt 4 2\n", {}},
        {"Comment: the views are mine\nBackground 9\n", {}},
        {"Task FilterViews\nTask ShearedPerspectiveViews\nTask \nTask default\n", {}},
        {"fovInput 40 degrees\nfInput 3.0\ncompressDepth 2 1.0 0.5\nfInput 1e0\nfInput -2\n", {}},
        {"fInput 2", {}},
        {"", {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(slips(c.text), c.notes) << c.text;
}

// The suggestions come from the reader's own table of keys: every key it
// reads, and nothing else, is known, so a key added to the table is
// suggested without more ado.
TEST(ConfigurationSlips, EveryKeyTheReaderReadsIsKnown) {
    for (const std::string &key : knownKeys()) {
        Configuration cfg;
        slips(key + " 1 1 1 1 1 1 1\n", &cfg);
        EXPECT_EQ(cfg.keysRead, std::set<std::string>{key}) << key;
        std::string lower;
        for (char c : key)
            lower += (char)(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        if (lower != key) {
            EXPECT_EQ(slips(lower + " 1\n"),
                      std::vector<std::string>{"run.cfg line 1: unknown key \"" + lower + "\" (did you mean \"" + key +
                                               "\"?)"})
                << key;
        }
    }
}

} // namespace
} // namespace lfprep
