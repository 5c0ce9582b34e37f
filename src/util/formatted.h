// printf-style formatting into a std::string, as long as the text needs.
#pragma once

#include <cstdio>
#include <string>

namespace lfprep {

template <typename... Values>
std::string formatted(const char *pattern, Values... values) {
    char buffer[256];
    int n = std::snprintf(buffer, sizeof(buffer), pattern, values...);
    if (n < 0)
        return std::string();
    if ((size_t)n < sizeof(buffer))
        return std::string(buffer, (size_t)n);
    std::string text((size_t)n + 1, '\0');
    std::snprintf(text.data(), text.size(), pattern, values...);
    text.resize((size_t)n);
    return text;
}

} // namespace lfprep
