// Aligned Gaussian filters of assorted shapes for the resampling tests.
#pragma once

#include "filters/gaussian_filter.h"

#include <string>
#include <vector>

namespace lftest {

struct FilterCase {
  std::string name;
  lfprep::GaussianFilter filter;
};

// The inverse covariance of a Gaussian with standard deviations sigmaV (along
// the slices) and sigmaX (along the columns) and correlation rho, inverted in
// double and rounded once; symmetric to the bit.
inline lfprep::Mat2 inverseCovariance(double sigmaV, double sigmaX, double rho) {
  double a = sigmaV * sigmaV, b = rho * sigmaV * sigmaX, d = sigmaX * sigmaX;
  double det = a * d - b * b;
  float off = (float)(-b / det);
  return lfprep::Mat2((float)(d / det), off, off, (float)(a / det));
}

inline lfprep::GaussianFilter alignedFilter(double sigmaV, double sigmaX, double rho, float cutoff, float dv,
                                            float dx) {
  lfprep::GaussianFilter f(inverseCovariance(sigmaV, sigmaX, rho), cutoff);
  f.align(dv, dx);
  return f;
}

// Narrow and wide, upright and sheared, aligned along their own shear or
// across it, so that the bands have fractional extents and both signs of slope.
inline std::vector<FilterCase> filterCases() {
  lfprep::GaussianFilter identity(lfprep::Mat2(1.0f, 0.0f, 0.0f, 1.0f), 2.0f);
  identity.align(1.0f, 0.0f);
  return {
      {"identity, slope 0", identity},
      {"sheared, along its shear", alignedFilter(0.8, 1.3, 0.6, 2.0f, 1.0f, 1.2f)},
      {"anti-sheared, slope -0.8", alignedFilter(1.1, 0.6, -0.7, 2.0f, 1.0f, -0.8f)},
      {"narrow in v, slope 2.5", alignedFilter(0.3, 2.2, 0.0, 2.0f, 1.0f, 2.5f)},
      {"wide, direction vector", alignedFilter(1.4, 1.9, 0.85, 2.0f, 0.5f, 0.9f)},
      {"cutoff 4, slope -3", alignedFilter(0.4, 0.7, 0.3, 4.0f, 1.0f, -3.0f)},
      {"across its shear, slope 3.7", alignedFilter(0.9, 0.5, -0.5, 2.0f, 1.0f, 3.7f)},
      {"thin line, slope -1.6", alignedFilter(1.6, 0.25, -0.95, 2.0f, 1.0f, -1.6f)},
      {"band wider than the support, slope 0.4", alignedFilter(1.0, 1.5, 0.8, 2.0f, 1.0f, 0.4f)},
  };
}

}  // namespace lftest
