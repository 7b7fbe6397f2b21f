// The fade that ends the sound at every transition (pause, seek, stop, mute, another song),
// the same on every output: whichever holds the sound not yet played (the player's decoded
// frames, the PulseAudio sink's copy of what the server holds, the PipeWire sink's ring)
// scales it in place with this.
#pragma once

#include <cstdint>

namespace sonvik_decoder {

// Long enough to make no click on a full-scale bass note, short enough to be heard as
// at once.
constexpr double kFadeSeconds = 0.006;

// Frames of a fade at this rate.
inline int64_t fadeFrames(long rate) { return static_cast<int64_t>(kFadeSeconds * static_cast<double>(rate)); }

// Leaves the first `hold` of `frames` as they are and ramps the rest linearly to silence
// (its last frame silent). sampleAt(frame, channel) is the sample to scale.
template <typename SampleAt>
void fadeToSilence(int64_t frames, int64_t hold, int channels, SampleAt&& sampleAt) {
    const int64_t ramp = frames - hold;
    for (int64_t f = hold; f < frames; ++f) {
        const float gain = 1.0f - static_cast<float>(f - hold + 1) / static_cast<float>(ramp);
        for (int c = 0; c < channels; ++c) {
            int16_t& sample = sampleAt(f, c);
            sample = static_cast<int16_t>(static_cast<float>(sample) * gain);
        }
    }
}

}  // namespace sonvik_decoder
