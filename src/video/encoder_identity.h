// What besides the frames and the settings fixes an encoded video's bytes:
// the encoder's build and the kind of CPU it runs on. x264 and x265 pick
// their code paths by the instruction sets the CPU offers, and not every
// path gives the same bits, so a video made again with the same settings is
// the same file only with the same build on the same class of CPU. A
// finished video's marker holds both, so that a run resumed after an
// upgrade or on another machine makes its videos again.
#pragma once

#include "video/video_encoding.h"

#include <string>

namespace lfprep {

class EncoderIdentity {
  public:
    // The FFmpeg build and the encoder's own build as the encoder states it
    // in its streams (for x264, "x264 - core 164 r3095 baf180e"), one line:
    // found once per codec by encoding one small picture. "FFmpeg's
    // libraries could not be loaded" when they cannot.
    static std::string build(VideoCodec codec);
    // The architecture and the highest instruction-set level the CPU offers
    // as FFmpeg detects it, with the flags that mark a set slow and the
    // extensions beside the levels, e.g. "x86-64 avx512icl fma3 bmi2".
    static std::string cpuClass();
};

} // namespace lfprep
