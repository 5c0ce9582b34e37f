// Output names of the views.
#include "pipeline/view_generation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace lfprep;

// The index is padded with zeros to three digits but never cut: 7 gives 007 and 1234 stays whole.
// The scale goes between the prefix and the index, sign included.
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
    // The task is printed in quotes so that the case with a trailing space can be told from the
    // exact name.
    for (const Case &c : cases)
        EXPECT_EQ(viewFileName(c.task, c.scale, c.j), c.name) << "task \"" << c.task << "\"";
}
