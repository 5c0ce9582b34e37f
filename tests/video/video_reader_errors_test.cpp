// VideoReader: every way a file fails to be read gives one message naming
// it, and no file is ever changed by being read.

#include "video_reader_fixtures.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <thread>

using lfprep::VideoReader;
using namespace lftest;
namespace fs = std::filesystem;

namespace {

// The videos every damaged file is made from: 20 frames of 64 x 48.
struct Sources {
    std::string frames;   // the ffmpeg tool's pattern for the PNG frames
    fs::path h264;        // index at the end, as the tool writes it
    fs::path ffv1;        // Matroska, slice checksums on
    fs::path firstPng;    // the first frame's PNG file
};

std::string bytesOf(const fs::path &file) { return readFile(file); }

void writeBytes(const fs::path &file, const std::string &bytes) { writeFile(file, bytes); }

// The file with its bytes from `at` on flipped over `count` bytes.
void damage(const fs::path &from, const fs::path &to, size_t at, size_t count) {
    std::string bytes = bytesOf(from);
    for (size_t i = at; i < at + count && i < bytes.size(); ++i)
        bytes[i] = (char)(bytes[i] ^ 0x5a);
    writeBytes(to, bytes);
}

// Where packet p (decode order) of a file's video lies: offset and size.
std::pair<size_t, size_t> packetBytes(const fs::path &file, int p) {
    CommandResult probed = runCommand("ffprobe -v error -select_streams v:0 -show_entries packet=pos,size -of csv=p=0 " +
                                      shellQuote(file.string()));
    std::istringstream lines(probed.output);
    std::string line;
    for (int i = 0; std::getline(lines, line); ++i)
        if (i == p) {
            // ffprobe prints size before pos.
            size_t comma = line.find(',');
            return {std::stoul(line.substr(comma + 1)), std::stoul(line.substr(0, comma))};
        }
    throw std::runtime_error("no packet " + std::to_string(p) + " in " + file.string());
}

struct ErrorCase {
    const char *name;
    // Makes the file in dir from the sources and returns its name.
    std::function<fs::path(const fs::path &dir, const Sources &sources)> make;
    // -1: the file does not open. Otherwise frames 0 .. read - 1 are read in
    // order, and reading stops with the message.
    int read;
    const char *why;
};

class VideoReaderError : public ::testing::TestWithParam<ErrorCase> {
  protected:
    static void SetUpTestSuite() {
        if (!ffmpegAvailable())
            return;
        folder = new TempDir("video-errors");
        sources.frames = makeFrames(folder->path() / "frames", 20, 64, 48);
        sources.h264 = encode(sources.frames, "-c:v libx264 -threads 1 -g 10 -bf 2 -pix_fmt yuv420p",
                              folder->path() / "h264.mp4");
        sources.firstPng = viewFile(folder->path() / "frames" / "0000", "cam_", 0);
        sources.ffv1 =
            encode(sources.frames, "-c:v ffv1 -level 3 -slicecrc 1 -g 5", folder->path() / "ffv1.mkv");
    }
    static void TearDownTestSuite() {
        delete folder;
        folder = nullptr;
    }
    static TempDir *folder;
    static Sources sources;
};

TempDir *VideoReaderError::folder = nullptr;
Sources VideoReaderError::sources;

void PrintTo(const ErrorCase &c, std::ostream *out) { *out << c.name; }

TEST_P(VideoReaderError, OneMessageNamesTheFileAndSaysWhy) {
    SKIP_WITHOUT_FFMPEG();
    const ErrorCase &c = GetParam();
    TempDir dir("video-error");
    fs::path file = c.make(dir.path(), sources);

    // Every file in the folder, to show that reading changes none.
    std::map<fs::path, std::string> before;
    for (const auto &entry : fs::recursive_directory_iterator(dir.path()))
        if (entry.is_regular_file())
            before[entry.path()] = bytesOf(entry.path());

    std::string message;
    {
        VideoReader reader(file.string(), 2);
        message = reader.error();
        if (c.read >= 0) {
            ASSERT_EQ(message, "") << "the file opens";
            QImage image;
            int f = 0;
            while (f < c.read && reader.readFrame(f, image))
                ++f;
            ASSERT_LT(f, c.read) << "every frame was read";
            message = reader.error();
        } else {
            EXPECT_EQ(reader.frameCount(), 0);
        }
    }
    EXPECT_EQ(message, "Could not read video " + file.string() + ": " + c.why);

    for (const auto &[path, bytes] : before)
        EXPECT_TRUE(bytesOf(path) == bytes) << path << " changed";
}

fs::path textFile(const fs::path &dir, const Sources &) {
    writeFile(dir / "notes.mp4", "these are not frames\n");
    return dir / "notes.mp4";
}

fs::path playlist(const fs::path &dir, const Sources &sources) {
    fs::copy_file(sources.h264, dir / "segment.mp4");
    writeFile(dir / "cam_00.mp4", "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\nsegment.mp4\n#EXT-X-ENDLIST\n");
    return dir / "cam_00.mp4";
}

fs::path concatList(const fs::path &dir, const Sources &sources) {
    fs::copy_file(sources.h264, dir / "part.mp4");
    writeFile(dir / "cam_00.mp4", "ffconcat version 1.0\nfile part.mp4\n");
    return dir / "cam_00.mp4";
}

fs::path rawStream(const fs::path &dir, const Sources &sources) {
    ffmpeg("-i " + shellQuote(sources.h264.string()) + " -c copy -f h264 " + shellQuote((dir / "raw.mp4").string()));
    return dir / "raw.mp4";
}

fs::path pngFile(const fs::path &dir, const Sources &sources) {
    fs::copy_file(sources.firstPng, dir / "view.mp4");
    return dir / "view.mp4";
}

fs::path audioOnly(const fs::path &dir, const Sources &) {
    ffmpeg("-f lavfi -i sine=duration=0.5 -c:a aac " + shellQuote((dir / "sound.mp4").string()));
    return dir / "sound.mp4";
}

fs::path missing(const fs::path &dir, const Sources &) { return dir / "absent.mp4"; }

fs::path folder(const fs::path &dir, const Sources &) {
    fs::create_directory(dir / "cams.mp4");
    return dir / "cams.mp4";
}

// The first part of a file, as a copy cut off there leaves it.
fs::path cut(const fs::path &from, const fs::path &to, double part) {
    std::string bytes = bytesOf(from);
    writeBytes(to, bytes.substr(0, (size_t)((double)bytes.size() * part)));
    return to;
}

fs::path mp4IndexLast(const fs::path &dir, const Sources &sources) {
    return cut(sources.h264, dir / "cut.mp4", 0.5);
}

fs::path mp4IndexFirst(const fs::path &dir, const Sources &sources) {
    ffmpeg("-i " + shellQuote(sources.h264.string()) + " -c copy -movflags +faststart " +
           shellQuote((dir / "whole.mp4").string()));
    fs::path file = cut(dir / "whole.mp4", dir / "cut.mp4", 0.7);
    fs::remove(dir / "whole.mp4");
    return file;
}

fs::path matroskaCut(const fs::path &dir, const Sources &sources) { return cut(sources.ffv1, dir / "cut.mkv", 0.7); }

fs::path aviCut(const fs::path &dir, const Sources &sources) {
    ffmpeg("-i " + sources.frames + " -c:v ffv1 " + shellQuote((dir / "whole.avi").string()));
    fs::path file = cut(dir / "whole.avi", dir / "cut.avi", 0.7);
    fs::remove(dir / "whole.avi");
    return file;
}

// Packet 12 of the ffv1 video, an intra-only stream: frame 12.
fs::path ffv1Damaged(const fs::path &dir, const Sources &sources) {
    auto [at, size] = packetBytes(sources.ffv1, 12);
    damage(sources.ffv1, dir / "damaged.mkv", at + size / 2, 1);
    return dir / "damaged.mkv";
}

fs::path sizeChange(const fs::path &dir, const Sources &sources) {
    std::string raw = " -c:v libx264 -threads 1 -bf 0 -f h264 ";
    ffmpeg("-i " + sources.frames + " -frames:v 10" + raw + shellQuote((dir / "a.h264").string()));
    ffmpeg("-i " + sources.frames + " -frames:v 10 -vf scale=32:24" + raw + shellQuote((dir / "b.h264").string()));
    writeBytes(dir / "ab.h264", bytesOf(dir / "a.h264") + bytesOf(dir / "b.h264"));
    ffmpeg("-r 25 -i " + shellQuote((dir / "ab.h264").string()) + " -c copy " + shellQuote((dir / "ab.mkv").string()));
    return dir / "ab.mkv";
}

// The Matroska codec name of H.264 changed to one that names no codec.
fs::path unknownCodec(const fs::path &dir, const Sources &sources) {
    ffmpeg("-i " + sources.frames + " -c:v libx264 -threads 1 " + shellQuote((dir / "known.mkv").string()));
    std::string bytes = bytesOf(dir / "known.mkv");
    size_t at = bytes.find("V_MPEG4/ISO/AVC");
    if (at == std::string::npos)
        throw std::runtime_error("no H.264 codec name in the Matroska file");
    bytes.replace(at, 15, "V_MPEG4/ISO/XYZ");
    fs::remove(dir / "known.mkv");
    writeBytes(dir / "unknown.mkv", bytes);
    return dir / "unknown.mkv";
}

fs::path whole(const fs::path &dir, const Sources &sources) {
    fs::copy_file(sources.h264, dir / "whole.mp4");
    return dir / "whole.mp4";
}

INSTANTIATE_TEST_SUITE_P(
    Files, VideoReaderError,
    ::testing::Values(
        ErrorCase{"text", textFile, -1, "not a video"},
        ErrorCase{"playlist", playlist, -1, "its container (hls) is not MP4/MOV, Matroska/WebM, AVI or NUT"},
        ErrorCase{"concat", concatList, -1, "its container (concat) is not MP4/MOV, Matroska/WebM, AVI or NUT"},
        ErrorCase{"raw", rawStream, -1, "its container (h264) is not MP4/MOV, Matroska/WebM, AVI or NUT"},
        ErrorCase{"png", pngFile, -1, "its container (png_pipe) is not MP4/MOV, Matroska/WebM, AVI or NUT"},
        ErrorCase{"audio", audioOnly, -1, "it holds no video stream"},
        ErrorCase{"missing", missing, -1, "no such file"},
        ErrorCase{"folder", folder, -1, "is a folder"},
        ErrorCase{"mp4_cut_index_last", mp4IndexLast, -1, "truncated"},
        ErrorCase{"mp4_cut_index_first", mp4IndexFirst, -1, "truncated"},
        ErrorCase{"matroska_cut", matroskaCut, -1, "truncated"},
        ErrorCase{"avi_cut", aviCut, -1, "truncated"},
        ErrorCase{"ffv1_checksum", ffv1Damaged, 20, "corrupt: decoding stopped at frame 12"},
        ErrorCase{"size_change", sizeChange, 20, "its frame size changes from 64 x 48 to 32 x 24 at frame 10"},
        ErrorCase{"unknown_codec", unknownCodec, -1, "its codec is unknown"},
        ErrorCase{"fewer_frames", whole, 21, "frame 20 is missing (it holds 20 frames)"}),
    [](const ::testing::TestParamInfo<ErrorCase> &info) { return std::string(info.param.name); });

// Damage that H.264 itself can detect stops decoding at one frame, the same
// whatever the decoder's threads, and every frame before it is read.
TEST(VideoReaderDamage, AStreamStopsAtTheSameFrameWhateverTheThreads) {
    SKIP_WITHOUT_FFMPEG();
    TempDir dir("video-damage");
    std::string frames = makeFrames(dir.path() / "frames", 20, 64, 48);
    fs::path file = encode(frames, "-c:v libx264 -threads 1 -g 10 -bf 2 -pix_fmt yuv420p", dir / "v.mp4");
    // The keyframe in the middle, damaged in its middle.
    auto [at, size] = packetBytes(file, 10);
    damage(file, dir / "damaged.mp4", at + size / 2, 16);
    std::string stopped;
    for (int threads : {1, 3, 8}) {
        SCOPED_TRACE(threads);
        VideoReader reader((dir / "damaged.mp4").string(), threads);
        ASSERT_EQ(reader.error(), "");
        QImage image;
        int f = 0;
        while (f < reader.frameCount() && reader.readFrame(f, image))
            ++f;
        ASSERT_LT(f, reader.frameCount()) << "the damage went unseen";
        EXPECT_EQ(reader.error(), "Could not read video " + (dir / "damaged.mp4").string() +
                                      ": corrupt: decoding stopped at frame " + std::to_string(f));
        if (stopped.empty())
            stopped = reader.error();
        EXPECT_EQ(reader.error(), stopped);
    }
}

// A playlist named like a camera video lists a FIFO. Opening the FIFO to
// read it would block until something writes; the watcher is that writer,
// so it sees any open, and nothing hangs.
TEST(VideoReaderDamage, APlaylistNeverMakesItOpenAnotherFile) {
    SKIP_WITHOUT_FFMPEG();
    TempDir dir("video-playlist");
    fs::path fifo = dir / "segment.ts";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const char *lists[] = {"#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\nsegment.ts\n#EXT-X-ENDLIST\n",
                           "ffconcat version 1.0\nfile segment.ts\n"};
    for (const char *list : lists) {
        writeFile(dir / "cam_00.mp4", list);
        std::atomic<bool> done{false}, opened{false};
        std::thread watcher([&] {
            while (!done) {
                int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0) {
                    opened = true;
                    close(fd);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        {
            VideoReader reader((dir / "cam_00.mp4").string(), 1);
            EXPECT_NE(reader.error(), "");
        }
        done = true;
        watcher.join();
        EXPECT_FALSE(opened) << list;
    }
}

} // namespace
