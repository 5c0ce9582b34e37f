#include "util/file_replace.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace lfprep {

namespace {

bool writeAll(int fd, const char *data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= (size_t)n;
    }
    return true;
}

// Opens a temporary file next to fileName that did not exist before (the
// name holds the process id and a counter, and O_EXCL refuses a file that
// is already there). The mode is the one an ordinary new file gets.
int openTemporary(const std::string &fileName, std::string &temporary) {
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary = fileName + ".tmp" + std::to_string((long)getpid()) + "_" +
                    std::to_string(counter.fetch_add(1, std::memory_order_relaxed));
        int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

} // namespace

bool replaceFile(const std::string &fileName, const void *data, size_t size) {
    std::string temporary;
    int fd = openTemporary(fileName, temporary);
    if (fd < 0)
        return false;
    bool written = writeAll(fd, static_cast<const char *>(data), size);
    // close reports write errors that only show once the data leaves the
    // page cache on some file systems.
    if (::close(fd) != 0)
        written = false;
    if (written && std::rename(temporary.c_str(), fileName.c_str()) == 0)
        return true;
    ::unlink(temporary.c_str());
    return false;
}

} // namespace lfprep
