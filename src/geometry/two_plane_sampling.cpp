/*
 * Turns extents and sample counts into spacings, derives the plane distance from a field of view,
 * and builds the matrix between two parameterisations, which makeGrid can apply to every sample.
 */
#include "geometry/two_plane_sampling.h"

#include <cmath>

namespace lfprep {

TwoPlaneSampling::TwoPlaneSampling(int nV_, float extentV, int nX_, float extentX, float f_)
    : nV(nV_), dV((float)((double)extentV / (double)(nV_ - 1))), nX(nX_),
      dX((float)((double)extentX / (double)(nX_ - 1))), f(f_) {}

TwoPlaneSampling::TwoPlaneSampling(int nV_, float extentV, float fov, int nX_, float extentX)
    : TwoPlaneSampling(nV_, extentV, nX_, extentX, 0.0f) {
    float halfAngle = (float)((double)fov / 2.0);
    float tangent = tanf(halfAngle);
    // Half the extent is seen under half the angle: extentX 2 with a field of view of pi / 2 gives
    // f = 1.
    f = (float)(((double)extentX / 2.0) / (double)tangent);
}

Mat2 TwoPlaneSampling::reparameterisation(const TwoPlaneSampling &b, float d) const {
    // f must not be 0 here. shear makes x absolute by adding v, t moves to the planes of b, and
    // invShear subtracts the new v again. With fA = fB = 2 and d = 1 the result is (1, 0.5, 0, 1).
    double fA = f, fB = b.f;
    Mat2 t((float)(1.0 - (double)d / fA), (float)((double)d / fA), (float)(1.0 - (fB + (double)d) / fA),
           (float)((fB + (double)d) / fA));
    Mat2 shear(1.0f, 0.0f, 1.0f, 1.0f);
    Mat2 invShear(1.0f, 0.0f, -1.0f, 1.0f);
    return (invShear * t) * shear;
}

RaySampleGrid TwoPlaneSampling::makeGrid(const Mat2 &m, const Vec2 &offset) const {
    return RaySampleGrid(nV, dV, nX, dX, m, offset);
}

} // namespace lfprep
