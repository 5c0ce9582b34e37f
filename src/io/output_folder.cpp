/*
 * Passes images to the write queue, listing their names first, and prints one message when the
 * queue reports failure.
 */
#include "io/output_folder.h"

#include <cstdio>

namespace lfprep {

bool OutputFolder::reportFailure() {
    // The queue stays failed, so later calls return false again without another message.
    if (!reported)
        std::printf("Could not write image %s\n", queue.failedFile().c_str());
    reported = true;
    return false;
}

void OutputFolder::recordFile(const std::string &fullName) {
    // Names a, b, a are listed as a, b.
    if (writtenSet.insert(fullName).second)
        written.push_back(fullName);
}

bool OutputFolder::write(QImage image, const std::string &fullName) {
    if (!writesFiles)
        return true;
    recordFile(fullName);
    if (!queue.write(std::move(image), fullName))
        return reportFailure();
    return true;
}

bool OutputFolder::write(QImage image, std::vector<std::string> fullNames) {
    if (!writesFiles)
        return true;
    // Must come before fullNames is moved from below.
    for (const std::string &name : fullNames)
        recordFile(name);
    if (!queue.write(std::move(image), std::move(fullNames)))
        return reportFailure();
    return true;
}

bool OutputFolder::finish() {
    // A write that fails after the last write() call shows up only here.
    if (!queue.finish())
        return reportFailure();
    return true;
}

} // namespace lfprep
