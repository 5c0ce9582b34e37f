/*
 * Expands placeholders in one left-to-right scan and gives up at the first malformed one. Both
 * public substitutions pass their words and values to the same scanner, so they share its syntax
 * and its messages. The presence test looks for an opening only, so text that passes it can still
 * be refused.
 */
#include "config/frame_placeholder.h"

#include <cstdio>
#include <string_view>

namespace lfprep {

namespace {

struct Placeholder {
    std::string_view word; // "frame", "first", "last"
    int value;
};

// Replaces every "{word}" and "{word:0N}" of the placeholders in text.
bool substitute(const std::string &text, std::initializer_list<Placeholder> placeholders, std::string &result,
                std::string &error) {
    // text and result must be different strings, since this would empty the input. After a failure
    // result keeps the part expanded so far.
    result.clear();
    for (size_t at = 0;;) {
        size_t open = std::string::npos;
        const Placeholder *found = nullptr;
        for (const Placeholder &p : placeholders) {
            // The search leaves out the closing brace, so "{frames}" is found and refused instead
            // of passing through as plain text.
            size_t here = text.find("{" + std::string(p.word), at);
            if (here < open) {
                open = here;
                found = &p;
            }
        }
        result += text.substr(at, open == std::string::npos ? std::string::npos : open - at);
        if (!found)
            return true;
        size_t close = text.find('}', open);
        size_t start = open + 1 + found->word.size();
        std::string inner = close == std::string::npos ? std::string() : text.substr(start, close - start);
        int digits = 0;
        bool plain = inner.empty() && close != std::string::npos;
        // "{frame:04}" leaves ":04" here and gives 4 digits, while ":4" and ":012" fail on their
        // length.
        bool padded = inner.size() == 3 && inner[0] == ':' && inner[1] == '0' && inner[2] >= '1' && inner[2] <= '9';
        if (!plain && !padded) {
            std::string word(found->word);
            error = "\"" + text.substr(open, close == std::string::npos ? std::string::npos : close - open + 1) +
                    "\" is not a " + (word == "frame" ? "frame" : "frame range") + " placeholder: write ";
            for (const Placeholder &p : placeholders)
                error += "{" + std::string(p.word) + "} or {" + std::string(p.word) + ":0N}, ";
            error += "N from 1 to 9";
            return false;
        }
        if (padded)
            digits = inner[2] - '0';
        char number[32];
        // A width of 0 adds no padding. With 4 digits, 7 becomes 0007 and 12345 stays whole.
        std::snprintf(number, sizeof number, "%0*d", digits, found->value);
        result += number;
        at = close + 1;
    }
}

} // namespace

bool hasFramePlaceholder(const std::string &text) { return text.find("{frame") != std::string::npos; }

bool substituteFrame(const std::string &text, int frame, std::string &result, std::string &error) {
    return substitute(text, {{"frame", frame}}, result, error);
}

bool substituteFrameRange(const std::string &text, int first, int last, std::string &result, std::string &error) {
    return substitute(text, {{"first", first}, {"last", last}}, result, error);
}

} // namespace lfprep
