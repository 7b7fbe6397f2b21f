// The volume scale of the desktop's mixers, which the player's volume follows: cubic, so
// that its 50% is an eighth of the amplitude. One place for both ways across it: the gain
// the player applies itself, and the stream volume a sound server applies and reports.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "decoder.h"

namespace sonvik_decoder {

// The amplitude (0..1) of a volume on the library's scale (0..DECODER_VOLUME_FULL).
inline float AmplitudeOfVolume(uint32_t volume) {
    const float linear = std::min(1.0f, static_cast<float>(volume) / static_cast<float>(DECODER_VOLUME_FULL));
    return linear * linear * linear;
}

// The volume on the library's scale whose amplitude is `amplitude` (a server's own, which
// a mixer may raise past 100%: that reads as more than DECODER_VOLUME_FULL).
inline uint32_t VolumeOfAmplitude(float amplitude) {
    return static_cast<uint32_t>(
        std::lround(std::cbrt(std::max(0.0f, amplitude)) * static_cast<float>(DECODER_VOLUME_FULL)));
}

}  // namespace sonvik_decoder
