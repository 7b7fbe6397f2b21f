// The sinks tests and tools choose by a library call: a WAV file, and silence that is
// consumed in real time (a device with a clock and a small buffer) or at once.
#pragma once

#include <chrono>
#include <cstdio>
#include <deque>
#include <string>

#include "audio_sink.h"

namespace sonvik_decoder {

// Everything written, in order, as one 16-bit PCM WAV file in the first format it is
// given. The file ends at a change of format: what follows is taken and not stored.
class WavFileSink final : public AudioSink {
public:
    explicit WavFileSink(std::string path) : m_path(std::move(path)) {}
    ~WavFileSink() override;
    WavFileSink(const WavFileSink&) = delete;
    WavFileSink& operator=(const WavFileSink&) = delete;

    bool start(long rate, int channels) override;
    size_t writable() override { return m_file != nullptr ? kRoom : 0; }
    bool write(const int16_t* samples, size_t frames) override;
    FrameIndex writeIndex() const override { return m_written; }
    FrameIndex heardIndex() override { return m_written; }
    FrameIndex fadeOut() override { return m_written; }
    void pause() override { flushHeader(); }
    void close() override { flushHeader(); }

private:
    static constexpr size_t kRoom = 1 << 16;
    void flushHeader();

    std::string m_path;
    std::FILE* m_file = nullptr;
    long m_rate = 0;
    int m_channels = 0;
    bool m_ended = false;  // the format changed: nothing more is stored
    uint32_t m_dataBytes = 0;
    FrameIndex m_written = 0;
};

// Silence. Paced: consumed at the stream's rate from a buffer of kBufferSeconds, so
// writes find room as a device's would, and at a change of format what the old stream
// holds plays out at its own rate before the new one sounds, as on a server; fast:
// consumed the moment it is written. One that holds as a server does keeps
// kServerHoldsSeconds not yet heard at a fade, which plays out before the fade does.
class SilentSink final : public AudioSink {
public:
    explicit SilentSink(bool paced, bool holdsAsAServer = false) : m_paced(paced), m_holds(holdsAsAServer) {}

    bool start(long rate, int channels) override;
    size_t writable() override;
    bool write(const int16_t* samples, size_t frames) override;
    FrameIndex writeIndex() const override { return m_written; }
    FrameIndex heardIndex() override;
    FrameIndex fadeOut() override;
    void pause() override {}
    void close() override { fadeOut(); }

private:
    static constexpr double kBufferSeconds = 0.05;
    static constexpr double kServerHoldsSeconds = 0.02;
    void consume();
    double heldSeconds() const;

    const bool m_paced;
    const bool m_holds;
    long m_rate = 44100;
    FrameIndex m_written = 0;
    double m_consumed = 0;
    // Where each format still held begins, oldest first; the last is the current one.
    struct FormatStart {
        FrameIndex at;
        long rate;
    };
    std::deque<FormatStart> m_formats {{0, 44100}};
    std::chrono::steady_clock::time_point m_consumedAt;
};

}  // namespace sonvik_decoder
