// The known word a mistyped one was most likely meant to be, for messages
// that answer an unknown key or name with "did you mean ...?".
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace lfprep {

// Suggestions are at most this many edits away.
inline constexpr int kMaxSuggestionEdits = 2;

// The fewest single-letter insertions, deletions, substitutions and swaps of
// two neighbouring letters that turn a into b (no letter is edited twice).
// With ignoreCase, ASCII letters compare without their case.
int editDistance(std::string_view a, std::string_view b, bool ignoreCase = false);

// The known words closest to word, ignoring case, when they are at most
// kMaxSuggestionEdits away: a word equal to it but for case is always the
// answer. Among equally close words those closer with case count; the rest
// stay in the order of known. Empty when no known word is that close.
std::vector<std::string> suggestions(std::string_view word, const std::vector<std::string> &known);

// " (did you mean "A"?)", " (did you mean "A" or "B"?)", ... for a message
// that ends in the word it answers; empty for no names.
std::string didYouMean(const std::vector<std::string> &names);

} // namespace lfprep
