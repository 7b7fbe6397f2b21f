// What every sound-server sink does with the sound it is given, whatever the server: the
// frames not yet handed to the server and the fade made in them, the heard clock that
// runs on from a moment the server named, the stream of another format that plays out
// what it held while the next one waits, the moment of a volume step, the volume a mixer
// set, and how long a closing stream is given to play its fade. No server types: each
// sink keeps only what its server's API needs and asks these, and the tests run them on
// a clock of their own. (The stall judgement is StallJudge, the fade's shape fade.h, the
// volume scale volume_curve.h.)
//
// Plain data: the owner's lock guards each, except MixerVolume, which any thread may post to.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "audio_sink.h"
#include "fade.h"
#include "frame_ring.h"

namespace sonvik_decoder {

using OutputClock = std::chrono::steady_clock;

inline FrameIndex framesIn(OutputClock::duration time, long rate) {
    return static_cast<FrameIndex>(std::floor(std::chrono::duration<double>(time).count() * static_cast<double>(rate)));
}

inline OutputClock::duration durationOf(FrameIndex frames, long rate) {
    if (rate <= 0 || frames <= 0) return OutputClock::duration::zero();
    return std::chrono::duration_cast<OutputClock::duration>(
        std::chrono::duration<double>(static_cast<double>(frames) / static_cast<double>(rate)));
}

// Frames given and not yet handed to the server, oldest first, in a ring of fixed size
// (made before a realtime thread uses it: nothing but grow() allocates). The counts run from the
// stream's first frame: given() frames came in, handedOn() of them went to the server.
class FrameQueue {
public:
    FrameQueue() = default;
    FrameQueue(size_t capacityFrames, int channels)
        : m_ring(capacityFrames * static_cast<size_t>(channels)), m_capacity(capacityFrames), m_channels(channels) {}

    void swap(FrameQueue& other) noexcept {
        m_ring.swap(other.m_ring);
        std::swap(m_capacity, other.m_capacity);
        std::swap(m_channels, other.m_channels);
        std::swap(m_given, other.m_given);
        std::swap(m_handedOn, other.m_handedOn);
    }

    int channels() const { return m_channels; }
    size_t capacity() const { return m_capacity; }
    FrameIndex given() const { return m_given; }
    FrameIndex handedOn() const { return m_handedOn; }
    FrameIndex held() const { return m_given - m_handedOn; }
    size_t room() const { return m_capacity - static_cast<size_t>(held()); }

    // Room for `capacityFrames` in all, what is held kept. It allocates: never on a
    // realtime thread.
    void grow(size_t capacityFrames) {
        if (capacityFrames <= m_capacity) return;
        std::vector<int16_t> kept(static_cast<size_t>(held()) * static_cast<size_t>(m_channels));
        copyHeld(kept.data());
        m_ring.assign(capacityFrames * static_cast<size_t>(m_channels), 0);
        m_capacity = capacityFrames;
        copyIntoRing(m_ring, m_capacity, static_cast<size_t>(m_channels), m_handedOn, kept.data(),
                     static_cast<size_t>(held()));
    }

    // Keeps what fits of `frames`; returns how many.
    size_t give(const int16_t* samples, size_t frames) {
        frames = std::min(frames, room());
        if (frames == 0) return 0;
        copyIntoRing(m_ring, m_capacity, static_cast<size_t>(m_channels), m_given, samples, frames);
        m_given += static_cast<FrameIndex>(frames);
        return frames;
    }

    // Copies up to `frames` of the oldest held to `out`, and counts them handed on.
    size_t handOn(int16_t* out, size_t frames) {
        frames = std::min(frames, static_cast<size_t>(held()));
        copyFromRing(m_ring, m_capacity, static_cast<size_t>(m_channels), m_handedOn, frames, out);
        m_handedOn += static_cast<FrameIndex>(frames);
        return frames;
    }

    // Copies all that is held to `out` (room for held() frames), handing none on.
    void copyHeld(int16_t* out) const {
        copyFromRing(m_ring, m_capacity, static_cast<size_t>(m_channels), m_handedOn, static_cast<size_t>(held()), out);
    }

    // A transition: the first `fadeFrames` held (or all, where fewer are) become a fade
    // to silence and the rest is dropped, so it is heard as soon as what the server has
    // plays out. Returns the count of the fade's first frame.
    FrameIndex fadeAndDrop(FrameIndex fadeFrames) {
        const FrameIndex fade = std::min(held(), fadeFrames);
        const size_t channels = static_cast<size_t>(m_channels);
        fadeToSilence(fade, 0, m_channels, [&](int64_t f, int c) -> int16_t& {
            return m_ring[ringSlot(m_handedOn + f, m_capacity) * channels + static_cast<size_t>(c)];
        });
        m_given = m_handedOn + fade;
        return m_handedOn;
    }

    // What was not handed on by now never is.
    void dropHeld() { m_given = m_handedOn; }

    // A new stream counts from 0 again.
    void restartCounts() { m_given = m_handedOn = 0; }

private:
    std::vector<int16_t> m_ring;
    size_t m_capacity = 0;
    int m_channels = 1;
    FrameIndex m_given = 0;
    FrameIndex m_handedOn = 0;
};

// Frames of a stream heard by now: from a moment the server named (this frame is heard at
// that time), on in real time, never back and never past what the server was given.
class HeardClock {
public:
    void restart(long rate) {
        m_rate = rate;
        m_anchor.reset();
        m_last = 0;
    }

    // `frame` is heard at `at`.
    void anchor(FrameIndex frame, OutputClock::time_point at) { m_anchor = Anchor {frame, at}; }
    void forgetAnchor() { m_anchor.reset(); }
    bool anchored() const { return m_anchor.has_value(); }

    // The server's own count of what is heard, where it keeps one (it may step back).
    void observe(FrameIndex heard) { m_last = heard; }

    // Heard by `now`, of the `given` frames the server has.
    FrameIndex heard(OutputClock::time_point now, FrameIndex given) {
        if (m_anchor && m_rate > 0) {
            const FrameIndex runOn = m_anchor->frame + framesIn(now - m_anchor->at, m_rate);
            m_last = std::clamp(runOn, m_last, std::max(m_last, given));
        }
        return m_last;
    }

    FrameIndex last() const { return m_last; }

private:
    struct Anchor {
        FrameIndex frame;
        OutputClock::time_point at;
    };
    long m_rate = 0;
    std::optional<Anchor> m_anchor;
    FrameIndex m_last = 0;
};

// The last stream of another format, retired with sound still to play: it plays that out
// at its own rate while the stream after it stays silent, and what is heard meanwhile is
// its last frames, counted back from its end.
class PlayOut {
public:
    // `frames` not yet heard at `now`, at `rate`.
    void begin(FrameIndex frames, long rate, OutputClock::time_point now) {
        if (frames <= 0 || rate <= 0) {
            end();
            return;
        }
        m_stream = Stream {frames, rate, now + durationOf(frames, rate)};
    }

    void end() { m_stream.reset(); }

    // A stream of another format came before this one (played out by now, or not).
    bool follows() const { return m_stream.has_value(); }

    bool playing(OutputClock::time_point now) const { return m_stream && now < m_stream->endsAt; }

    // When its last frame is heard (now, where nothing plays out).
    OutputClock::time_point endsAt(OutputClock::time_point now) const { return m_stream ? m_stream->endsAt : now; }

    // How long the stream after it waits yet.
    OutputClock::duration left(OutputClock::time_point now) const {
        return std::max(OutputClock::duration::zero(), endsAt(now) - now);
    }

    // The frame heard now, counted on from the indexes of the stream it gave way to, whose
    // first frame is `nextFirst`: the old stream's frames lie just before.
    FrameIndex heardIndex(FrameIndex nextFirst, OutputClock::time_point now) const {
        if (!playing(now)) return nextFirst;
        return nextFirst - std::min(m_stream->frames, framesIn(m_stream->endsAt - now, m_stream->rate));
    }

private:
    struct Stream {
        FrameIndex frames;
        long rate;
        OutputClock::time_point endsAt;
    };
    std::optional<Stream> m_stream;
};

// A step of the stream's volume that the server applies to what it takes next, aimed at
// the moment the frame `at` is taken (the silence the player made for it), not sooner.
class VolumeStep {
public:
    // True where `at` is taken already (`taken` frames are): send it now.
    bool aim(FrameIndex at, FrameIndex taken) {
        m_pending = at > taken;
        m_at = at;
        return !m_pending;
    }
    // True once, when the frames taken reach the step's frame.
    bool reached(FrameIndex taken) {
        if (!m_pending || taken < m_at) return false;
        m_pending = false;
        return true;
    }
    void cancel() { m_pending = false; }

private:
    bool m_pending = false;
    FrameIndex m_at = 0;
};

// A volume the desktop's mixer set on our stream, posted by the server's thread until the
// player takes it.
class MixerVolume {
public:
    void post(uint32_t volume) { m_volume = volume; }
    std::optional<uint32_t> take() {
        const int64_t volume = m_volume.exchange(-1);
        if (volume < 0) return std::nullopt;
        return static_cast<uint32_t>(volume);
    }

private:
    std::atomic<int64_t> m_volume {-1};
};

// A closing stream plays out the fade it may still hold, never longer than this.
constexpr auto kCloseMost = std::chrono::milliseconds(40);

// How long a closing stream is given: what it still holds, kCloseMost at most.
inline OutputClock::duration closeAllowance(FrameIndex unheard, long rate) {
    return std::min(durationOf(unheard, rate), OutputClock::duration(kCloseMost));
}

}  // namespace sonvik_decoder
