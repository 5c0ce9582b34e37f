// The packets of one video stream, as the demuxer gives them (decode
// order), with their presentation times: frame f is the f-th shown frame in
// presentation order, counting from 0, and a decoded frame is identified by
// its presentation time alone.
#pragma once

#include <cstdint>
#include <vector>

namespace lfprep {

class PacketIndex {
  public:
    // The next packet in decode order. time is its presentation time (its
    // decode time where it has none), seekTime the earliest of its two
    // times, both in the stream's time base; duration may be 0. A packet
    // that is not shown (one an edit list cuts) is still decoded.
    void add(int64_t time, int64_t seekTime, int64_t duration, bool keyframe, bool shown);
    // Orders the shown frames by time. False when two packets share a time,
    // which would leave a decoded frame ambiguous.
    bool finish();

    int frameCount() const { return (int)frames.size(); }
    int packetCount() const { return (int)packets.size(); }

    int64_t frameTime(int frame) const { return packets[frames[frame]].time; }
    int packetOfFrame(int frame) const { return frames[frame]; }
    int64_t seekTime(int packet) const { return packets[packet].seekTime; }
    bool keyframe(int packet) const { return packets[packet].keyframe; }

    // The packet, in decode order, with this time; -1 when there is none.
    int packetAt(int64_t time) const;
    // The shown frame with this time; -1 when there is none.
    int frameAt(int64_t time) const;
    // The shown frame a packet decodes to; -1 for a packet not shown.
    int frameOfPacket(int packet) const { return packetFrames[packet]; }

    // The packet to start decoding at for frame f: the latest keyframe at or
    // before f in decode order that is not presented after f. A frame that
    // precedes its keyframe in presentation (a leading picture of an open
    // GOP) may refer to the GOP before, so it decodes from the keyframe
    // before that one. 0 when no keyframe qualifies.
    int startFor(int frame) const;
    // The latest keyframe before packet p in decode order; 0 when none.
    int keyframeBefore(int packet) const;

    // The latest time + duration of any packet: where the stream ends.
    int64_t endTime() const { return end; }

    int64_t memoryBytes() const;

  private:
    struct Packet {
        int64_t time;
        int64_t seekTime;
        bool keyframe;
        bool shown;
    };
    std::vector<Packet> packets;     // decode order
    std::vector<int> byTime;         // every packet, by time
    std::vector<int> frames;         // the shown packets, by time
    std::vector<int> packetFrames;   // per packet, its frame or -1
    int64_t end = INT64_MIN;
};

} // namespace lfprep
