/*
 * Turns the program's argument list into either a printed answer or a run, and returns the exit
 * status. Parsing yields a CommandLine value whose action picks what happens next, and nothing is
 * printed until that value is complete. CLI11 only splits the arguments into flags, strings and a
 * configuration path; the values are checked here, so that each message can quote what was typed.
 * When CLI11 refuses the arguments, they are walked a second time to word the mistake. The key
 * listing is filled from the configuration reader's own table.
 */
#include "app/command_line.h"
#include "config/configuration.h"
#include "run/dry_run.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace lfprep {

// A const at namespace scope is private to its file unless declared extern first, so these two
// definitions rely on the header being included above.
const char *const kUsage =
    "Usage: lfprep [--threads N] [--preview] [--png-compression fast|default|small] [--frames FIRST:LAST[:STEP] "
    "[--resume]] [--check] CONFIG";
const char *const kVersion = "lfprep 1.0.0";

namespace {

// At most kMaxThreads: each thread of the pool and of the PNG writers is a
// real thread, and far more than the machine's cores only costs memory.
constexpr int kMaxThreads = 1024;

// FIRST:LAST[:STEP]: frame numbers from 0, LAST at least FIRST, STEP at least 1.
bool parseFrames(const std::string &text, FrameRange &range) {
    // STEP keeps its 1 when only two parts are given.
    int values[3] = {0, 0, 1}, count = 0;
    size_t at = 0;
    for (; count < 3; ++count) {
        size_t colon = text.find(':', at);
        std::string part = text.substr(at, colon == std::string::npos ? std::string::npos : colon - at);
        // Nine digits at most keep atoi within an int. An empty part, as in "0:9:" or ":9", is
        // refused here, and so is a sign or a space.
        if (part.empty() || part.size() > 9 || part.find_first_not_of("0123456789") != std::string::npos)
            return false;
        values[count] = std::atoi(part.c_str());
        if (colon == std::string::npos)
            break;
        at = colon + 1;
    }
    // The break leaves count at the index of the last part, not the number of parts: "5" ends with
    // 0, "0:9" with 1 and "0:9:2" with 2. A colon after the third part lets the loop run out at 3,
    // so "0:9:2:1" is refused as well.
    if (count < 1 || count > 2)
        return false;
    range = FrameRange{values[0], values[1], values[2]};
    return range.last >= range.first && range.step >= 1;
}

// The action is left at its default, Error, which makes the caller print the message and the
// usage.
CommandLine refused(const std::string &error) {
    CommandLine line;
    line.error = error;
    return line;
}

// What the parser did not accept, named: an unknown option, an option
// without its value or a flag given one, or more than one configuration.
std::string whatIsWrong(const std::vector<std::string> &args) {
    // These lists repeat the names registered in parseCommandLine. An option added there but not
    // here would be blamed as unknown whenever the parser refuses a line that holds it.
    const std::vector<std::string> flags = {"-h", "--help", "--version", "--keys", "--preview", "--resume", "--check"};
    const std::vector<std::string> valued = {"--threads", "--png-compression", "--frames"};
    auto among = [](const std::vector<std::string> &names, const std::string &name) {
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    std::vector<std::string> configs;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string &a = args[i];
        // A lone "-" is too short to be an option and counts as a configuration name.
        if (a.size() > 1 && a[0] == '-') {
            // The name ends at the first "=": "--threads=4" gives "--threads" and has a value,
            // while "--help=1" is reported as a flag that takes none.
            std::string name = a.substr(0, a.find('='));
            bool hasValue = name.size() < a.size();
            if (among(flags, name)) {
                if (hasValue)
                    return name + " takes no value (got " + a + ")";
            } else if (among(valued, name)) {
                if (!hasValue && i + 1 == args.size())
                    return name + " needs a value";
                // The value is the next argument, which is skipped so that it is not counted as a
                // configuration.
                if (!hasValue)
                    ++i;
            } else {
                return "Unknown option " + a;
            }
        } else {
            configs.push_back(a);
        }
    }
    if (configs.size() > 1)
        return "One configuration file, not " + std::to_string(configs.size()) + " (got " + configs[0] + " and " +
               configs[1] + ")";
    // Reached when the walk finds nothing to blame; for one thing, it does not count repeats of an
    // option.
    return "The command line cannot be read";
}

// Words of text filled into lines of at most 79 columns after indent.
std::string wrapped(const std::string &text, const std::string &indent) {
    std::string lines, line;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find(' ', at);
        std::string word = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? text.size() : end + 1;
        // The 1 is the space before the word. A word too long for any line still gets one to
        // itself, since an empty line is never broken.
        if (!line.empty() && indent.size() + line.size() + 1 + word.size() > 79) {
            lines += indent + line + "\n";
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
    }
    return line.empty() ? lines : lines + indent + line + "\n";
}

} // namespace

std::string keysText() {
    std::string text = wrapped("The keys of a configuration file, in the order they are read. An entry is the key, "
                               "one space and its values; the rest of its line is ignored.",
                               "");
    for (const KeyDescription &d : keyDescriptions())
        text += "\n" + d.key + " " + d.values + "\n" + wrapped(d.meaning, "    ") +
                wrapped("default: " + d.defaultValue, "    ");
    return text;
}

CommandLine parseCommandLine(const std::vector<std::string> &args) {
    // The parser's own help, errors and exits are not used: every mistake
    // is answered with the usage line, on standard output.
    CLI::App app;
    // Called without a name, this removes CLI11's built-in help flag, which frees -h and --help to
    // be plain flags below.
    app.set_help_flag();
    // A path such as /data/a.cfg must stay a path and not be read as an option.
    app.allow_windows_style_options(false);
    bool help = false, version = false, keys = false;
    // Read as strings, so that "--threads abc" reaches the checks below and gets their message
    // instead of a conversion error from the parser.
    std::string threads, compression, frames;
    CommandLine line;
    app.add_flag("-h,--help", help);
    app.add_flag("--version", version);
    app.add_flag("--keys", keys);
    app.add_flag("--preview", line.options.preview);
    app.add_flag("--resume", line.options.resume);
    app.add_flag("--check", line.options.check);
    app.add_option("--threads", threads);
    app.add_option("--png-compression", compression);
    app.add_option("--frames", frames);
    app.add_option("config", line.options.configPath);
    // The program's name is dropped; the size test keeps begin() + 1 valid when the list is empty.
    std::vector<std::string> arguments(args.size() > 1 ? args.begin() + 1 : args.end(), args.end());
    std::reverse(arguments.begin(), arguments.end()); // the order CLI11 takes a vector in
    try {
        app.parse(arguments);
    } catch (const CLI::ParseError &) {
        // Help, version and the keys win over any other mistake, the first
        // of them given.
        for (const std::string &a : args) {
            if (a == "--help" || a == "-h")
                return CommandLine{CommandLine::Action::Help, {}, {}};
            if (a == "--version")
                return CommandLine{CommandLine::Action::Version, {}, {}};
            if (a == "--keys")
                return CommandLine{CommandLine::Action::Keys, {}, {}};
        }
        return refused(whatIsWrong(args));
    }
    // Comes before the value checks, so "--help --threads 0" still shows the help. When the line
    // parses, help beats version and version beats keys, whatever their order.
    if (help || version || keys) {
        line.action = help      ? CommandLine::Action::Help
                      : version ? CommandLine::Action::Version
                                : CommandLine::Action::Keys;
        return line;
    }
    // --threads takes 1 to kMaxThreads written as plain digits.
    if (app.count("--threads")) {
        std::string wrong = "--threads must be a whole number from 1 to " + std::to_string(kMaxThreads) + " (got " +
                            threads + ")";
        // Six digits at most keep atoi from overflowing. "0016" passes as 16, while "0" passes
        // here and fails the range test below.
        if (threads.empty() || threads.size() > 6 || threads.find_first_not_of("0123456789") != std::string::npos)
            return refused(wrong);
        line.options.threads = std::atoi(threads.c_str());
        if (line.options.threads < 1 || line.options.threads > kMaxThreads)
            return refused(wrong);
    }
    if (app.count("--png-compression")) {
        if (compression == "fast")
            line.options.pngCompression = PngWriter::Compression::Fast;
        else if (compression == "default")
            line.options.pngCompression = PngWriter::Compression::Default;
        else if (compression == "small")
            line.options.pngCompression = PngWriter::Compression::Small;
        else
            return refused("--png-compression must be fast, default or small (got " + compression + ")");
    }
    if (app.count("--frames")) {
        FrameRange range;
        if (!parseFrames(frames, range))
            return refused("--frames must be FIRST:LAST or FIRST:LAST:STEP, whole numbers from 0 with LAST at least "
                           "FIRST and STEP at least 1 (got " +
                           frames + ")");
        line.options.frames = range;
    }
    // Tested last, so a bad option value is reported ahead of a missing configuration.
    if (!app.count("config"))
        return refused("No configuration file given");
    line.action = CommandLine::Action::Run;
    return line;
}

int runCommandLine(const std::vector<std::string> &args) {
    CommandLine line = parseCommandLine(args);
    switch (line.action) {
    case CommandLine::Action::Help:
        // The limit of 1024 is written out in this text, while the error message takes it from
        // kMaxThreads; a change of the limit must reach both.
        std::printf("%s\n\nPrepares a light field for an automultiscopic display, as its configuration file says.\n"
                    "  --threads N  use N threads, 1 to 1024 (default: every core); output does not depend on N\n"
                    "  --png-compression fast|default|small\n"
                    "               how hard PNG files are compressed (default: default); the pixels are the same\n"
                    "  --preview    also write OutPath/index.html, a page showing the run's outputs\n"
                    "  --frames FIRST:LAST[:STEP]\n"
                    "               run the frames FIRST, FIRST + STEP, ... LAST of a sequence: {frame} or\n"
                    "               {frame:0N} in ImageStack and OutPath stands for the frame's number\n"
                    "  --resume     with --frames, skip the frames already done with the same settings\n"
                    "  --check      a dry run: say what the run would do and warn of likely slips; write nothing\n"
                    "  --keys       list every configuration key with its values, default and meaning\n"
                    "  --help       show this text\n  --version    show the version\n",
                    kUsage);
        return 0;
    case CommandLine::Action::Version:
        std::printf("%s\n", kVersion);
        return 0;
    case CommandLine::Action::Keys:
        // The text is printed as it is, not as a format, so a percent sign in a key's description
        // would do no harm.
        std::fputs(keysText().c_str(), stdout);
        return 0;
    case CommandLine::Action::Error:
        std::printf("%s\n%s\n", line.error.c_str(), kUsage);
        return 1;
    case CommandLine::Action::Run:
        break;
    }
    // Only a Run action gets here, and the exit status is whatever the dry run or the run returns.
    return line.options.check ? checkRun(line.options) : run(line.options);
}

} // namespace lfprep
