// One player: a thread that owns the decoder and the sink, fed by a command queue.
//
// Threading: send(), wakeForSink(), heardMicroseconds(), toldLengthMicroseconds() and
// the destructor run on any thread; everything else on the player thread. The queue, the
// quit flag and the sink's wake-up flag are guarded by m_mutex; what is heard and the
// length told, written by the player thread and read by any, by m_heardMutex; nothing
// else is shared. The player thread waits on m_wake whenever it is not playing, and while
// playing whenever the sink has no room, so an idle, paused or stopped player uses no CPU
// and a stalled device holds up nothing. It takes the queued commands before each frame
// and never waits on the length scan: a seek, or the end of a song, that comes while the
// length is still being found is held as state (the seek's sound faded) until the length
// is known or the figures are due (at most 250 ms after the song opened, see
// exactLengthWait); other commands are taken meanwhile.
#pragma once

#include <mpg123.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio_sink.h"
#include "decoder.h"
#include "gain_ramp.h"
#include "length_scan.h"
#include "song_file.h"

namespace sonvik_decoder {

struct Command {
    int code = 0;
    int32_t offset = 0;
    int32_t range = 0;
    std::string path;
    decoder_sink_kind sink = DECODER_SINK_DEVICE;
    std::optional<LengthScan::Result> scan;  // what a scan of the whole file found, if it could
    uint64_t generation = 0;  // the open it belongs to
    uint16_t stamp = 0;       // open, stop and seek: how many of them had been sent
};

// Not decoder commands: select the sink (decoder_use_sink), and deliver a scan's result.
constexpr int kSelectSinkCommand = -1;
constexpr int kLengthFoundCommand = -2;

class Player {
public:
    Player(const decoder_window& window, uint64_t id);
    ~Player();
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    void send(Command command);  // any thread
    uint64_t id() const { return m_id; }
    // Where the listener is now, in microseconds of the song (any thread).
    int64_t heardMicroseconds() const;
    // The open song's length as last told, exact (the duration notification carries its
    // whole seconds); 0 before it is told and for a song that could not be opened. Any thread.
    int64_t toldLengthMicroseconds() const;

private:
    using Clock = std::chrono::steady_clock;

    void run();
    void wakeForSink();  // any thread
    void dropQueuedSeek();  // with m_mutex held
    void execute(const Command& command);
    void open(const std::string& path);
    void play();
    void pause();
    void stop();
    void seek(int32_t offset, int32_t range);
    void setMuted(bool muted);
    void setVolume(uint32_t volume);
    enum class GainChange { Mute, Unmute, Volume };
    void applyGain(GainChange change);
    float gainTarget() const;
    void postVolume();
    bool writeVolumeStepSilence();
    void publishHeard(double seconds, bool playing, bool jumped);
    void lengthFound(uint64_t generation, const std::optional<LengthScan::Result>& scan, bool reportPlace = true);
    void tellFigures(bool reportPlace = true);
    void landHeldSeek();
    void land(int32_t offset, int32_t range);
    void takeExactLength(LengthScan::Result scan);
    bool headerLengthBelievable() const;
    off_t estimatedLength() const;
    uint32_t streamKbits() const;
    void postStreamInfo();
    void closeInput();
    void reportNothingPlayable(uint8_t reason);
    void service();
    void decodeOneFrame();
    int readDecoded(size_t* bytes);
    bool followFormat();
    bool formatChangeWaits();
    void takeDecoded(size_t bytes);
    void finishStream();
    void outputLost();
    bool startSink(long rate, int channels);
    void endSound();
    FrameIndex fadeOutSound();
    void restartRun(off_t at);
    void restartRunAtEnd();
    off_t sampleAt(FrameIndex index) const;
    off_t heardSample() const;
    double secondsAt(FrameIndex index) const;
    double heardSeconds() const;
    double lengthSeconds() const;
    int32_t durationSeconds() const;
    void decodeFrom(off_t sample, double seconds);
    void decodeFromIndex(FrameIndex index);
    void waitForSink(Clock::duration atMost);
    Clock::duration untilProgressChanges();
    void reportProgress();
    bool jumpNotHeardYet() const;
    double secondsUntilHeard(FrameIndex index, FrameIndex heard) const;
    void post(uint32_t code, const uint8_t* bytes, int count);
    void postState(uint32_t state, uint8_t reason = DECODER_REASON_NONE);
    void postInt32(uint32_t code, int32_t value);
    void postDuration();
    void tellLength();
    void publishToldLength(double seconds);
    void postPosition(int32_t position);

    const decoder_window m_window;
    const uint64_t m_id;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Command> m_queue;  // guarded by m_mutex
    uint16_t m_sentStamp = 0;     // guarded by m_mutex: open, stop and seek commands sent
    bool m_sinkCalled = false;    // guarded by m_mutex
    std::atomic<bool> m_quit {false};  // written under m_mutex, read between commands too

    // What is heard, for heardMicroseconds(): the song's time at a moment, and whether it
    // runs on from there. Written by the player thread after each report.
    mutable std::mutex m_heardMutex;
    double m_heardSeconds = 0;        // guarded by m_heardMutex
    Clock::time_point m_heardAt;      // guarded by m_heardMutex
    bool m_heardRunning = false;      // guarded by m_heardMutex
    double m_heardLimit = 0;          // guarded by m_heardMutex: the song's length
    double m_heardRunOn = 0;          // guarded by m_heardMutex: seconds the place runs on unreported
    mutable double m_heardFloor = 0;  // guarded by m_heardMutex: the most read since the place moved
    double m_toldLength = 0;          // guarded by m_heardMutex: seconds, see toldLengthMicroseconds()

    // Player thread only.
    std::shared_ptr<SongFile> m_file;
    std::unique_ptr<SongReader> m_reader;
    mpg123_handle* m_input = nullptr;
    std::unique_ptr<LengthScan> m_scan;
    uint64_t m_generation = 0;
    uint16_t m_stamp = 0;  // of the last open, stop or seek taken: positions carry it
    long m_rate = 0;
    int m_channels = 0;
    off_t m_length = 0;  // length in samples per channel: the header's, then the scan's
    bool m_exactLength = false;  // m_length is the scan's
    int32_t m_postedDuration = 0;  // whole seconds, as last posted
    // While the song's duration and bit rate wait for the scan: when they are told anyway.
    std::optional<Clock::time_point> m_figuresDue;
    // A seek made while the length told was an estimate: the time it asked for, in seconds.
    std::optional<double> m_seekBeforeExact;
    // A seek made while the figures wait for the scan: landed when they are told.
    std::optional<std::pair<int32_t, int32_t>> m_heldSeek;  // offset, range
    bool m_placeJumped = false;  // a seek since the last report: the place may go back
    // A seek while playing: its place is told once its first frame is heard (the old sound's
    // fade and what the server holds come first), and no later than this.
    std::optional<Clock::time_point> m_jumpToldBy;
    Timeline m_timeline;  // from the scan; when it varies, time comes from it, not samples
    mpg123_frameinfo m_info {};
    off_t m_audioBytes = 0;    // the file less its tags
    uint32_t m_postedKbits = 0;
    uint32_t m_state = DECODER_STATE_STOPPED;
    uint8_t m_openFailure = DECODER_REASON_NONE;  // why the last open found nothing playable
    std::unique_ptr<AudioSink> m_sink;
    long m_sinkRate = 0;  // the format the sink was last started in
    int m_sinkChannels = 0;
    bool m_decodedAll = false;  // the rest is in the sink; waiting for it to be heard
    bool m_formatChanged = false;  // libmpg123 decodes in a new format from what it gives next
    off_t m_runStart = 0;       // sample at which the current stretch of writing began
    double m_runStartSeconds = 0;  // the same in the song's time
    FrameIndex m_runBase = 0;   // the sink's index of that sample
    int64_t m_runWritten = 0;   // frames written since then
    // A stretch of writing, as the fields above keep the current one: where in the song it
    // began (sample, seconds), the sink's index there, what was written, at what rate.
    struct Run {
        off_t start;
        double startSeconds;
        FrameIndex base;
        int64_t written;
        long rate;
        // Frames into it of the sink's frame `index`, within what was written.
        FrameIndex into(FrameIndex index) const { return std::clamp<FrameIndex>(index - base, 0, written); }
    };
    // The stretches before changes of format in mid-song, oldest first, whose sound old
    // streams still play out while the new one is written: heard indexes before m_runBase
    // fall in them.
    std::deque<Run> m_drainingRuns;
    Run currentRun() const { return {m_runStart, m_runStartSeconds, m_runBase, m_runWritten, m_rate}; }
    Run runAt(FrameIndex index) const;
    bool m_sleep = false;       // wait for the sink (or a command) until m_sleepUntil
    Clock::time_point m_sleepUntil;
    int32_t m_lastPosition = -1;
    int64_t m_lastSecond = -1;
    FrameIndex m_heardAtLastWait = -1;  // the sink's heard place when the player last slept
    GainRamp m_gain;
    bool m_muted = false;
    uint32_t m_volume = DECODER_VOLUME_FULL;  // as the mixer shows it; DECODER_VOLUME_FULL is the song as decoded
    uint32_t m_postedVolume = DECODER_VOLUME_FULL;
    bool m_volumeSet = false;
    size_t m_silenceFrames = 0;      // of a volume step, still to write
    FrameIndex m_volumeStepAt = 0;   // where the server's step falls
    off_t m_resumeSample = 0;        // where the song goes on after it
    double m_resumeSeconds = 0;  // by a command: a new sink gets it (else the server's own stands)
    std::vector<unsigned char> m_buffer;  // one decoded frame
    size_t m_pendingFrames = 0;           // of it, not yet written
    size_t m_pendingOffset = 0;

    std::thread m_thread;  // last: starts when everything above exists
};

}  // namespace sonvik_decoder
