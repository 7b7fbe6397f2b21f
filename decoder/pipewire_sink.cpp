// PipeWire's own output. The ring holds about kRingSeconds, so the player wakes some ten
// times a second to refill it; the stream asks for a short graph cycle (kNodeLatency), and
// what the ring holds is ours until a cycle takes it, so a fade replaces it at once.
//
// What is heard comes from the graph: each cycle that takes frames notes when its first
// frame reaches the device (the stream's time: the cycle's start, the graph's delay to the
// device and what the resampler holds), and the place heard runs on from there in real
// time, never past what the graph was given.
#include "pipewire_sink.h"

#include "binary_folder.h"
#include "output_core.h"
#include "server_timing.h"
#include "volume_curve.h"

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>
#include <spa/param/props.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

namespace sonvik_decoder {
namespace {

using Clock = std::chrono::steady_clock;

constexpr double kRingSeconds = 0.2;
// A graph cycle of 512 frames at the graph's usual 48 kHz (10.7 ms), where the player
// sets the cycle (alone on the sink): a command is heard 20 ms after it (median, 24 ms at
// most; 9 ms at 256 frames, 33-37 ms at 1024), and the graph wakes some 94 times a second.
// The player and the server together then cost what mpg123 -o pulse and the server do
// (0.8-1.2x in runs of 5 rounds; 1.4x at 256 frames). Where another stream holds the graph at a
// shorter cycle, the stream follows it and a command is heard as soon.
constexpr const char* kNodeLatency = "512/48000";
// The modules a playback stream needs, and realtime scheduling for its data thread.
constexpr const char* kClientConfig = "sonvik-pipewire.conf";
// A stream whose cycles stop or never start, with sound waiting, counts as failed when the
// daemon does not answer a question for kAnswerTimeout (frozen), or when it answers and the
// graph still takes nothing after kLongestSinkStart (never linked, a driver that stopped).
// A stream that reached a sink and then reaches none (the sink was removed and no other
// took the stream, or it was suspended) plays nothing after this long; a move to another
// sink takes a few milliseconds.
constexpr auto kUnreachedTimeout = std::chrono::milliseconds(500);
// A paused stream goes idle after kIdleRelease (it stays linked and takes no cycles, so
// nothing wakes), as a stopped one does at once.
// How far a cycle's time may lie behind our clock, and its delay to the device ahead.
constexpr int64_t kBelievedTimeNs = 100000000;
constexpr int64_t kBelievedDelayNs = 500000000;
// A retired stream is destroyed this long after its last frame is due to be heard.
constexpr auto kRetiredSlack = std::chrono::milliseconds(50);

// The client configuration installed beside this module, by its absolute path; PipeWire's
// stock one for realtime clients when the file is not there.
std::string clientConfig() {
    const std::string folder = binaryFolder(reinterpret_cast<const void*>(&clientConfig));
    char* found = folder.empty() ? nullptr : realpath((folder + "/" + kClientConfig).c_str(), nullptr);
    if (found == nullptr) return "client-rt.conf";
    std::string path = found;
    std::free(found);
    return path;
}

class LoopLock {
public:
    explicit LoopLock(pw_thread_loop* loop) : m_loop(loop) { pw_thread_loop_lock(m_loop); }
    ~LoopLock() { pw_thread_loop_unlock(m_loop); }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

private:
    pw_thread_loop* m_loop;
};

// PipeWire's times are CLOCK_MONOTONIC nanoseconds, as steady_clock's are.
int64_t monotonicNs(Clock::time_point at) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
}

int64_t monotonicNs() { return monotonicNs(Clock::now()); }

Clock::time_point atMonotonicNs(int64_t ns) { return Clock::time_point(std::chrono::nanoseconds(ns)); }

std::chrono::milliseconds millisecondsUntil(Clock::time_point due) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now()) + std::chrono::milliseconds(1);
}

// Data thread. The frames a graph cycle's buffer takes: its room, or what the graph asked for.
size_t cycleFrames(const pw_buffer* buffer, size_t stride) {
    const size_t room = buffer->buffer->datas[0].maxsize / stride;
    return buffer->requested != 0 ? std::min<size_t>(room, buffer->requested) : room;
}

// Data thread. Hands a cycle's buffer, filled with `frames`, back to the graph.
void queueCycle(pw_stream* stream, pw_buffer* buffer, size_t frames, size_t stride) {
    spa_chunk* chunk = buffer->buffer->datas[0].chunk;
    chunk->offset = 0;
    chunk->stride = static_cast<int32_t>(stride);
    chunk->size = static_cast<uint32_t>(frames * stride);
    buffer->size = frames;
    pw_stream_queue_buffer(stream, buffer);
}

// A registry object bound to follow its state: the proxy and its listener go with it.
struct BoundProxy {
    pw_proxy* proxy = nullptr;
    spa_hook listener {};

    BoundProxy() = default;
    BoundProxy(const BoundProxy&) = delete;
    BoundProxy& operator=(const BoundProxy&) = delete;
    ~BoundProxy() {
        if (proxy == nullptr) return;  // never bound
        spa_hook_remove(&listener);
        pw_proxy_destroy(proxy);
    }

    // Loop lock held. False when the daemon's object could not be bound.
    bool bind(pw_registry* registry, uint32_t id, const char* type, uint32_t version, const void* events, void* data) {
        proxy = static_cast<pw_proxy*>(pw_registry_bind(registry, id, type, version, 0));
        if (proxy != nullptr) pw_proxy_add_object_listener(proxy, &listener, events, data);
        return proxy != nullptr;
    }
};

}  // namespace

struct PipeWireSink::Hooks {
    spa_hook core {};
    spa_hook registry {};
};

// A stream's listener: its events tell which stream they are for.
struct PipeWireSink::StreamHook {
    PipeWireSink* self = nullptr;
    pw_stream* stream = nullptr;
    spa_hook hook {};
};

struct PipeWireSink::SinkNode {
    PipeWireSink* owner = nullptr;
    BoundProxy bound;
    pw_node_state state = PW_NODE_STATE_CREATING;
};

// A link in the graph: its two nodes, and for a link from our stream its state.
struct PipeWireSink::Link {
    PipeWireSink* owner = nullptr;
    uint32_t output = SPA_ID_INVALID;
    uint32_t input = SPA_ID_INVALID;
    BoundProxy bound;
    pw_link_state state = PW_LINK_STATE_INIT;
};

// PipeWire's events, on the thread loop with its lock held, except process (data thread).
struct PipeWireSink::Events {
    static void coreDone(void* data, uint32_t id, int seq) {
        auto* self = static_cast<PipeWireSink*>(data);
        if (id != PW_ID_CORE) return;
        if (seq == self->m_pingSeq) {
            self->m_judge.answered();
            self->m_judge.sinkStartsWhenItCan();
        }
        if (seq != self->m_syncSeq) return;
        self->m_answered = true;  // every object the daemon had is listed by now
        self->m_wake();
    }

    static void coreError(void* data, uint32_t id, int, int res, const char*) {
        auto* self = static_cast<PipeWireSink*>(data);
        if (id == PW_ID_CORE && res == -EPIPE) {  // the daemon went away
            self->m_failed = true;
            self->m_wake();
        }
    }

    static void registryGlobal(void* data, uint32_t id, uint32_t, const char* type, uint32_t, const spa_dict* props) {
        auto* self = static_cast<PipeWireSink*>(data);
        if (props == nullptr) return;
        if (std::strcmp(type, PW_TYPE_INTERFACE_Link) == 0) {
            const char* output = spa_dict_lookup(props, PW_KEY_LINK_OUTPUT_NODE);
            const char* input = spa_dict_lookup(props, PW_KEY_LINK_INPUT_NODE);
            if (output == nullptr || input == nullptr) return;
            auto link = std::make_unique<Link>();
            link->owner = self;
            link->output = static_cast<uint32_t>(std::strtoul(output, nullptr, 10));
            link->input = static_cast<uint32_t>(std::strtoul(input, nullptr, 10));
            // A link from our stream is bound for its state: a sink that takes one of a
            // stream's links and leaves the other paused (pipewire-pulse's suspend on
            // PipeWire 0.3.65) plays nothing of it while it reports running.
            // (A link made before our node's number is known is bound too.)
            const uint32_t ours = self->m_stream != nullptr ? pw_stream_get_node_id(self->m_stream) : SPA_ID_INVALID;
            if (self->m_stream != nullptr && (link->output == ours || ours == SPA_ID_INVALID))
                link->bound.bind(self->m_registry, id, PW_TYPE_INTERFACE_Link, PW_VERSION_LINK, &Events::link(), link.get());
            self->m_links[id] = std::move(link);
            self->m_wake();
            return;
        }
        if (std::strcmp(type, PW_TYPE_INTERFACE_Node) != 0) return;
        const char* mediaClass = spa_dict_lookup(props, PW_KEY_MEDIA_CLASS);
        if (mediaClass == nullptr || (std::strcmp(mediaClass, "Audio/Sink") != 0 && std::strcmp(mediaClass, "Audio/Duplex") != 0))
            return;
        self->m_hasAudioSink = true;
        auto node = std::make_unique<SinkNode>();
        node->owner = self;
        if (node->bound.bind(self->m_registry, id, PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, &Events::node(), node.get()))
            self->m_sinks[id] = std::move(node);
    }

    static void registryGlobalRemove(void* data, uint32_t id) {
        auto* self = static_cast<PipeWireSink*>(data);
        self->m_sinks.erase(id);
        self->m_links.erase(id);
        self->m_wake();
    }

    static void nodeInfo(void* data, const pw_node_info* info) {
        auto* node = static_cast<SinkNode*>(data);
        if (node->state == info->state) return;
        node->state = info->state;
        node->owner->m_wake();
    }

    static void linkInfo(void* data, const pw_link_info* info) {
        auto* link = static_cast<Link*>(data);
        if (link->state == info->state) return;
        link->state = info->state;
        link->owner->m_wake();
    }

    static void streamState(void* data, pw_stream_state, pw_stream_state state, const char*) {
        auto* hook = static_cast<StreamHook*>(data);
        auto* self = hook->self;
        if (hook->stream != self->m_stream) return;  // the retired stream: it plays out, or not
        if (state == PW_STREAM_STATE_ERROR || state == PW_STREAM_STATE_UNCONNECTED) {
            self->m_failed = true;  // our own disconnects remove this listener first
        } else if (!self->m_streamLive && (state == PW_STREAM_STATE_PAUSED || state == PW_STREAM_STATE_STREAMING)) {
            self->m_streamLive = true;
            self->sendVolume();
        }
        self->m_wake();
    }

    // The stream's volume changed: ours coming back, what the session manager restored
    // for us, or the desktop's mixer.
    static void streamControl(void* data, uint32_t id, const pw_stream_control* control) {
        auto* hook = static_cast<StreamHook*>(data);
        auto* self = hook->self;
        if (hook->stream != self->m_stream) return;
        if (id != SPA_PROP_channelVolumes || !self->m_streamLive || control->n_values == 0) return;
        const float linear = *std::max_element(control->values, control->values + control->n_values);
        const uint32_t volume = VolumeOfAmplitude(linear);
        if (self->m_volume && std::abs(static_cast<int64_t>(volume) - static_cast<int64_t>(*self->m_volume)) <= 2) return;
        self->m_volume = volume;
        self->m_mixerVolume.post(volume);
        self->m_wake();
    }

    static void streamProcess(void* data) {
        auto* hook = static_cast<StreamHook*>(data);
        hook->self->process(hook->stream);
    }

    static void releaseTimer(void* data, uint64_t) { static_cast<PipeWireSink*>(data)->releaseIfIdle(); }
    static void volumeMoment(void* data, uint64_t) { static_cast<PipeWireSink*>(data)->sendVolume(); }
    static void wakeFromData(void* data, uint64_t) { static_cast<PipeWireSink*>(data)->m_wake(); }

    static const pw_core_events& core() {
        static const pw_core_events events = [] {
            pw_core_events e {};
            e.version = PW_VERSION_CORE_EVENTS;
            e.done = &coreDone;
            e.error = &coreError;
            return e;
        }();
        return events;
    }
    static const pw_registry_events& registry() {
        static const pw_registry_events events = [] {
            pw_registry_events e {};
            e.version = PW_VERSION_REGISTRY_EVENTS;
            e.global = &registryGlobal;
            e.global_remove = &registryGlobalRemove;
            return e;
        }();
        return events;
    }
    static const pw_node_events& node() {
        static const pw_node_events events = [] {
            pw_node_events e {};
            e.version = PW_VERSION_NODE_EVENTS;
            e.info = &nodeInfo;
            return e;
        }();
        return events;
    }
    static const pw_link_events& link() {
        static const pw_link_events events = [] {
            pw_link_events e {};
            e.version = PW_VERSION_LINK_EVENTS;
            e.info = &linkInfo;
            return e;
        }();
        return events;
    }
    static const pw_stream_events& stream() {
        static const pw_stream_events events = [] {
            pw_stream_events e {};
            e.version = PW_VERSION_STREAM_EVENTS;
            e.state_changed = &streamState;
            e.control_info = &streamControl;
            e.process = &streamProcess;
            return e;
        }();
        return events;
    }
};

PipeWireSink::PipeWireSink(std::function<void()> wake) : m_wake(std::move(wake)) {}

PipeWireSink::~PipeWireSink() { disconnect(); }

bool PipeWireSink::connect() {
    static std::once_flag initialised;
    std::call_once(initialised, [] { pw_init(nullptr, nullptr); });
    m_failed = false;
    m_answered = false;
    m_hasAudioSink = false;
    m_refused = false;
    m_connectStarted = Clock::now();
    m_hooks = new Hooks;
    m_loop = pw_thread_loop_new("sonvik-pipewire", nullptr);
    if (m_loop == nullptr || pw_thread_loop_start(m_loop) < 0) {
        m_refused = true;
        return false;
    }
    LoopLock lock(m_loop);
    pw_loop* loop = pw_thread_loop_get_loop(m_loop);
    // A configuration for a client that plays sound: its data thread is made realtime
    // (through RealtimeKit on a desktop), so a busy machine does not make it miss a cycle.
    m_context = pw_context_new(loop, pw_properties_new(PW_KEY_CONFIG_NAME, clientConfig().c_str(), nullptr), 0);
    if (m_context != nullptr)
        m_core = pw_context_connect(m_context,
                                    pw_properties_new(PW_KEY_APP_NAME, "Sonvik", PW_KEY_APP_ID, "sonvik",
                                                      PW_KEY_APP_ICON_NAME, "sonvik", nullptr),
                                    0);
    if (m_core == nullptr) {  // no daemon took the connection
        m_refused = true;
        return false;
    }
    pw_core_add_listener(m_core, &m_hooks->core, &Events::core(), this);
    m_registry = pw_core_get_registry(m_core, PW_VERSION_REGISTRY, 0);
    if (m_registry != nullptr) pw_registry_add_listener(m_registry, &m_hooks->registry, &Events::registry(), this);
    m_syncSeq = pw_core_sync(m_core, PW_ID_CORE, 0);
    m_releaseTimer = pw_loop_add_timer(loop, &Events::releaseTimer, this);
    spa_source* volumeEvent = pw_loop_add_event(loop, &Events::volumeMoment, this);
    spa_source* wakeEvent = pw_loop_add_event(loop, &Events::wakeFromData, this);
    std::lock_guard<InheritingMutex> ring(m_ringMutex);
    m_volumeEvent = volumeEvent;
    m_wakeEvent = wakeEvent;
    m_eventLoop = loop;
    return true;
}

// A daemon that is there answers within a few milliseconds: a short wait lets the first
// Play know whether it plays sound, without holding up the player for long when it is
// frozen (the answer then comes in the background).
void PipeWireSink::awaitAnswer() {
    awaitFirstAnswer([this] { return m_answered || m_failed; });
}

bool PipeWireSink::unusable() const { return m_refused || (m_answered && !m_hasAudioSink); }

bool PipeWireSink::start(long rate, int channels) {
    if (m_loop != nullptr && failed()) disconnect();  // the daemon went away: start over
    if (m_loop == nullptr) {
        if (!connect()) return false;
        awaitAnswer();
    }
    LoopLock lock(m_loop);
    // Another format: the old stream plays out what it holds, ending in a fade, and a new
    // one starts with silence until then.
    if (m_stream != nullptr && (rate != m_rate || channels != m_channels)) retireStream();
    m_rate = rate;
    m_channels = channels;
    return !m_failed;
}

// Loop lock held.
bool PipeWireSink::openStream(bool active) {
    const std::string name = m_mediaName.empty() ? "Sonvik" : m_mediaName;
    pw_properties* props = pw_properties_new(
        PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Playback", PW_KEY_MEDIA_ROLE, "Music",
        PW_KEY_APP_NAME, "Sonvik", PW_KEY_APP_ID, "sonvik", PW_KEY_APP_ICON_NAME, "sonvik",
        PW_KEY_MEDIA_NAME, name.c_str(), PW_KEY_NODE_LATENCY, kNodeLatency, nullptr);
    m_stream = pw_stream_new(m_core, "Sonvik", props);
    if (m_stream == nullptr) {
        m_failed = true;
        return false;
    }
    m_streamHook = std::make_unique<StreamHook>();
    m_streamHook->self = this;
    m_streamHook->stream = m_stream;
    pw_stream_add_listener(m_stream, &m_streamHook->hook, &Events::stream(), m_streamHook.get());

    FrameQueue queue(static_cast<size_t>(static_cast<double>(m_rate) * kRingSeconds), m_channels);
    {
        std::lock_guard<InheritingMutex> lock(m_ringMutex);
        m_queue.swap(queue);
        m_ringRate = m_rate;
        m_processStream = m_stream;
        m_heard.restart(m_rate);
        m_wakeArmed = true;
        m_volumeStep.cancel();
        m_lastProgress = Clock::now();
    }
    m_streamLive = false;
    m_active = active;
    m_everReached = false;
    m_unreachedSince.reset();

    uint8_t buffer[1024];
    spa_pod_builder builder {};
    spa_pod_builder_init(&builder, buffer, sizeof buffer);
    spa_audio_info_raw info {};
    info.format = SPA_AUDIO_FORMAT_S16;
    info.rate = static_cast<uint32_t>(m_rate);
    info.channels = static_cast<uint32_t>(m_channels);
    if (m_channels == 1) {
        info.position[0] = SPA_AUDIO_CHANNEL_MONO;
    } else {
        info.position[0] = SPA_AUDIO_CHANNEL_FL;
        info.position[1] = SPA_AUDIO_CHANNEL_FR;
    }
    const spa_pod* params[1] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
    const auto flags = static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                                    PW_STREAM_FLAG_RT_PROCESS | (active ? 0 : PW_STREAM_FLAG_INACTIVE));
    if (params[0] == nullptr || pw_stream_connect(m_stream, PW_DIRECTION_OUTPUT, PW_ID_ANY, flags, params, 1) < 0) {
        m_failed = true;
        return false;
    }
    return true;
}

// Loop lock held.
void PipeWireSink::destroyStream() {
    if (m_stream == nullptr) return;
    spa_hook_remove(&m_streamHook->hook);
    pw_stream_destroy(m_stream);  // no process callback runs after this
    m_streamHook.reset();
    forgetStream();
}

// Loop lock held. The stream is no longer written: the next write opens a new one, its
// indexes counted on from this one's.
void PipeWireSink::forgetStream() {
    m_stream = nullptr;
    m_streamLive = false;
    m_active = false;
    m_idleSince.reset();
    std::lock_guard<InheritingMutex> lock(m_ringMutex);
    m_processStream = nullptr;
    m_streamBase += m_queue.given();
    m_queue.restartCounts();
    m_heard.restart(m_ringRate);
    m_volumeStep.cancel();
}

// Loop lock held. A stream whose sound is still to be heard goes on playing it, its last
// few milliseconds faded; the next stream, of another format, follows when it ends.
void PipeWireSink::retireStream() {
    destroyRetired();
    // Room for all the ring can hold, made before the data thread is locked out.
    std::vector<int16_t> frames;
    frames.reserve(m_queue.capacity() * static_cast<size_t>(m_queue.channels()));
    bool retired = false;
    if (m_active) {
        std::lock_guard<InheritingMutex> lock(m_ringMutex);
        const FrameIndex unheard = m_queue.given() - heardLocked();
        if (unheard > 0 && m_processStream != nullptr) {
            const size_t channels = static_cast<size_t>(m_queue.channels());
            const auto held = static_cast<size_t>(m_queue.held());
            m_retiredFrames.swap(frames);
            m_retiredFrames.resize(held * channels);
            m_queue.copyHeld(m_retiredFrames.data());
            const int64_t fade = std::min<int64_t>(static_cast<int64_t>(held), fadeFrames(m_ringRate));
            int16_t* end = m_retiredFrames.data() + (held - static_cast<size_t>(fade)) * channels;
            fadeToSilence(fade, 0, m_queue.channels(), [&](int64_t f, int c) -> int16_t& {
                return end[static_cast<size_t>(f) * channels + static_cast<size_t>(c)];
            });
            m_retiredNext = 0;
            m_retiredChannels = m_queue.channels();
            const auto now = Clock::now();
            m_playOut.begin(unheard, m_ringRate, now);
            m_followAtNs = monotonicNs(m_playOut.endsAt(now));
            m_retiredStream = m_processStream;  // from here it plays from m_retiredFrames
            retired = true;
        }
    }
    if (!retired) {
        destroyStream();
        return;
    }
    m_retiredHook = std::move(m_streamHook);
    forgetStream();
    armReleaseTimer(millisecondsUntil(m_playOut.endsAt(Clock::now()) + kRetiredSlack));
}

// Loop lock held.
void PipeWireSink::destroyRetired() {
    if (m_retiredHook == nullptr) return;
    spa_hook_remove(&m_retiredHook->hook);
    pw_stream_destroy(m_retiredHook->stream);
    m_retiredHook.reset();
    std::vector<int16_t> frames;  // freed once the lock is left
    std::lock_guard<InheritingMutex> lock(m_ringMutex);
    m_retiredStream = nullptr;
    m_playOut.end();
    frames.swap(m_retiredFrames);
}

// Data thread, ring lock held: the retired stream's next cycle, silence once it has played all.
void PipeWireSink::playRetired() {
    pw_buffer* buffer = pw_stream_dequeue_buffer(m_retiredStream);
    if (buffer == nullptr) return;
    auto* samples = static_cast<int16_t*>(buffer->buffer->datas[0].data);
    const size_t channels = static_cast<size_t>(m_retiredChannels);
    const size_t stride = channels * sizeof(int16_t);
    if (samples == nullptr || stride == 0) {
        pw_stream_queue_buffer(m_retiredStream, buffer);
        return;
    }
    const size_t frames = cycleFrames(buffer, stride);
    const size_t take = std::min(frames, m_retiredFrames.size() / channels - m_retiredNext);
    std::memcpy(samples, m_retiredFrames.data() + m_retiredNext * channels, take * stride);
    std::memset(samples + take * channels, 0, (frames - take) * stride);
    m_retiredNext += take;
    queueCycle(m_retiredStream, buffer, frames, stride);
}

// Data thread: one graph cycle's frames from the ring, silence where it has none.
void PipeWireSink::process(pw_stream* stream) {
    std::lock_guard<InheritingMutex> lock(m_ringMutex);
    if (stream == m_retiredStream) {
        playRetired();
        return;
    }
    if (m_processStream == nullptr || stream != m_processStream) return;
    pw_buffer* buffer = pw_stream_dequeue_buffer(m_processStream);
    if (buffer == nullptr) return;
    auto* samples = static_cast<int16_t*>(buffer->buffer->datas[0].data);
    const size_t channels = static_cast<size_t>(m_queue.channels());
    const size_t stride = channels * sizeof(int16_t);
    if (samples == nullptr || stride == 0) {
        pw_stream_queue_buffer(m_processStream, buffer);
        return;
    }
    const size_t frames = cycleFrames(buffer, stride);
    size_t take = std::min(frames, static_cast<size_t>(m_queue.held()));
    size_t lead = 0;  // silence before the ring's frames: the retired stream still plays
    int64_t heardAt = 0;
    if (take > 0 || m_followAtNs != 0) {
        // When this cycle's first frame is heard: after the graph's delay to the device
        // and what the resampler and the stream's queue still hold. A stream without
        // the graph's time yet counts from now.
        // A time far from our clock (a driver that just changed, a delay not known
        // yet) is not believed.
        const int64_t now = monotonicNs();
        heardAt = now;
        pw_time time {};
        if (pw_stream_get_time_n(m_processStream, &time, sizeof time) == 0 && time.now != 0 && time.rate.denom != 0) {
            const double delay = static_cast<double>(time.delay) * time.rate.num / time.rate.denom +
                                 static_cast<double>(time.buffered + time.queued) / static_cast<double>(m_ringRate);
            heardAt = time.now + static_cast<int64_t>(delay * 1e9);
            if (heardAt < now - kBelievedTimeNs || heardAt > now + kBelievedDelayNs) heardAt = now;
        }
        if (m_followAtNs > heardAt) {
            lead = std::min(frames, static_cast<size_t>((m_followAtNs - heardAt) * m_ringRate / 1000000000));
            take = std::min(take, frames - lead);
            heardAt += static_cast<int64_t>(lead) * 1000000000 / m_ringRate;
        }
        if (lead < frames) m_followAtNs = 0;
    }
    std::memset(samples, 0, lead * stride);
    if (take > 0) {
        m_heard.anchor(m_queue.handedOn(), atMonotonicNs(heardAt));
        m_queue.handOn(samples + lead * channels, take);
    }
    std::memset(samples + (lead + take) * channels, 0, (frames - lead - take) * stride);
    queueCycle(m_processStream, buffer, frames, stride);

    m_lastProgress = Clock::now();
    if (m_volumeStep.reached(m_queue.handedOn()) && m_volumeEvent != nullptr)
        pw_loop_signal_event(m_eventLoop, m_volumeEvent);
    const FrameIndex held = m_queue.held();
    if (m_wakeArmed && (held < static_cast<FrameIndex>(m_queue.capacity() / 2) || (held == 0 && take > 0))) {
        m_wakeArmed = false;
        if (m_wakeEvent != nullptr) pw_loop_signal_event(m_eventLoop, m_wakeEvent);
    }
}

// The stream is made idle, so that the session manager links it while the song opens.
void PipeWireSink::prepare(long rate, int channels) {
    if (!start(rate, channels) || !m_answered) return;
    LoopLock lock(m_loop);
    if (m_stream == nullptr) openStream(false);
}

size_t PipeWireSink::writable() {
    if (m_loop == nullptr || failed() || !m_answered) return 0;
    LoopLock lock(m_loop);
    if (m_stream == nullptr && !openStream(true)) return 0;
    std::lock_guard<InheritingMutex> ring(m_ringMutex);
    return m_queue.room();
}

bool PipeWireSink::write(const int16_t* samples, size_t frames) {
    if (m_loop == nullptr || m_failed) return false;
    LoopLock lock(m_loop);
    if (m_stream == nullptr) return false;
    m_idleSince.reset();
    if (!m_active) {
        pw_stream_set_active(m_stream, true);
        m_active = true;
    }
    std::lock_guard<InheritingMutex> ring(m_ringMutex);
    if (m_queue.held() == 0) m_lastProgress = Clock::now();  // a stall is counted from here
    m_queue.give(samples, frames);
    m_wakeArmed = true;
    return true;
}

FrameIndex PipeWireSink::writeIndex() const {
    std::lock_guard<InheritingMutex> lock(m_ringMutex);
    return m_streamBase + m_queue.given();
}

FrameIndex PipeWireSink::heardIndex() {
    std::lock_guard<InheritingMutex> lock(m_ringMutex);
    const FrameIndex heard = heardLocked();
    // The retired stream's sound: the frames before this stream's first, until it ends
    // (this stream's first cycles, silent until then, count none of its own).
    if (m_retiredStream != nullptr && heard == 0) return m_playOut.heardIndex(m_streamBase, Clock::now());
    return m_streamBase + heard;
}

// Ring lock held.
FrameIndex PipeWireSink::heardLocked() { return m_heard.heard(Clock::now(), m_queue.handedOn()); }

FrameIndex PipeWireSink::fadeOut() {
    std::lock_guard<InheritingMutex> lock(m_ringMutex);
    if (m_queue.held() <= 0) return m_streamBase + m_queue.given();  // all of it is in the graph already
    return m_streamBase + m_queue.fadeAndDrop(fadeFrames(m_ringRate));
}

void PipeWireSink::pause() {
    if (m_loop == nullptr) return;
    LoopLock lock(m_loop);
    if (m_stream == nullptr) return;
    m_idleSince = Clock::now();
    armReleaseTimer(kIdleRelease);
}

// Loop lock held.
void PipeWireSink::armReleaseTimer(std::chrono::milliseconds after) {
    if (m_releaseTimer == nullptr) return;
    timespec value {};
    value.tv_sec = static_cast<time_t>(after.count() / 1000);
    value.tv_nsec = static_cast<long>(after.count() % 1000) * 1000000;
    pw_loop_update_timer(pw_thread_loop_get_loop(m_loop), m_releaseTimer, &value, nullptr, false);
}

// Loop thread: a retired stream goes once its sound is over; a stream paused for a while
// stops taking cycles, so that nothing wakes.
void PipeWireSink::releaseIfIdle() {
    if (m_retiredHook != nullptr) {
        const auto gone = m_playOut.endsAt(Clock::now()) + kRetiredSlack;
        if (Clock::now() >= gone) {
            destroyRetired();
        } else if (!m_idleSince) {
            armReleaseTimer(millisecondsUntil(gone));
        }
    }
    if (m_stream == nullptr || !m_idleSince) return;
    const auto due = *m_idleSince + kIdleRelease;
    if (Clock::now() < due) {
        armReleaseTimer(millisecondsUntil(due));
        return;
    }
    deactivate();
    m_wake();
}

// Loop lock held. The stream stays linked to its sink and takes no cycles: the next write
// starts it again within a cycle, with no new stream for the session manager to link.
void PipeWireSink::deactivate() {
    m_idleSince.reset();
    if (m_stream == nullptr || !m_active) return;
    pw_stream_set_active(m_stream, false);
    m_active = false;
    std::lock_guard<InheritingMutex> lock(m_ringMutex);
    m_queue.dropHeld();  // what was not played by now is not played
}

void PipeWireSink::close() {
    if (m_loop != nullptr && !m_failed && !m_refused) {
        // A fade that is still playing gets its few milliseconds, never more (kCloseMost:
        // the graph may not have started to take it yet, so the wait ends when it is heard).
        const auto until = Clock::now() + kCloseMost;
        while (Clock::now() < until) {
            {
                std::lock_guard<InheritingMutex> lock(m_ringMutex);
                // A graph that has not cycled for a while (a frozen daemon) will not play it.
                if (m_processStream == nullptr || heardLocked() >= m_queue.given() ||
                    Clock::now() - m_lastProgress > kCloseMost / 2)
                    break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    if (m_loop == nullptr) return;
    // A connection that serves keeps its stream, idle, for the next start.
    if (m_failed || m_refused || !m_answered || !m_hasAudioSink) {
        disconnect();
        return;
    }
    LoopLock lock(m_loop);
    destroyRetired();
    deactivate();
}

void PipeWireSink::disconnect() {
    if (m_loop != nullptr) {
        {
            LoopLock lock(m_loop);
            destroyRetired();
            destroyStream();
        }
        pw_thread_loop_stop(m_loop);
        pw_loop* loop = pw_thread_loop_get_loop(m_loop);
        spa_source* volumeEvent = nullptr;
        spa_source* wakeEvent = nullptr;
        {
            std::lock_guard<InheritingMutex> ring(m_ringMutex);
            std::swap(volumeEvent, m_volumeEvent);
            std::swap(wakeEvent, m_wakeEvent);
            m_eventLoop = nullptr;
        }
        if (volumeEvent != nullptr) pw_loop_destroy_source(loop, volumeEvent);
        if (wakeEvent != nullptr) pw_loop_destroy_source(loop, wakeEvent);
        if (m_releaseTimer != nullptr) pw_loop_destroy_source(loop, m_releaseTimer);
        m_releaseTimer = nullptr;
        m_sinks.clear();
        m_links.clear();
        if (m_registry != nullptr) {
            spa_hook_remove(&m_hooks->registry);
            pw_proxy_destroy(reinterpret_cast<pw_proxy*>(m_registry));
            m_registry = nullptr;
        }
        if (m_core != nullptr) {
            spa_hook_remove(&m_hooks->core);
            pw_core_disconnect(m_core);
            m_core = nullptr;
        }
        if (m_context != nullptr) {
            pw_context_destroy(m_context);
            m_context = nullptr;
        }
        pw_thread_loop_destroy(m_loop);
        m_loop = nullptr;
    }
    delete m_hooks;
    m_hooks = nullptr;
    m_idleSince.reset();
    m_judge.restart(Clock::now());
    m_streamLive = false;
    m_failed = false;
    m_answered = false;
}

bool PipeWireSink::failed() {
    if (m_loop == nullptr || m_failed) return m_failed;
    const auto now = Clock::now();
    if (!m_answered) {
        if (now - m_connectStarted > kConnectTimeout) m_failed = true;  // took the connection, never answers
        return m_failed;
    }
    LoopLock loop(m_loop);
    bool soundWaits = false;
    Clock::time_point lastProgress;
    {
        std::lock_guard<InheritingMutex> lock(m_ringMutex);
        soundWaits = m_processStream != nullptr && m_queue.held() > 0;
        lastProgress = m_lastProgress;
    }
    // The graph takes none of it: nothing is heard. Is the daemon there?
    if (!soundWaits) {
        m_judge.restart(lastProgress);
    } else {
        m_judge.progress(lastProgress);
        if (m_judge.shouldAsk(now)) {
            m_pingSeq = pw_core_sync(m_core, PW_ID_CORE, 0);
            m_judge.asked(now);
        }
        if (m_judge.stalled(now)) m_failed = true;
    }
    // Taken, but by a graph that plays it to no sink.
    if (!soundWaits || reachesASink()) {
        m_unreachedSince.reset();
        if (soundWaits) m_everReached = true;
    } else if (!m_unreachedSince) {
        m_unreachedSince = now;
    } else if (now - *m_unreachedSince > (m_everReached ? Clock::duration(kUnreachedTimeout) : Clock::duration(kConnectTimeout))) {
        m_failed = true;
    }
    return m_failed;
}

// Loop lock held. Whether a link from our stream feeds a node other than a suspended sink,
// and none of our links into that sink is held paused.
bool PipeWireSink::reachesASink() {
    if (m_stream == nullptr || !m_streamLive) return true;  // not linked yet: the timeouts above see to it
    const uint32_t node = pw_stream_get_node_id(m_stream);
    if (node == SPA_ID_INVALID) return true;
    const auto held = [&](uint32_t input) {
        return std::any_of(m_links.begin(), m_links.end(), [&](const auto& entry) {
            const Link& link = *entry.second;
            return link.output == node && link.input == input &&
                   (link.state == PW_LINK_STATE_PAUSED || link.state == PW_LINK_STATE_ERROR);
        });
    };
    for (const auto& [id, link] : m_links) {
        if (link->output != node) continue;
        const auto sink = m_sinks.find(link->input);
        if (sink == m_sinks.end()) return true;  // a filter or a recorder: it takes the sound on
        if (sink->second->state != PW_NODE_STATE_SUSPENDED && sink->second->state != PW_NODE_STATE_ERROR &&
            !held(link->input))
            return true;
    }
    return false;
}

// The data thread wakes the player when the ring runs low.
std::chrono::milliseconds PipeWireSink::pollInterval() const { return std::chrono::milliseconds(100); }

void PipeWireSink::setMediaName(const std::string& name) {
    if (m_loop == nullptr) {
        m_mediaName = name;
        return;
    }
    LoopLock lock(m_loop);
    m_mediaName = name;
    if (m_stream == nullptr) return;
    const spa_dict_item item {PW_KEY_MEDIA_NAME, m_mediaName.c_str()};
    const spa_dict dict {0, 1, &item};
    pw_stream_update_properties(m_stream, &dict);
}

// Loop lock held.
void PipeWireSink::sendVolume() {
    if (m_stream == nullptr || !m_streamLive || !m_volume) return;
    float values[SPA_AUDIO_MAX_CHANNELS];
    const int channels = std::clamp(m_channels, 1, static_cast<int>(SPA_AUDIO_MAX_CHANNELS));
    std::fill(values, values + channels, AmplitudeOfVolume(*m_volume));
    pw_stream_set_control(m_stream, SPA_PROP_channelVolumes, static_cast<uint32_t>(channels), values, 0);
}

bool PipeWireSink::setVolume(uint32_t volume) {
    if (m_loop == nullptr) {
        m_volume = volume;
        return true;
    }
    LoopLock lock(m_loop);
    m_volume = volume;
    {
        std::lock_guard<InheritingMutex> ring(m_ringMutex);
        m_volumeStep.cancel();
    }
    sendVolume();
    return true;
}

void PipeWireSink::setVolumeWhenHeard(uint32_t volume, FrameIndex at) {
    if (m_loop == nullptr) {
        m_volume = volume;
        return;
    }
    LoopLock lock(m_loop);
    m_volume = volume;
    std::lock_guard<InheritingMutex> ring(m_ringMutex);
    // The graph applies a volume to what it takes next: sent once it takes the frame `at`.
    const bool now = m_processStream == nullptr || m_volumeStep.aim(at - m_streamBase, m_queue.handedOn());
    if (now) {
        m_volumeStep.cancel();
        sendVolume();
    }
}

}  // namespace sonvik_decoder

SONVIK_SERVER_SINK_MODULE(sonvik_decoder::PipeWireSink)
