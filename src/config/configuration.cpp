#include "config/configuration.h"

#include "util/suggestion.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <sstream>
#include <stdexcept>
#include <type_traits>

namespace lfprep {

Configuration::Configuration() = default;

namespace {

bool isBlank(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// One file being read: its text, the stream over it and where its lines start.
class EntryReader {
  public:
    EntryReader(const std::string &path, const std::string &text, Configuration &cfg)
        : in(text), path(path), text(text), cfg(cfg) {
        lineStarts.push_back(0);
        for (size_t i = 0; i < text.size(); ++i)
            if (text[i] == '\n')
                lineStarts.push_back(i + 1);
    }

    // The line, from 1, of a position in the text.
    int lineAt(size_t position) const {
        return (int)(std::upper_bound(lineStarts.begin(), lineStarts.end(), position) - lineStarts.begin());
    }
    // Where the stream stands. Asked of a stream at its end, tellg would set
    // its fail state and change what the next read does.
    size_t position() {
        if (!in.good())
            return text.size();
        std::streampos at = in.tellg();
        return at < 0 ? text.size() : (size_t)at;
    }

    void slip(int line, const std::string &what) {
        cfg.readerSlips.push_back(path + " line " + std::to_string(line) + ": " + what);
    }

    // Numbers are read as stream extraction reads them: leading whitespace,
    // newlines included, is skipped, so values may continue on later lines.
    // A number followed by more of its word ("1,6", "30deg") is read up to
    // where it stops, and noted.
    template <typename T>
    bool number(T &value) {
        in >> std::ws;
        size_t start = position();
        T read{};
        in >> read;
        if (in.fail()) {
            in.clear(in.rdstate() & ~std::ios::failbit);
            return false;
        }
        value = read;
        size_t end = position();
        if (end < text.size() && !isBlank((unsigned char)text[end])) {
            size_t wordEnd = end;
            while (wordEnd < text.size() && !isBlank((unsigned char)text[wordEnd]))
                ++wordEnd;
            char printed[48];
            if constexpr (std::is_integral_v<T>)
                std::snprintf(printed, sizeof(printed), "%d", (int)read);
            else
                std::snprintf(printed, sizeof(printed), "%.7g", (double)read);
            slip(lineAt(start), "\"" + key + "\" reads \"" + text.substr(start, wordEnd - start) + "\" as " +
                                    printed + ": a number ends where its word goes on");
        }
        return true;
    }
    // The exact word "auto" next on the entry's line, which is consumed;
    // otherwise nothing is. Unlike a number, it is looked for on this line
    // only.
    bool autoWord() {
        size_t at = position();
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t'))
            ++at;
        if (text.compare(at, 4, "auto") != 0 || (at + 4 < text.size() && !isBlank((unsigned char)text[at + 4])))
            return false;
        in.clear();
        in.seekg((std::streamoff)(at + 4));
        return true;
    }
    // The rest of the line, without its line end.
    void restOfLine(std::string &value) { std::getline(in, value); }
    // Text up to the next space, which is consumed.
    void word(std::string &value) { std::getline(in, value, ' '); }
    // A word read as numbers are: leading whitespace skipped, up to the next.
    bool token(std::string &value) {
        std::string read;
        in >> read;
        if (in.fail()) {
            in.clear(in.rdstate() & ~std::ios::failbit);
            return false;
        }
        value = read;
        return true;
    }

    std::istringstream in;
    std::string key; // of the entry being read
    const std::string &path;
    const std::string &text;
    Configuration &cfg;

  private:
    std::vector<size_t> lineStarts;
};

// A frame rate as a whole number, a fraction N/D or a decimal (29.97 is
// exactly 2997/100), each part at most 9 digits; 0 (the input's own rate)
// in any of these forms.
bool readFrameRate(EntryReader &r, AVRational &rate) {
    std::string text;
    if (!r.token(text))
        return false;
    auto digits = [](const std::string &part) {
        return !part.empty() && part.size() <= 9 && part.find_first_not_of("0123456789") == std::string::npos;
    };
    long long num = 0, den = 1;
    size_t slash = text.find('/'), dot = text.find('.');
    if (slash != std::string::npos) {
        std::string n = text.substr(0, slash), d = text.substr(slash + 1);
        if (!digits(n) || !digits(d) || std::stoll(d) == 0)
            return false;
        num = std::stoll(n);
        den = std::stoll(d);
    } else if (dot != std::string::npos) {
        std::string whole = text.substr(0, dot), fraction = text.substr(dot + 1);
        if (!digits(whole + fraction) || whole.empty() || fraction.empty())
            return false;
        num = std::stoll(whole + fraction);
        for (size_t i = 0; i < fraction.size(); ++i)
            den *= 10;
    } else {
        if (!digits(text))
            return false;
        num = std::stoll(text);
    }
    long long divisor = std::gcd(num, den);
    rate = num == 0 ? AVRational{0, 1} : AVRational{(int)(num / divisor), (int)(den / divisor)};
    return true;
}

bool readVideo(EntryReader &r, VideoRequest &video) {
    r.word(video.name);
    return r.token(video.codec) && r.number(video.quality) && readFrameRate(r, video.fps);
}

// m00 m01 m10 m11, then the slope. The matrix is set from what was read
// even when a later number fails.
bool readFilter(EntryReader &r, Mat2 &matrix, float &slope) {
    float e[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    bool ok = r.number(e[0]) && r.number(e[1]) && r.number(e[2]) && r.number(e[3]);
    matrix = Mat2(e[0], e[1], e[2], e[3]);
    return ok && r.number(slope);
}

// A number, or the word "auto", which leaves the field as it is and marks
// the key for the plan to derive. A later number for the key unmarks it.
template <typename T>
bool readNumberOrAuto(EntryReader &r, Configuration &cfg, T &value) {
    if (r.autoWord()) {
        cfg.autoKeys.insert(r.key);
        return true;
    }
    cfg.autoKeys.erase(r.key);
    return r.number(value);
}

// Two whole numbers that may follow an entry's values on its line, read
// from the rest of that line alone. A first word that does not start as a
// number does (a comment) is ignored, as the rest of any numeric entry's line
// is; one that does must be a whole number followed by another ("4096x4096"
// is not). given says whether there was one.
bool readOptionalPair(const std::string &rest, int &first, int &second, bool &given) {
    std::istringstream words(rest);
    std::string a, b;
    given = false;
    if (!(words >> a) || a.find_first_of("+-.0123456789") != 0)
        return true;
    given = true;
    try {
        size_t used = 0;
        first = std::stoi(a, &used);
        if (used != a.size() || !(words >> b))
            return false;
        second = std::stoi(b, &used);
        return used == b.size();
    } catch (const std::exception &) {
        return false;
    }
}

// Columns and rows, then an optional width and height on the same line: the
// number reader skips line ends, and would take the next entry's numbers.
bool readQuilt(EntryReader &r, Configuration &cfg) {
    bool ok = r.number(cfg.quiltColumns) && r.number(cfg.quiltRows);
    cfg.quiltSized = false;
    cfg.quiltWidth = cfg.quiltHeight = 0;
    std::string rest;
    r.restOfLine(rest);
    return ok && readOptionalPair(rest, cfg.quiltWidth, cfg.quiltHeight, cfg.quiltSized);
}

// The file and the view count, then an optional first and last frame on the
// same line: the number reader skips line ends, and would take the next
// entry's numbers.
bool readRailVideo(EntryReader &r, Configuration &cfg) {
    r.word(cfg.railVideoFile);
    bool ok = r.number(cfg.stackCount);
    cfg.stackStep = 1;
    cfg.stackTransposed = false;
    cfg.stackScale = 1.0f;
    cfg.stackFirst = 0;
    cfg.stackDigits = 3;
    cfg.railFirst = cfg.railLast = -1;
    std::string rest;
    r.restOfLine(rest);
    bool given = false;
    return ok && readOptionalPair(rest, cfg.railFirst, cfg.railLast, given);
}

struct KeyEntry {
    const char *key;
    // Reads the entry's values; false when a number could not be read.
    bool (*read)(EntryReader &r, Configuration &cfg);
    // A text value runs to the end of the line; after numbers the rest of
    // the line is thrown away.
    bool textValue;
    // What --keys and the preview page say of it (KeyDescription).
    const char *values, *defaultValue, *meaning;
};

// Every key, in the order it is tested. A key added here is known to the
// suggestions for mistyped words, --keys and the preview page as well.
const KeyEntry kKeys[] = {
    {"ImageStack",
     [](EntryReader &r, Configuration &cfg) {
         r.word(cfg.stackPrefix);
         int transposed = 0;
         bool ok = r.number(cfg.stackCount) && r.number(cfg.stackStep) && r.number(transposed) &&
                   r.number(cfg.stackScale) && r.number(cfg.stackFirst) && r.number(cfg.stackDigits);
         cfg.stackTransposed = transposed != 0;
         return ok;
     },
     false,
     "prefix count step transposed scale first digits", "none (the input is this, QuiltStack or CameraVideos)",
     "input views: file-name prefix, count, number step, transposed loading, channel scale, first number, digits"},
    {"fovInput", [](EntryReader &r, Configuration &cfg) { return r.number(cfg.fovInput); }, false,
     "degrees", "none (required)",
     "field of view of each input camera"},
    {"fInput", [](EntryReader &r, Configuration &cfg) { return readNumberOrAuto(r, cfg, cfg.fInput); }, false,
     "a length, or auto", "none (required but with RangeSpec DepthRange)",
     "camera plane to image plane distance (the camera row spans -1 to 1)"},
    {"nOptimizedViews", [](EntryReader &r, Configuration &cfg) { return readNumberOrAuto(r, cfg, cfg.nOptimizedViews); }, false,
     "an integer, or auto", "none (required)",
     "number of views the display shows"},
    {"fovPhysDisplay", [](EntryReader &r, Configuration &cfg) { return r.number(cfg.fovPhysDisplay); }, false,
     "degrees", "none (required unless DisplayCalibration gives a viewCone)",
     "angle over which the display spreads its views"},
    {"fovViewing", [](EntryReader &r, Configuration &cfg) { return readNumberOrAuto(r, cfg, cfg.fovViewing); }, false,
     "degrees, or auto", "none (required)",
     "field of view of each output view"},
    {"prefilterScaleV", [](EntryReader &r, Configuration &cfg) { return readNumberOrAuto(r, cfg, cfg.prefilterScaleV); }, false,
     "a number, or auto", "1",
     "widens the display prefilter along v (camera axis)"},
    {"prefilterScaleX", [](EntryReader &r, Configuration &cfg) { return r.number(cfg.prefilterScaleX); }, false,
     "a number", "1",
     "widens the display prefilter along x (image columns)"},
    {"compressDepth",
     [](EntryReader &r, Configuration &cfg) {
         cfg.compressDepth.clear();
         int n = 0;
         bool ok = r.number(n) && n >= 0;
         for (; ok && n != 0; --n) {
             float value = 0.0f;
             ok = r.number(value);
             if (ok)
                 cfg.compressDepth.push_back(value);
         }
         return ok;
     },
     false,
     "a count n, then n numbers", "1 1.0",
     "depth compression scales, one rendering pass each"},
    {"WideApertureFilter",
     [](EntryReader &r, Configuration &cfg) { return readFilter(r, cfg.wideApertureMatrix, cfg.wideApertureSlope); },
     false,
     "m00 m01 m10 m11 slope", "none (required with UseFilter wide_aperture, chai or stewart)",
     "wide-aperture filter: inverse covariance (row-major) in sheared coordinates, and the shear slope"},
    {"ChaiFilter", [](EntryReader &r, Configuration &cfg) { return readFilter(r, cfg.chaiMatrix, cfg.chaiSlope); },
     false,
     "m00 m01 m10 m11 slope", "none (required with UseFilter wide_aperture, chai or stewart)",
     "chai filter, given the same way"},
    {"UseFilter", [](EntryReader &r, Configuration &cfg) { return r.restOfLine(cfg.UseFilter), true; }, true,
     "bilinear, display_prefilter, stewart, chai or wide_aperture", "none (required but with Task FilterViews)",
     "reconstruction that renders the views"},
    {"Task", [](EntryReader &r, Configuration &cfg) { return r.restOfLine(cfg.Task), true; }, true,
     "text to the end of the line", "empty (the default task)",
     "\"ShearedPerspectiveViews\", \"FilterViews\", or any other text for the default task"},
    {"RangeSpec", [](EntryReader &r, Configuration &cfg) { return r.restOfLine(cfg.RangeSpec), true; }, true,
     "text to the end of the line", "empty (no derivation)",
     "\"DepthRange\" derives the compression scale, fInput and fViewing from the depth range"},
    {"fViewing_fInput", [](EntryReader &r, Configuration &cfg) { return r.number(cfg.fViewing_fInput); }, false,
     "a number", "none (required with RangeSpec DepthRange)",
     "ratio fViewing / fInput for the DepthRange derivation"},
    {"DepthRange",
     [](EntryReader &r, Configuration &cfg) {
         float &min = cfg.depthMin;
         return readNumberOrAuto(r, cfg, min) && (cfg.isAuto("DepthRange") || r.number(cfg.depthMax));
     },
     false,
     "depthMin depthMax, or auto", "none (required with RangeSpec DepthRange)",
     "nearest and farthest scene depth"},
    {"OutPath", [](EntryReader &r, Configuration &cfg) { return r.restOfLine(cfg.OutPath), true; }, true,
     "a folder, text to the end of the line", "none (required unless WriteViews 0)",
     "output folder"},
    {"fViewing", [](EntryReader &r, Configuration &cfg) { return readNumberOrAuto(r, cfg, cfg.fViewing); }, false,
     "a length, or auto", "none (required but with RangeSpec DepthRange)",
     "viewing plane distance"},
    {"QuiltStack",
     [](EntryReader &r, Configuration &cfg) {
         r.word(cfg.quiltStackFile);
         bool ok = r.number(cfg.quiltStackColumns) && r.number(cfg.quiltStackRows) && r.number(cfg.stackCount);
         cfg.stackStep = 1;
         cfg.stackTransposed = false;
         cfg.stackScale = 1.0f;
         cfg.stackFirst = 0;
         cfg.stackDigits = 3;
         return ok;
     },
     false,
     "file columns rows count", "none (instead of ImageStack)",
     "input views: the first count tiles of a quilt of columns x rows tiles, tile 0 at the bottom left, then "
     "left to right and bottom to top; a file that is no PNG is a quilt video"},
    {"CameraVideos",
     [](EntryReader &r, Configuration &cfg) {
         r.word(cfg.cameraVideoPrefix);
         bool ok = r.number(cfg.stackCount) && r.number(cfg.stackStep) && r.number(cfg.stackFirst) &&
                   r.number(cfg.cameraVideoDigits);
         // The extension is the next word on the same line.
         std::string rest;
         r.restOfLine(rest);
         std::istringstream words(rest);
         cfg.cameraVideoExtension.clear();
         ok = ok && static_cast<bool>(words >> cfg.cameraVideoExtension);
         cfg.stackTransposed = false;
         cfg.stackScale = 1.0f;
         return ok;
     },
     true,
     "prefix count step first digits extension", "none (instead of ImageStack)",
     "input views: view k is the video prefix + (first + k step) zero-padded to digits digits + extension, and "
     "frame f of the sequence is frame f of every video"},
    {"Quilt", readQuilt, true,
     "columns rows [width height]", "none (no quilt)",
     "also write the task's views as one quilt of columns x rows tiles (at least nOptimizedViews); with a size, "
     "the tiles are resampled to fill a quilt of width x height pixels"},
    {"RailVideo", readRailVideo, true,
     "file views [first last]", "none (instead of ImageStack)",
     "input views: views frames picked from one video of a camera sliding sideways, tracked and rectified; first "
     "and last (on the same line) limit the frames considered"},
    {"RailViews", [](EntryReader &r, Configuration &cfg) { return r.number(cfg.railViews); }, false,
     "0 or 1", "0",
     "1 writes the rail's picked, rectified views as rail_000.png ... and rail_views.csv"},
    {"QuiltVideo", [](EntryReader &r, Configuration &cfg) { return readVideo(r, cfg.quiltVideo); }, false,
     "name codec quality fps", "none (no quilt video)",
     "also write every frame's quilt into one video: its name, the codec (h264, h265 or ffv1), the CRF and the "
     "frames per second (0 for the input video's own); needs Quilt"},
    {"PanelVideo", [](EntryReader &r, Configuration &cfg) { return readVideo(r, cfg.panelVideo); }, false,
     "name codec quality fps", "none (no panel video)",
     "the same for the panel images, always 4:4:4; needs LenticularPanel or DisplayCalibration"},
    {"WriteViews", [](EntryReader &r, Configuration &cfg) { return r.number(cfg.writeViews); }, false,
     "0 or 1", "1",
     "0 writes none of the per-frame files, only the videos"},
    {"DisplayCalibration",
     [](EntryReader &r, Configuration &cfg) { return r.restOfLine(cfg.displayCalibrationFile), true; }, true,
     "a file, text to the end of the line", "none (no calibration file)",
     "a display's calibration file: the panel image's values, and the display's view cone where fovPhysDisplay "
     "is not set"},
    {"LenticularPanel",
     [](EntryReader &r, Configuration &cfg) {
         return r.number(cfg.panelWidth) && r.number(cfg.panelHeight) && r.number(cfg.panelPitch) &&
                r.number(cfg.panelSlope) && r.number(cfg.panelCenter) && r.number(cfg.panelInvert) &&
                r.number(cfg.panelBgr);
     },
     false,
     "width height pitch slope center invert bgr", "none (no panel image)",
     "also write the interlaced image of a slanted lenticular panel of width x height pixels: the lenses' pitch "
     "in sub-pixels along a row, their slope, the phase of the first sub-pixel, and invert and bgr, each 0 or 1"},
};

const KeyEntry *findKey(const std::string &key) {
    for (const KeyEntry &entry : kKeys)
        if (key == entry.key)
            return &entry;
    return nullptr;
}

bool isComment(const std::string &word) {
    return word.rfind("#", 0) == 0 || word.rfind("//", 0) == 0 || word.rfind(";", 0) == 0;
}

// A word as a message shows it: a tab as <tab>, and cut short when long.
std::string shown(const std::string &word) {
    std::string text;
    for (char c : word)
        text += c == '\t' ? std::string("<tab>") : std::string(1, c);
    return text.size() > 60 ? text.substr(0, 57) + "..." : text;
}

// A first word that matched no key, starting on line `line`: a line end
// inside it joins the lines (each piece is the first word of its line), a
// tab inside it hides the key before it, and a word close to a key is
// likely that key mistyped. Comments are never noted.
void noteUnknownWord(EntryReader &r, const std::string &token, int line) {
    std::vector<std::string> pieces;
    for (size_t start = 0;;) {
        size_t end = token.find('\n', start);
        pieces.push_back(token.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    for (size_t i = 0; i < pieces.size(); ++i) {
        const std::string &word = pieces[i];
        int at = line + (int)i;
        if (word.empty() || isComment(word))
            continue;
        std::string head = word.substr(0, word.find('\t'));
        bool known = findKey(head) != nullptr;
        if (i > 0 && known) {
            r.slip(at, "the key \"" + head + "\" is skipped: " +
                           (pieces[i - 1].empty() ? std::string("a blank line before an entry hides its key")
                                                  : "line " + std::to_string(at - 1) +
                                                        " holds no space, so its first word runs on into this line"));
            continue;
        }
        if (word.find('\t') != std::string::npos) {
            r.slip(at, "the first word \"" + shown(word) + "\" holds a tab; only a space ends a key, so the entry is "
                                                           "skipped");
            continue;
        }
        if (known) {
            r.slip(at, "the key \"" + word + "\" has no space after it; it is skipped, with the line after it");
            continue;
        }
        std::vector<std::string> close = suggestions(word, knownKeys());
        if (!close.empty())
            r.slip(at, "unknown key \"" + shown(word) + "\"" + didYouMean(close));
    }
}

} // namespace

const std::vector<std::string> &knownKeys() {
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> names;
        for (const KeyEntry &entry : kKeys)
            names.push_back(entry.key);
        return names;
    }();
    return keys;
}

const std::vector<KeyDescription> &keyDescriptions() {
    static const std::vector<KeyDescription> descriptions = [] {
        std::vector<KeyDescription> all;
        for (const KeyEntry &entry : kKeys)
            all.push_back(KeyDescription{entry.key, entry.values, entry.defaultValue, entry.meaning});
        return all;
    }();
    return descriptions;
}

const KeyDescription &keyDescription(const std::string &key) {
    for (const KeyDescription &description : keyDescriptions())
        if (description.key == key)
            return description;
    throw std::out_of_range("no configuration key \"" + key + "\"");
}

bool readConfiguration(const std::string &path, Configuration &cfg) {
    // A folder opens as a stream of nothing on some systems: it is no file.
    std::error_code error;
    if (std::filesystem::is_directory(path, error))
        return false;
    std::ifstream file(path);
    if (!file.is_open())
        return false;
    std::stringstream buffer;
    buffer << file.rdbuf();
    std::string text = buffer.str();
    // An editor's UTF-8 byte-order mark would otherwise become part of the
    // first key.
    if (text.rfind("\xEF\xBB\xBF", 0) == 0)
        text.erase(0, 3);
    // CR LF becomes LF, so that no text value ends in a carriage return.
    std::string unix;
    unix.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
            unix += text[i];
    EntryReader r(path, unix, cfg);
    std::istream &in = r.in;

    while (!in.eof()) {
        size_t start = r.position();
        std::string key;
        std::getline(in, key, ' ');
        const KeyEntry *entry = findKey(key);
        bool ok = true;
        if (entry) {
            r.key = key;
            cfg.keyLines[key] = r.lineAt(start);
            ok = entry->read(r, cfg);
            cfg.keysRead.insert(key);
            if (ok)
                cfg.malformedKeys.erase(key);
            else
                cfg.malformedKeys.insert(key);
        } else if (!key.empty()) {
            noteUnknownWord(r, key, r.lineAt(start));
        }
        if (!entry || !entry->textValue) {
            std::string endOfLine;
            std::getline(in, endOfLine);
            // A space at the start of a line makes an empty first word, and
            // the entry after it is thrown away with the rest of the line.
            if (!entry && key.empty() && start < unix.size() && unix[start] == ' ') {
                std::string first = endOfLine.substr(0, endOfLine.find(' '));
                if (findKey(first))
                    r.slip(r.lineAt(start), "the line starts with a space, so the key \"" + first + "\" is skipped");
            }
        }
    }
    cfg.wideApertureFilterGiven = cfg.keysRead.count("WideApertureFilter") != 0;
    cfg.chaiFilterGiven = cfg.keysRead.count("ChaiFilter") != 0;
    return true;
}

} // namespace lfprep
