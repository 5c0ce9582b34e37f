#include "util/memory_limit.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <vector>

namespace lfprep {

namespace {

// The value of a "Key:   123 kB" line of a /proc file, in bytes.
bool procValue(const char *file, const char *key, uint64_t &bytes) {
    std::ifstream in(file);
    std::string line;
    size_t keyLength = std::strlen(key);
    while (std::getline(in, line)) {
        if (line.compare(0, keyLength, key) != 0 || line.size() <= keyLength || line[keyLength] != ':')
            continue;
        unsigned long long kb = 0;
        if (std::sscanf(line.c_str() + keyLength + 1, "%llu", &kb) != 1)
            return false;
        bytes = (uint64_t)kb * 1024u;
        return true;
    }
    return false;
}

// A control group file holding one number, or "max".
bool cgroupValue(const std::string &file, uint64_t &value) {
    std::ifstream in(file);
    std::string text;
    if (!(in >> text) || text == "max")
        return false;
    unsigned long long v = 0;
    if (std::sscanf(text.c_str(), "%llu", &v) != 1)
        return false;
    value = v;
    return true;
}

// The process's control group path for a hierarchy: "0::/path" for the
// unified one (v2), "N:memory:/path" for the memory controller's (v1).
std::string cgroupPath(const std::string &controllers) {
    std::ifstream in("/proc/self/cgroup");
    std::string line;
    while (std::getline(in, line)) {
        size_t first = line.find(':'), second = line.find(':', first + 1);
        if (first != std::string::npos && second != std::string::npos &&
            line.compare(first + 1, second - first - 1, controllers) == 0)
            return line.substr(second + 1);
    }
    return std::string();
}

// Every folder from the group's own up to the hierarchy's root: a group can
// be limited by any of its ancestors. In a container the group's path may
// not exist below the mount, whose root is then the group itself.
std::vector<std::string> cgroupFolders(const std::string &mount, std::string path) {
    std::vector<std::string> folders;
    while (!path.empty() && path != "/") {
        folders.push_back(mount + path);
        path = path.substr(0, path.rfind('/'));
    }
    folders.push_back(mount);
    return folders;
}

void lower(MemoryLimit &limit, uint64_t bytes, const std::string &source, bool addressSpace) {
    if (bytes < limit.bytes) {
        limit.bytes = bytes;
        limit.source = source;
        limit.addressSpace = addressSpace;
    }
}

} // namespace

MemoryLimit availableMemory(uint64_t reserved) {
    MemoryLimit limit;
    uint64_t available = 0;
    if (procValue("/proc/meminfo", "MemAvailable", available))
        lower(limit, available, "the memory available (MemAvailable)", false);

    struct rlimit as;
    if (getrlimit(RLIMIT_AS, &as) == 0 && as.rlim_cur != RLIM_INFINITY) {
        uint64_t mapped = 0;
        procValue("/proc/self/status", "VmSize", mapped);
        uint64_t used = mapped + reserved;
        lower(limit, (uint64_t)as.rlim_cur > used ? (uint64_t)as.rlim_cur - used : 0,
              "the address space left under RLIMIT_AS", true);
    }

    // A limit this large is how cgroup v1 says there is none.
    const uint64_t unlimited = (uint64_t)1 << 62;
    uint64_t max = 0, current = 0;
    for (const std::string &at : cgroupFolders("/sys/fs/cgroup", cgroupPath(""))) {
        if (cgroupValue(at + "/memory.max", max) && max < unlimited) {
            current = 0;
            cgroupValue(at + "/memory.current", current);
            lower(limit, max > current ? max - current : 0, "the control group's memory.max", false);
        }
    }
    for (const std::string &at : cgroupFolders("/sys/fs/cgroup/memory", cgroupPath("memory"))) {
        if (cgroupValue(at + "/memory.limit_in_bytes", max) && max < unlimited) {
            current = 0;
            cgroupValue(at + "/memory.usage_in_bytes", current);
            lower(limit, max > current ? max - current : 0, "the control group's memory limit", false);
        }
    }
    return limit;
}

std::string formatBytes(uint64_t bytes) {
    char text[32];
    double b = (double)bytes;
    if (b >= 1e9)
        std::snprintf(text, sizeof(text), "%.1f GB", b / 1e9);
    else if (b >= 1e6)
        std::snprintf(text, sizeof(text), "%.0f MB", b / 1e6);
    else
        std::snprintf(text, sizeof(text), "%.0f kB", b / 1e3);
    return text;
}

} // namespace lfprep
