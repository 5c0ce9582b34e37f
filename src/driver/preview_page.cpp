/*
 * Returns true at once and writes nothing, whatever it is given.
 */
#include "driver/preview_page.h"

namespace lfprep {

bool writePreviewPage(const Configuration &, const RunGeometry &, const std::vector<ScaleGeometry> &, RunOutput &) {
    return true;
}

} // namespace lfprep
