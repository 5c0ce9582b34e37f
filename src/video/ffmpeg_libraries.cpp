#include "video/ffmpeg_libraries.h"

extern "C" {
#include <libavcodec/version.h>
#include <libavformat/version.h>
#include <libavutil/version.h>
#include <libswscale/version.h>
}

#include <dlfcn.h>
#include <mutex>

namespace lfprep {

FfmpegLibraries FfmpegLibraries::loaded;

namespace {

#define LFPREP_SONAME(library, MAJOR) "lib" #library ".so." AV_STRINGIFY(MAJOR)

// Each library by the name of the major version lfprep was built with, so
// that the functions' types are those of the headers. Each is loaded after
// the ones it needs.
struct Library {
    const char *fileName;
    void *handle = nullptr;
};

struct Libraries {
    Library avutil{LFPREP_SONAME(avutil, LIBAVUTIL_VERSION_MAJOR)};
    Library swscale{LFPREP_SONAME(swscale, LIBSWSCALE_VERSION_MAJOR)};
    Library avcodec{LFPREP_SONAME(avcodec, LIBAVCODEC_VERSION_MAJOR)};
    Library avformat{LFPREP_SONAME(avformat, LIBAVFORMAT_VERSION_MAJOR)};
};

std::string loadInto(FfmpegLibraries &table) {
    Libraries libraries;
    for (Library *library : {&libraries.avutil, &libraries.swscale, &libraries.avcodec, &libraries.avformat}) {
        // Never closed: the functions stay valid for the rest of the run.
        library->handle = dlopen(library->fileName, RTLD_NOW | RTLD_LOCAL);
        if (!library->handle) {
            const char *why = dlerror();
            return why ? why : library->fileName;
        }
    }
#define LFPREP_FFMPEG_RESOLVE(library, function)                                                                       \
    table.function = reinterpret_cast<decltype(&::function)>(dlsym(libraries.library.handle, #function));              \
    if (!table.function)                                                                                               \
        return std::string(libraries.library.fileName) + " has no " #function;
    LFPREP_FFMPEG_FUNCTIONS(LFPREP_FFMPEG_RESOLVE)
#undef LFPREP_FFMPEG_RESOLVE
    return std::string();
}

} // namespace

#if defined(__SANITIZE_ADDRESS__)
#define LFPREP_LEAKS_CHECKED
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LFPREP_LEAKS_CHECKED
#endif
#endif

#ifdef LFPREP_LEAKS_CHECKED
// Two of the libraries FFmpeg brings never free what they allocate: x265
// keeps copies of a few parameter strings, and libsrt an object its static
// initialiser makes when it is loaded. Nothing is said about them: standard
// error stays empty.
extern "C" const char *__lsan_default_suppressions() { return "leak:libx265.so\nleak:libsrt\n"; }
extern "C" const char *__lsan_default_options() { return "print_suppressions=0"; }
#endif

bool FfmpegLibraries::load(std::string &problem) {
    static std::once_flag once;
    static std::string failure;
    std::call_once(once, [] { failure = loadInto(loaded); });
    if (failure.empty())
        return true;
    problem = "FFmpeg's libraries could not be loaded: " + failure;
    return false;
}

} // namespace lfprep
