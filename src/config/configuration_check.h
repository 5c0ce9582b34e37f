// Checks made before the light field is loaded: every key the run needs is
// present and readable, the values that can be judged without the stack are
// usable, and OutPath is a folder the run can write into.
#pragma once

#include "config/configuration.h"

#include <string>
#include <vector>

namespace lfprep {

// One message naming the configuration file and the key; empty when the
// configuration can be run.
std::string checkConfiguration(const Configuration &cfg, const std::string &path);

// What the run tells the user and goes on with: the slips the reader noted,
// and a Task close to a task's name that selects the default task. One
// line each, naming the file and line, without the "Warning: " before it.
std::vector<std::string> configurationWarnings(const Configuration &cfg, const std::string &path);

// Whether the run can create files in folder: empty, or "is not an
// existing folder", "is not writable".
std::string unwritableFolder(const std::string &folder);

// The UseFilter values that select a reconstruction, compared exactly, and
// the list of them as a message gives it.
bool knownReconstruction(const std::string &useFilter);
extern const char *const kReconstructionNames;

} // namespace lfprep
