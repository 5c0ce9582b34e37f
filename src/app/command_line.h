// lfprep [--threads N] [--preview] [--png-compression fast|default|small] [--frames ...] [--check] CONFIG
#pragma once

#include "run/run.h"

#include <string>
#include <vector>

namespace lfprep {

extern const char *const kUsage;
extern const char *const kVersion;

struct CommandLine {
    enum class Action { Run, Help, Version, Error } action = Action::Error;
    RunOptions options;
    // For Error: what is wrong, printed on the line before the usage.
    std::string error;
};

CommandLine parseCommandLine(const std::vector<std::string> &args);

// Parses, runs and returns the exit status.
int runCommandLine(const std::vector<std::string> &args);

} // namespace lfprep
