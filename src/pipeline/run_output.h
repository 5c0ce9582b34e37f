// A run's output folder, with the filter pictures that a run may have to
// skip: a degenerate filter has no finite picture.
#pragma once

#include "filters/gaussian_filter.h"
#include "io/output_folder.h"

#include <QImage>
#include <string>

namespace lfprep {

class RunOutput : public OutputFolder {
  public:
    using OutputFolder::OutputFolder;

    // A filter picture, as GaussianFilter::picture or bandPicture drew it:
    // queued, or skipped with one line saying why; false only once a write
    // failed.
    bool picture(QImage image, GaussianFilter::PictureResult why, const std::string &fullName);
};

} // namespace lfprep
