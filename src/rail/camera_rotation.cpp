/*
 * Multiplies, inverts and builds 3 x 3 row-major matrices that act on column vectors (x, y, 1), so
 * the rightmost factor of a product acts first.
 */
#include "rail/camera_rotation.h"

#include <cmath>

namespace lfprep {

Homography Homography::operator*(const Homography &b) const {
    Homography r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r.m[i * 3 + j] = m[i * 3] * b.m[j] + m[i * 3 + 1] * b.m[3 + j] + m[i * 3 + 2] * b.m[6 + j];
    return r;
}

Homography Homography::inverse() const {
    const double *a = m;
    double c0 = a[4] * a[8] - a[5] * a[7], c1 = a[5] * a[6] - a[3] * a[8], c2 = a[3] * a[7] - a[4] * a[6];
    // Expanding along the first row reuses c0, c1 and c2, which are also the inverse's first
    // column. The determinant must not be zero.
    double det = a[0] * c0 + a[1] * c1 + a[2] * c2;
    Homography r;
    r.m[0] = c0 / det;
    r.m[1] = (a[2] * a[7] - a[1] * a[8]) / det;
    r.m[2] = (a[1] * a[5] - a[2] * a[4]) / det;
    r.m[3] = c1 / det;
    r.m[4] = (a[0] * a[8] - a[2] * a[6]) / det;
    r.m[5] = (a[2] * a[3] - a[0] * a[5]) / det;
    r.m[6] = c2 / det;
    r.m[7] = (a[1] * a[6] - a[0] * a[7]) / det;
    r.m[8] = (a[0] * a[4] - a[1] * a[3]) / det;
    return r;
}

Homography CameraRotation::toFrame(double focal) const {
    double cr = std::cos(roll), sr = std::sin(roll), cp = std::cos(pitch), sp = std::sin(pitch);
    // y runs down the image, so a roll counter-clockwise on screen turns
    // +x towards -y.
    Homography rz{{cr, sr, 0, -sr, cr, 0, 0, 0, 1}};
    Homography rx{{1, 0, 0, 0, cp, -sp, 0, sp, cp}};
    // K^-1 times focal; the common factor cancels in apply's division. With focal 1000, no
    // rotation and scale 1, (50, 0, 1) becomes (50, 0, 1000), then (50000, 0, 1000), which is 50
    // again.
    Homography unproject{{1, 0, 0, 0, 1, 0, 0, 0, focal}};
    Homography project{{scale * focal, 0, 0, 0, scale * focal, 0, 0, 0, 1}};
    return project * rz * rx * unproject;
}

Homography planeRotation(double angle) {
    double c = std::cos(angle), s = std::sin(angle);
    return Homography{{c, s, 0, -s, c, 0, 0, 0, 1}};
}

} // namespace lfprep
