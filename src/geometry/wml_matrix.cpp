/*
 * Computes PI as four times atan(1), rounded to float.
 */
#include "geometry/wml_matrix.h"

#include <cmath>

namespace lfprep {

const float PI = (float)(4.0 * std::atan(1.0));

} // namespace lfprep
