// The fallback output for desktops without a sound server: ALSA, JACK or OSS through
// libout123. libout123 cannot say how much its device holds, nor take writes that do
// not block, so this sink counts what it wrote against the buffer it configured, and
// each write waits for about one MPEG frame's room on the device.
#pragma once

#include <chrono>
#include <cstdint>

#include "audio_sink.h"

struct out123_struct;

namespace sonvik_decoder {

class Out123Sink final : public AudioSink {
public:
    Out123Sink() = default;
    ~Out123Sink() override;
    Out123Sink(const Out123Sink&) = delete;
    Out123Sink& operator=(const Out123Sink&) = delete;

    bool start(long rate, int channels) override;
    size_t writable() override;
    bool write(const int16_t* samples, size_t frames) override;
    FrameIndex writeIndex() const override { return m_written; }
    FrameIndex heardIndex() override;
    bool rewritesHeldSound() const override { return false; }
    FrameIndex fadeOut() override { return heardIndex(); }
    void pause() override {}
    void close() override;

private:
    out123_struct* m_ao = nullptr;
    bool m_opened = false;
    bool m_started = false;
    long m_rate = 0;
    int m_channels = 0;
    FrameIndex m_written = 0;
    FrameIndex m_heldAtLastWrite = 0;
    std::chrono::steady_clock::time_point m_lastWrite;
};

}  // namespace sonvik_decoder
