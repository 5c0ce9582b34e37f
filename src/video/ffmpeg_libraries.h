// FFmpeg's libraries, loaded when a run first reads or writes a video.
//
// libavformat, libavcodec, libswscale and libavutil bring some 150 shared
// libraries with them, one or more per codec, and loading and relocating
// those cost every start of lfprep about 50 ms, two thirds of what the whole
// default task takes on a small light field at every core. lfprep is not
// linked to them: the video classes call FFmpeg through this table instead,
// ffmpeg().av_read_frame(...), and the table is filled with dlopen and dlsym
// the first time a video is opened, from the libraries of the major versions
// whose headers lfprep was built with. A run without video never loads them.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/cpu.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <string>

// Every FFmpeg function lfprep calls, with the library that defines it.
#define LFPREP_FFMPEG_FUNCTIONS(X)                                                                                     \
    X(avutil, av_dict_free)                                                                                            \
    X(avutil, av_dict_set)                                                                                             \
    X(avutil, av_frame_alloc)                                                                                          \
    X(avutil, av_frame_free)                                                                                           \
    X(avutil, av_frame_get_buffer)                                                                                     \
    X(avutil, av_frame_make_writable)                                                                                  \
    X(avutil, av_frame_ref)                                                                                            \
    X(avutil, av_frame_unref)                                                                                          \
    X(avutil, av_get_cpu_flags)                                                                                        \
    X(avutil, av_free)                                                                                                 \
    X(avutil, av_freep)                                                                                                \
    X(avutil, av_get_pix_fmt_name)                                                                                     \
    X(avutil, av_image_get_buffer_size)                                                                                \
    X(avutil, av_log_set_callback)                                                                                     \
    X(avutil, av_log_set_level)                                                                                        \
    X(avutil, av_malloc)                                                                                               \
    X(avutil, av_pix_fmt_desc_get)                                                                                     \
    X(avutil, av_reduce)                                                                                               \
    X(avutil, av_rescale_q)                                                                                            \
    X(avutil, av_strerror)                                                                                             \
    X(avutil, av_version_info)                                                                                         \
    X(swscale, sws_freeContext)                                                                                        \
    X(swscale, sws_getCoefficients)                                                                                    \
    X(swscale, sws_getContext)                                                                                         \
    X(swscale, sws_scale)                                                                                              \
    X(swscale, sws_setColorspaceDetails)                                                                               \
    X(avcodec, av_packet_alloc)                                                                                        \
    X(avcodec, av_packet_free)                                                                                         \
    X(avcodec, av_packet_move_ref)                                                                                     \
    X(avcodec, av_packet_rescale_ts)                                                                                   \
    X(avcodec, av_packet_unref)                                                                                        \
    X(avcodec, avcodec_alloc_context3)                                                                                 \
    X(avcodec, avcodec_descriptor_get)                                                                                 \
    X(avcodec, avcodec_find_decoder)                                                                                   \
    X(avcodec, avcodec_find_encoder_by_name)                                                                           \
    X(avcodec, avcodec_flush_buffers)                                                                                  \
    X(avcodec, avcodec_free_context)                                                                                   \
    X(avcodec, avcodec_get_class)                                                                                      \
    X(avcodec, avcodec_get_name)                                                                                       \
    X(avcodec, avcodec_open2)                                                                                          \
    X(avcodec, avcodec_parameters_from_context)                                                                        \
    X(avcodec, avcodec_parameters_to_context)                                                                          \
    X(avcodec, avcodec_receive_frame)                                                                                  \
    X(avcodec, avcodec_receive_packet)                                                                                 \
    X(avcodec, avcodec_send_frame)                                                                                     \
    X(avcodec, avcodec_send_packet)                                                                                    \
    X(avcodec, avcodec_version)                                                                                        \
    X(avformat, av_find_best_stream)                                                                                   \
    X(avformat, av_interleaved_write_frame)                                                                            \
    X(avformat, av_probe_input_buffer2)                                                                                \
    X(avformat, av_read_frame)                                                                                         \
    X(avformat, av_seek_frame)                                                                                         \
    X(avformat, av_write_trailer)                                                                                      \
    X(avformat, avformat_alloc_context)                                                                                \
    X(avformat, avformat_alloc_output_context2)                                                                        \
    X(avformat, avformat_close_input)                                                                                  \
    X(avformat, avformat_free_context)                                                                                 \
    X(avformat, avformat_new_stream)                                                                                   \
    X(avformat, avformat_open_input)                                                                                   \
    X(avformat, avformat_write_header)                                                                                 \
    X(avformat, avio_alloc_context)                                                                                    \
    X(avformat, avio_closep)                                                                                           \
    X(avformat, avio_context_free)                                                                                     \
    X(avformat, avio_feof)                                                                                             \
    X(avformat, avio_flush)                                                                                            \
    X(avformat, avio_open2)                                                                                            \
    X(avformat, avio_rb32)                                                                                             \
    X(avformat, avio_rb64)                                                                                             \
    X(avformat, avio_seek)                                                                                             \
    X(avformat, avio_size)

namespace lfprep {

// A table of function pointers with a single instance, filled in one pass. load() runs loadInto
// under std::call_once, which opens the four libraries in order and then looks up each listed
// function by name. The pass stops at the first library or function it cannot find, so after a
// failure some pointers may be set and the others still null. That is why load()'s result, and not
// a test of a single pointer, decides whether the table may be used. Code that calls through
// ffmpeg() has to have seen load() return true first, as EncoderIdentity does at the top of both
// its methods.
class FfmpegLibraries {
  public:
    // Loads the libraries on the first call, from any thread, and says
    // whether they are there: false, with problem set to why ("FFmpeg's
    // libraries could not be loaded: ..."), when one of them or one of its
    // functions is missing. Later calls give the first call's answer.
    static bool load(std::string &problem);

// Turns one list entry into one member: X(avcodec, avcodec_version) becomes a pointer named
// avcodec_version with the type of &::avcodec_version, null until it is resolved. The leading ::
// makes decltype look at the function the FFmpeg headers declare, not at the member of the same
// name being declared. decltype does not evaluate its operand, so naming the function here creates
// no reference for the linker to satisfy, which lets the program link without FFmpeg. The library
// argument is unused in this expansion; loadInto's expansion of the same list needs it to choose
// the handle.
#define LFPREP_FFMPEG_POINTER(library, function) decltype(&::function) function = nullptr;
    // The same list is expanded here and in loadInto, so a function added to it gains its member
    // and its lookup together, and calling an unlisted one through ffmpeg() does not compile. An
    // entry's first argument has to be the name of a member of Libraries, since loadInto pastes it
    // into libraries.library.handle. Lookups follow the list's order, so the problem text names
    // the first missing function. Each entry is required: a single one that cannot be found makes
    // load() fail for the whole run, even if that run would not have called it.
    LFPREP_FFMPEG_FUNCTIONS(LFPREP_FFMPEG_POINTER)
#undef LFPREP_FFMPEG_POINTER

  private:
    // ffmpeg() is a free function, so it needs friendship to reach the private instance. It hands
    // out a const reference: callers can call through the pointers but cannot reassign them, which
    // leaves load() as the way to fill the table. loadInto is neither member nor friend and gets
    // the table as a parameter from load(), then writes its public members. ffmpeg() itself checks
    // nothing, to keep each call down to a read of a pointer; before a successful load() that
    // pointer may be null, and calling through it is undefined behaviour.
    friend const FfmpegLibraries &ffmpeg();
    // The one table of the process, defined in ffmpeg_libraries.cpp. Its members all start from
    // constant null pointers, so it is initialised before any code runs, and no later static
    // initialiser can wipe pointers that load() has already stored. It is written inside
    // std::call_once alone, and a thread returning from load() is guaranteed to see those writes,
    // so reading the table afterwards takes no lock. A thread that does not call load() itself
    // needs some other ordering after a thread that did, such as being started by it later.
    static FfmpegLibraries loaded;
};

// FFmpeg's functions, once FfmpegLibraries::load() has succeeded.
inline const FfmpegLibraries &ffmpeg() { return FfmpegLibraries::loaded; }

} // namespace lfprep
