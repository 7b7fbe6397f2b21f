#include "test_sinks.h"

#include "fade.h"

#include <algorithm>
#include <cstring>

namespace sonvik_decoder {
namespace {

void putLE(unsigned char* at, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

}  // namespace

WavFileSink::~WavFileSink() {
    if (m_file == nullptr) return;
    flushHeader();
    std::fclose(m_file);
}

bool WavFileSink::start(long rate, int channels) {
    if (m_file != nullptr) {
        if (rate != m_rate || channels != m_channels) m_ended = true;
        return true;
    }
    m_file = std::fopen(m_path.c_str(), "wb");
    if (m_file == nullptr) return false;
    m_rate = rate;
    m_channels = channels;
    flushHeader();
    return true;
}

bool WavFileSink::write(const int16_t* samples, size_t frames) {
    if (m_file == nullptr) return false;
    m_written += static_cast<FrameIndex>(frames);
    if (m_ended) return true;
    const size_t count = frames * static_cast<size_t>(m_channels);
    if (std::fwrite(samples, sizeof(int16_t), count, m_file) != count) return false;
    m_dataBytes += static_cast<uint32_t>(count * sizeof(int16_t));
    return true;
}

void WavFileSink::flushHeader() {
    if (m_file == nullptr) return;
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
    std::fflush(m_file);
}

bool SilentSink::start(long rate, int) {
    consume();
    if (rate != m_rate) m_formats.push_back({m_written, rate});
    m_rate = rate;
    return true;
}

// Time passed is spent on what is held, each format's frames at that format's rate.
void SilentSink::consume() {
    const auto now = std::chrono::steady_clock::now();
    if (!m_paced) {
        m_consumed = static_cast<double>(m_written);
        m_formats.erase(m_formats.begin(), m_formats.end() - 1);
    } else {
        double seconds = std::chrono::duration<double>(now - m_consumedAt).count();
        while (m_consumed < static_cast<double>(m_written) && seconds > 0) {
            while (m_formats.size() > 1 && static_cast<double>(m_formats[1].at) <= m_consumed) m_formats.pop_front();
            const double end = static_cast<double>(m_formats.size() > 1 ? m_formats[1].at : m_written);
            const double rate = static_cast<double>(m_formats.front().rate);
            const double frames = std::min(end - m_consumed, seconds * rate);
            m_consumed += frames;
            seconds -= frames / rate;
        }
    }
    m_consumedAt = now;  // an empty buffer does not bank time: the clock waits for the next write
}

double SilentSink::heldSeconds() const {
    double seconds = 0;
    for (size_t i = 0; i < m_formats.size(); ++i) {
        const double from = std::max(m_consumed, static_cast<double>(m_formats[i].at));
        const double to = static_cast<double>(i + 1 < m_formats.size() ? m_formats[i + 1].at : m_written);
        if (to > from) seconds += (to - from) / static_cast<double>(m_formats[i].rate);
    }
    return seconds;
}

size_t SilentSink::writable() {
    if (!m_paced) return 1 << 16;
    consume();
    const double room = (kBufferSeconds - heldSeconds()) * static_cast<double>(m_rate);
    return room > 0 ? static_cast<size_t>(room) : 0;
}

bool SilentSink::write(const int16_t*, size_t frames) {
    consume();
    m_written += static_cast<FrameIndex>(frames);
    if (!m_paced) m_consumed = static_cast<double>(m_written);
    return true;
}

FrameIndex SilentSink::heardIndex() {
    consume();
    return static_cast<FrameIndex>(m_consumed);
}

FrameIndex SilentSink::fadeOut() {
    consume();
    FrameIndex fadeStart = 0;
    if (m_holds) {  // on a fast sink all is heard at once, and this comes to the same
        const auto heard = static_cast<FrameIndex>(m_consumed);
        fadeStart = std::min(m_written, heard + static_cast<FrameIndex>(kServerHoldsSeconds * static_cast<double>(m_rate)));
        m_written = std::min(m_written, fadeStart + fadeFrames(m_rate));
    } else {
        m_written = static_cast<FrameIndex>(m_consumed);
        m_consumed = static_cast<double>(m_written);
        fadeStart = m_written;
    }
    // Formats cut away leave nothing held; the next write is in the current one.
    while (m_formats.size() > 1 && m_formats.back().at >= m_written) m_formats.pop_back();
    if (m_formats.back().rate != m_rate) m_formats.push_back({m_written, m_rate});
    return fadeStart;
}

}  // namespace sonvik_decoder
