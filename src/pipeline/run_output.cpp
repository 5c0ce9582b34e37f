#include "pipeline/run_output.h"

#include <cstdio>

namespace lfprep {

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
    return true;
}

} // namespace lfprep
