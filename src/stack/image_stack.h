// One light field in memory: three 8-bit colour planes indexed by slice, row
// and column, with the affine map from canonical ray coordinates to
// continuous stack positions (slice, column).
//
// In the normal arrangement a slice is one view; in the transposed one a
// slice is one image column and each stack column comes from one view. Both
// store in reverse order: the last file read becomes slice 0 (normal) or
// column 0 (transposed), and in the transposed arrangement the image's last
// column becomes slice 0.
#pragma once

#include "geometry/wml_matrix.h"
#include "stack/quilt_layout.h"
#include "util/page_block.h"

#include <QImage>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace lfprep {

class PngDecoder;

class ImageStack {
  public:
    // Loads count files prefix + "%03i.png" (digits 3) or "%04i.png" (any
    // other digits) numbered first, first + step, ... Channels are multiplied
    // by scale, truncated and clamped to 0..255; 16-bit, grey and palette
    // files read as the 8-bit RGB file of the same colours, and alpha is
    // ignored. A file that is missing, cannot be decoded, holds more than
    // kMaxViewPixels or is smaller than the first stops the load: the stack
    // is then empty and loadError() names the file and says why.
    ImageStack(const std::string &prefix, int count, int step, bool transposed, float scale, int first,
               int digits);
    // The stack that loading files holding these images, in this order,
    // with scale 1 would give; for views a run has just written and still
    // holds. An image smaller than the first, or none at all, leaves the
    // stack empty with loadError() saying so.
    ImageStack(const std::vector<QImage> &images, bool transposed);
    // The stack that loading the first count tiles of the quilt in
    // quiltFile as files 0 .. count-1 would give, in the normal arrangement
    // with scale 1; pixels right of and above the whole tiles are left out
    // (see quilt_layout.h). A quilt that cannot be read, or too small for
    // the grid, leaves the stack empty with loadError() saying so.
    ImageStack(const std::string &quiltFile, const QuiltLayout &layout, int count);
    // The same from a quilt already decoded (a video's frame); quiltName
    // names it in loadError().
    ImageStack(const QImage &quilt, const std::string &quiltName, const QuiltLayout &layout, int count);
    // A stack of count views of width x height in the normal arrangement
    // with scale 1, its pixels not yet set: for a loader that writes each
    // file's rows in place, from fileOffset(k) on in every plane.
    ImageStack(int count, int width, int height);
    // An empty stack whose load failed, as loadFailure says.
    explicit ImageStack(const std::string &loadFailure);
    virtual ~ImageStack();

    ImageStack(const ImageStack &) = delete;
    ImageStack &operator=(const ImageStack &) = delete;

    // Empty when the load succeeded.
    const std::string &loadError() const { return error; }

    int getNumViews() const { return numViews; }
    int getWidth() const { return width; }
    int getHeight() const { return height; }
    Mat2 getCanonicToImageStack() const { return canonicToImageStack; }
    Vec2 getToImageStackTranslation() const { return toImageStackTranslation; }

    // Canonical [-extentSlice/2, extentSlice/2] spans the slices and
    // [-extentColumn/2, extentColumn/2] the columns.
    void setCanonicExtent(float extentSlice, float extentColumn);

    Vec3 getPixel(int slice, int column, int row) const;
    // Truncates each component and keeps its low 8 bits (no clamp).
    void setPixel(int slice, int column, int row, const Vec3 &colour);

    // The EPI of one row: numViews columns, width rows, stored bytes as they are.
    QImage epi(int row) const;
    bool saveEPI(const std::string &fileName, int row) const;

    // The views back in the orientation of their files, prefix + "%03i.png".
    // In the transposed arrangement first and count (-1 for all) choose the
    // window of views; returns the first file that could not be written, or
    // an empty text.
    std::string saveViews(const std::string &prefix, bool transposed, int first, int count) const;
    QImage view(bool transposed, int index) const;

    // Plane element at slice s, row y, column x: s * width * height + y * width + x.
    const uint8_t *redPlane() const { return red.get(); }
    const uint8_t *greenPlane() const { return green.get(); }
    const uint8_t *bluePlane() const { return blue.get(); }
    uint8_t *redPlane() { return red.get(); }
    uint8_t *greenPlane() { return green.get(); }
    uint8_t *bluePlane() { return blue.get(); }
    int64_t sliceSize() const { return (int64_t)width * height; }
    // Where pixel (0, 0) of file k lies in each plane of a stack in the
    // normal arrangement; its rows follow width samples apart.
    int64_t fileOffset(int k) const { return placeFirst(k, numViews, false); }

    static std::string fileName(const std::string &prefix, int number, int digits);

    // The load error of a quilt of width x height pixels too small for the
    // layout's grid to have tiles of a pixel or more; empty when it has.
    static std::string quiltGridProblem(const std::string &quiltFile, int width, int height,
                                        const QuiltLayout &layout);

    // The map setCanonicExtent sets, for a stack of this many slices and
    // columns; a run derives its geometry from it before any view is loaded.
    static Mat2 canonicMap(int numViews, int width, float extentSlice, float extentColumn);
    // And the translation it sets with it: the stack's middle.
    static Vec2 canonicTranslation(int numViews, int width);

  private:
    void allocate(int nViews, int w, int h);
    // The image's pixels from column left and row top on, over the stack's
    // view size, as file k of count. The image is 8-bit RGB or 32-bit.
    void place(const QImage &image, int k, int count, bool transposed, float scale, int left = 0, int top = 0);
    // The rows of the image the decoder has read, as file k of count.
    void place(PngDecoder &decoder, int k, int count, bool transposed, float scale);
    // Where pixel (0, 0) of file k of count goes.
    int64_t placeFirst(int k, int count, bool transposed) const;
    void setCanonicSquare();
    void loadQuilt(const QImage &quilt, const std::string &quiltName, const QuiltLayout &layout, int count);

    int numViews = 0;
    int width = 0;
    int height = 0;
    Mat2 canonicToImageStack;
    Vec2 toImageStackTranslation;
    PageBlock red, green, blue;
    std::string error;
};

} // namespace lfprep
