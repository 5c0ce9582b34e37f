// A rail video with known truth, for the rail tests: lfgen renders the
// scene's views densely; a rail of frames takes them at uneven positions (an
// eased slide with still ends), turns each by a known pitch, roll and zoom
// plus the rail's slant (a camera rotation is a homography of the rendered
// view), and the ffmpeg tool encodes the frames as an h264 video.
#pragma once

#include "rail/camera_rotation.h"
#include "support/ffmpeg_tool.h"
#include "support/lightfield.h"

#include <QImage>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace lftest {

struct RailShape {
  int denseViews = 121;
  int width = 640, height = 360;
  double fov = 40.0;
  int frames = 60;
  int still = 5;              // frames standing still at each end
  double drift = 6.0;         // pixels of vertical offset at most
  double rollDegrees = 0.2;   // at most, either way
  double slantDegrees = 0.3;  // the rail's own tilt, in every frame
  double zoom = 0.001;        // scale change at most
  bool reversed = false;      // the slide runs right to left
  double bow = 0.0;           // lfgen's --bow: the camera rises towards the middle of the slide
  int cutFirst = -1, cutLast = -1;  // frames showing another scene, a cut
  bool flatCut = false;              // the cut's frames one flat grey, where no point tracks
};

struct RailTruth {
  RailShape shape;
  std::filesystem::path denseDir;   // cam_000.png ...: the clean views
  std::filesystem::path framesDir;  // frame_0000.png ...: the turned frames, as encoded
  std::filesystem::path video;
  std::vector<int> denseView;       // frame k shows dense view denseView[k]
  std::vector<lfprep::CameraRotation> turn;

  double focal() const { return 0.5 * shape.width / std::tan(shape.fov * M_PI / 360.0); }
  QImage clean(int frame) const { return loadPng(viewFile(denseDir, "cam_", denseView[(size_t)frame])); }
  QImage turned(int frame) const {
    char name[32];
    std::snprintf(name, sizeof name, "frame_%04d.png", frame);
    return loadPng(framesDir / name);
  }
};

// Bilinear sample of channel c at (x, y) in pixel-index coordinates, the
// edge repeated.
inline double sampleRgb(const QImage& image, double x, double y, int c) {
  int w = image.width(), h = image.height();
  double fx = std::floor(x), fy = std::floor(y);
  double ax = x - fx, ay = y - fy;
  auto at = [&](int i, int j) {
    i = std::clamp(i, 0, w - 1);
    j = std::clamp(j, 0, h - 1);
    return (double)image.constScanLine(j)[i * 3 + c];
  };
  int i = (int)fx, j = (int)fy;
  return (1 - ay) * ((1 - ax) * at(i, j) + ax * at(i + 1, j)) + ay * ((1 - ax) * at(i, j + 1) + ax * at(i + 1, j + 1));
}

// The frame a turned camera sees: clean warped by the homography from
// aligned to frame coordinates.
inline QImage turnView(const QImage& clean, const lfprep::CameraRotation& turn, double focal) {
  int w = clean.width(), h = clean.height();
  lfprep::Homography toClean = turn.toFrame(focal).inverse();
  QImage out(w, h, QImage::Format_RGB888);
  for (int j = 0; j < h; ++j) {
    uchar* row = out.scanLine(j);
    for (int i = 0; i < w; ++i) {
      double x, y;
      toClean.apply(i + 0.5 - 0.5 * w, j + 0.5 - 0.5 * h, x, y);
      for (int c = 0; c < 3; ++c)
        row[i * 3 + c] = (uchar)std::clamp(std::floor(sampleRgb(clean, x + 0.5 * w - 0.5, y + 0.5 * h - 0.5, c) + 0.5), 0.0, 255.0);
    }
  }
  return out;
}

// A frame of another scene, for a cut: rings about a point that moves from
// frame to frame, nothing like lfgen's checkered layers.
inline QImage otherScene(int width, int height, int frame) {
  QImage out(width, height, QImage::Format_RGB888);
  double cx = 0.3 * width + 7.0 * frame, cy = 0.6 * height;
  for (int j = 0; j < height; ++j) {
    uchar* row = out.scanLine(j);
    for (int i = 0; i < width; ++i) {
      double r = std::hypot(i - cx, j - cy);
      row[i * 3] = (uchar)(128.0 + 100.0 * std::sin(0.35 * r));
      row[i * 3 + 1] = (uchar)(128.0 + 60.0 * std::cos(0.11 * r));
      row[i * 3 + 2] = 90;
    }
  }
  return out;
}

inline RailTruth makeRail(const std::filesystem::path& dir, const RailShape& shape) {
  RailTruth truth;
  truth.shape = shape;
  truth.denseDir = dir / "dense";
  truth.framesDir = dir / (shape.reversed ? "frames_reversed" : "frames");
  truth.video = dir / (shape.reversed ? "rail_reversed.mp4" : "rail.mp4");
  std::filesystem::create_directories(truth.framesDir);
  if (!std::filesystem::exists(viewFile(truth.denseDir, "cam_", shape.denseViews - 1))) {
    CommandResult made = runLfgen(truth.denseDir, "--views " + std::to_string(shape.denseViews) + " --width " +
                                                      std::to_string(shape.width) + " --height " +
                                                      std::to_string(shape.height) + " --fov " + std::to_string(shape.fov) +
                                                      " --bow " + std::to_string(shape.bow));
    if (made.exitStatus != 0) throw std::runtime_error("lfgen failed: " + made.output);
  }
  int moving = shape.frames - 2 * shape.still;
  double focal = truth.focal();
  for (int f = 0; f < shape.frames; ++f) {
    // The slide eases in and out; the frames of the reversed rail are the
    // same frames in the other order.
    int k = shape.reversed ? shape.frames - 1 - f : f;
    int j = std::clamp(k - shape.still + 1, 0, moving + 1);
    double u = 0.5 - 0.5 * std::cos(M_PI * j / (moving + 1));
    int view = (int)std::lround(u * (shape.denseViews - 1));
    double phase = 2.0 * M_PI * (k - shape.frames / 2) / shape.frames;
    lfprep::CameraRotation turn;
    turn.pitch = std::atan(shape.drift / focal) * std::sin(phase);
    turn.roll = (shape.rollDegrees * std::sin(2.0 * phase) + shape.slantDegrees) * M_PI / 180.0;
    turn.scale = 1.0 + shape.zoom * std::sin(phase);
    truth.denseView.push_back(view);
    truth.turn.push_back(turn);
    char name[32];
    std::snprintf(name, sizeof name, "frame_%04d.png", f);
    QImage frame = turnView(loadPng(viewFile(truth.denseDir, "cam_", view)), turn, focal);
    if (f >= shape.cutFirst && f <= shape.cutLast) {
      frame = otherScene(shape.width, shape.height, f);
      if (shape.flatCut) frame.fill(qRgb(128, 128, 128));
    }
    if (!frame.save(QString::fromStdString((truth.framesDir / name).string()), "PNG"))
      throw std::runtime_error("cannot write a rail frame");
  }
  ffmpeg("-framerate 30 -i " + shellQuote((truth.framesDir / "frame_%04d.png").string()) +
         " -c:v libx264 -crf 16 -pix_fmt yuv420p " + shellQuote(truth.video.string()));
  return truth;
}

}  // namespace lftest
