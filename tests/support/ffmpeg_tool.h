// The ffmpeg and ffprobe tools, which the video tests make and check their
// files with. A test that cannot start them skips and says so.
#pragma once

#include "support/lightfield.h"

#include <filesystem>
#include <map>
#include <sstream>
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

// ffprobe's key=value lines for the entries asked for (say
// "stream=codec_name,width") of a file's first video stream, its frames
// counted by decoding them.
inline std::map<std::string, std::string> ffprobe(const std::string &file, const std::string &entries) {
    CommandResult r = runCommand("ffprobe -v error -count_frames -select_streams v:0 -show_entries " + entries +
                                 " -of default=noprint_wrappers=1 " + shellQuote(file));
    if (r.exitStatus != 0)
        throw std::runtime_error("ffprobe " + file + " failed: " + r.errorOutput);
    std::map<std::string, std::string> values;
    std::istringstream lines(r.output);
    std::string line;
    while (std::getline(lines, line))
        if (size_t eq = line.find('='); eq != std::string::npos)
            values[line.substr(0, eq)] = line.substr(eq + 1);
    return values;
}

// Flips bits in the middle of packet `packet` (0-based) of the file's first
// stream, so that this frame no longer decodes.
inline void damagePacket(const std::filesystem::path &file, int packet) {
    CommandResult probed = runCommand("ffprobe -v error -show_entries packet=pos,size -of csv=p=0 " +
                                      shellQuote(file.string()));
    std::istringstream lines(probed.output);
    std::string line;
    for (int p = 0; p <= packet; ++p)
        std::getline(lines, line);
    size_t comma = line.find(',');
    size_t size = std::stoul(line.substr(0, comma)), at = std::stoul(line.substr(comma + 1));
    std::string bytes = readFile(file);
    bytes[at + size / 2] = (char)(bytes[at + size / 2] ^ 0x5a);
    writeFile(file, bytes);
}

} // namespace lftest
