// Edit distances and the "did you mean" suggestions made from them.
#include "util/suggestion.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using lfprep::editDistance;
using lfprep::suggestions;

TEST(EditDistance, CountsInsertionsDeletionsSubstitutionsAndSwaps) {
    struct Case {
        const char *a, *b;
        bool ignoreCase;
        int expected;
    };
    const std::vector<Case> cases = {
        {"", "", false, 0},
        {"", "Task", false, 4},
        {"Task", "", false, 4},
        {"Quilt", "Quilt", false, 0},
        {"Quilts", "Quilt", false, 1},        // a letter too many
        {"Qilt", "Quilt", false, 1},          // one missing
        {"Quilt", "Quolt", false, 1},         // one changed
        {"fInptu", "fInput", false, 1},       // two neighbours swapped
        {"abc", "ca", false, 3},              // no letter is edited twice
        {"fInput", "fovInput", false, 2},
        {"quilt", "Quilt", false, 1},
        {"quilt", "Quilt", true, 0},
        {"FOVINPUT", "fovInput", true, 0},
        {"fovinputs", "fovInput", true, 1},
        {"fovinputs", "fovInput", false, 2},
        {"FilterView", "FilterViews", false, 1},
        {"kitten", "sitting", false, 3},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(editDistance(c.a, c.b, c.ignoreCase), c.expected) << c.a << " / " << c.b;
        EXPECT_EQ(editDistance(c.b, c.a, c.ignoreCase), c.expected) << c.b << " / " << c.a;
    }
}

TEST(Suggestions, NameTheClosestKnownWordsWithinTwoEdits) {
    const std::vector<std::string> keys = {"ImageStack",      "fovInput",  "fInput",  "nOptimizedViews",
                                           "prefilterScaleV", "prefilterScaleX", "Quilt", "QuiltStack",
                                           "Task",            "fViewing",  "fovViewing"};
    struct Case {
        const char *word;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"quilt", {"Quilt"}},
        {"Quilts", {"Quilt"}},
        {"fovinput", {"fovInput"}},          // equal but for case
        {"FINPUT", {"fInput"}},
        {"fInputt", {"fInput"}},             // closer to fInput than to fovInput
        {"fovInpt", {"fovInput"}},
        {"imagestak", {"ImageStack"}},       // case and one letter
        {"prefilterScaleY", {"prefilterScaleV", "prefilterScaleX"}}, // a tie keeps the list's order
        {"prefilterscalex", {"prefilterScaleX"}},
        {"Tsak", {"Task"}},
        {"fViewng", {"fViewing"}},
        {"QuiltStak", {"QuiltStack"}},
        {"Quiltstack", {"QuiltStack"}},
        {"fovViewingAngle", {}},             // five letters too many
        {"Background", {}},
        {"", {}},
        {"#", {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(suggestions(c.word, keys), c.expected) << c.word;
    EXPECT_TRUE(suggestions("Quilt", {}).empty());
}

TEST(Suggestions, PreferTheWordThatDiffersOnlyInCase) {
    // "Tusk" is one letter from "task" counting case, "Task" one ignoring it:
    // the case-blind match ranks first, and of two such the one closer with
    // case wins.
    EXPECT_EQ(suggestions("task", {"Tusk", "Task"}), std::vector<std::string>{"Task"});
    EXPECT_EQ(suggestions("Task", {"TASK", "task"}), std::vector<std::string>{"task"});
    EXPECT_EQ(suggestions("FilterView", {"ShearedPerspectiveViews", "FilterViews"}),
              std::vector<std::string>{"FilterViews"});
}

} // namespace
