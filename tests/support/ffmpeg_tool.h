// The ffmpeg and ffprobe tools, which the video tests make and check their
// files with. A test that cannot start them skips and says so.
#pragma once

#include "support/lightfield.h"

#include <stdexcept>
#include <string>

namespace lftest {

inline bool ffmpegAvailable() {
    static const bool available = runCommand("ffmpeg -version && ffprobe -version").exitStatus == 0;
    return available;
}

// Runs the ffmpeg tool with these arguments, in the folder cwd when one is
// given; throws with its complaint when it fails.
inline void ffmpeg(const std::string &arguments, const std::string &cwd = std::string()) {
    std::string command = "ffmpeg -nostdin -v error -y " + arguments;
    if (!cwd.empty())
        command = "cd " + shellQuote(cwd) + " && " + command;
    CommandResult result = runCommand(command);
    if (result.exitStatus != 0)
        throw std::runtime_error("ffmpeg " + arguments + " failed: " + result.errorOutput);
}

} // namespace lftest
