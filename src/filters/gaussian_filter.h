// An elliptical Gaussian in the ray plane of one image row, v along the
// slices and x along the columns, both in stack-index units. It is given by
// the inverse of its covariance and cut off at a number of standard
// deviations, and tabulated over the squared Mahalanobis distance so that the
// reconstruction weights its samples without an exponential. Once aligned
// with a direction it also knows the sheared band around that direction that
// encloses its support.
#pragma once

#include "geometry/wml_matrix.h"
#include "util/numerics.h"

#include <QImage>
#include <string>

namespace lfprep {

class GaussianFilter {
  public:
    GaussianFilter(const Mat2 &invCovariance, float cutoff);

    // Aligns the band with the direction (dv, dx); dv must not be 0.
    void align(float dv, float dx);

    // Exact value at offset (v, x).
    float evaluate(float v, float x) const;

    // Tabulated value at offset (v, x); 0 outside the support and for a
    // negative index (a form that is not positive semi-definite, or NaN), so
    // no matrix can make it read outside the table.
    float lookup(float v, float x) const {
        double s = ((double)v * v * q00 + (double)v * 2.0 * x * q01 + (double)x * x * q11) * tableScale;
        int32_t index = toInt32(s);
        return index >= 0 && index <= 255 ? weightTable[index] : 0.0f;
    }

    enum class PictureResult { Written, WriteFailed, NotFinite, TooLarge, NoMemory };
    // Grey picture of the support's bounding box.
    PictureResult savePicture(const std::string &fileName, float pixelsPerUnit) const;
    // Grey picture of the aligned band on a red ground.
    PictureResult saveBandPicture(const std::string &fileName, float pixelsPerUnit) const;
    // The same pictures, drawn but not written. A filter that has none
    // (NotFinite, TooLarge), or whose picture there is no memory for
    // (NoMemory), gives a null image and says why in `why`.
    QImage picture(float pixelsPerUnit, PictureResult &why) const;
    QImage bandPicture(float pixelsPerUnit, PictureResult &why) const;
    // The pixels of picture (band false) or bandPicture (band true); 0 when
    // there is none.
    int64_t picturePixels(float pixelsPerUnit, bool band) const;
    // Written with the picture's size, or why there is none.
    PictureResult pictureSize(float pixelsPerUnit, bool band, int &width, int &height) const;

    Mat2 invCovariance;
    float q00, q01, q10, q11;
    float cutoff;
    float normalisation;
    float bandSlope = 0.0f;
    float halfExtentV;
    float halfExtentX;
    float weightTable[256];
    float tableScale;

  private:
    uint32_t grey(float v, float x) const;
};

} // namespace lfprep
