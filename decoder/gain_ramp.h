// Gain with short linear ramps, so that muting, unmuting and starting a stretch of
// sound after a jump do not click. Player thread only.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sonvik_decoder {

class GainRamp {
public:
    // rampFrames: how many frames a full 0 to 1 change takes.
    void setRampFrames(long frames) { m_step = frames > 0 ? 1.0f / static_cast<float>(frames) : 1.0f; }
    void setTarget(float target) { m_target = target; }
    // Starts from silence (after a seek, a resume or the start of a song).
    void fadeIn() { m_current = 0.0f; }
    // At the target at once (a fade made elsewhere has already brought the sound there).
    void jumpToTarget() { m_current = m_target; }
    float current() const { return m_current; }
    float target() const { return m_target; }

    void apply(int16_t* samples, size_t frames, int channels) {
        if (m_current == 1.0f && m_target == 1.0f) return;
        for (size_t f = 0; f < frames; ++f) {
            if (m_current < m_target) {
                m_current = m_current + m_step > m_target ? m_target : m_current + m_step;
            } else if (m_current > m_target) {
                m_current = m_current - m_step < m_target ? m_target : m_current - m_step;
            }
            for (int c = 0; c < channels; ++c) {
                int16_t& s = samples[f * static_cast<size_t>(channels) + static_cast<size_t>(c)];
                s = static_cast<int16_t>(static_cast<float>(s) * m_current);
            }
        }
    }

private:
    float m_current = 1.0f;
    float m_target = 1.0f;
    float m_step = 1.0f / 256.0f;
};

}  // namespace sonvik_decoder
