// The frame numbers in paths: {frame} in a frame's paths, {first} and
// {last} in a video's name, plain or zero-padded, and what is not one.
#include "config/frame_placeholder.h"

#include <gtest/gtest.h>

#include <string>

namespace lfprep {
namespace {

TEST(FramePlaceholder, RangesStandInVideoNames) {
    struct Case {
        const char *text;
        const char *result; // nullptr: refused
    };
    const Case cases[] = {
        {"video/q_{first}-{last}", "video/q_7-42"},
        {"q_{first:04}_{last:03}", "q_0007_042"},
        {"{last}{first}{last:01}", "42742"},
        {"no numbers", "no numbers"},
        {"{frame}_{first}", "{frame}_7"}, // a frame placeholder is another key's
        {"a {brace} stays", "a {brace} stays"},
        {"q_{first:4}", nullptr},
        {"q_{first:00}", nullptr},
        {"q_{last", nullptr},
        {"q_{firsts}", nullptr},
    };
    for (const Case &c : cases) {
        std::string result, error;
        bool ok = substituteFrameRange(c.text, 7, 42, result, error);
        if (c.result) {
            EXPECT_TRUE(ok) << c.text << ": " << error;
            EXPECT_EQ(result, c.result);
        } else {
            EXPECT_FALSE(ok) << c.text;
            EXPECT_NE(error.find("write {first} or {first:0N}, {last} or {last:0N}, N from 1 to 9"),
                      std::string::npos)
                << error;
        }
    }
    std::string result, error;
    EXPECT_FALSE(substituteFrame("out/{frame:x}", 3, result, error));
    EXPECT_EQ(error, "\"{frame:x}\" is not a frame placeholder: write {frame} or {frame:0N}, N from 1 to 9");
    EXPECT_TRUE(substituteFrame("out/{frame:03}/{first}", 3, result, error));
    EXPECT_EQ(result, "out/003/{first}");
}

} // namespace
} // namespace lfprep
