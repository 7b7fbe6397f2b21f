// Records a PipeWire sink's monitor for the sound bench, at the graph's own rate and timed
// by the graph's own clock (where a recording timed by its arrival is off by up to a
// cycle):
//
//     monitor_recorder SINK RATE
//
// Writes the monitor as raw 16-bit stereo at RATE (the graph's rate: nothing resamples it)
// to stdout, and to stderr a line per graph cycle, "cycle FRAME NS": the recording's frame
// FRAME was played by the sink at CLOCK_MONOTONIC nanoseconds NS, by the graph's clock. A
// cycle the recorder missed (its thread woke too late for it) is written as silence, its
// frames still counted, with a line "lost FRAME COUNT".
//
// The stream's thread only copies each cycle into a ring; the main thread writes it out,
// so a reader that is slow for a moment never holds up the graph.
#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t kChannels = 2;
constexpr size_t kFrameBytes = kChannels * sizeof(int16_t);

// What one cycle brought: where its frames start in the recording, when they play, and
// how many frames before them were missed.
struct Cycle {
    uint64_t frame = 0;
    int64_t ns = 0;
    uint64_t lost = 0;
    uint64_t frames = 0;
};

// One writer (the stream's thread), one reader (the main thread).
template <typename T>
class Ring {
public:
    explicit Ring(size_t size) : m_items(size) {}
    bool push(const T* items, size_t count) {
        const uint64_t write = m_write.load(std::memory_order_relaxed);
        if (write + count - m_read.load(std::memory_order_acquire) > m_items.size()) return false;
        for (size_t i = 0; i < count; ++i) m_items[(write + i) % m_items.size()] = items[i];
        m_write.store(write + count, std::memory_order_release);
        return true;
    }
    size_t pop(T* items, size_t most) {
        const uint64_t read = m_read.load(std::memory_order_relaxed);
        const size_t count = std::min<size_t>(most, m_write.load(std::memory_order_acquire) - read);
        for (size_t i = 0; i < count; ++i) items[i] = m_items[(read + i) % m_items.size()];
        m_read.store(read + count, std::memory_order_release);
        return count;
    }

private:
    std::vector<T> m_items;
    std::atomic<uint64_t> m_write {0};
    std::atomic<uint64_t> m_read {0};
};

struct Recorder {
    pw_main_loop* loop = nullptr;
    pw_stream* stream = nullptr;
    uint64_t rate = 48000;
    Ring<int16_t> samples {48000 * 10 * kChannels};  // ten seconds
    Ring<Cycle> cycles {4096};
    uint64_t recorded = 0;  // frames in the recording so far, the missed ones included
    uint64_t nextTicks = 0;
    bool started = false;
    std::atomic<bool> overflowed {false};
};

// The stream's thread.
void onProcess(void* data) {
    auto* r = static_cast<Recorder*>(data);
    pw_buffer* buffer = pw_stream_dequeue_buffer(r->stream);
    if (buffer == nullptr) return;
    spa_data& d = buffer->buffer->datas[0];
    pw_time time {};
    pw_stream_get_time_n(r->stream, &time, sizeof time);
    if (d.data != nullptr && d.chunk != nullptr && time.rate.denom != 0) {
        const uint32_t offset = std::min(d.chunk->offset, d.maxsize);
        const uint32_t size = std::min(d.chunk->size, d.maxsize - offset);
        Cycle cycle;
        cycle.frames = size / kFrameBytes;
        // The graph's position (in its own rate's ticks) tells a cycle that did not reach us.
        const auto frames = [&](uint64_t ticks) { return ticks * r->rate * time.rate.num / time.rate.denom; };
        if (r->started && time.ticks > r->nextTicks) cycle.lost = frames(time.ticks - r->nextTicks);
        r->started = true;
        r->nextTicks = time.ticks + cycle.frames * time.rate.denom / (r->rate * time.rate.num);
        cycle.frame = r->recorded + cycle.lost;
        cycle.ns = time.now;
        r->recorded += cycle.lost + cycle.frames;
        // The samples go first: a cycle the main thread sees has all of its own.
        if (!r->samples.push(static_cast<const int16_t*>(d.data) + offset / sizeof(int16_t), cycle.frames * kChannels) ||
            !r->cycles.push(&cycle, 1))
            r->overflowed = true;
    }
    pw_stream_queue_buffer(r->stream, buffer);
}

// A stream in error says so; one disconnected (the server went away) just ends.
void onState(void* data, pw_stream_state, pw_stream_state state, const char* error) {
    if (state == PW_STREAM_STATE_ERROR) std::fprintf(stderr, "error %s\n", error != nullptr ? error : "in the stream");
    if (state == PW_STREAM_STATE_ERROR || state == PW_STREAM_STATE_UNCONNECTED)
        pw_main_loop_quit(static_cast<Recorder*>(data)->loop);
}

// The main loop's timer: what the stream's thread gathered goes out, each missed
// stretch as silence.
void drain(void* data, uint64_t) {
    auto* r = static_cast<Recorder*>(data);
    static std::vector<int16_t> samples(48000 * kChannels);
    static const std::vector<int16_t> silence(48000 * kChannels);
    const auto write = [&](const std::vector<int16_t>& from, uint64_t frames) {
        while (frames > 0) {
            const size_t part = std::min<uint64_t>(frames, from.size() / kChannels);
            if (&from == &samples && r->samples.pop(samples.data(), part * kChannels) != part * kChannels) return false;
            if (std::fwrite(from.data(), kFrameBytes, part, stdout) != part) return false;
            frames -= part;
        }
        return true;
    };
    Cycle cycle;
    while (r->cycles.pop(&cycle, 1) == 1) {
        if (!write(silence, cycle.lost) || !write(samples, cycle.frames)) {
            pw_main_loop_quit(r->loop);  // the reader went away
            return;
        }
        if (cycle.lost > 0) std::fprintf(stderr, "lost %" PRIu64 " %" PRIu64 "\n", cycle.frame - cycle.lost, cycle.lost);
        std::fprintf(stderr, "cycle %" PRIu64 " %" PRId64 "\n", cycle.frame, cycle.ns);
    }
    std::fflush(stdout);
    if (r->overflowed.exchange(false)) std::fprintf(stderr, "error the recording overflowed\n");
    std::fflush(stderr);
}

void quit(void* data, int) { pw_main_loop_quit(static_cast<Recorder*>(data)->loop); }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: monitor_recorder SINK RATE\n");
        return 2;
    }
    const std::string sink = argv[1];
    const auto rate = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
    std::signal(SIGPIPE, SIG_IGN);
    pw_init(&argc, &argv);
    Recorder r;
    r.rate = rate;
    r.loop = pw_main_loop_new(nullptr);
    pw_loop* loop = pw_main_loop_get_loop(r.loop);
    pw_loop_add_signal(loop, SIGINT, &quit, &r);
    pw_loop_add_signal(loop, SIGTERM, &quit, &r);
    timespec every {0, 5000000};
    pw_loop_update_timer(loop, pw_loop_add_timer(loop, &drain, &r), &every, &every, false);

    // The client's configuration for sound: the stream's thread runs at realtime priority.
    pw_context* context = pw_context_new(loop, pw_properties_new(PW_KEY_CONFIG_NAME, "client-rt.conf", nullptr), 0);
    pw_core* core = context != nullptr ? pw_context_connect(context, nullptr, 0) : nullptr;
    if (core == nullptr) {
        std::fprintf(stderr, "error no connection to PipeWire: %s\n", std::strerror(errno));
        return 1;
    }
    pw_properties* props = pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Capture",
                                             PW_KEY_MEDIA_ROLE, "Music", PW_KEY_STREAM_CAPTURE_SINK, "true",
                                             PW_KEY_TARGET_OBJECT, sink.c_str(), nullptr);
    static const pw_stream_events events = [] {
        pw_stream_events e {};
        e.version = PW_VERSION_STREAM_EVENTS;
        e.state_changed = &onState;
        e.process = &onProcess;
        return e;
    }();
    r.stream = pw_stream_new(core, "monitor_recorder", props);
    spa_hook listener {};
    if (r.stream != nullptr) pw_stream_add_listener(r.stream, &listener, &events, &r);
    uint8_t pod[1024];
    spa_pod_builder builder {};
    spa_pod_builder_init(&builder, pod, sizeof pod);
    spa_audio_info_raw info {};
    info.format = SPA_AUDIO_FORMAT_S16;
    info.rate = rate;
    info.channels = kChannels;
    info.position[0] = SPA_AUDIO_CHANNEL_FL;
    info.position[1] = SPA_AUDIO_CHANNEL_FR;
    const spa_pod* params[1] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
    const auto flags = static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                                    PW_STREAM_FLAG_RT_PROCESS);
    if (r.stream == nullptr || pw_stream_connect(r.stream, PW_DIRECTION_INPUT, PW_ID_ANY, flags, params, 1) < 0) {
        std::fprintf(stderr, "error no stream: %s\n", std::strerror(errno));
        return 1;
    }
    pw_main_loop_run(r.loop);
    pw_stream_destroy(r.stream);
    pw_core_disconnect(core);
    pw_context_destroy(context);
    pw_main_loop_destroy(r.loop);
    pw_deinit();
    return 0;
}
