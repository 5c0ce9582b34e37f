// VideoReader: which packet a frame decodes from, frames read from any
// starting point against the frames decoded in order, and the colour
// conversion against the ffmpeg tool's own with the same settings.

#include "video_reader_fixtures.h"

#include "video/packet_index.h"
#include "video/rgb_converter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using lfprep::PacketIndex;
using lfprep::RgbPlanes;
using lfprep::VideoReader;
using namespace lftest;

namespace {

// An open GOP in decode order: each packet's time is its frame. The frames
// 5, 6 and 7 come after keyframe 8 but are shown before it, and refer to
// the GOP before.
PacketIndex openGop() {
    // Packets are numbered by the order of the add calls, so packet 5 is the one shown at time 8.
    // The two keyframes are packets 0 and 5, each packet lasts 1, and all are shown.
    PacketIndex index;
    const int times[] = {0, 4, 2, 1, 3, 8, 6, 5, 7, 12, 10, 9, 11};
    for (int t : times)
        index.add(t, t, 1, t == 0 || t == 8, true);
    // EXPECT rather than ASSERT, because GoogleTest's fatal assertions return without a value and
    // so do not compile in a function that returns one.
    EXPECT_TRUE(index.finish());
    return index;
}

TEST(PacketIndex, EachFrameStartsAtTheLatestKeyframeItDecodesFrom) {
    PacketIndex index = openGop();
    ASSERT_EQ(index.frameCount(), 13);
    // Packet numbers, not frame numbers. Frames 5, 6 and 7 arrive as packets 7, 6 and 8, after
    // keyframe packet 5, yet must start at packet 0: a decoder started at packet 5 would lack the
    // earlier GOP they refer to. Frame 8 is the first that may start at packet 5.
    const int start[13] = {0, 0, 0, 0, 0, 0, 0, 0, 5, 5, 5, 5, 5};
    for (int f = 0; f < 13; ++f) {
        EXPECT_EQ(index.frameTime(f), f);
        EXPECT_EQ(index.startFor(f), start[f]) << "frame " << f;
    }
    // Both lookups go by time. The packet shown at time 7 is the ninth added, hence 8, while the
    // frame at time 7 is frame 7, since frames count in order of showing.
    EXPECT_EQ(index.packetAt(7), 8);
    EXPECT_EQ(index.frameAt(7), 7);
    // The last frame starts at 12 and lasts 1, so time 13 is the end of the video and belongs to
    // no packet.
    EXPECT_EQ(index.packetAt(13), -1);
    EXPECT_EQ(index.endTime(), 13);
}

TEST(PacketIndex, PacketsNotShownAreNoFramesAndSharedTimesAreRefused) {
    PacketIndex index;
    index.add(-1, -1, 1, true, false); // cut by an edit list
    index.add(0, 0, 1, false, true);
    index.add(1, 1, 1, false, true);
    ASSERT_TRUE(index.finish());
    EXPECT_EQ(index.frameCount(), 2);
    // The hidden packet keeps its packet number but takes no frame number, so frame 0 is packet 1.
    EXPECT_EQ(index.frameAt(-1), -1);
    EXPECT_EQ(index.packetAt(-1), 0);
    // The hidden packet is the sole keyframe, so decoding has to start from it even though it is
    // never shown. Dropping it from the index would leave both frames without a start.
    EXPECT_EQ(index.startFor(1), 0);

    // Two shown packets at one time leave the frame order undecided, so finish refuses the index.
    PacketIndex twice;
    twice.add(0, 0, 1, true, true);
    twice.add(0, 0, 1, false, true);
    EXPECT_FALSE(twice.finish());
}

// The expected value is v * 255 / 65535 rounded to the nearest integer: 128 gives 65407 / 65535 =
// 0 and 129 gives 65662 / 65535 = 1. The largest product, 65535 * 255, fits in 32 bits.
TEST(RgbConverter, SixteenBitSamplesRoundAsPngSamplesDo) {
    for (uint32_t v = 0; v < 65536; ++v)
        ASSERT_EQ(lfprep::RgbConverter::eightBits((uint16_t)v), (v * 255 + 32767) / 65535) << v;
}

// ---- Frames from any starting point ------------------------------------------

struct SeekCase {
    // Also read by the test: a name containing "open GOP" makes it insist on frames shown before
    // their keyframe.
    const char *name;
    const char *encoding;
    // The extension picks the container the ffmpeg tool writes, and the whole name becomes the
    // test's name, so it must differ between cases.
    const char *file;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// SeekCase; without it a failing case would be printed as raw bytes.
void PrintTo(const SeekCase &c, std::ostream *out) { *out << c.name; }

class VideoSeek : public ::testing::TestWithParam<SeekCase> {};

// A chunk of a run: frames first .. first + 3 read by a reader of its own,
// as a run starting at first reads them.
TEST_P(VideoSeek, ChunksGiveTheFramesOfADecodeFromTheStart) {
    SKIP_WITHOUT_FFMPEG();
    TempDir dir("video-seek");
    std::string frames = makeFrames(dir.path() / "frames", 40, 64, 48);
    std::string file = encode(frames, GetParam().encoding, dir / GetParam().file);

    VideoReader whole(file, 1);
    ASSERT_EQ(whole.error(), "");
    ASSERT_EQ(whole.frameCount(), 40);
    std::vector<QImage> reference = readAll(whole);
    // The first read counts as a seek, so a full pass in order ends at 1, not 0.
    EXPECT_EQ(whole.seekCount(), 1) << "reading in order never seeks again";

    // The keyframes in presentation order, from ffprobe.
    std::vector<ProbedPacket> packets = probePackets(file);
    // Sorted below, since packets come in decode order and B-frames put their times out of order;
    // a time's place in the sorted list is then its frame number.
    std::vector<long long> times;
    for (const ProbedPacket &p : packets)
        times.push_back(p.pts);
    std::sort(times.begin(), times.end());
    std::vector<int> keyframes;
    bool leadingPictures = false;
    for (size_t p = 0; p < packets.size(); ++p) {
        if (!packets[p].keyframe)
            continue;
        // lower_bound counts the packets shown earlier, which is the keyframe's frame number. With
        // times 0, 512 and 1024, a keyframe at 1024 is frame 2.
        keyframes.push_back((int)(std::lower_bound(times.begin(), times.end(), packets[p].pts) - times.begin()));
        // In an open GOP the packet right after a keyframe in decode order has an earlier time
        // than the keyframe, as 6 follows 8 in openGop.
        leadingPictures = leadingPictures || (p + 1 < packets.size() && packets[p + 1].pts < packets[p].pts);
    }
    // The chunks below index keyframes[1] and keyframes[2], so fewer than three must end the test
    // here.
    ASSERT_GE(keyframes.size(), 3u);
    int key = keyframes[1];
    // If the encoder stopped making such frames, the chunk before the keyframe would still pass
    // but no longer cover a frame that decodes after that keyframe and needs the GOP before it.
    if (std::string(GetParam().name).find("open GOP") != std::string::npos) {
        ASSERT_TRUE(leadingPictures) << "the fixture has no frame shown before its keyframe";
    }

    struct Chunk {
        const char *where;
        int first;
    };
    // With ffv1's keyframes every 8 frames, at 0, 8, 16, 24 and 32, the chunks start at 8, 7, 8 +
    // (16 - 8) / 2 = 12, and 32.
    const Chunk chunks[] = {{"on a keyframe", key},
                            {"on the frame before a keyframe", key - 1},
                            {"mid-GOP", key + (keyframes[2] - key) / 2},
                            {"on the last keyframe", keyframes.back()}};
    VideoReader backwards(file, 2);
    for (const Chunk &chunk : chunks) {
        SCOPED_TRACE(chunk.where);
        VideoReader reader(file, 3);
        // The bound of 40 matters for the last keyframe, which may lie fewer than four frames from
        // the end.
        for (int f = chunk.first; f < std::min(chunk.first + 4, 40); ++f) {
            QImage image;
            ASSERT_TRUE(reader.readFrame(f, image)) << reader.error();
            EXPECT_TRUE(samePixels(image, reference[f])) << "frame " << f;
        }
        // The chunk's first frame takes the one seek; the rest must follow by plain decoding, even
        // where the chunk crosses a keyframe.
        EXPECT_EQ(reader.seekCount(), 1);
    }
    // One reader going back and forth.
    for (int c = (int)(sizeof chunks / sizeof chunks[0]) - 1; c >= 0; --c) {
        // Taking the chunks last to first gives, for ffv1, frames 32, 12, 7 and 8: two jumps back,
        // then one step forward over a keyframe. State left in the decoder by a jump would show as
        // wrong pixels.
        QImage image;
        ASSERT_TRUE(backwards.readFrame(chunks[c].first, image)) << backwards.error();
        EXPECT_TRUE(samePixels(image, reference[chunks[c].first])) << chunks[c].where;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, VideoSeek,
    ::testing::Values(
        SeekCase{"h264 with B-frames", "-c:v libx264 -threads 1 -g 12 -bf 3 -pix_fmt yuv420p", "h264.mp4"},
        SeekCase{"h265 with x265's default open GOP",
                 "-c:v libx265 -x265-params log-level=none:keyint=12:pools=1:frame-threads=1 -pix_fmt yuv420p",
                 "h265.mp4"},
        SeekCase{"ffv1 in Matroska", "-c:v ffv1 -g 8", "ffv1.mkv"}),
    [](const ::testing::TestParamInfo<SeekCase> &info) {
        // GoogleTest allows letters, digits and underscores in these names, so the dot is
        // replaced: h264.mp4 becomes h264_mp4.
        std::string name = info.param.file;
        return name.substr(0, name.find('.')) + "_" + name.substr(name.find('.') + 1);
    });

TEST(VideoReader, PixelsDoNotDependOnTheDecoderThreads) {
    SKIP_WITHOUT_FFMPEG();
    TempDir dir("video-threads");
    std::string frames = makeFrames(dir.path() / "frames", 24, 64, 48);
    std::string file = encode(frames, "-c:v libx264 -threads 1 -g 10 -bf 2 -pix_fmt yuv420p", dir / "v.mp4");
    VideoReader one(file, 1), six(file, 6);
    std::vector<QImage> a = readAll(one), b = readAll(six);
    ASSERT_EQ(a.size(), b.size());
    for (size_t f = 0; f < a.size(); ++f)
        EXPECT_TRUE(samePixels(a[f], b[f])) << "frame " << f;
    EXPECT_GT(six.memoryEstimate(), one.memoryEstimate()) << "each decoding thread holds a frame";
    // A yuv420p frame takes one and a half bytes a pixel, here 64 * 48 * 3 / 2 = 4608, so two
    // frames make 9216 bytes.
    EXPECT_GE(one.memoryEstimate(), 64 * 48 * 3 / 2 * 2) << "a reference frame and the one decoded";
}

TEST(VideoReader, ReportsTheStreamsRateTimeBaseAndSize) {
    SKIP_WITHOUT_FFMPEG();
    TempDir dir("video-rate");
    std::string frames = makeFrames(dir.path() / "frames", 6, 48, 32);
    struct Case {
        const char *file;
        const char *encoding;
        int num, den;
    };
    // The rates are fractions and are compared as such, so 30000/1001 must come back exactly and
    // not as a rounded 29.97, from each of the four containers.
    const Case cases[] = {{"ntsc.mp4", "-c:v libx264 -threads 1", 30000, 1001},
                          {"pal.mkv", "-c:v ffv1", 25, 1},
                          {"film.nut", "-c:v ffv1", 24, 1},
                          {"cine.avi", "-c:v ffv1", 24000, 1001}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        std::string rate = std::to_string(c.num) + "/" + std::to_string(c.den);
        // -framerate stands before -i because it is an option of the image input: it sets the rate
        // at which the PNG files are taken, so no frame is dropped or repeated to reach it.
        ffmpeg("-framerate " + rate + " -i " + frames + " " + c.encoding + " " + shellQuote((dir / c.file).string()));
        VideoReader reader((dir / c.file).string(), 1);
        ASSERT_EQ(reader.error(), "");
        EXPECT_EQ(reader.frameCount(), 6);
        EXPECT_EQ(reader.width(), 48);
        EXPECT_EQ(reader.height(), 32);
        EXPECT_EQ(reader.frameRate().num, c.num);
        EXPECT_EQ(reader.frameRate().den, c.den);
        // The time base is the container's choice and differs between them, so the test asks just
        // for a usable denominator.
        EXPECT_GT(reader.timeBase().den, 0);
    }
}

// ---- Colour -------------------------------------------------------------------

struct ColourCase {
    const char *name;
    int width, height;
    const char *encoding;
    const char *file;
    // The ffmpeg tool's conversion the frames must equal: the input matrix and
    // range, and rgb24 or rgb48be. Empty: the frames are the PNG files.
    const char *matrix;
    const char *range;
    const char *format;
};

void PrintTo(const ColourCase &c, std::ostream *out) { *out << c.name; }

class VideoColour : public ::testing::TestWithParam<ColourCase> {};

// Whether the file's frames read into planes (a view in a light field, with
// memory on either side) are the images read, and nothing outside the planes
// was written.
::testing::AssertionResult samePlanes(const std::string &file, const std::vector<QImage> &images) {
    // The images must be RGB888 and of the file's size, as the loops below step through their rows
    // by three bytes a pixel without checking.
    VideoReader reader(file, 1);
    const size_t guard = 64, size = (size_t)reader.width() * reader.height();
    const uint8_t unwritten = 0xA5;
    for (int f = 0; f < (int)images.size(); ++f) {
        // The layout is guard, red, green, blue, guard. For 64 x 48 a plane is 3072 bytes and the
        // buffer 9344: red starts at 64, green at 3136, blue at 6208 and the second guard at 9280.
        // The planes touch, so a write past the end of red can show only as a wrong green pixel.
        std::vector<uint8_t> memory(3 * size + 2 * guard, unwritten);
        uint8_t *red = memory.data() + guard, *green = red + size, *blue = green + size;
        if (!reader.readFrame(f, RgbPlanes{red, green, blue}))
            return ::testing::AssertionFailure() << reader.error();
        for (size_t i = 0; i < guard; ++i)
            if (memory[i] != unwritten || memory[3 * size + guard + i] != unwritten)
                return ::testing::AssertionFailure() << "frame " << f << ": written outside its planes";
        for (int y = 0; y < reader.height(); ++y) {
            // Each row is fetched anew because QImage pads its rows to 4 bytes, while the planes
            // have no padding: at width 47 a row holds 141 bytes but takes up 144.
            const uint8_t *pixel = images[f].constScanLine(y);
            for (int x = 0; x < reader.width(); ++x, pixel += 3) {
                size_t at = (size_t)y * reader.width() + x;
                if (red[at] != pixel[0] || green[at] != pixel[1] || blue[at] != pixel[2])
                    return ::testing::AssertionFailure() << "frame " << f << ": pixel " << x << ", " << y << " differs";
            }
        }
    }
    return ::testing::AssertionSuccess();
}

TEST_P(VideoColour, FramesEqualTheToolsConversionWithTheSameSettings) {
    SKIP_WITHOUT_FFMPEG();
    const ColourCase &c = GetParam();
    TempDir dir("video-colour");
    std::string frames = makeFrames(dir.path() / "frames", 3, c.width, c.height);
    std::string file = encode(frames, c.encoding, dir / c.file);
    std::vector<std::filesystem::path> expected;
    if (*c.matrix) {
        std::filesystem::create_directory(dir / "ref");
        // The scaler flags affect how chroma is interpolated and rounded, so they have to match
        // the reader's own for the pixels to be equal. Matrix and range are named outright, so the
        // reference does not rest on the tool's reading of the file's tags.
        ffmpeg("-i " + shellQuote(file) +
               " -vf scale=flags=bicubic+accurate_rnd+full_chroma_int:in_color_matrix=" + c.matrix +
               ":in_range=" + c.range + ",format=" + c.format + " " + shellQuote((dir / "ref" / "%03d.png").string()));
        // The tool numbers the images it writes from 1, so frame 0 is 001.png.
        for (int f = 0; f < 3; ++f)
            expected.push_back(viewFile(dir / "ref", "", f + 1));
    } else {
        // One digit after "000" is enough for the three frames: the folders are 0000 to 0002.
        for (int f = 0; f < 3; ++f)
            expected.push_back(viewFile(dir / "frames" / ("000" + std::to_string(f)), "cam_", 0));
    }
    VideoReader reader(file, 2);
    ASSERT_EQ(reader.error(), "");
    std::vector<QImage> read = readAll(reader);
    ASSERT_EQ(read.size(), 3u);
    for (int f = 0; f < 3; ++f) {
        // Checked apart from the pixels because samePixels converts both images to RGB888 and
        // would hide another format, and samePlanes reads the rows as RGB888.
        EXPECT_EQ(read[f].format(), QImage::Format_RGB888);
        EXPECT_TRUE(samePixels(read[f], viewAsLoaded(expected[f]))) << "frame " << f;
    }

    EXPECT_TRUE(samePlanes(file, read));
}

// The first two cases differ in frame size but not in encoding, so the height alone must switch
// the matrix from bt601 to bt709. In the odd-width case a row of 47 pixels has 24 chroma samples,
// so the last one serves a single pixel. The rgb48be reference is a 16-bit PNG, which viewAsLoaded
// rounds to 8 bits.
INSTANTIATE_TEST_SUITE_P(
    Streams, VideoColour,
    ::testing::Values(
        ColourCase{"h264 untagged below 720 lines is BT.601 limited range", 64, 48,
                   "-c:v libx264 -threads 1 -pix_fmt yuv420p", "sd.mp4", "bt601", "tv", "rgb24"},
        ColourCase{"h264 untagged of 720 lines is BT.709 limited range", 32, 720,
                   "-c:v libx264 -threads 1 -pix_fmt yuv420p", "hd.mp4", "bt709", "tv", "rgb24"},
        ColourCase{"h264 tagged BT.709 full range keeps its tags", 64, 48,
                   "-c:v libx264 -threads 1 -pix_fmt yuv420p -colorspace bt709 -color_range pc", "full.mp4",
                   "bt709", "pc", "rgb24"},
        ColourCase{"ffv1 4:4:4 takes the container's tags", 64, 48,
                   "-c:v ffv1 -pix_fmt yuv444p -colorspace bt709 -color_range tv", "tagged.mkv", "bt709", "tv",
                   "rgb24"},
        ColourCase{"4:2:2 of an odd width", 47, 33, "-c:v ffv1 -pix_fmt yuv422p", "odd.mkv", "bt601", "tv", "rgb24"},
        ColourCase{"grey, limited range", 64, 48, "-c:v ffv1 -pix_fmt gray", "grey.mkv", "bt601", "tv", "rgb24"},
        ColourCase{"10-bit 4:2:0 goes through 16 bits and rounds as a 16-bit PNG", 64, 48,
                   "-c:v ffv1 -pix_fmt yuv420p10le", "deep.mkv", "bt601", "tv", "rgb48be"},
        ColourCase{"RGB ffv1 is the PNG frames", 64, 48, "-c:v ffv1", "rgb.nut", "", "", ""}),
    [](const ::testing::TestParamInfo<ColourCase> &info) {
        // The name is the file's stem, so two cases may not share one even with different
        // extensions.
        std::string name = info.param.file;
        return name.substr(0, name.find('.'));
    });

// Narrow frames, which swscale cannot write straight into planes, and the
// widths either side of where they start to go straight in.
TEST(VideoColour, FramesOfEveryWidthGoIntoPlanesAsIntoImages) {
    SKIP_WITHOUT_FFMPEG();
    TempDir dir("video-planes");
    for (int width : {2, 6, 15, 16, 17, 40}) {
        SCOPED_TRACE(width);
        std::string frames = makeFrames(dir.path() / ("frames" + std::to_string(width)), 2, width, 10);
        std::string file = encode(frames, "-c:v ffv1 -pix_fmt yuv420p", dir / ("w" + std::to_string(width) + ".mkv"));
        VideoReader reader(file, 1);
        ASSERT_EQ(reader.error(), "");
        // The reference is the reader's own images, so this compares its two ways of output with
        // each other, not with the tool.
        EXPECT_TRUE(samePlanes(file, readAll(reader)));
    }
}

// Every 16-bit value, through the reader and through a 16-bit PNG file.
TEST(VideoColour, Rgb48FramesEqualTheSixteenBitPngOfTheSameSamples) {
    SKIP_WITHOUT_FFMPEG();
    TempDir dir("video-rgb48");
    std::string raw;
    for (uint32_t i = 0; i < 65536; ++i) {
        // Each channel runs through all 65536 values: the first upwards, the second downwards, the
        // third scattered, since multiplying by an odd number modulo 65536 repeats no value. The
        // 65536 pixels fill the 256 x 256 frame exactly.
        uint16_t samples[3] = {(uint16_t)i, (uint16_t)(65535 - i), (uint16_t)(i * 7919u)};
        for (uint16_t s : samples) {
            // High byte first, as rgb48be wants: sample 258 is written as bytes 1 and 2.
            raw += (char)(s >> 8);
            raw += (char)(s & 0xff);
        }
    }
    writeFile(dir / "samples.raw", raw);
    std::string input = "-f rawvideo -pix_fmt rgb48be -s 256x256 -i " + shellQuote((dir / "samples.raw").string());
    ffmpeg(input + " -pix_fmt rgb48be " + shellQuote((dir / "deep.png").string()));
    // The same samples in the other byte order and without compression, so a reader that mixed up
    // the two bytes would differ from the PNG.
    ffmpeg(input + " -c:v rawvideo -pix_fmt rgb48le " + shellQuote((dir / "deep.nut").string()));
    VideoReader reader((dir / "deep.nut").string(), 1);
    ASSERT_EQ(reader.error(), "");
    QImage image;
    ASSERT_TRUE(reader.readFrame(0, image)) << reader.error();
    EXPECT_TRUE(samePixels(image, viewAsLoaded(dir / "deep.png")));
}

// The rail tracker's brightness frames and the frames handed over for a
// conversion elsewhere: a Y'CbCr stream's Y' plane as decoded, the luma of
// an RGB stream's pixels, and held frames that convert to readFrame's
// pixels, in any order of reading.
TEST(VideoReader, LumaAndHeldFramesGiveTheDecodedFrames) {
    SKIP_WITHOUT_FFMPEG();
    TempDir dir("video-luma");
    std::string frames = makeFrames(dir.path() / "frames", 6, 40, 24);
    for (const char *encoding : {"-c:v libx264 -g 3 -pix_fmt yuv420p", "-c:v ffv1 -pix_fmt bgr0"}) {
        SCOPED_TRACE(encoding);
        bool yuv = std::string(encoding).find("yuv") != std::string::npos;
        std::string file = encode(frames, encoding, dir / (yuv ? "luma.mp4" : "luma.mkv"));
        std::string grey;
        if (yuv) {
            // extractplanes copies the Y' plane without a colour conversion, giving the decoded
            // bytes: 40 * 24 = 960 a frame, 5760 for all six.
            ffmpeg("-i " + shellQuote(file) + " -vf extractplanes=y -f rawvideo -pix_fmt gray " + shellQuote((dir / "y.raw").string()));
            grey = readFile(dir / "y.raw");
            ASSERT_EQ(grey.size(), (size_t)6 * 40 * 24);
        }
        // One reader serves the luma and held frames out of order while the other supplies the
        // reference in order, so neither disturbs the other's position.
        VideoReader reader(file, 2), other(file, 1);
        std::vector<QImage> images = readAll(other);
        lfprep::HeldFrame held;
        for (int f : {4, 1, 5}) {
            std::vector<uint8_t> luma(40 * 24);
            ASSERT_TRUE(reader.readLuma(f, luma.data(), 40)) << reader.error();
            for (int y = 0; y < 24; ++y)
                for (int x = 0; x < 40; ++x) {
                    const uchar *p = images[(size_t)f].constScanLine(y) + 3 * x;
                    // The raw file holds the frames one after another: frame 4, row 2, column 3 is
                    // byte (4 * 24 + 2) * 40 + 3 = 3923. For RGB the weights add up to 256 and 128
                    // rounds, so white stays 255: (65280 + 128) >> 8.
                    int expected = yuv ? (uint8_t)grey[(size_t)(f * 24 + y) * 40 + x]
                                       : (int)((77u * p[0] + 150u * p[1] + 29u * p[2] + 128u) >> 8);
                    ASSERT_EQ(luma[(size_t)y * 40 + x], expected) << "frame " << f << " at " << x << ", " << y;
                }
            // Asks for the frame readLuma has just given, so the reader must be able to deliver
            // one frame twice. The same held object is used each time round and has to take on the
            // new frame.
            ASSERT_TRUE(reader.holdFrame(f, held)) << reader.error();
            QImage image;
            std::string why;
            ASSERT_TRUE(held.toImage(image, why)) << why;
            EXPECT_TRUE(samePixels(image, images[(size_t)f])) << "frame " << f;
        }
    }
}

// Frames asked for alone, with the frames that nothing refers to left
// undecoded: the same pixels at one and two decoder threads; a frame not
// asked for is refused, and asking for none reads every frame again.
TEST(VideoReader, FramesAskedForAloneGiveTheDecodedFrames) {
    SKIP_WITHOUT_FFMPEG();
    TempDir dir("video-only");
    std::string frames = makeFrames(dir.path() / "frames", 12, 40, 24);
    std::string file = encode(frames, "-c:v libx264 -bf 3 -g 12 -pix_fmt yuv420p", dir / "bframes.mp4");
    VideoReader all(file, 1);
    std::vector<QImage> images = readAll(all);
    ASSERT_EQ(images.size(), (size_t)12);
    // In rising order, with gaps, so that there are frames between them the decoder may skip.
    const std::vector<int> asked = {1, 2, 6, 10};
    for (int threads : {1, 2}) {
        SCOPED_TRACE(threads);
        VideoReader reader(file, threads);
        reader.readOnly(asked);
        for (int f : asked) {
            QImage image;
            ASSERT_TRUE(reader.readFrame(f, image)) << reader.error();
            EXPECT_TRUE(samePixels(image, images[(size_t)f])) << "frame " << f;
        }
        QImage image;
        // Frame 3 exists but lies outside the list, so the call must fail with a message rather
        // than give a neighbouring frame.
        EXPECT_FALSE(reader.readFrame(3, image));
        EXPECT_NE(reader.error().find("frame 3 was not asked for"), std::string::npos) << reader.error();
        // An empty list lifts the restriction. The refusal must not stick either: the same reader
        // then goes back from frame 10 to frame 3, which may have been skipped the first time.
        reader.readOnly({});
        ASSERT_TRUE(reader.readFrame(3, image)) << reader.error();
        EXPECT_TRUE(samePixels(image, images[3]));
    }
}

} // namespace
