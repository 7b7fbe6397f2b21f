// The device output: the sound server when one answers, else libout123's devices.
#include "audio_sink.h"

#include "out123_sink.h"
#include "pulse_sink.h"
#include "test_sinks.h"

namespace sonvik_decoder {
namespace {

class DeviceSink final : public AudioSink {
public:
    explicit DeviceSink(std::function<void()> wake) : m_pulse(std::move(wake)) {}

    bool start(long rate, int channels) override {
        m_rate = rate;
        m_channels = channels;
        if (m_fallback == nullptr) {
            if (m_pulse.start(rate, channels) && !m_pulse.neverConnected()) return true;
            useFallback();
            return !m_fallbackFailed;
        }
        m_fallbackFailed = !m_fallback->start(rate, channels);
        return !m_fallbackFailed;
    }

    size_t writable() override {
        if (m_fallback == nullptr && m_pulse.neverConnected()) useFallback();
        return active().writable();
    }
    bool write(const int16_t* samples, size_t frames) override { return active().write(samples, frames); }
    FrameIndex writeIndex() const override {
        return m_fallback != nullptr ? m_offset + m_fallback->writeIndex() : m_pulse.writeIndex();
    }
    FrameIndex heardIndex() override { return offset() + active().heardIndex(); }
    bool rewritesHeldSound() const override {
        return m_fallback != nullptr ? m_fallback->rewritesHeldSound() : m_pulse.rewritesHeldSound();
    }
    FrameIndex fadeOut() override { return offset() + active().fadeOut(); }
    void pause() override { active().pause(); }

    // The next start tries the sound server first again.
    void close() override {
        active().close();
        if (m_fallback != nullptr) {
            m_offset += m_fallback->writeIndex();
            m_fallback.reset();
            m_fallbackFailed = false;
        }
    }

    bool failed() override {
        if (m_fallback == nullptr && m_pulse.neverConnected()) useFallback();
        return m_fallback != nullptr ? m_fallbackFailed : m_pulse.failed();
    }
    std::chrono::milliseconds pollInterval() const override { return m_pulse.pollInterval(); }
    void setMediaName(const std::string& name) override { m_pulse.setMediaName(name); }
    bool setVolume(uint32_t volume) override {
        m_pulse.setVolume(volume);  // kept for the next time the server answers
        return m_fallback == nullptr;
    }
    void setVolumeWhenHeard(uint32_t volume, FrameIndex at) override {
        if (m_fallback == nullptr) {
            m_pulse.setVolumeWhenHeard(volume, at);
        } else {
            m_pulse.setVolume(volume);  // kept, as setVolume keeps it, for when the server answers again
        }
    }
    bool appliesVolume() const override { return m_fallback == nullptr; }
    std::optional<uint32_t> takeVolumeChange() override {
        return m_fallback == nullptr ? m_pulse.takeVolumeChange() : std::nullopt;
    }

private:
    AudioSink& active() { return m_fallback != nullptr ? static_cast<AudioSink&>(*m_fallback) : m_pulse; }
    FrameIndex offset() const { return m_fallback != nullptr ? m_offset : 0; }

    void useFallback() {
        m_offset = m_pulse.writeIndex();
        m_pulse.close();
        m_fallback = std::make_unique<Out123Sink>();
        m_fallbackFailed = !m_fallback->start(m_rate, m_channels);
    }

    PulseSink m_pulse;
    std::unique_ptr<Out123Sink> m_fallback;
    bool m_fallbackFailed = false;
    FrameIndex m_offset = 0;  // the fallback's indexes continue the sound server's
    long m_rate = 44100;
    int m_channels = 2;
};

}  // namespace

std::unique_ptr<AudioSink> makeSink(decoder_sink_kind kind, const std::string& wavPath, std::function<void()> wake) {
    switch (kind) {
    case DECODER_SINK_WAV_FILE: return std::make_unique<WavFileSink>(wavPath);
    case DECODER_SINK_SILENCE_PACED: return std::make_unique<SilentSink>(true);
    case DECODER_SINK_SILENCE_FAST: return std::make_unique<SilentSink>(false);
    case DECODER_SINK_DEVICE: break;
    }
    return std::make_unique<DeviceSink>(std::move(wake));
}

}  // namespace sonvik_decoder
