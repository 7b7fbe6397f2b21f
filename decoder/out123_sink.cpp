#include "out123_sink.h"

#include <out123.h>

#include <algorithm>

namespace sonvik_decoder {
namespace {

constexpr double kDeviceBufferSeconds = 0.1;
// The devices tried, in order. The sound servers have their own sink; libout123's other
// modules are left out: with no device its OpenAL module takes five seconds to open and
// then spins in close, and its dummy module would "play" into nothing without a sign.
constexpr const char* kOutputModules = "alsa,jack,oss";
constexpr size_t kFramesPerWrite = 1152;

}  // namespace

Out123Sink::~Out123Sink() {
    close();
    if (m_ao != nullptr) out123_del(m_ao);
}

bool Out123Sink::start(long rate, int channels) {
    if (m_started && rate == m_rate && channels == m_channels) return true;
    if (m_ao == nullptr) {
        m_ao = out123_new();
        if (m_ao == nullptr) return false;
        out123_param_int(m_ao, OUT123_FLAGS, OUT123_QUIET);
        out123_param_float(m_ao, OUT123_DEVICEBUFFER, kDeviceBufferSeconds);
        out123_param_string(m_ao, OUT123_NAME, "Sonvik");
    }
    if (m_started) {
        out123_drain(m_ao);  // a format change in mid-file: the old format's sound first
        out123_stop(m_ao);
        m_started = false;
    }
    if (!m_opened) {
        if (out123_open(m_ao, kOutputModules, nullptr) != 0) return false;
        m_opened = true;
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

size_t Out123Sink::writable() { return m_started ? kFramesPerWrite : 0; }

bool Out123Sink::write(const int16_t* samples, size_t frames) {
    if (!m_started) return false;
    const size_t bytes = frames * static_cast<size_t>(m_channels) * sizeof(int16_t);
    if (out123_play(m_ao, const_cast<int16_t*>(samples), bytes) != bytes) return false;
    // The write returned once the device had room: it holds at most its buffer now.
    const FrameIndex heldBefore = m_written - heardIndex();
    m_heldAtLastWrite = std::min<FrameIndex>(heldBefore + static_cast<FrameIndex>(frames),
                                             static_cast<FrameIndex>(kDeviceBufferSeconds * static_cast<double>(m_rate)));
    m_written += static_cast<FrameIndex>(frames);
    m_lastWrite = std::chrono::steady_clock::now();
    return true;
}

// Written less what the device held at the last write, drained at the rate since.
FrameIndex Out123Sink::heardIndex() {
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_lastWrite).count();
    const FrameIndex held = std::max<FrameIndex>(
        0, m_heldAtLastWrite - static_cast<FrameIndex>(elapsed * static_cast<double>(m_rate)));
    return m_written - held;
}

void Out123Sink::close() {
    if (m_ao == nullptr) return;
    if (m_started) out123_drop(m_ao);  // close would otherwise drain
    if (m_opened) out123_close(m_ao);
    m_opened = false;
    m_started = false;
    m_written = heardIndex();
    m_heldAtLastWrite = 0;
}

}  // namespace sonvik_decoder
