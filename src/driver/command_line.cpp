#include "driver/command_line.h"

#include <cstdio>
#include <cstdlib>

namespace lfprep {

const char *const kUsage = "Usage: lfprep [--threads N] [--png-compression fast|default|small] [--preview] CONFIG";
const char *const kVersion = "lfprep 1.0.0";

namespace {

// At most kMaxThreads: each thread of the pool and of the PNG writers is a
// real thread, and far more than the machine's cores only costs memory.
constexpr int kMaxThreads = 1024;

bool parseThreads(const std::string &text, int &threads) {
    if (text.empty() || text.size() > 6)
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    threads = std::atoi(text.c_str());
    return threads >= 1 && threads <= kMaxThreads;
}

} // namespace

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
        } else if (a == "--threads" || a.rfind("--threads=", 0) == 0) {
            std::string value;
            if (a == "--threads") {
                if (++i >= args.size())
                    return CommandLine{};
                value = args[i];
            } else {
                value = a.substr(10);
            }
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
        std::printf("%s\n\nPrepares a light field for an automultiscopic display, as its configuration file says.\n"
                    "  --threads N  use N threads, 1 to 1024 (default: every core); output does not depend on N\n"
                    "  --png-compression fast|default|small\n"
                    "               how hard PNG files are compressed (default: default); the pixels are the same\n"
                    "  --preview    also write OutPath/index.html, a page showing the run's outputs\n"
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
