// Index checks of the small vector and matrix types. An index out of range is
// a programming error, never a consequence of input: it stops the program
// with the failed condition and the template it comes from.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace lfprep {

[[noreturn]] inline void wmlAssertFailed(const char *condition, const char *source) {
    std::printf("%s: assertion failed: %s\n", source, condition);
    std::fflush(stdout);
    std::abort();
}

} // namespace lfprep

#define WML_ASSERT(cond, source)                                                                   \
    do {                                                                                           \
        if (!(cond))                                                                               \
            ::lfprep::wmlAssertFailed(#cond, source);                                              \
    } while (0)
