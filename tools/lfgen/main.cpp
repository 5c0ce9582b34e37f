// lfgen: renders a synthetic light field to try lfprep on. A row of parallel
// pinhole cameras looks at a few fronto-parallel textured layers: a patterned
// background far away and up to three nearer rectangles and discs that hide
// one another. It writes one PNG per camera, numbered the way ImageStack
// reads them, and prints the geometry so that tests can predict disparities.

#include "io/png_writer.h"
#include "io/file_replace.h"

#include <QImage>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;
// Subsamples across a pixel's width: the box filter that keeps edges and
// fine texture from aliasing within one view (parallax aliasing between
// views is left in on purpose: removing it is lfprep's job).
constexpr int kSubsamples = 8;

struct Options {
  std::string outDir = "views";
  std::string prefix = "cam_";
  int views = 17;
  int width = 160;
  int height = 120;
  double fovDegrees = 30.0;
  std::vector<double> depths = {8.0, 6.0, 5.0, 4.0};
  int digits = 3;
  int frames = 0;  // 0: one light field in DIR; N: frames DIR/0000 ... of a moving scene
  double bow = 0.0;  // how far the middle camera sits above the row's ends
};

struct Colour {
  double r, g, b;
};

enum class Shape { Plane, Rectangle, Disc };

// A layer's outline and colours. It is laid out in (s, q): lateral and
// vertical position at its depth divided by depth · tan(fov / 2), so that the
// central camera sees s from -1 to 1 across the image width, whatever the
// depth. A rectangle spans [a, c] x [b, d]; a disc has centre (a, b) and
// radius c.
struct LayerStyle {
  Shape shape;
  double a, b, c, d;
  Colour dark, light;
};

struct Layer {
  int index;  // position in --depths, which picks its style and its noise
  double depth;
  LayerStyle style;
  double shift = 0.0;  // how far the layer has moved along s, with its texture
};

// How far a layer moves along s from one frame to the next: the background
// stays, the others move at speeds and in directions of their own.
double frameMotion(int index) { return index == 0 ? 0.0 : (index % 2 ? 0.02 : -0.015) * index; }

// Layer 0 is the background; the others are placed so that each one hides
// part of another, and the rows above them show the background alone.
const LayerStyle kStyles[] = {
    {Shape::Plane, 0, 0, 0, 0, {0.10, 0.16, 0.32}, {0.70, 0.80, 0.95}},
    {Shape::Rectangle, -0.75, -0.55, 0.15, 0.30, {0.45, 0.15, 0.05}, {1.00, 0.78, 0.30}},
    {Shape::Disc, 0.35, 0.05, 0.38, 0, {0.05, 0.30, 0.10}, {0.60, 0.95, 0.50}},
    {Shape::Rectangle, -0.35, 0.32, 0.55, 0.64, {0.35, 0.05, 0.30}, {0.95, 0.60, 0.90}},
};
constexpr int kMaxLayers = sizeof(kStyles) / sizeof(kStyles[0]);

struct Failure {
  std::string message;
};

// ---- Command line --------------------------------------------------------

int parseInt(const std::string& option, const std::string& text, int minimum) {
  int value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < minimum)
    throw Failure{option + " needs an integer of at least " + std::to_string(minimum) +
                  ", got '" + text + "'"};
  return value;
}

double parseNumber(const std::string& option, const std::string& text) {
  double value = 0.0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
    throw Failure{option + " needs a number, got '" + text + "'"};
  return value;
}

double parsePositive(const std::string& option, const std::string& text) {
  double value = 0.0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value) ||
      value <= 0.0)
    throw Failure{option + " needs a positive number, got '" + text + "'"};
  return value;
}

std::vector<double> parseDepths(const std::string& text) {
  std::vector<double> depths;
  std::size_t start = 0;
  while (true) {
    std::size_t comma = text.find(',', start);
    depths.push_back(parsePositive("--depths", text.substr(start, comma - start)));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  if (static_cast<int>(depths.size()) > kMaxLayers)
    throw Failure{"--depths takes at most " + std::to_string(kMaxLayers) + " depths, got " +
                  std::to_string(depths.size())};
  return depths;
}

const char kUsage[] =
    "usage: lfgen [--out DIR] [--prefix NAME] [--views N] [--width W] [--height H]\n"
    "             [--fov DEGREES] [--depths Z_BACK,Z1,...] [--digits 3|4] [--frames F]\n"
    "             [--bow B]\n"
    "Writes N views DIR/NAME000.png ... of a layered scene seen by a row of cameras;\n"
    "with --frames, F frames DIR/0000/NAME000.png ... in which the layers move;\n"
    "with --bow, camera k sits B (1 - X^2) higher, X its position from -1 to 1.\n"
    "Defaults: --out views --prefix cam_ --views 17 --width 160 --height 120 --fov 30\n"
    "          --depths 8,6,5,4 --digits 3\n";

Options parseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; i += 2) {
    std::string option = argv[i];
    if (i + 1 >= argc) throw Failure{"missing value after " + option};
    std::string value = argv[i + 1];
    if (option == "--out") options.outDir = value;
    else if (option == "--prefix") options.prefix = value;
    else if (option == "--views") options.views = parseInt(option, value, 2);
    else if (option == "--width") options.width = parseInt(option, value, 2);
    else if (option == "--height") options.height = parseInt(option, value, 2);
    else if (option == "--fov") options.fovDegrees = parsePositive(option, value);
    else if (option == "--depths") options.depths = parseDepths(value);
    else if (option == "--digits") options.digits = parseInt(option, value, 3);
    else if (option == "--frames") options.frames = parseInt(option, value, 1);
    else if (option == "--bow") options.bow = parseNumber(option, value);
    else throw Failure{"unknown option '" + option + "'"};
  }
  if (options.fovDegrees >= 180.0)
    throw Failure{"--fov must be below 180 degrees"};
  if (options.digits != 3 && options.digits != 4)
    throw Failure{"--digits must be 3 or 4"};
  if (options.prefix.empty() || options.prefix.find('/') != std::string::npos)
    throw Failure{"--prefix must be a non-empty file name stem without '/'"};
  return options;
}

// ---- Scene ---------------------------------------------------------------

// Smooth value noise on an integer lattice with a fixed hash: detail at every
// position and no period, so the shift between two views is unambiguous.
double latticeValue(long long i, long long j, std::uint32_t seed) {
  std::uint32_t h = static_cast<std::uint32_t>(i) * 73856093u ^
                    static_cast<std::uint32_t>(j) * 19349663u ^ seed * 83492791u;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  h ^= h >> 15;
  return static_cast<double>(h & 0xffffu) / 65535.0;
}

double valueNoise(double x, double y, std::uint32_t seed) {
  double fx = std::floor(x), fy = std::floor(y);
  long long i = static_cast<long long>(fx), j = static_cast<long long>(fy);
  double tx = x - fx, ty = y - fy;
  tx = tx * tx * (3.0 - 2.0 * tx);
  ty = ty * ty * (3.0 - 2.0 * ty);
  double top = latticeValue(i, j, seed) * (1.0 - tx) + latticeValue(i + 1, j, seed) * tx;
  double bottom = latticeValue(i, j + 1, seed) * (1.0 - tx) + latticeValue(i + 1, j + 1, seed) * tx;
  return top * (1.0 - ty) + bottom * ty;
}

// Checkerboard with sharp edges (where aliasing shows) over two octaves of
// noise (which cross-correlation locks onto).
Colour texture(const Layer& layer, double s, double q) {
  long long cells = static_cast<long long>(std::floor(6.0 * s) + std::floor(6.0 * q));
  double checker = static_cast<double>(cells & 1);
  std::uint32_t seed = 17u + 2u * static_cast<std::uint32_t>(layer.index);
  double noise = 0.6 * valueNoise(12.0 * s, 12.0 * q, seed) +
                 0.4 * valueNoise(31.0 * s, 31.0 * q, seed + 1u);
  double m = 0.35 * checker + 0.65 * noise;
  const Colour& dark = layer.style.dark;
  const Colour& light = layer.style.light;
  return {dark.r + (light.r - dark.r) * m, dark.g + (light.g - dark.g) * m,
          dark.b + (light.b - dark.b) * m};
}

bool covers(const LayerStyle& style, double s, double q) {
  switch (style.shape) {
    case Shape::Plane: return true;
    case Shape::Rectangle: return s >= style.a && s <= style.c && q >= style.b && q <= style.d;
    case Shape::Disc: {
      double ds = s - style.a, dq = q - style.b;
      return ds * ds + dq * dq <= style.c * style.c;
    }
  }
  return false;
}

// The camera of file k sits at lateral position X = 2k/(N-1) - 1, which is
// minus its canonical v = 1 - 2k/(N-1). Image columns run along +X, so file 0
// is the leftmost camera and a scene point's column falls from file to file.
// A bowed row raises the cameras towards its middle, B (1 - X^2) above its
// ends: a camera that moves up sees near layers drop further than far ones,
// which no turn of the camera can undo.
struct Rig {
  int views, width, height;
  double tanHalfFov;
  std::vector<Layer> layers;  // nearest first
  double bow = 0.0;

  double cameraX(int file) const { return 2.0 * file / (views - 1) - 1.0; }
  double cameraY(double cameraX) const { return bow * (1.0 - cameraX * cameraX); }
  double columnDirection(double column) const {
    return (2.0 * column / (width - 1) - 1.0) * tanHalfFov;
  }
  // Vertical position in the layers' q, from a camera at height 0: square
  // pixels, q growing downwards like the rows.
  double rowQ(int row) const { return (2.0 * row - (height - 1)) / (width - 1); }
  // Where the ray along row's q meets a layer, from a camera at cameraX.
  double layerQ(const Layer& layer, double cameraX, double q) const {
    return q - cameraY(cameraX) / (layer.depth * tanHalfFov);
  }
  double disparity(double depth) const {
    return -(width - 1) / ((views - 1) * tanHalfFov * depth);
  }

  // Direction of subsample j of a column, spread evenly over its width.
  double subsampleDirection(int column, int j) const {
    return columnDirection(column - 0.5 + (j + 0.5) / kSubsamples);
  }
  // Where the ray from a camera along a direction meets a layer, in its s.
  double layerS(const Layer& layer, double cameraX, double direction) const {
    return (cameraX + layer.depth * direction) / (layer.depth * tanHalfFov) - layer.shift;
  }
  // Index in `layers` of the nearest layer the ray meets.
  int hit(double cameraX, double direction, double q) const {
    for (std::size_t i = 0; i < layers.size(); ++i)
      if (covers(layers[i].style, layerS(layers[i], cameraX, direction), layerQ(layers[i], cameraX, q)))
        return static_cast<int>(i);
    return -1;  // cannot happen: the background covers every ray
  }
};

Rig makeRig(const Options& options, int frame = 0) {
  Rig rig{options.views, options.width, options.height,
          std::tan(options.fovDegrees * kPi / 180.0 / 2.0), {}, options.bow};
  for (std::size_t i = 0; i < options.depths.size(); ++i)
    rig.layers.push_back({static_cast<int>(i), options.depths[i], kStyles[i],
                          frame * frameMotion(static_cast<int>(i))});
  std::stable_sort(rig.layers.begin(), rig.layers.end(),
                   [](const Layer& x, const Layer& y) { return x.depth < y.depth; });
  return rig;
}

QImage renderView(const Rig& rig, int file) {
  QImage image(rig.width, rig.height, QImage::Format_RGB888);
  double x0 = rig.cameraX(file);
  for (int row = 0; row < rig.height; ++row) {
    double q = rig.rowQ(row);
    uchar* line = image.scanLine(row);
    for (int column = 0; column < rig.width; ++column) {
      Colour sum{0.0, 0.0, 0.0};
      for (int j = 0; j < kSubsamples; ++j) {
        double direction = rig.subsampleDirection(column, j);
        const Layer& layer = rig.layers[rig.hit(x0, direction, q)];
        Colour c = texture(layer, rig.layerS(layer, x0, direction), rig.layerQ(layer, x0, q));
        sum = {sum.r + c.r, sum.g + c.g, sum.b + c.b};
      }
      auto channel = [](double total) {
        return static_cast<uchar>(std::lround(std::clamp(total / kSubsamples, 0.0, 1.0) * 255.0));
      };
      line[3 * column] = channel(sum.r);
      line[3 * column + 1] = channel(sum.g);
      line[3 * column + 2] = channel(sum.b);
    }
  }
  return image;
}

// A stretch of one row where a layer alone fills every pixel of two
// neighbouring files: where a test can measure that layer's disparity.
struct Stretch {
  int row = -1, first = 0, last = -1;
};

// The middle pair of files, where the layers stand closest to the centre.
int stretchFile(const Rig& rig) { return (rig.views - 2) / 2; }

// Longest stretch per layer (index into `layers`) in files stretchFile and
// stretchFile + 1.
std::vector<Stretch> visibleStretches(const Rig& rig) {
  std::vector<Stretch> best(rig.layers.size());
  std::vector<int> owner(rig.width);
  int pair = stretchFile(rig);
  for (int row = 0; row < rig.height; ++row) {
    double q = rig.rowQ(row);
    for (int column = 0; column < rig.width; ++column) {
      int only = rig.hit(rig.cameraX(pair), rig.subsampleDirection(column, 0), q);
      for (int file = pair; file < pair + 2; ++file)
        for (int j = 0; j < kSubsamples; ++j)
          if (rig.hit(rig.cameraX(file), rig.subsampleDirection(column, j), q) != only) only = -1;
      owner[column] = only;
    }
    for (int first = 0; first < rig.width;) {
      int last = first;
      while (last + 1 < rig.width && owner[last + 1] == owner[first]) ++last;
      if (owner[first] >= 0) {
        Stretch& b = best[owner[first]];
        if (last - first > b.last - b.first) b = {row, first, last};
      }
      first = last + 1;
    }
  }
  return best;
}

std::string viewPath(const Options& options, int file) {
  char number[32];
  std::snprintf(number, sizeof number, options.digits == 3 ? "%03i.png" : "%04i.png", file);
  return (std::filesystem::path(options.outDir) / (options.prefix + number)).string();
}

void printGeometry(const Options& options, const Rig& rig) {
  std::printf("views %d\nwidth %d\nheight %d\nfov %f\n", rig.views, rig.width, rig.height,
              options.fovDegrees);
  std::printf("nearest %f\nfarthest %f\n", rig.layers.front().depth, rig.layers.back().depth);
  std::printf("convention file 0 is the leftmost camera at v = +1; a point at depth z moves by "
              "-(W-1)/((N-1) tan(fov/2) z) columns per file\n");
  std::vector<Stretch> stretches = visibleStretches(rig);
  std::vector<std::size_t> order(rig.layers.size());  // rig.layers is sorted by depth
  for (std::size_t k = 0; k < rig.layers.size(); ++k) order[rig.layers[k].index] = k;
  for (std::size_t k : order) {
    const Layer& layer = rig.layers[k];
    std::printf("layer %d depth %f disparity %f", layer.index, layer.depth,
                rig.disparity(layer.depth));
    const Stretch& s = stretches[k];
    if (s.row < 0) std::printf(" visible none\n");
    else std::printf(" visible files %d %d row %d columns %d %d\n", stretchFile(rig),
                     stretchFile(rig) + 1, s.row, s.first, s.last);
  }
}

void writeViews(const Rig& rig, const Options& options, const std::string& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error || !std::filesystem::is_directory(folder))
    throw Failure{"cannot create output folder '" + folder + "'" +
                  (error ? ": " + error.message() : std::string())};
  Options here = options;
  here.outDir = folder;
  lfprep::PngWriter writer;
  for (int file = 0; file < rig.views; ++file) {
    std::string path = viewPath(here, file);
    std::span<const uint8_t> bytes = writer.encode(renderView(rig, file));
    if (bytes.empty() || !lfprep::replaceFile(path, bytes.data(), bytes.size()))
      throw Failure{"cannot write '" + path + "'"};
  }
}

std::string frameFolder(const Options& options, int frame) {
  char number[16];
  std::snprintf(number, sizeof number, "%04d", frame);
  return (std::filesystem::path(options.outDir) / number).string();
}

void run(const Options& options) {
  Rig rig = makeRig(options);
  if (options.frames == 0) {
    writeViews(rig, options, options.outDir);
    printGeometry(options, rig);
    std::printf("wrote %s ... %s\n", viewPath(options, 0).c_str(),
                viewPath(options, rig.views - 1).c_str());
    return;
  }
  for (int frame = 0; frame < options.frames; ++frame)
    writeViews(makeRig(options, frame), options, frameFolder(options, frame));
  // The geometry is that of frame 0; the layers keep their depths.
  printGeometry(options, rig);
  std::printf("wrote %d frames %s ... %s\n", options.frames, frameFolder(options, 0).c_str(),
              frameFolder(options, options.frames - 1).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc == 2 && std::string(argv[1]) == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    run(parseOptions(argc, argv));
    return 0;
  } catch (const Failure& failure) {
    std::printf("lfgen: %s\n", failure.message.c_str());
    return 1;
  }
}
