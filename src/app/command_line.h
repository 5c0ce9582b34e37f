// lfprep [--threads N] [--preview] [--png-compression fast|default|small] [--frames ...] [--check] CONFIG,
// or lfprep --help, --version or --keys.
#pragma once

#include "run/run.h"

#include <string>
#include <vector>

namespace lfprep {

extern const char *const kUsage;
extern const char *const kVersion;

struct CommandLine {
    enum class Action { Run, Help, Version, Keys, Error } action = Action::Error;
    RunOptions options;
    // For Error: what is wrong, printed on the line before the usage.
    std::string error;
};

CommandLine parseCommandLine(const std::vector<std::string> &args);

// What --keys prints: every configuration key, in the reader's order, with
// the values it takes, its meaning and its default, from the reader's table.
std::string keysText();

// Parses, runs and returns the exit status.
int runCommandLine(const std::vector<std::string> &args);

} // namespace lfprep
