// The sound server's output on PipeWire's own API (libpipewire 0.3), used when a PipeWire
// daemon answers and plays sound.
//
// Threads: the public calls run on the player thread. The stream's process callback runs
// on PipeWire's realtime data thread; each graph cycle it takes one cycle's frames from
// our ring and notes when the first of them will be heard. The ring, its indexes and that
// note are guarded by m_ringMutex. The data thread holds it for one cycle: it dequeues its
// buffer, copies a cycle's frames or fewer into it, reads the stream's time, queues the
// buffer and signals the loop's events, PipeWire's realtime-safe calls, none of which
// waits or allocates. The player thread holds it to copy what it writes or fades, and at
// a change of format to copy what the ring still holds (kRingSeconds at most) into room
// made before it locked; it allocates, waits and calls out to nothing under it. While the
// data thread waits for the lock, the player thread holding it runs at the data thread's
// priority. Everything else (the stream's life, its volume and name, timers) runs on
// PipeWire's thread loop under its lock: the loop's callbacks keep what the server tells
// (the registry, the stream's state and controls, the core's answers), release an idle
// stream, send the volume at its moment, and wake the player. The data thread never calls
// wake() itself (it locks the player's mutex, which ordinary threads hold): it signals an
// event of the loop, whose callback does. Lock order: the thread loop's lock, then
// m_ringMutex.
//
// A transition is heard at once because what the ring holds has not reached the server:
// fadeOut() turns the first few milliseconds not yet taken into a fade and drops the rest,
// so only the cycle already in the graph plays on at full level.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "inheriting_mutex.h"
#include "output_core.h"
#include "server_sink.h"
#include "stall_judge.h"

struct pw_loop;
struct pw_thread_loop;
struct pw_context;
struct pw_core;
struct pw_registry;
struct pw_proxy;
struct pw_stream;
struct spa_source;

namespace sonvik_decoder {

class PipeWireSink final : public ServerSink {
public:
    explicit PipeWireSink(std::function<void()> wake);
    ~PipeWireSink() override;
    PipeWireSink(const PipeWireSink&) = delete;
    PipeWireSink& operator=(const PipeWireSink&) = delete;

    bool start(long rate, int channels) override;
    void prepare(long rate, int channels) override;
    size_t writable() override;
    bool write(const int16_t* samples, size_t frames) override;
    FrameIndex writeIndex() const override;
    FrameIndex heardIndex() override;
    FrameIndex fadeOut() override;
    void pause() override;
    void close() override;
    bool failed() override;
    std::chrono::milliseconds pollInterval() const override;
    void setMediaName(const std::string& name) override;
    bool setVolume(uint32_t volume) override;
    void setVolumeWhenHeard(uint32_t volume, FrameIndex at) override;
    bool appliesVolume() const override { return true; }

    // The daemon did not take the connection, or it has no audio sink at all (a desktop
    // that runs PipeWire for video beside PulseAudio).
    bool unusable() const override;

private:
    struct Events;  // PipeWire's C events, which reach the members below
    bool connect();
    void disconnect();
    void awaitAnswer();
    struct StreamHook;
    bool openStream(bool active);
    void destroyStream();
    void forgetStream();
    void retireStream();
    void destroyRetired();
    void sendVolume();
    void armReleaseTimer(std::chrono::milliseconds after);
    bool reachesASink();
    void process(pw_stream* stream);
    void playRetired();
    FrameIndex heardLocked();
    void releaseIfIdle();
    void deactivate();

    const std::function<void()> m_wake;

    // Guarded by the thread loop's lock.
    pw_thread_loop* m_loop = nullptr;
    pw_context* m_context = nullptr;
    pw_core* m_core = nullptr;
    pw_registry* m_registry = nullptr;
    pw_stream* m_stream = nullptr;
    std::unique_ptr<StreamHook> m_streamHook;
    // A stream of the format before, playing out what it held when another format started.
    std::unique_ptr<StreamHook> m_retiredHook;
    spa_source* m_releaseTimer = nullptr;
    struct Hooks;
    Hooks* m_hooks = nullptr;
    // The graph as the registry tells it: the audio sinks (bound, for their state) and
    // the links (ours bound, for theirs), so that a stream that reaches no running sink
    // is known to play nothing.
    struct SinkNode;
    std::map<uint32_t, std::unique_ptr<SinkNode>> m_sinks;
    struct Link;
    std::map<uint32_t, std::unique_ptr<Link>> m_links;
    std::optional<std::chrono::steady_clock::time_point> m_unreachedSince;
    bool m_everReached = false;  // the current stream has reached a sink
    int m_syncSeq = -1;
    // Whether the graph still takes our sound: asked of the daemon (a sync) while it takes
    // nothing; one that answers is there (a sink starting), one that does not is frozen.
    StallJudge m_judge {std::chrono::steady_clock::duration::zero()};
    int m_pingSeq = -1;
    bool m_streamLive = false;  // the stream has its node: its controls are ours to set and read
    bool m_active = false;      // the stream takes graph cycles (it is idle while stopped or paused)
    std::optional<uint32_t> m_volume;  // on the mixer's scale; unset: the server's own stands
    std::string m_mediaName;
    long m_rate = 0;
    int m_channels = 0;
    std::optional<std::chrono::steady_clock::time_point> m_idleSince;
    std::chrono::steady_clock::time_point m_connectStarted;

    // Guarded by m_ringMutex; indexes count the current stream's frames. The data thread
    // reads the stream and the loop from here, never from the fields above.
    mutable InheritingMutex m_ringMutex;
    pw_stream* m_processStream = nullptr;
    pw_loop* m_eventLoop = nullptr;
    spa_source* m_volumeEvent = nullptr;  // signalled from the data thread: the step's moment came
    spa_source* m_wakeEvent = nullptr;    // signalled from the data thread: the player is to be woken
    FrameIndex m_streamBase = 0;          // index of the current stream's first frame
    long m_ringRate = 0;
    FrameQueue m_queue;  // the ring: given by the player, handed to the graph
    // Anchored at each cycle that takes frames: its first frame, and when that is heard.
    HeardClock m_heard;
    VolumeStep m_volumeStep;  // sent once the graph takes the step's frame
    bool m_wakeArmed = true;               // the player is told once the ring runs low
    std::chrono::steady_clock::time_point m_lastProgress;  // a cycle, or sound given to an empty ring
    // The retired stream (another format): what it still plays, and when its last frame is
    // heard. The current stream stays silent until then, so the two join end to start.
    pw_stream* m_retiredStream = nullptr;
    std::vector<int16_t> m_retiredFrames;
    size_t m_retiredNext = 0;
    int m_retiredChannels = 0;
    PlayOut m_playOut;  // written under both locks, read under either
    int64_t m_followAtNs = 0;  // the current stream's sound starts no sooner (0: at once)

    // Set on the loop's or data thread, read on the player thread.
    std::atomic<bool> m_failed {false};
    std::atomic<bool> m_answered {false};  // the daemon answered our first request
    std::atomic<bool> m_hasAudioSink {false};
    std::atomic<bool> m_refused {false};  // no connection was had at all
};

}  // namespace sonvik_decoder
