// One player: a thread that owns the decoder and the sink, fed by a command queue.
//
// Threading: send() and the destructor run on any thread; everything else on the
// player thread. The queue and the quit flag are guarded by m_mutex; nothing else is
// shared. The player thread waits on m_wake whenever it is not playing, so an idle,
// paused or stopped player uses no CPU.
#pragma once

#include <mpg123.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio_sink.h"
#include "decoder.h"
#include "gain_ramp.h"

namespace sonvik_decoder {

struct Command {
    int code = 0;
    int32_t offset = 0;
    int32_t range = 0;
    std::string path;
    decoder_sink_kind sink = DECODER_SINK_DEVICE;
};

// Not a decoder command: selects the sink (decoder_use_sink).
constexpr int kSelectSinkCommand = -1;

class Player {
public:
    Player(const decoder_window& window, uint64_t id);
    ~Player();
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    void send(Command command);  // any thread
    uint64_t id() const { return m_id; }

private:
    using Clock = std::chrono::steady_clock;

    void run();
    void execute(const Command& command);
    void open(const std::string& path);
    void play();
    void pause();
    void stop();
    void seek(int32_t offset, int32_t range);
    void closeInput();
    void reportNothingPlayable();
    void playOneFrame();
    void finishStream();
    void outputLost();
    void restartRun(off_t at);
    double heldAtLastWrite() const;
    Clock::time_point drainedAt() const;
    off_t heardSample() const;
    void reportProgress();
    void post(uint32_t code, const uint8_t* bytes, int count);
    void postState(uint32_t state);
    void postInt32(uint32_t code, int32_t value);

    const decoder_window m_window;
    const uint64_t m_id;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Command> m_queue;  // guarded by m_mutex
    std::atomic<bool> m_quit {false};  // written under m_mutex, read between commands too

    // Player thread only.
    mpg123_handle* m_input = nullptr;
    long m_rate = 0;
    int m_channels = 0;
    off_t m_length = 0;  // exact length in samples per channel
    uint32_t m_state = DECODER_STATE_STOPPED;
    std::unique_ptr<AudioSink> m_sink;
    bool m_sinkReady = false;
    bool m_draining = false;  // decoded to the end; waiting for the last sound to be heard
    off_t m_runStart = 0;     // sample at which the current stretch of writing began
    int64_t m_runWritten = 0; // frames written since then
    Clock::time_point m_lastWrite;
    int32_t m_lastPosition = -1;
    int64_t m_lastSecond = -1;
    GainRamp m_gain;
    std::vector<unsigned char> m_buffer;

    std::thread m_thread;  // last: starts when everything above exists
};

}  // namespace sonvik_decoder
