/*
 * Turns the program's arguments into a CommandLine and acts on it. Parsing prints nothing and
 * starts nothing: it settles an action and, for a run, the options. runCommandLine then prints the
 * help, version or usage text, or passes the options to run() and returns its status. A bad
 * argument ends parsing with a fresh CommandLine, so options read before it are dropped instead of
 * being passed on half filled.
 */
#include "driver/command_line.h"

#include <cstdio>
#include <cstdlib>

namespace lfprep {

const char *const kUsage =
    "Usage: lfprep [--threads N] [--preview] [--png-compression fast|default|small] [--frames FIRST:LAST[:STEP] "
    "[--resume]] CONFIG";
const char *const kVersion = "lfprep 1.0.0";

namespace {

// At most kMaxThreads: each thread of the pool and of the PNG writers is a
// real thread, and far more than the machine's cores only costs memory.
constexpr int kMaxThreads = 1024;

bool parseThreads(const std::string &text, int &threads) {
    // Six digits at most keep atoi within int, as its result for a number out of range is
    // undefined. 1000000 is refused here, while 999999 gets through and fails the range test
    // below, as 0 does.
    if (text.empty() || text.size() > 6)
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    threads = std::atoi(text.c_str());
    return threads >= 1 && threads <= kMaxThreads;
}

// FIRST:LAST[:STEP]: frame numbers from 0, LAST at least FIRST, STEP at least 1.
bool parseFrames(const std::string &text, FrameRange &range) {
    // count ends as the index of the last part read, not as the number of parts: 10:20 stops at 1
    // with the step still 1, and 10:20:5 stops at 2. A lone 10 stops at 0 and a fourth part lets
    // the loop run out at 3; the test after the loop refuses both.
    int values[3] = {0, 0, 1}, count = 0;
    size_t at = 0;
    for (; count < 3; ++count) {
        size_t colon = text.find(':', at);
        std::string part = text.substr(at, colon == std::string::npos ? std::string::npos : colon - at);
        // Refuses an empty part, as in "10:" or ":20", and signs or spaces; nine digits fit a
        // 32-bit int.
        if (part.empty() || part.size() > 9 || part.find_first_not_of("0123456789") != std::string::npos)
            return false;
        values[count] = std::atoi(part.c_str());
        if (colon == std::string::npos)
            break;
        at = colon + 1;
    }
    if (count < 1 || count > 2)
        return false;
    range = FrameRange{values[0], values[1], values[2]};
    // range is already overwritten when this refuses 20:10, so a caller must not use it after
    // false.
    return range.last >= range.first && range.step >= 1;
}

} // namespace

// Reads from left to right, skipping args[0]. Help and version win over whatever follows them, but
// not over a bad argument before them. A repeated option keeps its last value, while a second
// configuration path is refused.
CommandLine parseCommandLine(const std::vector<std::string> &args) {
    CommandLine line;
    bool haveConfig = false;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string &a = args[i];
        if (a == "--help" || a == "-h") {
            line.action = CommandLine::Action::Help;
            return line;
        }
        if (a == "--version") {
            line.action = CommandLine::Action::Version;
            return line;
        }
        if (a == "--preview") {
            line.options.preview = true;
        } else if (a == "--resume") {
            line.options.resume = true;
        } else if (a == "--frames" || a.rfind("--frames=", 0) == 0) {
            std::string value;
            if (a == "--frames") {
                // The next argument is taken as the value whatever it looks like: in "--frames
                // --resume" the range is "--resume", which parseFrames refuses.
                if (++i >= args.size())
                    return CommandLine{};
                value = args[i];
            } else {
                value = a.substr(9);
            }
            FrameRange range;
            if (!parseFrames(value, range))
                return CommandLine{};
            line.options.frames = range;
        } else if (a == "--threads" || a.rfind("--threads=", 0) == 0) {
            std::string value;
            if (a == "--threads") {
                if (++i >= args.size())
                    return CommandLine{};
                value = args[i];
            } else {
                value = a.substr(10);
            }
            // A refused number may already stand in the options; returning a fresh CommandLine
            // discards it.
            if (!parseThreads(value, line.options.threads))
                return CommandLine{};
        } else if (a == "--png-compression" || a.rfind("--png-compression=", 0) == 0) {
            std::string value;
            if (a == "--png-compression") {
                if (++i >= args.size())
                    return CommandLine{};
                value = args[i];
            } else {
                value = a.substr(18);
            }
            if (value == "fast")
                line.options.pngCompression = PngWriter::Compression::Fast;
            else if (value == "default")
                line.options.pngCompression = PngWriter::Compression::Default;
            else if (value == "small")
                line.options.pngCompression = PngWriter::Compression::Small;
            else
                return CommandLine{};
        } else if (a.size() > 1 && a[0] == '-') {
            // A lone "-" is too short to land here and is taken as the configuration path.
            return CommandLine{};
        } else {
            if (haveConfig)
                return CommandLine{};
            line.options.configPath = a;
            haveConfig = true;
        }
    }
    line.action = haveConfig ? CommandLine::Action::Run : CommandLine::Action::Error;
    return line;
}

int runCommandLine(const std::vector<std::string> &args) {
    CommandLine line = parseCommandLine(args);
    switch (line.action) {
    case CommandLine::Action::Help:
        // This text is the printf format itself, so a percent sign added to it must be doubled.
        std::printf("%s\n\nPrepares a light field for an automultiscopic display, as its configuration file says.\n"
                    "  --threads N  use N threads, 1 to 1024 (default: every core); output does not depend on N\n"
                    "  --png-compression fast|default|small\n"
                    "               how hard PNG files are compressed (default: default); the pixels are the same\n"
                    "  --preview    also write OutPath/index.html, a page showing the run's outputs\n"
                    "  --frames FIRST:LAST[:STEP]\n"
                    "               run the frames FIRST, FIRST + STEP, ... LAST of a sequence: {frame} or\n"
                    "               {frame:0N} in ImageStack and OutPath stands for the frame's number\n"
                    "  --resume     with --frames, skip the frames already done with the same settings\n"
                    "  --help       show this text\n  --version    show the version\n",
                    kUsage);
        return 0;
    case CommandLine::Action::Version:
        std::printf("%s\n", kVersion);
        return 0;
    case CommandLine::Action::Error:
        std::printf("%s\n", kUsage);
        return 1;
    case CommandLine::Action::Run:
        break;
    }
    return run(line.options);
}

} // namespace lfprep
