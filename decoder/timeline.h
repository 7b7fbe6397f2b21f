// Where in a song's time each MPEG frame starts, for a song whose format changes in
// mid-file (two files joined: another sample rate, another MPEG version). libmpg123
// counts such a song's samples at mixed rates, and its offsets past the change at the
// current frame's size from the first frame on, so neither gives the time there;
// frames and seconds do.
#pragma once

#include <sys/types.h>

#include <algorithm>
#include <vector>

namespace sonvik_decoder {

class Timeline {
public:
    // Frames are added in order, each with its rate and samples.
    void addFrame(long rate, int samplesPerFrame) {
        if (m_stretches.empty() || m_stretches.back().rate != rate || m_stretches.back().samplesPerFrame != samplesPerFrame)
            m_stretches.push_back({m_frames, rate, samplesPerFrame,
                                   static_cast<double>(samplesPerFrame) / static_cast<double>(rate), seconds()});
        ++m_frames;
    }

    off_t frames() const { return m_frames; }
    // True when the song changes format: its sample offsets then give no time.
    bool varies() const { return m_stretches.size() > 1; }
    double seconds() const { return m_frames == 0 ? 0.0 : secondsAtFrame(m_frames); }

    double secondsAtFrame(off_t frame) const {
        if (m_stretches.empty()) return 0.0;
        const Stretch& s = stretchOf(frame);
        return s.startSeconds + static_cast<double>(frame - s.firstFrame) * s.frameSeconds;
    }

    // The frame that is playing at `seconds` (the last one past the end).
    off_t frameAt(double seconds) const {
        if (m_stretches.empty()) return 0;
        const auto next = std::upper_bound(m_stretches.begin(), m_stretches.end(), seconds,
                                           [](double s, const Stretch& st) { return s < st.startSeconds; });
        const Stretch& s = next == m_stretches.begin() ? m_stretches.front() : *(next - 1);
        const auto into = static_cast<off_t>(std::max(0.0, seconds - s.startSeconds) / s.frameSeconds);
        return std::min(s.firstFrame + into, m_frames - 1);
    }

private:
    struct Stretch {
        off_t firstFrame;
        long rate;
        int samplesPerFrame;
        double frameSeconds;
        double startSeconds;
    };

    const Stretch& stretchOf(off_t frame) const {
        const auto next = std::upper_bound(m_stretches.begin(), m_stretches.end(), frame,
                                           [](off_t f, const Stretch& st) { return f < st.firstFrame; });
        return next == m_stretches.begin() ? m_stretches.front() : *(next - 1);
    }

    std::vector<Stretch> m_stretches;
    off_t m_frames = 0;
};

}  // namespace sonvik_decoder
