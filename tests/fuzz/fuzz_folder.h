// Shared by the fuzz targets: a temporary folder for the life of the fuzzing
// process, the input written there as a configuration file, and the size of
// the small light field they work on.
#pragma once

#include <QtGlobal>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace lffuzz {

// The library reports everything itself on standard output; Qt's own
// complaints (a decoder's, say) would only fill the fuzzer's log.
inline void quietQtMessages(QtMsgType, const QMessageLogContext &, const QString &) {}

// A fault of the target itself or a broken promise of the library: said on
// standard error (the fuzzer closes standard output), then a crash, which
// the fuzzer reports with the input.
[[noreturn]] inline void fail(const std::string &what) {
    std::fprintf(stderr, "fuzz target: %s\n", what.c_str());
    std::abort();
}

class FuzzFolder {
  public:
    explicit FuzzFolder(const std::string &tag) {
        std::string pattern = (std::filesystem::temp_directory_path() / ("lfprep-fuzz-" + tag + "-XXXXXX")).string();
        if (mkdtemp(pattern.data()) == nullptr)
            fail("cannot create a temporary folder from " + pattern);
        path = pattern;
    }
    ~FuzzFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    FuzzFolder(const FuzzFolder &) = delete;
    FuzzFolder &operator=(const FuzzFolder &) = delete;

    std::filesystem::path path;
};

inline void writeBytes(const std::filesystem::path &file, const void *data, size_t size) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char *>(data), static_cast<std::streamsize>(size));
    if (!out)
        fail("cannot write " + file.string());
}

// The light field of the run target, 4 views of 8 x 6 pixels; the
// configuration target plans runs for views of that size.
inline constexpr int kViews = 4, kWidth = 8, kHeight = 6;

} // namespace lffuzz
