// Records a PulseAudio sink's monitor for the sound tests, as monitor_recorder does on
// PipeWire, without changing the state of the sink it records:
//
//     pulse_monitor_recorder SINK RATE
//
// parec's recording is a stream of the sink's monitor that keeps the sink from suspending
// and holds it at parec's own latency: a sink recorded by it is never the idle or
// suspended sink a desktop has. This stream does neither: it does not hold the sink awake
// (module-suspend-on-idle suspends it as if nothing recorded) and asks for no latency (the
// sink keeps the one its playing streams ask for, or its idle one).
//
// Writes the monitor as raw 16-bit stereo at RATE to stdout, and to stderr a line per
// chunk, "cycle FRAME NS": the recording's frame FRAME was played by the sink at
// CLOCK_MONOTONIC nanoseconds NS, by the server's own account of the source's latency.
// While the sink is suspended nothing is played: that stretch is written as silence, so
// that the recording runs on with the clock.
#include <pulse/pulseaudio.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <algorithm>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint32_t kChannels = 2;
constexpr uint32_t kFrameBytes = kChannels * sizeof(int16_t);
// A gap in what comes shorter than this is the server's delivery, not a suspended sink.
constexpr int64_t kGapNs = 30000000;

struct Recorder {
    std::string sink;
    uint32_t rate = 0;
    pa_mainloop* loop = nullptr;
    pa_stream* stream = nullptr;
    uint64_t frames = 0;        // written so far
    int64_t nextNs = 0;          // when the frame after those was played
    std::vector<char> silence;
    pa_context* context = nullptr;
    int64_t sinkLatencyNs = 0;  // what the sink holds ahead of what it plays, as last told
    bool askingSink = false;
};

int64_t monotonicNs() {
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

bool writeAll(const char* data, size_t bytes) {
    while (bytes > 0) {
        const ssize_t n = write(STDOUT_FILENO, data, bytes);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        bytes -= static_cast<size_t>(n);
    }
    return true;
}

bool writeSilence(Recorder* r, uint64_t frames) {
    while (frames > 0) {
        const uint64_t n = std::min<uint64_t>(frames, r->silence.size() / kFrameBytes);
        if (!writeAll(r->silence.data(), n * kFrameBytes)) return false;
        frames -= n;
    }
    return true;
}

void quit(Recorder* r, int code) { pa_mainloop_quit(r->loop, code); }

// The sink's latency: a monitor is given each chunk when the sink renders it, which is
// that long before the sink plays it (up to 2 s for an idle null sink).
void askSinkLatency(Recorder* r) {
    if (r->askingSink) return;
    auto onInfo = [](pa_context*, const pa_sink_info* info, int eol, void* data) {
        auto* self = static_cast<Recorder*>(data);
        if (eol != 0) {
            self->askingSink = false;
            return;
        }
        if (info != nullptr) self->sinkLatencyNs = static_cast<int64_t>(info->latency) * 1000;
    };
    if (pa_operation* op = pa_context_get_sink_info_by_name(r->context, r->sink.c_str(), onInfo, r)) {
        pa_operation_unref(op);
        r->askingSink = true;
    }
}

// A chunk of the monitor: its last frame is played the sink's latency after it came, less
// what waited in the recording's own buffer.
void onRead(pa_stream* stream, size_t, void* data) {
    auto* r = static_cast<Recorder*>(data);
    askSinkLatency(r);
    const void* bytes = nullptr;
    size_t length = 0;
    while (pa_stream_readable_size(stream) > 0) {
        if (pa_stream_peek(stream, &bytes, &length) < 0) return quit(r, 1);
        if (length == 0) break;
        const uint64_t count = length / kFrameBytes;
        pa_usec_t latency = 0;
        int negative = 0;
        if (pa_stream_get_latency(stream, &latency, &negative) < 0 || negative) latency = 0;
        const int64_t endNs = monotonicNs() - static_cast<int64_t>(latency) * 1000 + r->sinkLatencyNs;
        int64_t startNs = endNs - static_cast<int64_t>(count * 1000000000 / r->rate);
        if (r->nextNs != 0 && startNs - r->nextNs > kGapNs) {
            // Nothing was played meanwhile (a suspended sink): silence, at the clock's pace.
            const uint64_t missing = static_cast<uint64_t>((startNs - r->nextNs) * r->rate / 1000000000);
            std::fprintf(stderr, "cycle %llu %lld\n", static_cast<unsigned long long>(r->frames),
                         static_cast<long long>(r->nextNs));
            if (!writeSilence(r, missing)) return quit(r, 0);
            r->frames += missing;
        } else if (r->nextNs != 0) {
            startNs = r->nextNs;  // continuous: placed after the chunk before, not by a fresh reading
        }
        std::fprintf(stderr, "cycle %llu %lld\n", static_cast<unsigned long long>(r->frames),
                     static_cast<long long>(startNs));
        std::fflush(stderr);
        if (bytes == nullptr) {  // a hole in the server's buffer: silence
            if (!writeSilence(r, count)) return quit(r, 0);
        } else if (!writeAll(static_cast<const char*>(bytes), count * kFrameBytes)) {
            return quit(r, 0);
        }
        r->frames += count;
        r->nextNs = startNs + static_cast<int64_t>(count * 1000000000 / r->rate);
        pa_stream_drop(stream);
    }
}

void onStreamState(pa_stream* stream, void* data) {
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
        std::fprintf(stderr, "the recording stream ended\n");
        quit(static_cast<Recorder*>(data), 1);
    }
}

void onContextState(pa_context* context, void* data) {
    auto* r = static_cast<Recorder*>(data);
    switch (pa_context_get_state(context)) {
    case PA_CONTEXT_READY: {
        const pa_sample_spec format {PA_SAMPLE_S16LE, r->rate, kChannels};
        r->stream = pa_stream_new(context, "pulse_monitor_recorder", &format, nullptr);
        if (r->stream == nullptr) return quit(r, 1);
        pa_stream_set_state_callback(r->stream, &onStreamState, r);
        pa_stream_set_read_callback(r->stream, &onRead, r);
        pa_buffer_attr attr {};
        attr.maxlength = static_cast<uint32_t>(-1);
        // Small fragments, without ADJUST_LATENCY: the source's latency is left as it is.
        attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(10000, &format));
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_DONT_INHIBIT_AUTO_SUSPEND | PA_STREAM_INTERPOLATE_TIMING |
                                                          PA_STREAM_AUTO_TIMING_UPDATE);
        const std::string monitor = r->sink + ".monitor";
        if (pa_stream_connect_record(r->stream, monitor.c_str(), &attr, flags) < 0) quit(r, 1);
        break;
    }
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
        std::fprintf(stderr, "the server connection ended\n");
        quit(r, 1);
        break;
    default: break;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: pulse_monitor_recorder SINK RATE\n");
        return 2;
    }
    Recorder r;
    r.sink = argv[1];
    r.rate = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
    if (r.rate == 0) return 2;
    r.silence.assign(r.rate / 10 * kFrameBytes, 0);
    r.loop = pa_mainloop_new();
    pa_context* context = pa_context_new(pa_mainloop_get_api(r.loop), "pulse_monitor_recorder");
    r.context = context;
    pa_context_set_state_callback(context, &onContextState, &r);
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return 1;
    int code = 0;
    pa_mainloop_run(r.loop, &code);
    return code;
}
