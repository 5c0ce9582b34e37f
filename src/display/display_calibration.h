// A slanted lenticular display's calibration file: a small JSON object,
// measured for one unit, and the LenticularPanel it describes.
//
// Each field is a number or an object {"value": number}; other fields are
// ignored. Required: pitch (lenses per inch across the lenses), slope,
// center, DPI, screenW, screenH. Optional: viewCone (degrees), invView (0 or
// 1, default 1), flipImageX (0 or 1, default 0).
//
// The display lights channel i (0 red, 1 green, 2 blue) of screen pixel
// (X, Yb), Yb counted from the bottom row, with the phase
//   q = ((X + 0.5)/W + i subp + ((Yb + 0.5)/H) tilt) P - center,
//   P = pitch W/DPI cos(atan(1/slope)), tilt = H/(W slope), subp = 1/(3W),
// tilt and subp negated with flipImageX 1. Of n views it shows
// min(n - 1, floor(z n)), with z = 1 - frac(q) for invView 1 and frac(q)
// for invView 0. With s = pitch cos(atan(1/slope))/DPI lenses per pixel,
// and y = H - 1 - Yb the panel's row from the top, q is the panel's phase
//   (3x + c + 3 y slope')/pitch' + center'
// for pitch' = 3/s, slope' = -1/slope and
// center' = frac(s/2 + (s/slope)(H - 0.5) - center), sub-pixel c carrying
// channel c; with flipImageX 1, sub-pixel c carries channel 2 - c (bgr),
// slope' = +1/slope and center' = frac(-s/6 - (s/slope)(H - 0.5) - center).
// The panel inverts with invView: n - 1 - floor(p n) is floor((1 - p) n)
// except where p n is whole.
#pragma once

#include "display/lenticular_panel.h"

#include <optional>
#include <string>

namespace lfprep {

class DisplayCalibration {
  public:
    // Reads the calibration file at path. On failure returns false with
    // error set to the whole message, which names the file and the field.
    static bool read(const std::string &path, DisplayCalibration &calibration, std::string &error);

    // The panel's parameters, converted from the file's.
    LenticularPanel panel() const {
        return LenticularPanel(width, height, pitch, slope, center, invert, bgr);
    }

    int width = 0, height = 0;
    double pitch = 0.0;  // a lens's width along a pixel row, in sub-pixels
    double slope = 0.0;  // pixels the lens moves right per row going up
    double center = 0.0; // phase of sub-pixel 0 of row 0, in [0, 1)
    bool invert = true, bgr = false;
    std::optional<float> viewCone; // degrees, when the file gives one
};

} // namespace lfprep
