/*
 * Keeps a stream's packets in decode order and builds tables of positions that turn times into
 * packets or shown frames. Every packet goes through add first; finish then builds the tables, and
 * the lookups can be relied on only once it has returned true.
 */
#include "video/packet_index.h"

#include <algorithm>

namespace lfprep {

void PacketIndex::add(int64_t time, int64_t seekTime, int64_t duration, bool keyframe, bool shown) {
    packets.push_back(Packet{time, seekTime, keyframe, shown});
    // A negative duration counts as 0, so end never lies before a packet's own time.
    end = std::max(end, time + std::max<int64_t>(duration, 0));
}

bool PacketIndex::finish() {
    int n = (int)packets.size();
    byTime.resize(n);
    for (int p = 0; p < n; ++p)
        byTime[p] = p;
    std::stable_sort(byTime.begin(), byTime.end(),
                     [&](int a, int b) { return packets[a].time < packets[b].time; });
    frames.clear();
    packetFrames.assign(n, -1);
    for (int i = 0; i < n; ++i) {
        int p = byTime[i];
        // Sorting makes equal times neighbours, so this one comparison finds every duplicate. The
        // frame tables stay incomplete on this return.
        if (i > 0 && packets[byTime[i - 1]].time == packets[p].time)
            return false;
        if (packets[p].shown) {
            packetFrames[p] = (int)frames.size();
            frames.push_back(p);
        }
    }
    return true;
}

int PacketIndex::packetAt(int64_t time) const {
    auto at = std::lower_bound(byTime.begin(), byTime.end(), time,
                               [&](int p, int64_t t) { return packets[p].time < t; });
    return at != byTime.end() && packets[*at].time == time ? *at : -1;
}

int PacketIndex::frameAt(int64_t time) const {
    int p = packetAt(time);
    return p < 0 ? -1 : packetFrames[p];
}

int PacketIndex::startFor(int frame) const {
    int at = frames[frame];
    int64_t time = packets[at].time;
    // With times 0 (key), 9 (key) and 7 in decode order, the frame at 7 passes over the keyframe
    // at 9 and starts at packet 0.
    for (int p = at; p >= 0; --p)
        if (packets[p].keyframe && packets[p].time <= time)
            return p;
    return 0;
}

int PacketIndex::keyframeBefore(int packet) const {
    for (int p = packet - 1; p >= 0; --p)
        if (packets[p].keyframe)
            return p;
    return 0;
}

int64_t PacketIndex::memoryBytes() const {
    return (int64_t)(packets.capacity() * sizeof(Packet) +
                     (byTime.capacity() + frames.capacity() + packetFrames.capacity()) * sizeof(int));
}

} // namespace lfprep
