// Every setting of a run, read from one plain-text configuration file of
// keyword entries: a keyword, one space, the key's values, and the rest of
// the line, which is ignored.
#pragma once

#include "geometry/wml_matrix.h"
#include "video/video_encoding.h"

#include <map>
#include <set>
#include <string>
#include <vector>

namespace lfprep {

// "QuiltVideo name codec quality fps" or "PanelVideo ...": a video of the
// run's quilts or panel images, one frame per light field.
struct VideoRequest {
    // A path from the working directory without its suffix and extension
    // (the codec's own extension at its end is dropped, another is refused);
    // {first} and {last} (or {first:0N}, {last:0N}) stand for the run's first
    // frame and the last it runs.
    std::string name;
    std::string codec;    // "h264", "h265" or "ffv1"
    int quality{};        // the CRF
    AVRational fps{0, 1}; // frames per second; 0 for the input video's own rate
};

class Configuration {
  public:
    // Sets the defaults. Every other field starts at zero (or empty):
    // a key the file lacks is reported from keysRead, never read as a value.
    Configuration();

    std::string stackPrefix;
    int stackCount{};
    int stackStep{};
    bool stackTransposed{};
    float stackScale{};
    int stackFirst{};
    int stackDigits{};
    float fViewing_fInput{};
    float depthMin{};
    float depthMax{};
    float fInput{};
    float fovInput{};
    int nOptimizedViews{};
    float fovPhysDisplay{};
    float fovViewing{};
    float fViewing{};
    Mat2 wideApertureMatrix{0.0f, 0.0f, 0.0f, 0.0f};
    float wideApertureSlope{};
    Mat2 chaiMatrix{0.0f, 0.0f, 0.0f, 0.0f};
    float chaiSlope{};
    float prefilterScaleV = 1.0f;
    float prefilterScaleX = 1.0f;
    std::vector<float> compressDepth{1.0f};
    std::string UseFilter;
    std::string Task;
    std::string RangeSpec;
    std::string OutPath;

    // "QuiltStack file columns rows count", read instead of ImageStack: the
    // input files are the quilt's first count tiles. Reading it sets the
    // ImageStack values its load stands for (count, step 1, transposed 0,
    // scale 1, first 0, digits 3).
    std::string quiltStackFile;
    int quiltStackColumns{};
    int quiltStackRows{};
    bool hasQuiltStack() const { return keysRead.count("QuiltStack") != 0; }

    // "CameraVideos prefix count step first digits extension", read instead
    // of ImageStack: view k is the video prefix + (first + k * step)
    // zero-padded to digits digits + extension, and frame f of the sequence
    // is frame f of every video. Reading it sets count, step and first, and
    // the ImageStack values the load stands for (transposed 0, scale 1).
    std::string cameraVideoPrefix;
    int cameraVideoDigits{};
    std::string cameraVideoExtension;
    bool hasCameraVideos() const { return keysRead.count("CameraVideos") != 0; }

    // "RailVideo file views [first last]", read instead of ImageStack: the
    // frames of one video of a camera sliding sideways, of which views are
    // picked and rectified; first and last (-1 when absent) limit the frames
    // considered. Reading it sets count, and the ImageStack values its load
    // stands for (step 1, transposed 0, scale 1, first 0, digits 3).
    std::string railVideoFile;
    int railFirst = -1;
    int railLast = -1;
    bool hasRailVideo() const { return keysRead.count("RailVideo") != 0; }
    // "RailViews 1" writes the rectified views and their table into OutPath.
    int railViews = 0;

    // "Quilt columns rows [width height]": the quilt of the task's views;
    // 0 x 0 when absent. With a size, every tile is resampled to
    // floor(width / columns) x floor(height / rows) and the quilt is
    // width x height; without one, the tiles are the views' size.
    int quiltColumns{};
    int quiltRows{};
    int quiltWidth{};
    int quiltHeight{};
    bool quiltSized = false;
    bool hasQuilt() const { return keysRead.count("Quilt") != 0; }

    // "LenticularPanel width height pitch slope center invert bgr", or the
    // panel that a display's calibration file describes.
    int panelWidth{};
    int panelHeight{};
    double panelPitch{};
    double panelSlope{};
    double panelCenter{};
    int panelInvert{};
    int panelBgr{};
    bool hasLenticularPanel() const { return keysRead.count("LenticularPanel") != 0 || hasDisplayCalibration(); }

    // "QuiltVideo ..." (with Quilt) and "PanelVideo ..." (with
    // LenticularPanel); 4:4:4 always for the panel.
    VideoRequest quiltVideo;
    VideoRequest panelVideo;
    bool hasQuiltVideo() const { return keysRead.count("QuiltVideo") != 0; }
    bool hasPanelVideo() const { return keysRead.count("PanelVideo") != 0; }
    bool hasVideo() const { return hasQuiltVideo() || hasPanelVideo(); }

    // "WriteViews 0" writes none of the per-frame files, only the videos.
    int writeViews = 1;
    bool writesFiles() const { return writeViews != 0; }

    // "DisplayCalibration file": a display's calibration file. The plan
    // reads it into the panel's values above, and into fovPhysDisplay from
    // its viewCone where the configuration does not set fovPhysDisplay.
    std::string displayCalibrationFile;
    bool hasDisplayCalibration() const { return keysRead.count("DisplayCalibration") != 0; }
    bool fovPhysDisplayFromViewCone = false; // set by the plan

    // Any Task text but these two (the empty default included) selects the
    // default task, which folds the viewing zones and simulates the display.
    bool isDefaultTask() const { return Task != "ShearedPerspectiveViews" && Task != "FilterViews"; }

    // The keys given as the word "auto" (nOptimizedViews, fovViewing,
    // fViewing, prefilterScaleV; fInput and DepthRange, measured from the
    // input's disparities): the plan derives their values from the display
    // and the input before any work, and replaces these fields.
    std::set<std::string> autoKeys;
    bool isAuto(const std::string &key) const { return autoKeys.count(key) != 0; }
    // The values the plan derived for them, as "KEY VALUE" lines: settings
    // of the run as much as the file's own text.
    std::string derivedSettings;

    // WideApertureFilter and ChaiFilter are needed only by the filters that
    // render with them; FilterViews renders with a filter of its own.
    bool needsConfiguredFilters() const {
        return Task != "FilterViews" && UseFilter != "display_prefilter" && UseFilter != "bilinear";
    }
    // Whether each was given: the reader sets them from the file, and a
    // record made in code has both. A filter not given is not drawn.
    bool wideApertureFilterGiven = true;
    bool chaiFilterGiven = true;

    // What the reader saw, for the run's checks: the keys read, and the keys
    // whose values could not all be read as numbers (or, for compressDepth,
    // gave a negative count).
    std::set<std::string> keysRead;
    std::set<std::string> malformedKeys;
    // The line of each key's last entry, counted from 1.
    std::map<std::string, int> keyLines;
    // What the file holds that is read as it stands but looks like a slip:
    // an unknown word close to a key, a tab or a line end inside a first
    // word, a number followed by more of its word. One line each, naming the
    // file and the line ("demo.cfg line 7: unknown key ...").
    std::vector<std::string> readerSlips;
};

// False when the file cannot be opened; the record is then unchanged. Texts
// are kept whole, however long. A file with CR LF line ends reads as the same
// file with LF line ends, and a UTF-8 byte-order mark at its start is skipped.
bool readConfiguration(const std::string &path, Configuration &configuration);

// Every key the reader recognises, in the order it tests them.
const std::vector<std::string> &knownKeys();

// What a key takes and means, in plain ASCII text: for lfprep --keys and the
// preview page, from the same table the reader reads by.
struct KeyDescription {
    std::string key;
    std::string values;       // "prefix count step ...", "degrees, or auto"
    std::string defaultValue; // "1", "empty (the default task)", "none (required)"
    std::string meaning;      // "field of view of each input camera"
};
// Every key, in the order of knownKeys().
const std::vector<KeyDescription> &keyDescriptions();
// The description of a known key; throws std::out_of_range for another.
const KeyDescription &keyDescription(const std::string &key);

} // namespace lfprep
