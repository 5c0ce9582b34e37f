/*
 * Turns a grid and a view's size into the suffix that names a quilt's layout.
 */
#include "stack/quilt_layout.h"

#include <cstdio>

namespace lfprep {

std::string QuiltLayout::suffix(int viewWidth, int viewHeight) const {
    char aspect[64];
    std::snprintf(aspect, sizeof(aspect), "%.4f", (double)viewWidth / (double)viewHeight);
    std::string a = aspect;
    if (a.find('.') != std::string::npos) {
        // The dot ends this loop, so 10.0000 shrinks to "10." and then "10", not "1".
        while (a.back() == '0')
            a.pop_back();
        if (a.back() == '.')
            a.pop_back();
    }
    return "_qs" + std::to_string(columns) + "x" + std::to_string(rows) + "a" + a;
}

} // namespace lfprep
