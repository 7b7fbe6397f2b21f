// The four sinks: the sound device through libout123, a WAV file, and silence that is
// paced in real time or consumed as fast as it comes.
#include "audio_sink.h"

#include <out123.h>

#include <cstring>
#include <thread>

namespace sonvik_decoder {
namespace {

// libout123's pulse module keeps about this much in the server whatever we ask for;
// other modules get the device buffer we configure.
constexpr double kDeviceBufferSeconds = 0.1;
// The sound servers and devices tried, in order. libout123's other modules are left
// out: with no device, its OpenAL module takes five seconds to open and then spins
// forever in close; its dummy module would "play" into nothing without a sign.
constexpr const char* kOutputModules = "pulse,alsa,jack,oss";
constexpr double kPulseHeldSeconds = 0.13;

class DeviceSink final : public AudioSink {
public:
    ~DeviceSink() override {
        close();
        if (m_ao != nullptr) out123_del(m_ao);
    }

    bool start(long rate, int channels) override {
        if (m_started && rate == m_rate && channels == m_channels) return true;
        if (m_ao == nullptr) {
            m_ao = out123_new();
            if (m_ao == nullptr) return false;
            out123_param_int(m_ao, OUT123_FLAGS, OUT123_QUIET);
            out123_param_float(m_ao, OUT123_DEVICEBUFFER, kDeviceBufferSeconds);
            out123_param_string(m_ao, OUT123_NAME, "Sonvik");
        }
        if (m_started) {
            out123_drop(m_ao);
            out123_stop(m_ao);
            m_started = false;
        }
        if (!m_opened) {
            if (out123_open(m_ao, kOutputModules, nullptr) != 0) return false;
            m_opened = true;
            char* driver = nullptr;
            out123_driver_info(m_ao, &driver, nullptr);
            m_held = (driver != nullptr && std::strcmp(driver, "pulse") == 0) ? kPulseHeldSeconds : kDeviceBufferSeconds;
        }
        if (out123_start(m_ao, rate, channels, MPG123_ENC_SIGNED_16) != 0) {
            close();
            return false;
        }
        m_started = true;
        m_rate = rate;
        m_channels = channels;
        return true;
    }

    bool write(const int16_t* samples, size_t frames) override {
        if (!m_started) return false;
        const size_t bytes = frames * static_cast<size_t>(m_channels) * sizeof(int16_t);
        // out123_play continues a paused stream by itself.
        return out123_play(m_ao, const_cast<int16_t*>(samples), bytes) == bytes;
    }

    void drop() override {
        if (m_started) out123_drop(m_ao);
    }

    // The stream is left to run dry instead of being paused: libout123's pulse module
    // closes the stream on a pause and did not sound again after the continue.
    void pause() override {}

    void close() override {
        if (m_ao == nullptr) return;
        if (m_started) out123_drop(m_ao);  // close would otherwise drain
        if (m_opened) out123_close(m_ao);
        m_opened = false;
        m_started = false;
    }

    double latencySeconds() const override { return m_held; }

private:
    out123_handle* m_ao = nullptr;
    bool m_opened = false;
    bool m_started = false;
    long m_rate = 0;
    int m_channels = 0;
    double m_held = kDeviceBufferSeconds;
};

void putLE(unsigned char* at, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

// Everything written, in order, as one 16-bit PCM WAV file with the first format seen.
class WavFileSink final : public AudioSink {
public:
    explicit WavFileSink(std::string path) : m_path(std::move(path)) {}
    ~WavFileSink() override { finish(); }

    bool start(long rate, int channels) override {
        if (m_file != nullptr) return true;
        m_file = std::fopen(m_path.c_str(), "wb");
        if (m_file == nullptr) return false;
        m_rate = rate;
        m_channels = channels;
        writeHeader();
        return true;
    }

    bool write(const int16_t* samples, size_t frames) override {
        if (m_file == nullptr) return false;
        const size_t count = frames * static_cast<size_t>(m_channels);
        if (std::fwrite(samples, sizeof(int16_t), count, m_file) != count) return false;
        m_dataBytes += static_cast<uint32_t>(count * sizeof(int16_t));
        return true;
    }

    void drop() override {}
    void pause() override {
        if (m_file != nullptr) {
            writeHeader();
            std::fflush(m_file);
        }
    }
    void close() override { pause(); }
    double latencySeconds() const override { return 0.0; }

private:
    void writeHeader() {
        unsigned char h[44];
        std::memcpy(h, "RIFF", 4);
        putLE(h + 4, 36 + m_dataBytes, 4);
        std::memcpy(h + 8, "WAVEfmt ", 8);
        putLE(h + 16, 16, 4);
        putLE(h + 20, 1, 2);
        putLE(h + 22, static_cast<uint32_t>(m_channels), 2);
        putLE(h + 24, static_cast<uint32_t>(m_rate), 4);
        putLE(h + 28, static_cast<uint32_t>(m_rate * m_channels * 2), 4);
        putLE(h + 32, static_cast<uint32_t>(m_channels * 2), 2);
        putLE(h + 34, 16, 2);
        std::memcpy(h + 36, "data", 4);
        putLE(h + 40, m_dataBytes, 4);
        const long end = std::ftell(m_file);
        std::fseek(m_file, 0, SEEK_SET);
        std::fwrite(h, 1, sizeof h, m_file);
        if (end > 44) std::fseek(m_file, end, SEEK_SET);
    }

    void finish() {
        if (m_file == nullptr) return;
        writeHeader();
        std::fclose(m_file);
        m_file = nullptr;
    }

    std::string m_path;
    std::FILE* m_file = nullptr;
    long m_rate = 0;
    int m_channels = 0;
    uint32_t m_dataBytes = 0;
};

// Silence. Paced: write() returns when the written sound would have been heard, like a
// device with no buffer of its own.
class SilentSink final : public AudioSink {
public:
    explicit SilentSink(bool paced) : m_paced(paced) {}

    bool start(long rate, int) override {
        m_rate = rate;
        return true;
    }

    bool write(const int16_t*, size_t frames) override {
        if (!m_paced) return true;
        const auto now = std::chrono::steady_clock::now();
        if (m_written == 0 || now > m_due) m_due = now;  // a pause or a stall restarts the clock
        m_written += frames;
        m_due += std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(static_cast<double>(frames) / static_cast<double>(m_rate)));
        std::this_thread::sleep_until(m_due);
        return true;
    }

    void drop() override { m_written = 0; }
    void pause() override { m_written = 0; }
    void close() override { m_written = 0; }
    double latencySeconds() const override { return 0.0; }

private:
    bool m_paced;
    long m_rate = 44100;
    uint64_t m_written = 0;
    std::chrono::steady_clock::time_point m_due;
};

}  // namespace

std::unique_ptr<AudioSink> makeSink(decoder_sink_kind kind, const std::string& wavPath) {
    switch (kind) {
    case DECODER_SINK_WAV_FILE: return std::make_unique<WavFileSink>(wavPath);
    case DECODER_SINK_SILENCE_PACED: return std::make_unique<SilentSink>(true);
    case DECODER_SINK_SILENCE_FAST: return std::make_unique<SilentSink>(false);
    case DECODER_SINK_DEVICE: break;
    }
    return std::make_unique<DeviceSink>();
}

}  // namespace sonvik_decoder
