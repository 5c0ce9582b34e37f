/*
 * Builds an owned array of rays in one of three ways: evenly along a segment, copied from a row or
 * column of a grid, or at one v with given x values. transform and offset then rewrite the points
 * in place, so their order matters: a transform after an offset also maps that offset.
 */
#include "geometry/ray_sample_set.h"

namespace lfprep {

RaySampleSet::RaySampleSet(int count_, float baseV_, float extentV_, float extentX_, float centreV_, float centreX_)
    : extentV(extentV_), centreV(centreV_), extentX(extentX_), centreX(centreX_), baseV(baseV_),
      count(count_ > 0 ? count_ : 0) {
    generate();
}

void RaySampleSet::generate() {
    float stepV = (float)((double)extentV / (double)(count - 1));
    float stepX = (float)((double)extentX / (double)(count - 1));
    float halfV = (float)((double)extentV / 2.0);
    float halfX = (float)((double)extentX / 2.0);
    points.reset(new Vec2[count]);
    // stepV and stepX must enter the products as floats. The library is
    // built without the SLP vectoriser, which would otherwise keep them in
    // double inside this loop.
    for (int i = 0; i < count; ++i) {
        // Both coordinates advance with the same i, so the points run along the segment's
        // diagonal. With count 5, baseV 10, centreV 0 and extentV 4, v goes from 8 to 12 in steps
        // of 1.
        float v = (float)((double)baseV + (double)centreV - (double)halfV + (double)i * (double)stepV);
        float x = (float)((double)centreX - (double)halfX + (double)i * (double)stepX);
        points[i] = Vec2(v, x);
    }
}

RaySampleSet::RaySampleSet(const RaySampleGrid &grid, int index, bool alongRow)
    : count(alongRow ? grid.getCols() : grid.getRows()) {
    // The points are copied, so the grid need not outlive this set. index is not checked against
    // the grid. In a grid of 4 columns, column 1 is read from elements 1, 5, 9 and so on.
    points.reset(new Vec2[count]);
    const Vec2 *src = grid.getPoints();
    int cols = grid.getCols();
    for (int i = 0; i < count; ++i)
        points[i] = alongRow ? src[index * cols + i] : src[i * cols + index];
}

RaySampleSet::RaySampleSet(int count_, float v, const float *xs) : count(count_ > 0 ? count_ : 0) {
    points.reset(new Vec2[count]);
    for (int i = 0; i < count; ++i)
        points[i] = Vec2(v, xs[i]);
}

void RaySampleSet::transform(Mat2 m) {
    for (int i = 0; i < count; ++i)
        points[i] = m * points[i];
}

void RaySampleSet::offset(Vec2 o) {
    for (int i = 0; i < count; ++i)
        points[i] += o;
}

} // namespace lfprep
