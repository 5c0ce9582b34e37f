#include "util/suggestion.h"

#include <algorithm>

namespace lfprep {

namespace {

// ASCII only: the configuration's keys and names are ASCII, and the result
// must not depend on the locale.
char folded(char c, bool ignoreCase) { return ignoreCase && c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c; }

} // namespace

int editDistance(std::string_view a, std::string_view b, bool ignoreCase) {
    int n = (int)a.size(), m = (int)b.size();
    // Three rows of the table: the distances between the first i letters of
    // a and every prefix of b, for i - 2, i - 1 and i.
    std::vector<int> before(m + 1), previous(m + 1), current(m + 1);
    for (int j = 0; j <= m; ++j)
        previous[j] = j;
    for (int i = 1; i <= n; ++i) {
        current[0] = i;
        char ai = folded(a[i - 1], ignoreCase);
        for (int j = 1; j <= m; ++j) {
            char bj = folded(b[j - 1], ignoreCase);
            int best = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + (ai == bj ? 0 : 1)});
            if (i > 1 && j > 1 && ai == folded(b[j - 2], ignoreCase) && folded(a[i - 2], ignoreCase) == bj)
                best = std::min(best, before[j - 2] + 1);
            current[j] = best;
        }
        std::swap(before, previous);
        std::swap(previous, current);
    }
    return previous[m];
}

std::vector<std::string> suggestions(std::string_view word, const std::vector<std::string> &known) {
    std::vector<std::string> closest;
    int bestFolded = kMaxSuggestionEdits + 1, bestExact = 0;
    for (const std::string &candidate : known) {
        // Every edit changes the length by one at most: a word much longer
        // than every key (a line without spaces) costs nothing to rule out.
        int lengths = (int)word.size() - (int)candidate.size();
        if (lengths > kMaxSuggestionEdits || lengths < -kMaxSuggestionEdits)
            continue;
        int withoutCase = editDistance(word, candidate, true);
        if (withoutCase > bestFolded)
            continue;
        int withCase = editDistance(word, candidate, false);
        if (withoutCase < bestFolded || withCase < bestExact) {
            closest.clear();
            bestFolded = withoutCase;
            bestExact = withCase;
        } else if (withCase > bestExact) {
            continue;
        }
        closest.push_back(candidate);
    }
    return closest;
}

std::string didYouMean(const std::vector<std::string> &names) {
    if (names.empty())
        return std::string();
    std::string text = " (did you mean ";
    for (size_t i = 0; i < names.size(); ++i)
        text += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + ("\"" + names[i] + "\"");
    return text + "?)";
}

} // namespace lfprep
