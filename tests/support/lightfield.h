// Helpers for the end-to-end tests: run the real programs, make synthetic
// light fields with lfgen, read what they wrote and measure disparities.
// Header-only; a test target that uses runLfgen defines LFGEN_EXE.
#pragma once

#include <QImage>
#include <QString>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace lftest {

// ---- Processes and folders -------------------------------------------------

// A fresh folder of its own for one test (tests run in parallel), removed
// when the test ends.
class TempDir {
 public:
  explicit TempDir(const std::string& tag) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / ("lfprep-" + tag + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr)
      throw std::runtime_error("cannot create a temporary folder from " + pattern);
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

inline std::string shellQuote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::filesystem::path& path, const std::string& contents) {
  std::ofstream out(path, std::ios::binary);
  out << contents;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

struct CommandResult {
  int exitStatus;           // the exit code, or 128 + signal number
  std::string output;       // standard output
  std::string errorOutput;  // standard error (our programs leave it empty)
  std::vector<std::string> summaries;  // lfprep's "Wrote ..." lines, once taken out of output
};

// lfprep ends a run, and each frame of a sequence, with a line saying what
// it wrote, where, and in how long, which differs from run to run. These
// lines move from the output into `summaries`, so that the output of two
// runs compares as it stands.
inline CommandResult takeSummaries(CommandResult result) {
  std::istringstream lines(result.output);
  std::string line, kept;
  while (std::getline(lines, line)) {
    if (line.rfind("Wrote ", 0) == 0 && line.find(" MB) to ") != std::string::npos)
      result.summaries.push_back(line);
    else
      kept += line + "\n";
  }
  if (!result.output.empty() && result.output.back() != '\n' && !kept.empty()) kept.pop_back();
  result.output = kept;
  return result;
}

// Runs a shell command and captures both of its output streams.
inline CommandResult runCommand(const std::string& command) {
  char errorName[] = "/tmp/lfprep-stderr-XXXXXX";
  int errorFile = mkstemp(errorName);
  if (errorFile < 0) throw std::runtime_error("cannot create a file for standard error");
  close(errorFile);
  CommandResult result{-1, "", "", {}};
  std::string full = command + " 2>" + shellQuote(errorName);
  if (FILE* pipe = popen(full.c_str(), "r")) {
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
    int status = pclose(pipe);
    if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
    else if (WIFSIGNALED(status)) result.exitStatus = 128 + WTERMSIG(status);
  }
  result.errorOutput = readFile(errorName);
  std::remove(errorName);
  return result;
}

// ---- lfgen -----------------------------------------------------------------

inline std::string lfgenExe() {
#ifdef LFGEN_EXE
  return LFGEN_EXE;
#else
  return "lfgen";
#endif
}

// Runs lfgen writing into outDir; `arguments` are further options as typed
// on a command line, e.g. "--views 9 --depths 6,4".
inline CommandResult runLfgen(const std::filesystem::path& outDir, const std::string& arguments = "") {
  return runCommand(shellQuote(lfgenExe()) + " --out " + shellQuote(outDir.string()) + " " + arguments);
}

// The file lfgen (and ImageStack) use for view `number`.
inline std::filesystem::path viewFile(const std::filesystem::path& dir, const std::string& prefix,
                                      int number, int digits = 3) {
  char name[32];
  std::snprintf(name, sizeof name, digits == 3 ? "%03i.png" : "%04i.png", number);
  return dir / (prefix + name);
}

// One "layer" line of lfgen's report. The visible stretch is a run of
// columns of one row where this layer alone fills the two neighbouring files
// firstFile and firstFile + 1 (the middle pair).
struct LayerInfo {
  int index = -1;
  double depth = 0.0;
  double disparity = 0.0;  // columns per file, with sign
  int firstFile = -1;
  int row = -1;
  int firstColumn = 0;
  int lastColumn = -1;

  bool visible() const { return row >= 0; }
  int visibleWidth() const { return lastColumn - firstColumn + 1; }
};

struct LfgenReport {
  int views = 0, width = 0, height = 0;
  double fov = 0.0, nearest = 0.0, farthest = 0.0;
  std::string convention;
  std::vector<LayerInfo> layers;
};

inline LfgenReport parseLfgenReport(const std::string& output) {
  LfgenReport report;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream in(line);
    std::string key;
    in >> key;
    if (key == "views") in >> report.views;
    else if (key == "width") in >> report.width;
    else if (key == "height") in >> report.height;
    else if (key == "fov") in >> report.fov;
    else if (key == "nearest") in >> report.nearest;
    else if (key == "farthest") in >> report.farthest;
    else if (key == "convention") std::getline(in >> std::ws, report.convention);
    else if (key == "layer") {
      LayerInfo layer;
      std::string word, state;
      in >> layer.index >> word >> layer.depth >> word >> layer.disparity >> word >> state;
      if (state == "files")
        in >> layer.firstFile >> word >> word >> layer.row >> word >> layer.firstColumn >>
            layer.lastColumn;
      if (!in) throw std::runtime_error("cannot parse lfgen line: " + line);
      report.layers.push_back(layer);
    }
  }
  return report;
}

// ---- Images and signals ----------------------------------------------------

// Loads a PNG as 8-bit RGB; a null image when it cannot be read.
inline QImage loadPng(const std::filesystem::path& path) {
  QImage image(QString::fromStdString(path.string()), "PNG");
  return image.isNull() ? image : image.convertToFormat(QImage::Format_RGB888);
}

// Luma of columns first..last of one row of an RGB888 image.
inline std::vector<double> rowSignal(const QImage& image, int row, int first, int last) {
  const uchar* line = image.constScanLine(row);
  std::vector<double> signal;
  for (int c = first; c <= last; ++c)
    signal.push_back(0.299 * line[3 * c] + 0.587 * line[3 * c + 1] + 0.114 * line[3 * c + 2]);
  return signal;
}

struct Shift {
  double shift = 0.0;        // b[i + shift] matches a[i]
  double correlation = -1.0;  // normalised cross-correlation at the best whole shift
};

// Normalised cross-correlation of a[i] with b[i + s] over their overlap.
inline double correlationAt(const std::vector<double>& a, const std::vector<double>& b, int s) {
  int begin = std::max(0, -s);
  int end = std::min(static_cast<int>(a.size()), static_cast<int>(b.size()) - s);
  int n = end - begin;
  if (n < 2) return -1.0;
  double meanA = 0.0, meanB = 0.0;
  for (int i = begin; i < end; ++i) meanA += a[i], meanB += b[i + s];
  meanA /= n;
  meanB /= n;
  double ab = 0.0, aa = 0.0, bb = 0.0;
  for (int i = begin; i < end; ++i) {
    double da = a[i] - meanA, db = b[i + s] - meanB;
    ab += da * db;
    aa += da * da;
    bb += db * db;
  }
  return aa > 0.0 && bb > 0.0 ? ab / std::sqrt(aa * bb) : -1.0;
}

// The shift s in [-maxShift, maxShift] for which b[i + s] best matches a[i],
// to a fraction of a sample: the best whole shift, refined by a parabola
// through the correlation there and at its two neighbours.
inline Shift measureShift(const std::vector<double>& a, const std::vector<double>& b, int maxShift) {
  Shift best;
  int bestWhole = 0;
  for (int s = -maxShift; s <= maxShift; ++s) {
    double r = correlationAt(a, b, s);
    if (r > best.correlation) best.correlation = r, bestWhole = s;
  }
  best.shift = bestWhole;
  if (bestWhole > -maxShift && bestWhole < maxShift) {
    double left = correlationAt(a, b, bestWhole - 1), right = correlationAt(a, b, bestWhole + 1);
    double curvature = left - 2.0 * best.correlation + right;
    if (curvature < 0.0) best.shift += 0.5 * (left - right) / curvature;
  }
  return best;
}

}  // namespace lftest
