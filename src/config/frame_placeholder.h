// The frame number in a path: "{frame}" stands for the number as it is,
// "{frame:0N}" for the number zero-padded to N digits (N from 1 to 9). A
// video's name holds the frames it covers the same way: "{first}" and
// "{last}", or "{first:0N}" and "{last:0N}".
#pragma once

#include <string>

namespace lfprep {

// Whether text holds "{frame" at all, well formed or not.
bool hasFramePlaceholder(const std::string &text);

// text with every placeholder replaced by frame. False, with error saying
// what is wrong, for a "{frame" that is neither of the two forms.
bool substituteFrame(const std::string &text, int frame, std::string &result, std::string &error);

// text with "{first...}" replaced by first and "{last...}" by last. False,
// with error saying what is wrong, for a malformed one.
bool substituteFrameRange(const std::string &text, int first, int last, std::string &result, std::string &error);

} // namespace lfprep
