// printf-style formatting into a std::string, as long as the text needs,
// and a list of names as a sentence gives it.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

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

// "a", "a and b", "a, b and c".
inline std::string listed(const std::vector<std::string> &names) {
    std::string text;
    for (size_t i = 0; i < names.size(); ++i)
        text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    return text;
}

} // namespace lfprep
