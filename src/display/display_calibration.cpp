#include "display/display_calibration.h"

#include "io/png_file.h"
#include "util/suggestion.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace lfprep {

namespace {

// The shortest text that reads back as value: 52.6 as typed, and a value
// just below a limit not as the limit.
std::string printed(double value) {
    char text[40];
    for (int digits = 6; digits <= 17; ++digits) {
        std::snprintf(text, sizeof(text), "%.*g", digits, value);
        if (std::strtod(text, nullptr) == value || std::isnan(value))
            break;
    }
    return text;
}

std::string quoted(const char *field) { return std::string("\"") + field + "\""; }

// The fields the reader takes; every other field is ignored.
const char *const kFields[] = {"pitch",   "slope",   "center",  "DPI",        "screenW",
                               "screenH", "viewCone", "invView", "flipImageX", "subpixelCells"};

// The fields of the file that are likely the missing one mistyped: equal
// but for case, or within two edits, and no field the reader takes itself
// ("screenW" is no slip for "screenH").
std::string likelyMeant(const QJsonObject &top, const char *field) {
    std::vector<std::string> others;
    for (const QString &key : top.keys()) {
        std::string name = key.toStdString();
        if (std::find(std::begin(kFields), std::end(kFields), name) == std::end(kFields))
            others.push_back(name);
    }
    return didYouMean(suggestions(field, others));
}

// The object's field as a number: the value itself or an object's "value".
// Empty on success, otherwise what is wrong with it; `given` says whether the
// field is there at all.
std::string numberField(const QJsonObject &top, const char *field, double &value, bool &given) {
    QJsonValue v = top.value(QLatin1String(field));
    given = !v.isUndefined();
    if (!given)
        return "the field " + quoted(field) + " is missing" + likelyMeant(top, field);
    if (v.isObject())
        v = v.toObject().value(QLatin1String("value"));
    if (!v.isDouble())
        return "the field " + quoted(field) + " is not a number nor an object {\"value\": number}";
    value = v.toDouble();
    return std::string();
}

std::string requiredNumber(const QJsonObject &top, const char *field, double &value) {
    bool given;
    return numberField(top, field, value, given);
}

// An optional field; value keeps its default when the field is absent.
std::string optionalNumber(const QJsonObject &top, const char *field, double &value, bool &given) {
    std::string error = numberField(top, field, value, given);
    return given ? error : std::string();
}

std::string flagField(const QJsonObject &top, const char *field, bool &flag) {
    double value = flag ? 1.0 : 0.0;
    bool given;
    std::string error = optionalNumber(top, field, value, given);
    if (!error.empty())
        return error;
    if (value != 0.0 && value != 1.0)
        return quoted(field) + " is " + printed(value) + "; it must be 0 or 1";
    flag = value == 1.0;
    return std::string();
}

// A screen side: a whole number of pixels that an image can have.
std::string sideField(const QJsonObject &top, const char *field, int &side) {
    double value;
    std::string error = requiredNumber(top, field, value);
    if (!error.empty())
        return error;
    if (!(value >= 1.0 && value <= (double)kMaxDecoderSide && value == std::floor(value)))
        return quoted(field) + " is " + printed(value) + "; it must be a whole number of pixels from 1 to " +
               std::to_string(kMaxDecoderSide);
    side = (int)value; // whole and within range, checked above
    return std::string();
}

// An empty value is one that holds nothing: null, "", [] or {}.
bool isEmpty(const QJsonValue &v) {
    return v.isUndefined() || v.isNull() || (v.isString() && v.toString().isEmpty()) ||
           (v.isArray() && v.toArray().isEmpty()) || (v.isObject() && v.toObject().isEmpty());
}

std::string readTop(const std::string &path, QJsonObject &top) {
    QString name = QString::fromStdString(path);
    QFileInfo info(name);
    if (!info.exists())
        return "no such file";
    if (info.isDir())
        return "is a folder";
    QFile file(name);
    if (!file.open(QIODevice::ReadOnly))
        return "cannot be opened";
    QByteArray text = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return "cannot be read";
    QJsonParseError parse;
    QJsonDocument document = QJsonDocument::fromJson(text, &parse);
    if (parse.error != QJsonParseError::NoError)
        return "not JSON (" + parse.errorString().toStdString() + " at offset " + std::to_string(parse.offset) +
               ")";
    if (!document.isObject())
        return "its top level is not a JSON object";
    top = document.object();
    return std::string();
}

// Reads and converts the fields; empty on success, otherwise the message
// without the file's name.
std::string convert(const QJsonObject &top, DisplayCalibration &calibration) {
    if (!isEmpty(top.value(QLatin1String("subpixelCells"))))
        return "\"subpixelCells\": per-cell sub-pixel layouts are not supported";
    double lensesPerInch, lensSlope, lensCenter, dpi;
    for (const auto &[field, value] : {std::pair<const char *, double &>{"pitch", lensesPerInch},
                                       {"slope", lensSlope},
                                       {"center", lensCenter},
                                       {"DPI", dpi}}) {
        std::string error = requiredNumber(top, field, value);
        if (!error.empty())
            return error;
    }
    int width, height;
    for (const auto &[field, side] :
         {std::pair<const char *, int &>{"screenW", width}, std::pair<const char *, int &>{"screenH", height}}) {
        std::string error = sideField(top, field, side);
        if (!error.empty())
            return error;
    }
    if ((int64_t)width * height > kMaxViewPixels)
        return "\"screenW\" and \"screenH\" make " + std::to_string(width) + " x " + std::to_string(height) +
               " pixels, more than the " + std::to_string(kMaxViewPixels) + " an image may hold";
    if (!(dpi > 0.0))
        return "\"DPI\" is " + printed(dpi) + "; it must be positive";
    if (!(lensesPerInch > 0.0))
        return "\"pitch\" is " + printed(lensesPerInch) + "; it must be a positive number of lenses per inch";
    if (lensSlope == 0.0)
        return "\"slope\" is 0; lenses that run along the pixel rows cannot be interlaced";
    bool invView = true, flipImageX = false;
    for (const auto &[field, flag] :
         {std::pair<const char *, bool &>{"invView", invView}, std::pair<const char *, bool &>{"flipImageX", flipImageX}}) {
        std::string error = flagField(top, field, flag);
        if (!error.empty())
            return error;
    }
    double cone = 0.0;
    bool hasCone;
    std::string error = optionalNumber(top, "viewCone", cone, hasCone);
    if (!error.empty())
        return error;
    if (hasCone) {
        // Judged as stored: a cone just below 180 may round to 180.
        float degrees = (float)cone;
        if (!(degrees > 0.0f && degrees < 180.0f))
            return "\"viewCone\" is " + printed(cone) + "; it must lie strictly between 0 and 180 degrees";
        calibration.viewCone = degrees;
    }

    // Lenses per pixel along a row: the pitch is measured across the lenses.
    double s = lensesPerInch * std::cos(std::atan(1.0 / lensSlope)) / dpi;
    double rowShift = s / lensSlope;
    double top0 = (double)height - 0.5; // the top row's centre, in rows from the bottom edge
    double phase = flipImageX ? -s / 6.0 - rowShift * top0 - lensCenter : s / 2.0 + rowShift * top0 - lensCenter;
    calibration.width = width;
    calibration.height = height;
    calibration.pitch = 3.0 / s;
    calibration.slope = flipImageX ? 1.0 / lensSlope : -1.0 / lensSlope;
    calibration.center = phase - std::floor(phase);
    // Just below a whole phase the difference rounds up to 1: the same lens
    // position as 0.
    if (calibration.center >= 1.0)
        calibration.center = 0.0;
    calibration.invert = invView;
    calibration.bgr = flipImageX;
    if (!(std::isfinite(calibration.pitch) && calibration.pitch > 0.0 && std::isfinite(calibration.slope) &&
          std::isfinite(calibration.center)))
        return "\"pitch\" " + printed(lensesPerInch) + ", \"slope\" " + printed(lensSlope) + ", \"center\" " +
               printed(lensCenter) + " and \"DPI\" " + printed(dpi) + " give a panel pitch of " +
               printed(calibration.pitch) + ", slope " + printed(calibration.slope) + " and center " +
               printed(calibration.center) + "; all must be finite";
    return std::string();
}

} // namespace

bool DisplayCalibration::read(const std::string &path, DisplayCalibration &calibration, std::string &error) {
    calibration = DisplayCalibration();
    QJsonObject top;
    std::string why = readTop(path, top);
    if (why.empty())
        why = convert(top, calibration);
    if (why.empty())
        return true;
    calibration = DisplayCalibration();
    error = "Display calibration " + path + ": " + why;
    return false;
}

} // namespace lfprep
