/*
 * Passes images to one write queue and turns its failures into a single printed message. Later
 * failures only return false, so a caller can stop at any of these calls without printing a
 * message of its own.
 */
#include "driver/run_output.h"

#include <cstdio>

namespace lfprep {

// Names the file the queue reports, which need not be the one just handed in: a queued write can
// fail after its own call returned.
bool RunOutput::reportFailure() {
    if (!reported)
        std::printf("Could not write image %s\n", queue.failedFile().c_str());
    reported = true;
    return false;
}

bool RunOutput::write(QImage image, const std::string &fullName) {
    if (!queue.write(std::move(image), fullName))
        return reportFailure();
    return true;
}

bool RunOutput::write(QImage image, std::vector<std::string> fullNames) {
    if (!queue.write(std::move(image), std::move(fullNames)))
        return reportFailure();
    return true;
}

bool RunOutput::picture(QImage image, GaussianFilter::PictureResult why, const std::string &fullName) {
    if (!image.isNull())
        return write(std::move(image), fullName);
    if (why == GaussianFilter::PictureResult::NotFinite)
        std::printf("Filter picture %s not drawn: the filter's extent is not finite (degenerate filter)\n",
                    fullName.c_str());
    else if (why == GaussianFilter::PictureResult::NoMemory)
        std::printf("Filter picture %s not drawn: not enough memory\n", fullName.c_str());
    else
        std::printf("Filter picture %s not drawn: it would exceed 2^28 pixels (degenerate filter)\n",
                    fullName.c_str());
    // A skipped picture counts as success, so a degenerate filter does not end the run.
    return true;
}

bool RunOutput::finish() {
    if (!queue.finish())
        return reportFailure();
    return true;
}

} // namespace lfprep
