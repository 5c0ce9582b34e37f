#include "config/frame_placeholder.h"

#include <cstdio>

namespace lfprep {

bool hasFramePlaceholder(const std::string &text) { return text.find("{frame") != std::string::npos; }

bool substituteFrame(const std::string &text, int frame, std::string &result, std::string &error) {
    result.clear();
    for (size_t at = 0;;) {
        size_t open = text.find("{frame", at);
        result += text.substr(at, open == std::string::npos ? std::string::npos : open - at);
        if (open == std::string::npos)
            return true;
        size_t close = text.find('}', open);
        std::string inner = close == std::string::npos ? std::string() : text.substr(open + 6, close - open - 6);
        int digits = 0;
        bool plain = inner.empty() && close != std::string::npos;
        bool padded = inner.size() == 3 && inner[0] == ':' && inner[1] == '0' && inner[2] >= '1' && inner[2] <= '9';
        if (!plain && !padded) {
            error = "\"" + text.substr(open, close == std::string::npos ? std::string::npos : close - open + 1) +
                    "\" is not a frame placeholder: write {frame} or {frame:0N}, N from 1 to 9";
            return false;
        }
        if (padded)
            digits = inner[2] - '0';
        char number[32];
        std::snprintf(number, sizeof number, "%0*d", digits, frame);
        result += number;
        at = close + 1;
    }
}

} // namespace lfprep
