// A two-plane parameterisation of the rays of one image row, with a regular
// sampling of both coordinates: v where a ray crosses the first plane, x where
// it crosses the second plane (a distance f further), measured from v.
#pragma once

#include "geometry/ray_sample_grid.h"
#include "geometry/wml_matrix.h"

namespace lfprep {

class TwoPlaneSampling {
  public:
    TwoPlaneSampling() : nV(0), dV(0.0f), nX(0), dX(0.0f), f(0.0f) {}
    // Extents are the distances from the first sample to the last.
    TwoPlaneSampling(int nV, float extentV, int nX, float extentX, float f);
    // The plane distance from a field of view (radians) across extentX. The
    // angle stands between the v pair and the x pair.
    TwoPlaneSampling(int nV, float extentV, float fov, int nX, float extentX);

    float getF() const { return f; }
    float getDV() const { return dV; }
    float getDX() const { return dX; }

    // The map carrying ray coordinates of this sampling into those of b, whose
    // first plane lies at signed distance d from ours, towards our second
    // plane. Built as invShear * t * shear so that its roundings are those of
    // the three-step construction, not of the closed form (1, d/fA, 0, fB/fA).
    Mat2 reparameterisation(const TwoPlaneSampling &b, float d) const;

    // Every sample, carried through m and then offset.
    RaySampleGrid makeGrid(const Mat2 &m, const Vec2 &offset) const;

    int nV;
    float dV;
    int nX;
    float dX;
    float f;
};

} // namespace lfprep
