// Precision rules shared by every subsystem.
//
// Stored values are 32-bit floats; expressions are evaluated in double and
// rounded to float where they are stored. Conversions to integers truncate
// toward zero, and a value that is not finite or does not fit a 32-bit signed
// integer becomes INT32_MIN. A plain static_cast of such a value is undefined
// behaviour, so every conversion goes through toInt32().
#pragma once

#include <charconv>
#include <cstdint>
#include <limits>
#include <sstream>
#include <string>

namespace lfprep {

// Pi in double, for the angles computed in double.
inline constexpr double kPi = 3.14159265358979323846;

// The largest finite float: the value every channel of a ray without filter
// support takes, and the result of dividing a colour by 0.
inline constexpr float kNoSupport = std::numeric_limits<float>::max();

// Truncation toward zero; NaN, infinities and out-of-range values give
// -2147483648.
inline int32_t toInt32(double value) {
    // Both bounds are exactly representable; the comparisons are false for
    // NaN, which therefore falls through to the sentinel as well.
    if (value > -2147483649.0 && value < 2147483648.0)
        return static_cast<int32_t>(value);
    return std::numeric_limits<int32_t>::min();
}

// A float colour channel as the value handed to qRgb: truncated, clamped at
// 255 from above, not from below (qRgb keeps the low 8 bits, so the no-support
// value's INT32_MIN comes out as 0, black).
inline int32_t channelValue(float value) {
    int32_t n = toInt32(value);
    return n >= 256 ? 255 : n;
}

// The 8-bit byte that qRgb makes of channelValue().
inline uint8_t channelByte(float value) {
    return static_cast<uint8_t>(static_cast<uint32_t>(channelValue(value)) & 0xffu);
}

// The shortest text that reads back as the same float: the value a run used,
// as its preview page and its dry run show it.
inline std::string shortestText(float value) {
    char buffer[32];
    auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
    return std::string(buffer, result.ptr);
}

// A float as the configuration reader reads its text: the value a printed
// setting gives once it is pinned in a configuration file.
inline float floatFromText(const std::string &text) {
    std::istringstream in(text);
    float value = 0.0f;
    in >> value;
    return value;
}

// The low 8 bits of an integer, as stored by ImageStack::setPixel.
inline uint8_t lowByte(int32_t n) { return static_cast<uint8_t>(static_cast<uint32_t>(n) & 0xffu); }

} // namespace lfprep
