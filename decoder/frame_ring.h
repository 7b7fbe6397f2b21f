// The copies of written sound that the server sinks keep in a ring (the PulseAudio sink's
// history of what the server holds, the PipeWire sink's ring of what the graph has yet to
// take): interleaved 16-bit frames, each at its frame index modulo the ring's length.
// Every copy is at most two runs, the ring's end and its start.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "audio_sink.h"

namespace sonvik_decoder {

inline size_t ringSlot(FrameIndex index, size_t ringFrames) {
    return static_cast<size_t>(index % static_cast<FrameIndex>(ringFrames));
}

// Keeps `frames` from `in` at indexes `first` on; of more than the ring holds, the last.
inline void copyIntoRing(std::vector<int16_t>& ring, size_t ringFrames, size_t channels, FrameIndex first,
                         const int16_t* in, size_t frames) {
    if (frames > ringFrames) {
        in += (frames - ringFrames) * channels;
        first += static_cast<FrameIndex>(frames - ringFrames);
        frames = ringFrames;
    }
    if (frames == 0) return;  // (memcpy takes no null pointer, even for nothing)
    const size_t slot = ringSlot(first, ringFrames);
    const size_t part = std::min(frames, ringFrames - slot);
    std::memcpy(&ring[slot * channels], in, part * channels * sizeof(int16_t));
    std::memcpy(ring.data(), in + part * channels, (frames - part) * channels * sizeof(int16_t));
}

// Copies `frames` (at most the ring's length) kept at indexes `first` on to `out`.
inline void copyFromRing(const std::vector<int16_t>& ring, size_t ringFrames, size_t channels, FrameIndex first,
                         size_t frames, int16_t* out) {
    if (frames == 0) return;
    const size_t slot = ringSlot(first, ringFrames);
    const size_t part = std::min(frames, ringFrames - slot);
    std::memcpy(out, &ring[slot * channels], part * channels * sizeof(int16_t));
    std::memcpy(out + part * channels, ring.data(), (frames - part) * channels * sizeof(int16_t));
}

}  // namespace sonvik_decoder
