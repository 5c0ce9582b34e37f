// How a frame of the rail relates to the level rail through the reference
// frame: a camera rotation (pitch and roll) and a zoom about the image
// centre, with the focal length that fovInput and the frame width give. As a
// homography it maps aligned, image-centred coordinates to the frame's.
#pragma once

namespace lfprep {

struct Homography {
    double m[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    void apply(double x, double y, double &u, double &v) const {
        double w = m[6] * x + m[7] * y + m[8];
        u = (m[0] * x + m[1] * y + m[2]) / w;
        v = (m[3] * x + m[4] * y + m[5]) / w;
    }
    Homography operator*(const Homography &b) const;
    Homography inverse() const;
};

struct CameraRotation {
    double pitch = 0.0, roll = 0.0; // radians
    double scale = 1.0;

    // Aligned coordinates to the frame's: zoom(scale) . K . Rz(roll) Rx(pitch) . K^-1.
    Homography toFrame(double focal) const;
    // The frame's coordinates to aligned ones.
    Homography toAligned(double focal) const { return toFrame(focal).inverse(); }
};

// A rotation about the image centre by angle (radians, counter-clockwise on
// screen, that is from +x towards -y).
Homography planeRotation(double angle);

} // namespace lfprep
