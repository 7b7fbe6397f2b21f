// Records a PipeWire sink's monitor for the sound tests and the sound bench, at the graph's
// own rate and timed by the graph's own clock:
//
//     monitor_recorder SINK RATE [passive]
//
// Writes the monitor as raw 16-bit stereo at RATE (the graph's rate: nothing resamples it)
// to stdout, and to stderr a line per graph cycle, "cycle FRAME NS": the recording's frame
// FRAME was played by the sink at CLOCK_MONOTONIC nanoseconds NS, by the graph's clock. A
// cycle the recorder missed (its thread woke too late for it) is written as silence, its
// frames still counted, with a line "lost FRAME COUNT" before the cycle that follows. (A
// recorder that just writes what it gets, as pw-record does, closes up over such a cycle:
// what follows is then heard a cycle early, and a gap or a step appears that the sink never
// played.) The graph's position also jumps where its driver changed or made up for time
// it was stopped; that is told as lost too.
//
// The stream's thread only copies each cycle into a ring; the main thread writes it out,
// so a reader that is slow for a moment never holds up the graph. A cycle that finds the
// ring full is counted as missed.
#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>
#include <spa/utils/ringbuffer.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kChannels = 2;
constexpr uint32_t kFrameBytes = kChannels * sizeof(int16_t);

// What one cycle brought: where its frames start in the recording, when they play, and
// how many frames before them were missed.
struct Cycle {
    uint64_t frame = 0;
    int64_t ns = 0;
    uint64_t lost = 0;
    uint32_t frames = 0;
};

// Bytes from the stream's thread (the one writer) to the main thread (the one reader),
// on PipeWire's own ring buffer. Its size is a power of two.
class ByteRing {
public:
    explicit ByteRing(uint32_t size) : m_bytes(size) { spa_ringbuffer_init(&m_ring); }
    uint32_t room() {
        uint32_t index = 0;
        return size() - static_cast<uint32_t>(spa_ringbuffer_get_write_index(&m_ring, &index));
    }
    uint32_t held() {
        uint32_t index = 0;
        return static_cast<uint32_t>(spa_ringbuffer_get_read_index(&m_ring, &index));
    }
    void write(const void* data, uint32_t len) {
        uint32_t index = 0;
        spa_ringbuffer_get_write_index(&m_ring, &index);
        spa_ringbuffer_write_data(&m_ring, m_bytes.data(), size(), index & (size() - 1), data, len);
        spa_ringbuffer_write_update(&m_ring, static_cast<int32_t>(index + len));
    }
    void read(void* data, uint32_t len) {
        uint32_t index = 0;
        spa_ringbuffer_get_read_index(&m_ring, &index);
        spa_ringbuffer_read_data(&m_ring, m_bytes.data(), size(), index & (size() - 1), data, len);
        spa_ringbuffer_read_update(&m_ring, static_cast<int32_t>(index + len));
    }

private:
    uint32_t size() const { return static_cast<uint32_t>(m_bytes.size()); }
    spa_ringbuffer m_ring {};
    std::vector<uint8_t> m_bytes;
};

struct Recorder {
    pw_main_loop* loop = nullptr;
    pw_stream* stream = nullptr;
    uint64_t rate = 48000;
    ByteRing samples {1u << 21};               // about ten seconds at 48 kHz
    ByteRing cycles {4096 * sizeof(Cycle)};    // as many cycles
    uint64_t recorded = 0;  // frames in the recording so far, the missed ones included
    uint64_t nextTicks = 0;
    bool started = false;
};

// The stream's thread.
void onProcess(void* data) {
    auto* r = static_cast<Recorder*>(data);
    pw_buffer* buffer = pw_stream_dequeue_buffer(r->stream);
    if (buffer == nullptr) return;
    spa_data& d = buffer->buffer->datas[0];
    pw_time time {};
    pw_stream_get_time_n(r->stream, &time, sizeof time);
    const uint32_t offset = d.chunk != nullptr ? std::min(d.chunk->offset, d.maxsize) : 0;
    const uint32_t size = d.chunk != nullptr ? std::min(d.chunk->size, d.maxsize - offset) / kFrameBytes * kFrameBytes : 0;
    // A cycle the rings have no room for is not kept: the next one tells it lost.
    if (d.data != nullptr && time.rate.denom != 0 && r->samples.room() >= size && r->cycles.room() >= sizeof(Cycle)) {
        Cycle cycle;
        cycle.frames = size / kFrameBytes;
        // The graph's position (in its own rate's ticks) tells a cycle that did not reach us.
        if (r->started && time.ticks > r->nextTicks)
            cycle.lost = (time.ticks - r->nextTicks) * r->rate * time.rate.num / time.rate.denom;
        r->started = true;
        r->nextTicks = time.ticks + cycle.frames * time.rate.denom / (r->rate * time.rate.num);
        cycle.frame = r->recorded + cycle.lost;
        cycle.ns = time.now;
        r->recorded += cycle.lost + cycle.frames;
        // The samples go first: a cycle the main thread sees has all of its own.
        r->samples.write(static_cast<const uint8_t*>(d.data) + offset, size);
        r->cycles.write(&cycle, sizeof cycle);
    }
    pw_stream_queue_buffer(r->stream, buffer);
}

// A stream in error says so; one disconnected (the server went away) just ends.
void onState(void* data, pw_stream_state, pw_stream_state state, const char* error) {
    if (state == PW_STREAM_STATE_ERROR) std::fprintf(stderr, "error %s\n", error != nullptr ? error : "in the stream");
    if (state == PW_STREAM_STATE_ERROR || state == PW_STREAM_STATE_UNCONNECTED)
        pw_main_loop_quit(static_cast<Recorder*>(data)->loop);
}

// Main thread. False when the reader went away.
bool writeSilence(uint64_t frames) {
    static const std::vector<int16_t> silence(48000 * kChannels);
    for (uint64_t part = 0; frames > 0; frames -= part) {
        part = std::min<uint64_t>(frames, silence.size() / kChannels);
        if (std::fwrite(silence.data(), kFrameBytes, part, stdout) != part) return false;
    }
    return true;
}

// Main thread. False when the reader went away.
bool writeSamples(ByteRing& samples, uint32_t frames) {
    static std::vector<int16_t> chunk(48000 * kChannels);
    for (uint32_t part = 0; frames > 0; frames -= part) {
        part = std::min<uint32_t>(frames, static_cast<uint32_t>(chunk.size() / kChannels));
        samples.read(chunk.data(), part * kFrameBytes);
        if (std::fwrite(chunk.data(), kFrameBytes, part, stdout) != part) return false;
    }
    return true;
}

// The main loop's timer: what the stream's thread gathered goes out, each missed
// stretch as silence.
void drain(void* data, uint64_t) {
    auto* r = static_cast<Recorder*>(data);
    Cycle cycle;
    while (r->cycles.held() >= sizeof cycle) {
        r->cycles.read(&cycle, sizeof cycle);
        if (!writeSilence(cycle.lost) || !writeSamples(r->samples, cycle.frames)) {
            pw_main_loop_quit(r->loop);
            return;
        }
        if (cycle.lost > 0) std::fprintf(stderr, "lost %" PRIu64 " %" PRIu64 "\n", cycle.frame - cycle.lost, cycle.lost);
        std::fprintf(stderr, "cycle %" PRIu64 " %" PRId64 "\n", cycle.frame, cycle.ns);
    }
    std::fflush(stdout);
    std::fflush(stderr);
}

void quit(void* data, int) { pw_main_loop_quit(static_cast<Recorder*>(data)->loop); }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && !(argc == 4 && std::string(argv[3]) == "passive")) {
        std::fprintf(stderr, "usage: monitor_recorder SINK RATE [passive]\n");
        return 2;
    }
    const std::string sink = argv[1];
    const auto rate = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
    if (rate == 0) {
        std::fprintf(stderr, "usage: monitor_recorder SINK RATE (RATE in Hz, the graph's)\n");
        return 2;
    }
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
    // "passive": the recording keeps no sink running, so an idle sink is suspended as if
    // nothing recorded it.
    if (argc == 4) pw_properties_set(props, PW_KEY_NODE_PASSIVE, "true");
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
