// Small fixed-size float vectors: Vec2 holds a ray (v, x) or a stack position
// (slice, column), Vec3 a colour on the 0..255 scale of an 8-bit channel.
#pragma once

#include "geometry/wml_assert.h"
#include "util/numerics.h"

namespace lfprep {

template <int N, typename T>
class Vector {
  public:
    Vector() = default;

    T &operator[](int i) {
        WML_ASSERT(0 <= i && i < N, "wmlvector");
        return c[i];
    }
    const T &operator[](int i) const {
        WML_ASSERT(0 <= i && i < N, "wmlvector");
        return c[i];
    }

    T c[N];
};

class Vec2 : public Vector<2, float> {
  public:
    Vec2() = default;
    Vec2(float c0, float c1) { c[0] = c0, c[1] = c1; }

    Vec2 operator+(const Vec2 &q) const { return Vec2(c[0] + q.c[0], c[1] + q.c[1]); }
    Vec2 &operator+=(const Vec2 &q) {
        c[0] += q.c[0];
        c[1] += q.c[1];
        return *this;
    }
    // Accumulated in double from 0, rounded once.
    float dot(const Vec2 &q) const {
        double sum = 0.0;
        sum += (double)c[0] * (double)q.c[0];
        sum += (double)c[1] * (double)q.c[1];
        return (float)sum;
    }
};

class Vec3 : public Vector<3, float> {
  public:
    Vec3() = default;
    Vec3(float c0, float c1, float c2) { c[0] = c0, c[1] = c1, c[2] = c2; }

    Vec3 operator+(const Vec3 &b) const { return Vec3(c[0] + b.c[0], c[1] + b.c[1], c[2] + b.c[2]); }
    Vec3 operator-(const Vec3 &b) const { return Vec3(c[0] - b.c[0], c[1] - b.c[1], c[2] - b.c[2]); }
    // Division by 0 gives the largest float in every channel; otherwise a
    // multiplication by the float reciprocal, not three divisions.
    Vec3 operator/(float s) const {
        if (s == 0.0f)
            return Vec3(kNoSupport, kNoSupport, kNoSupport);
        float q = (float)(1.0 / (double)s);
        return Vec3((float)((double)c[0] * q), (float)((double)c[1] * q), (float)((double)c[2] * q));
    }
};

} // namespace lfprep
