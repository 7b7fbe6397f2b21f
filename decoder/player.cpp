// The player thread. One MPEG frame per loop turn; the command queue is drained
// before each frame, so a command waits at most one frame plus the sink's own block.
//
// What the listener hears: samples written since the last open, seek or resume, less
// what the sink still holds. Positions, time codes and the end of stream follow that.
#include "player.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace sonvik_decoder {
namespace {

constexpr int32_t kPositionRange = 400;
constexpr double kRampSeconds = 0.005;
// How far libmpg123 may search for the next frame header in damaged data.
constexpr long kResyncLimitBytes = 16384;

bool isReadableRegularFile(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    return ::access(path.c_str(), R_OK) == 0;
}

}  // namespace

Player::Player(const decoder_window& window, uint64_t id)
    : m_window(window), m_id(id), m_sink(makeSink(DECODER_SINK_DEVICE, {})), m_thread([this] { run(); }) {}

Player::~Player() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_quit = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

void Player::send(Command command) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_queue.push_back(std::move(command));
    }
    m_wake.notify_one();
}

void Player::run() {
    std::vector<Command> commands;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            const auto ready = [this] { return m_quit || !m_queue.empty(); };
            if (m_state != DECODER_STATE_PLAYING) {
                m_wake.wait(lock, ready);
            } else if (m_draining) {
                m_wake.wait_until(lock, drainedAt(), ready);
            }
            if (m_quit) break;
            commands.assign(std::make_move_iterator(m_queue.begin()), std::make_move_iterator(m_queue.end()));
            m_queue.clear();
        }
        for (size_t i = 0; i < commands.size() && !m_quit; ++i) {
            // Seeks that arrive together are merged: the last of a run wins.
            if (commands[i].code == DECODER_CMD_SEEK && i + 1 < commands.size() &&
                commands[i + 1].code == DECODER_CMD_SEEK)
                continue;
            execute(commands[i]);
        }
        commands.clear();
        if (m_state == DECODER_STATE_PLAYING) {
            if (!m_draining) {
                playOneFrame();
            } else if (Clock::now() >= drainedAt()) {
                finishStream();
            }
        }
    }
    m_sink->drop();
    m_sink->close();
    closeInput();
}

void Player::execute(const Command& command) {
    switch (command.code) {
    case DECODER_CMD_OPEN: open(command.path); break;
    case DECODER_CMD_PLAY: play(); break;
    case DECODER_CMD_PAUSE: pause(); break;
    case DECODER_CMD_STOP: stop(); break;
    case DECODER_CMD_SEEK: seek(command.offset, command.range); break;
    case DECODER_CMD_MUTE: m_gain.setTarget(0.0f); break;
    case DECODER_CMD_UNMUTE: m_gain.setTarget(1.0f); break;
    case kSelectSinkCommand:
        m_sink->drop();
        m_sink->close();
        m_sink = makeSink(command.sink, command.path);
        m_sinkReady = false;
        if (m_state == DECODER_STATE_PLAYING || m_state == DECODER_STATE_PAUSED) stop();
        break;
    default: break;
    }
}

void Player::closeInput() {
    if (m_input != nullptr) {
        mpg123_close(m_input);
        mpg123_delete(m_input);
        m_input = nullptr;
    }
    m_length = 0;
    m_draining = false;
}

void Player::open(const std::string& path) {
    m_sink->drop();
    m_sink->pause();
    closeInput();
    m_state = DECODER_STATE_STOPPED;
    m_lastPosition = -1;
    m_lastSecond = -1;

    int error = MPG123_OK;
    mpg123_handle* input = isReadableRegularFile(path) ? mpg123_new(nullptr, &error) : nullptr;
    long rate = 0;
    int channels = 0;
    int encoding = 0;
    off_t length = 0;
    mpg123_frameinfo info {};
    bool ok = input != nullptr;
    if (ok) {
        mpg123_param(input, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_GAPLESS | MPG123_SKIP_ID3V2, 0.0);
        mpg123_param(input, MPG123_RESYNC_LIMIT, kResyncLimitBytes, 0.0);
        // One output encoding, every rate and channel count: the sink follows the file.
        mpg123_format_none(input);
        const long* rates = nullptr;
        size_t rateCount = 0;
        mpg123_rates(&rates, &rateCount);
        for (size_t i = 0; i < rateCount; ++i)
            mpg123_format(input, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
        ok = mpg123_open(input, path.c_str()) == MPG123_OK &&
             mpg123_getformat(input, &rate, &channels, &encoding) == MPG123_OK && mpg123_scan(input) == MPG123_OK;
        if (ok) {
            length = mpg123_length(input);
            ok = length > 0 && mpg123_info(input, &info) == MPG123_OK;
        }
    }
    if (!ok) {
        if (input != nullptr) mpg123_delete(input);
        reportNothingPlayable();
        return;
    }
    m_input = input;
    m_rate = rate;
    m_channels = channels;
    m_length = length;
    m_gain.setRampFrames(static_cast<long>(static_cast<double>(rate) * kRampSeconds));
    m_buffer.resize(static_cast<size_t>(mpg123_outblock(input)));
    restartRun(0);

    const int32_t seconds = static_cast<int32_t>(length / rate);
    postInt32(DECODER_NOTIFY_DURATION, seconds);

    uint32_t kbits = static_cast<uint32_t>(info.bitrate);
    if (info.vbr != MPG123_CBR && seconds > 0) {
        struct stat st {};
        ::stat(path.c_str(), &st);
        kbits = static_cast<uint32_t>((static_cast<double>(st.st_size) * 8.0 * static_cast<double>(rate)) /
                                      static_cast<double>(length) / 1000.0 + 0.5);
    }
    const uint8_t level = info.version == MPG123_1_0 ? 1 : 2;
    const uint8_t stream[6] = {level,
                               static_cast<uint8_t>(info.layer),
                               static_cast<uint8_t>(kbits & 0xFF),
                               static_cast<uint8_t>((kbits >> 8) & 0xFF),
                               static_cast<uint8_t>(rate & 0xFF),
                               static_cast<uint8_t>((rate >> 8) & 0xFF)};
    post(DECODER_NOTIFY_STREAM, stream, 6);
    const uint8_t ready = 0;
    post(DECODER_NOTIFY_INPUT, &ready, 1);
}

// The stopped state, then the flag that says nothing can be played: a listener
// that enables Play on the stopped state grays it again on the flag.
void Player::reportNothingPlayable() {
    postState(DECODER_STATE_STOPPED);
    const uint8_t nothingPlayable = 1;
    post(DECODER_NOTIFY_INPUT, &nothingPlayable, 1);
}

void Player::play() {
    if (m_input == nullptr) {
        reportNothingPlayable();
        return;
    }
    if (m_state == DECODER_STATE_PLAYING) return;
    if (m_state == DECODER_STATE_ENDED) {
        mpg123_seek(m_input, 0, SEEK_SET);
        restartRun(0);
    }
    if (!m_sinkReady) m_sinkReady = m_sink->start(m_rate, m_channels);
    if (!m_sinkReady) {
        // No device: stay stopped and take commands; the next play tries again.
        m_state = DECODER_STATE_STOPPED;
        postState(DECODER_STATE_STOPPED);
        return;
    }
    const off_t at = mpg123_tell(m_input);
    if (at > 0) m_gain.fadeIn();
    restartRun(at);
    m_state = DECODER_STATE_PLAYING;
    postState(DECODER_STATE_PLAYING);
}

void Player::pause() {
    if (m_state != DECODER_STATE_PLAYING) return;
    // Resume at the sample the listener last heard: what the sink held is dropped.
    const off_t heard = heardSample();
    m_sink->drop();
    m_sink->pause();
    if (heard < m_length) {
        mpg123_seek(m_input, heard, SEEK_SET);
        m_draining = false;
    }
    restartRun(heard);
    m_state = DECODER_STATE_PAUSED;
    postState(DECODER_STATE_PAUSED);
}

void Player::stop() {
    m_sink->drop();
    m_sink->pause();
    if (m_input != nullptr) mpg123_seek(m_input, 0, SEEK_SET);
    m_draining = false;
    restartRun(0);
    m_state = DECODER_STATE_STOPPED;
    m_lastPosition = 0;
    m_lastSecond = -1;
    postState(DECODER_STATE_STOPPED);
    postInt32(DECODER_NOTIFY_POSITION, 0);
}

void Player::seek(int32_t offset, int32_t range) {
    if (range <= 0 || m_input == nullptr) return;
    offset = std::clamp(offset, 0, range);
    if (m_state == DECODER_STATE_PLAYING) m_sink->drop();
    if (offset >= range) {
        m_sink->pause();
        restartRun(m_length);
        m_draining = false;
        m_state = DECODER_STATE_ENDED;
        reportProgress();
        postState(DECODER_STATE_ENDED);
        return;
    }
    const off_t target = static_cast<off_t>(static_cast<int64_t>(m_length) * offset / range);
    mpg123_seek(m_input, target, SEEK_SET);
    m_draining = false;
    if (m_state == DECODER_STATE_ENDED) m_state = DECODER_STATE_STOPPED;  // the next play starts here
    if (m_state == DECODER_STATE_PLAYING) m_gain.fadeIn();
    restartRun(target);
    reportProgress();
}

void Player::playOneFrame() {
    size_t bytes = 0;
    const int result = mpg123_read(m_input, m_buffer.data(), m_buffer.size(), &bytes);
    if (result == MPG123_NEW_FORMAT) {
        long rate = 0;
        int channels = 0;
        int encoding = 0;
        mpg123_getformat(m_input, &rate, &channels, &encoding);
        if (rate != m_rate || channels != m_channels) {
            // A change in mid-file: reopen the output for the new format.
            m_sink->drop();
            m_rate = rate;
            m_channels = channels;
            m_sinkReady = m_sink->start(rate, channels);
            if (!m_sinkReady) {
                outputLost();
                return;
            }
        }
    } else if (result != MPG123_OK && result != MPG123_DONE) {
        // Damaged beyond what resync can mend: end the stream cleanly here.
        bytes = 0;
    }
    if (bytes > 0) {
        const size_t frames = bytes / (sizeof(int16_t) * static_cast<size_t>(m_channels));
        auto* samples = reinterpret_cast<int16_t*>(m_buffer.data());
        m_gain.apply(samples, frames, m_channels);
        if (!m_sink->write(samples, frames)) {
            outputLost();
            return;
        }
        m_runWritten += static_cast<int64_t>(frames);
        m_lastWrite = Clock::now();
        reportProgress();
    }
    if (result == MPG123_DONE || (result != MPG123_OK && result != MPG123_NEW_FORMAT)) m_draining = true;
}

void Player::finishStream() {
    m_draining = false;
    m_sink->pause();
    restartRun(m_length);
    reportProgress();
    m_state = DECODER_STATE_ENDED;
    postState(DECODER_STATE_ENDED);
}

void Player::outputLost() {
    const off_t heard = heardSample();
    m_sink->drop();
    m_sink->close();
    m_sinkReady = false;
    if (heard < m_length) mpg123_seek(m_input, heard, SEEK_SET);
    restartRun(heard);
    m_draining = false;
    m_state = DECODER_STATE_STOPPED;
    postState(DECODER_STATE_STOPPED);
}

void Player::restartRun(off_t at) {
    m_runStart = at;
    m_runWritten = 0;
    m_lastWrite = Clock::now();
}

// What the sink held at the last write: its latency, or all of this run when less.
double Player::heldAtLastWrite() const {
    return std::min(m_sink->latencySeconds() * static_cast<double>(m_rate), static_cast<double>(m_runWritten));
}

Player::Clock::time_point Player::drainedAt() const {
    const double seconds = m_rate > 0 ? heldAtLastWrite() / static_cast<double>(m_rate) : 0.0;
    return m_lastWrite + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

off_t Player::heardSample() const {
    double held = heldAtLastWrite();
    if (m_draining || m_state != DECODER_STATE_PLAYING) {
        held -= std::chrono::duration<double>(Clock::now() - m_lastWrite).count() * static_cast<double>(m_rate);
    }
    held = std::max(0.0, held);
    const off_t heard = m_runStart + static_cast<off_t>(static_cast<double>(m_runWritten) - held);
    return std::clamp<off_t>(heard, 0, m_length);
}

void Player::reportProgress() {
    if (m_length <= 0 || m_rate <= 0) return;
    const off_t heard = heardSample();
    const auto position = static_cast<int32_t>(static_cast<int64_t>(heard) * kPositionRange / m_length);
    if (position != m_lastPosition) {
        m_lastPosition = position;
        postInt32(DECODER_NOTIFY_POSITION, position);
    }
    const int64_t second = heard / m_rate;
    if (second != m_lastSecond) {
        m_lastSecond = second;
        const uint8_t time[3] = {static_cast<uint8_t>(std::min<int64_t>(second / 3600, 255)),
                                 static_cast<uint8_t>(second / 60 % 60), static_cast<uint8_t>(second % 60)};
        post(DECODER_NOTIFY_TIMECODE, time, 3);
    }
}

void Player::post(uint32_t code, const uint8_t* bytes, int count) {
    if (m_window.post == nullptr || m_window.window == 0) return;
    uint64_t wparam = 0;
    for (int i = 0; i < count && i < 8; ++i) wparam |= static_cast<uint64_t>(bytes[i]) << (8 * i);
    m_window.post(m_window.window, DECODER_MESSAGE_BASE + code, wparam, m_id);
}

void Player::postState(uint32_t state) {
    const auto byte = static_cast<uint8_t>(state);
    post(DECODER_NOTIFY_STATE, &byte, 1);
}

void Player::postInt32(uint32_t code, int32_t value) {
    uint8_t bytes[4];
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * i));
    post(code, bytes, 4);
}

}  // namespace sonvik_decoder
