// The row-major 2 x 2 float matrix of every coordinate map in ray space.
#pragma once

#include "geometry/wml_assert.h"
#include "geometry/wml_vector.h"

#include <cmath>

namespace lfprep {

// A square matrix stored row by row. The call operators check row and column separately, because a
// column that is too large would otherwise land silently in the next row. m is public, and the
// arithmetic of Mat2 reads it directly, without these checks.
template <int N, typename T>
class Matrix {
  public:
    Matrix() = default;

    T &operator()(int iRow, int iCol) {
        WML_ASSERT(0 <= iRow && iRow < N && 0 <= iCol && iCol < N, "wmlmatrix");
        return m[iRow * N + iCol];
    }
    const T &operator()(int iRow, int iCol) const {
        WML_ASSERT(0 <= iRow && iRow < N && 0 <= iCol && iCol < N, "wmlmatrix");
        return m[iRow * N + iCol];
    }
    // Only the row is checked; the caller answers for the column, since the result is a plain
    // pointer.
    T *operator[](int iRow) {
        WML_ASSERT(0 <= iRow && iRow < N, "wmlmatrix");
        return &m[iRow * N];
    }
    const T *operator[](int iRow) const {
        WML_ASSERT(0 <= iRow && iRow < N, "wmlmatrix");
        return &m[iRow * N];
    }

    T m[N * N];
};

class Mat2 : public Matrix<2, float> {
  public:
    // Leaves the elements unset; use identity or setZero for a defined start.
    Mat2() = default;
    Mat2(float m00, float m01, float m10, float m11) { m[0] = m00, m[1] = m01, m[2] = m10, m[3] = m11; }

    static Mat2 identity() { return Mat2(1.0f, 0.0f, 0.0f, 1.0f); }

    Mat2 &setZero() {
        m[0] = m[1] = m[2] = m[3] = 0.0f;
        return *this;
    }

    float determinant() const { return (float)((double)m[0] * m[3] - (double)m[1] * m[2]); }

    // The zero matrix when |det| is not above the float epsilon (or det is NaN).
    Mat2 inverse() const {
        float det = determinant();
        // Written as a negated comparison because a comparison with NaN is false, which sends NaN
        // down this branch too.
        if (!(std::fabs(det) > 1.1920929e-7f))
            return Mat2(0.0f, 0.0f, 0.0f, 0.0f);
        // The cofactors are scaled by one float reciprocal: (2, 0, 0, 4) has determinant 8 and inv
        // 0.125, giving (0.5, 0, 0, 0.25).
        float inv = (float)(1.0 / (double)det);
        return Mat2((float)((double)m[3] * inv), (float)(-(double)m[1] * inv), (float)(-(double)m[2] * inv),
                    (float)((double)m[0] * inv));
    }

    Mat2 transpose() const { return Mat2(m[0], m[2], m[1], m[3]); }

    Mat2 operator+(const Mat2 &b) const { return Mat2(m[0] + b.m[0], m[1] + b.m[1], m[2] + b.m[2], m[3] + b.m[3]); }

    // Each element accumulated in double from 0 and rounded once.
    Mat2 operator*(const Mat2 &b) const {
        // The result has storage of its own, so a = a * b reads intact operands.
        Mat2 r;
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 2; ++j) {
                double sum = 0.0;
                sum += (double)m[i * 2 + 0] * (double)b.m[0 * 2 + j];
                sum += (double)m[i * 2 + 1] * (double)b.m[1 * 2 + j];
                r.m[i * 2 + j] = (float)sum;
            }
        return r;
    }

    // p is a column vector, so in (a * b) * p the map b acts first. Products of two floats are
    // exact in double, which leaves the sum and the final narrowing as the places that round.
    Vec2 operator*(const Vec2 &p) const {
        Vec2 r;
        for (int i = 0; i < 2; ++i) {
            double sum = 0.0;
            sum += (double)p.c[0] * (double)m[i * 2 + 0];
            sum += (double)p.c[1] * (double)m[i * 2 + 1];
            r.c[i] = (float)sum;
        }
        return r;
    }
};

// Set once before the run: the float nearest to pi.
extern const float PI;

} // namespace lfprep
