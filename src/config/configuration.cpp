#include "config/configuration.h"

#include <filesystem>
#include <fstream>
#include <numeric>
#include <sstream>

namespace lfprep {

Configuration::Configuration() = default;

namespace {

// Numbers are read as stream extraction reads them: leading whitespace,
// newlines included, is skipped, so values may continue on later lines.
template <typename T>
bool readNumber(std::istream &in, T &value) {
    T read{};
    in >> read;
    if (in.fail()) {
        in.clear(in.rdstate() & ~std::ios::failbit);
        return false;
    }
    value = read;
    return true;
}

void readText(std::istream &in, std::string &value) { std::getline(in, value); }

// A word, read as numbers are.
bool readWord(std::istream &in, std::string &word) {
    std::string read;
    in >> read;
    if (in.fail()) {
        in.clear(in.rdstate() & ~std::ios::failbit);
        return false;
    }
    word = read;
    return true;
}

// A frame rate as a whole number, a fraction N/D or a decimal (29.97 is
// exactly 2997/100), each part at most 9 digits; 0 (the input's own rate)
// in any of these forms.
bool readFrameRate(std::istream &in, AVRational &rate) {
    std::string text;
    if (!readWord(in, text))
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

bool readVideo(std::istream &in, VideoRequest &video) {
    std::getline(in, video.name, ' ');
    return readWord(in, video.codec) && readNumber(in, video.quality) && readFrameRate(in, video.fps);
}

} // namespace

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
    // CR LF becomes LF, so that no text value ends in a carriage return.
    std::string unix;
    unix.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
            unix += text[i];
    std::istringstream in(unix);

    while (!in.eof()) {
        std::string key;
        std::getline(in, key, ' ');
        bool ok = true;
        // A text value is the rest of its line; after the numbers of an entry
        // the rest of the line is thrown away.
        bool textValue = false;
        if (key == "ImageStack") {
            std::getline(in, cfg.stackPrefix, ' ');
            int transposed = 0;
            ok = readNumber(in, cfg.stackCount) && readNumber(in, cfg.stackStep) && readNumber(in, transposed) &&
                 readNumber(in, cfg.stackScale) && readNumber(in, cfg.stackFirst) && readNumber(in, cfg.stackDigits);
            cfg.stackTransposed = transposed != 0;
        } else if (key == "fovInput") {
            ok = readNumber(in, cfg.fovInput);
        } else if (key == "fInput") {
            ok = readNumber(in, cfg.fInput);
        } else if (key == "nOptimizedViews") {
            ok = readNumber(in, cfg.nOptimizedViews);
        } else if (key == "fovPhysDisplay") {
            ok = readNumber(in, cfg.fovPhysDisplay);
        } else if (key == "fovViewing") {
            ok = readNumber(in, cfg.fovViewing);
        } else if (key == "prefilterScaleV") {
            ok = readNumber(in, cfg.prefilterScaleV);
        } else if (key == "prefilterScaleX") {
            ok = readNumber(in, cfg.prefilterScaleX);
        } else if (key == "compressDepth") {
            cfg.compressDepth.clear();
            int n = 0;
            ok = readNumber(in, n) && n >= 0;
            for (; ok && n != 0; --n) {
                float value = 0.0f;
                ok = readNumber(in, value);
                if (ok)
                    cfg.compressDepth.push_back(value);
            }
        } else if (key == "WideApertureFilter" || key == "ChaiFilter") {
            Mat2 &m = key == "ChaiFilter" ? cfg.chaiMatrix : cfg.wideApertureMatrix;
            float &slope = key == "ChaiFilter" ? cfg.chaiSlope : cfg.wideApertureSlope;
            float e[4] = {0.0f, 0.0f, 0.0f, 0.0f};
            ok = readNumber(in, e[0]) && readNumber(in, e[1]) && readNumber(in, e[2]) && readNumber(in, e[3]);
            m = Mat2(e[0], e[1], e[2], e[3]);
            ok = ok && readNumber(in, slope);
        } else if (key == "UseFilter") {
            readText(in, cfg.UseFilter);
            textValue = true;
        } else if (key == "Task") {
            readText(in, cfg.Task);
            textValue = true;
        } else if (key == "RangeSpec") {
            readText(in, cfg.RangeSpec);
            textValue = true;
        } else if (key == "fViewing_fInput") {
            ok = readNumber(in, cfg.fViewing_fInput);
        } else if (key == "DepthRange") {
            ok = readNumber(in, cfg.depthMin) && readNumber(in, cfg.depthMax);
        } else if (key == "OutPath") {
            readText(in, cfg.OutPath);
            textValue = true;
        } else if (key == "fViewing") {
            ok = readNumber(in, cfg.fViewing);
        } else if (key == "QuiltStack") {
            std::getline(in, cfg.quiltStackFile, ' ');
            ok = readNumber(in, cfg.quiltStackColumns) && readNumber(in, cfg.quiltStackRows) &&
                 readNumber(in, cfg.stackCount);
            cfg.stackStep = 1;
            cfg.stackTransposed = false;
            cfg.stackScale = 1.0f;
            cfg.stackFirst = 0;
            cfg.stackDigits = 3;
        } else if (key == "CameraVideos") {
            std::getline(in, cfg.cameraVideoPrefix, ' ');
            ok = readNumber(in, cfg.stackCount) && readNumber(in, cfg.stackStep) && readNumber(in, cfg.stackFirst) &&
                 readNumber(in, cfg.cameraVideoDigits);
            // The extension is the next word on the same line.
            std::string rest;
            std::getline(in, rest);
            std::istringstream words(rest);
            cfg.cameraVideoExtension.clear();
            ok = ok && static_cast<bool>(words >> cfg.cameraVideoExtension);
            textValue = true;
            cfg.stackTransposed = false;
            cfg.stackScale = 1.0f;
        } else if (key == "Quilt") {
            ok = readNumber(in, cfg.quiltColumns) && readNumber(in, cfg.quiltRows);
        } else if (key == "QuiltVideo") {
            ok = readVideo(in, cfg.quiltVideo);
        } else if (key == "PanelVideo") {
            ok = readVideo(in, cfg.panelVideo);
        } else if (key == "WriteViews") {
            ok = readNumber(in, cfg.writeViews);
        } else if (key == "DisplayCalibration") {
            readText(in, cfg.displayCalibrationFile);
            textValue = true;
        } else if (key == "LenticularPanel") {
            ok = readNumber(in, cfg.panelWidth) && readNumber(in, cfg.panelHeight) && readNumber(in, cfg.panelPitch) &&
                 readNumber(in, cfg.panelSlope) && readNumber(in, cfg.panelCenter) &&
                 readNumber(in, cfg.panelInvert) && readNumber(in, cfg.panelBgr);
        } else {
            key.clear();
        }
        if (!key.empty()) {
            cfg.keysRead.insert(key);
            if (ok)
                cfg.malformedKeys.erase(key);
            else
                cfg.malformedKeys.insert(key);
        }
        if (!textValue) {
            std::string endOfLine;
            std::getline(in, endOfLine);
        }
    }
    return true;
}

} // namespace lfprep
