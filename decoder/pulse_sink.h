// The sound server's output (PulseAudio, or PipeWire through pipewire-pulse), on
// libpulse's asynchronous API with its threaded main loop.
//
// Threads: the public calls run on the player thread and take the main loop's lock for
// each call; libpulse's callbacks run on the main loop's thread with that lock held and
// only set flags and call wake(), except that on pipewire-pulse the request callback also
// sends what the server asks for from the writes kept. No call waits for an answer from
// the server, so a frozen or vanished server never holds up the player.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "output_core.h"
#include "server_sink.h"
#include "stall_judge.h"

struct pa_threaded_mainloop;
struct pa_context;
struct pa_stream;
struct pa_sample_spec;
struct pa_sink_info;
struct pa_time_event;
struct pa_mainloop_api;

namespace sonvik_decoder {

class PulseSink final : public ServerSink {
public:
    explicit PulseSink(std::function<void()> wake);
    ~PulseSink() override;
    PulseSink(const PulseSink&) = delete;
    PulseSink& operator=(const PulseSink&) = delete;

    bool start(long rate, int channels) override;
    size_t writable() override;
    bool write(const int16_t* samples, size_t frames) override;
    bool flush() override;
    FrameIndex writeIndex() const override;
    FrameIndex heardIndex() override;
    bool rewritesHeldSound() const override;
    bool tellsHeardEarly() const override;
    FrameIndex fadeOut() override;
    void pause() override;
    void close() override;
    bool failed() override;
    std::chrono::milliseconds pollInterval() const override;
    void setMediaName(const std::string& name) override;
    bool setVolume(uint32_t volume) override;
    void setVolumeWhenHeard(uint32_t volume, FrameIndex at) override;
    bool appliesVolume() const override { return true; }

    // A connection that failed before the server ever answered: no server.
    bool unusable() const override { return m_failed && !m_everReady; }

private:
    // A stream that has stopped taking writes and is released once its sound is heard.
    struct Retiring {
        pa_stream* stream;
        std::chrono::steady_clock::time_point releaseAt;
    };

    bool connect();
    void awaitConnection();
    bool openStream();
    pa_sample_spec sampleSpec() const;
    bool append(const int16_t* samples, size_t frames);
    bool sendGathered();
    bool sendRequested();
    bool sendPending(size_t frames);
    size_t pendingFrames() const;
    FrameIndex fadeKept();
    size_t serverWritableFrames() const;
    size_t reserveFrames() const;
    bool appendSilence(FrameIndex frames);
    FrameIndex joinLeadFrames() const;
    void noteSinkLatency(uint64_t now, uint64_t configured);
    FrameIndex fadeEndOfWritten();
    FrameIndex firstRewritable(FrameIndex heard) const;
    bool rewriteFading(FrameIndex from, FrameIndex hold, FrameIndex fade);
    void retireStream(std::chrono::steady_clock::duration after);
    void releaseDueStreams(bool all);
    void scheduleRelease();
    void padIfDue();
    void cancelPad();
    bool soundWaits() const;
    bool awaitsServer() const;
    void askIfThere(std::chrono::steady_clock::time_point now);
    void watchProgress();
    static void onWatchTimer(struct pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self);
    FrameIndex streamHeardFrames() const;

    static void onContextState(pa_context* context, void* self);
    static void onDefaultSink(pa_context* context, const pa_sink_info* info, int eol, void* self);
    static void onStreamState(pa_stream* stream, void* self);
    static void onStreamRequest(pa_stream* stream, size_t bytes, void* self);
    static void onStreamSuspended(pa_stream* stream, void* self);
    static void onStreamUnderflow(pa_stream* stream, void* self);
    static void onStreamTiming(pa_stream* stream, void* self);
    void sendVolume();
    void armTimer(pa_time_event** timer, std::chrono::steady_clock::time_point due,
                  void (*callback)(pa_mainloop_api*, pa_time_event*, const struct timeval*, void*));
    void askStreamVolume();
    static void onSubscription(pa_context* context, int event, uint32_t index, void* self);
    static void onVolumeTimer(struct pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self);
    static void onReleaseTimer(struct pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self);
    static void onPadTimer(struct pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self);
    void settleBufferBy(std::chrono::steady_clock::time_point due);
    void takeAnswer();
    bool askDefaultSink();
    void endStartBuffer();
    static void onSettleTimer(struct pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self);

    const std::function<void()> m_wake;

    // Guarded by the main loop's lock.
    pa_threaded_mainloop* m_loop = nullptr;
    pa_context* m_context = nullptr;
    pa_stream* m_stream = nullptr;
    std::vector<Retiring> m_retiring;
    pa_time_event* m_releaseTimer = nullptr;
    pa_time_event* m_volumeTimer = nullptr;  // sends m_volume when its moment is heard
    pa_time_event* m_padTimer = nullptr;     // puts the silence after a pause in, on pipewire-pulse
    pa_time_event* m_watchTimer = nullptr;   // goes off when the server stays quiet under a playing stream
    pa_time_event* m_settleTimer = nullptr;  // the stream asks for its own buffer after the start buffer
    bool m_startBuffer = false;              // the current stream still asks for the start buffer
    bool m_triggered = false;                // started by hand before its prebuffer was there
    bool m_othersHoldSink = false;  // other streams hold the sink at our latency or less, as last told
    std::optional<std::chrono::steady_clock::time_point> m_settleAt;
    bool m_padDue = false;
    std::chrono::steady_clock::time_point m_connectStarted;
    bool m_canRewind = true;  // PulseAudio rewinds what its sink already took; pipewire-pulse cannot
    bool m_serverKnown = false;  // which of the two it is
    long m_rate = 0;
    int m_channels = 0;
    std::string m_mediaName;
    // The stream's volume, in the server's units (PA_VOLUME_NORM = DECODER_VOLUME_FULL);
    // unset until the player sets one: the server's own (what it restored) stands.
    std::optional<uint32_t> m_volume;
    int m_ownVolumeSets = 0;  // sent and not yet answered: their echo is not the mixer's
    FrameIndex m_streamBase = 0;  // index of the current stream's first frame
    FrameIndex m_written = 0;     // frames of the current stream, counting a fade as its end
    // The stream's clock as last read; once the server ran out of our sound, on from then:
    // anchored exactly while the stream has run dry.
    HeardClock m_heard;
    bool ranDry() const { return m_heard.anchored(); }
    FrameIndex m_leadFrames = 0;  // silence written before the stream's first frame
    // The last stream of another format, retired with sound still to play (the stream after
    // it is silent until its last frame is heard).
    PlayOut m_playOut;
    std::optional<double> m_sinkSecondsAhead;  // the sink's latency, as last told for one of our streams
    std::optional<std::chrono::steady_clock::time_point> m_idleSince;  // paused: released after a while
    // Whether the server still takes our sound, judged from what it says of the stream.
    StallJudge m_judge;
    int64_t m_readIndex = 0;  // the server's read index in the current stream, as last told
    // Writes taken and not yet sent. On PulseAudio the frames that fill one request of the
    // server go as one write (each write wakes the main loop's thread, and the server, once
    // more); on pipewire-pulse up to kReserveSeconds wait here for the server's next request.
    FrameQueue m_pending;
    size_t m_requestFrames = 0;  // what the server asked for when writable() was last called
    // What the current stream was given last, so a fade can continue it exactly.
    std::vector<int16_t> m_history;
    size_t m_historyFrames = 0;

    // Set by callbacks, read on the player thread.
    std::atomic<bool> m_failed {false};
    std::atomic<bool> m_everReady {false};
};

}  // namespace sonvik_decoder
