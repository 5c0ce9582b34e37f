// How much memory a run may take on this machine before it starts: the
// least of what the kernel could still hand out without reclaiming from
// others (MemAvailable), what the process's address-space limit leaves
// (RLIMIT_AS, less what is mapped already) and what its control group
// leaves (memory.max less memory.current).
#pragma once

#include <cstdint>
#include <string>

namespace lfprep {

struct MemoryLimit {
    uint64_t bytes = UINT64_MAX; // UINT64_MAX: nothing known limits the run
    std::string source;          // which of the limits it is, for a message
    // Address space the limit counts that resident memory does not, such
    // as thread stacks, is counted only against RLIMIT_AS.
    bool addressSpace = false;
};

// The limits as they stand now. `reserved` is address space the run maps
// besides its data (its threads' stacks), counted against RLIMIT_AS only.
MemoryLimit availableMemory(uint64_t reserved);

// "2.4 GB", "310 MB", "12 kB": sizes for messages.
std::string formatBytes(uint64_t bytes);

} // namespace lfprep
