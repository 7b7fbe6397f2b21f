// The sound server's output. The stream holds about kBufferSeconds, so the player wakes
// a few dozen times a second; a transition does not wait for that buffer to play out:
// fadeOut() rewrites what the server still holds, from just ahead of what is heard, with
// a few milliseconds of the same sound fading to silence. PulseAudio rewinds its sink to
// take the rewrite even where the device already has the samples. pipewire-pulse passes
// what it holds on to its graph sooner than it reports, so a rewrite there can land
// behind what is already on its way out: with it the buffer is kept short and nothing is
// rewritten. There the sink keeps 40 ms more itself, not yet sent, and answers each of
// the server's requests from that in the request callback: the player's thread is then
// not between the server and its sound (on two busy cores it woke up to 10 ms late, and
// the server, out of sound, played a cycle of silence). A fade is made in what the sink
// keeps, as on PipeWire.
//
// What is heard is the stream's own clock (pa_stream_get_time: the server's read index
// less its latency, interpolated between timing updates), not a count of our writes.
#include "pulse_sink.h"

#include "output_core.h"
#include "server_timing.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cstring>
#include <thread>

namespace sonvik_decoder {
namespace {

using Clock = std::chrono::steady_clock;

// The server asks for more every kRequestSeconds; each request wakes the main loop's
// thread, the player and the server. Alone on a null sink, 0.4 s asked 0.1 s at a time cost
// the player and the server together what mpg123 -o pulse and the server do (1.03x CPU,
// 0.77x wake-ups); 0.2 s at 0.05 s cost 1.45x and 1.16x, and 0.2 s at 0.1 s kept the server
// asking some 1,700 times a second. A command does not wait for the buffer, which is
// rewritten.
constexpr double kBufferSeconds = 0.4;
constexpr double kRequestSeconds = 0.1;
// A new stream first asks for the start buffer, which asks the sink for 2 s of latency,
// the most a sink renders ahead, and asks for kBufferSeconds once the sink has played out
// what it had rendered before our sound (see onStreamTiming). PulseAudio mixes a joining
// stream in only as far back as the latency that stream asks lets the sink rewind, and an
// idle sink, or one just resumed from suspend, has rendered up to 2 s of silence ahead:
// asking kBufferSeconds at once, our first sound on a suspended null sink came 2.0 s after
// the start (mpg123, whose stream asks about 1 s, 1.3 s); now 0.15 s.
// The server gives such a stream half of what it asks, less a request, as the sink's
// latency, and keeps its buffer at that latency and two requests: 2 s, and 1 s beyond what
// the sink takes at once (asked 0.1 s at a time, the buffer had 0.2 s beyond the sink's
// 2 s, and a Play sometimes ran dry in the sink's first render, played a gap and told the
// heard place 1 s ahead). It is made corked and joins the sink with its first request all
// there, for the same reason.
// Where other streams already hold the sink at our latency or less, the sink renders no
// further ahead than that, and the stream asks for its own buffer from the start: the
// larger one would only fill the server (beside a 20 ms stream that had just joined a sink
// held at 2 s by a third, a pause then went unheard in the recording of the sink).
constexpr double kStartRequestSeconds = 0.5;
constexpr double kStartBufferSeconds = 2 * 2.0 + 2 * kStartRequestSeconds;
// What a stream holds before it plays, whichever buffer it asks for: the server's own
// choice for kBufferSeconds (the buffer less a request). A song's last sound starts the
// stream however little there is (see flush()).
constexpr double kPrebufferSeconds = kBufferSeconds - kRequestSeconds;
constexpr auto kRequestPace = std::chrono::milliseconds(static_cast<int>(kRequestSeconds * 1000));
constexpr double kShortBufferSeconds = 0.025;
// On pipewire-pulse: kept here, beyond what the server asked for, to answer its requests
// (about 10 ms each) at once. The player is woken to fill it up again once it is half
// gone, every other request.
constexpr double kReserveSeconds = 0.04;
// The silence after a pause on pipewire-pulse goes in this long before what it holds is
// played out (by its count, which runs ahead of what is heard).
constexpr auto kPadBeforeDry = std::chrono::milliseconds(10);
constexpr double kShortRequestSeconds = 0.008;
// What is written and not yet heard: the buffer the server keeps and what the sink
// rendered ahead, which together stay within what the stream asks for.
constexpr double kHistorySeconds = kStartBufferSeconds + 0.5;
// Ahead of what is heard, where a rewrite may begin: the time the request takes to reach
// the server, and what a sink cannot rewind.
constexpr double kRewriteLeadSeconds = 0.004;
// A fade: a little of the sound as it was (so a rewrite that lands late joins without a
// step), then a linear ramp to silence.
constexpr double kFadeHoldSeconds = 0.003;
// Silence before a new stream's first sample. A stream that joins a running sink is
// mixed in from where the sink can still rewind to; what the sink had already rendered
// ahead and passed on (its monitor, a network sink) gets the stream from up to that far
// into it: the sink's latency, and never more than what it can rewind, the latency our
// stream asks of it (kJoinCutMostSeconds). That much silence, and a few milliseconds
// more, are what is cut then, never the song. (On a null sink held at 20 ms by another
// client, with 6 ms of silence alone, 6 of 10 Plays (a song's first, or after a pause)
// were cut 11 ms or more, through the fade-in: a click; with the sink's latency added,
// none of 16.)
constexpr double kLeadSilenceSeconds = 0.006;
constexpr double kJoinCutMostSeconds = (kBufferSeconds - 2 * kRequestSeconds) / 2;
// A released stream is kept this much longer than its sound, for the server's latency.
// pipewire-pulse reports sound as heard some 10-20 ms before it is: it gets more.
constexpr auto kReleaseSlack = std::chrono::milliseconds(30);
constexpr auto kShortBufferReleaseSlack = std::chrono::milliseconds(100);
constexpr auto kCloseSlack = std::chrono::milliseconds(100);

class Lock {
public:
    explicit Lock(pa_threaded_mainloop* loop) : m_loop(loop) { pa_threaded_mainloop_lock(m_loop); }
    ~Lock() { pa_threaded_mainloop_unlock(m_loop); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

private:
    pa_threaded_mainloop* m_loop;
};

FrameIndex secondsToFrames(double seconds, long rate) {
    return static_cast<FrameIndex>(seconds * static_cast<double>(rate));
}


// A playback stream's buffer: `buffer` seconds, asked `request` at a time, and played
// once `prebuffer` seconds are there (or the whole song, when it is shorter).
pa_buffer_attr bufferOf(double buffer, double request, double prebuffer, const pa_sample_spec& format) {
    const auto bytes = [&](double seconds) {
        return static_cast<uint32_t>(pa_usec_to_bytes(static_cast<pa_usec_t>(seconds * 1e6), &format));
    };
    pa_buffer_attr attr {};
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = bytes(buffer);
    attr.prebuf = bytes(prebuffer);
    attr.minreq = bytes(request);
    attr.fragsize = static_cast<uint32_t>(-1);
    return attr;
}

pa_cvolume cvolumeOf(uint32_t volume, int channels) {
    pa_cvolume levels;
    pa_cvolume_set(&levels, static_cast<unsigned>(channels), static_cast<pa_volume_t>(volume));
    return levels;
}

void forgetStream(pa_stream* stream) {
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_set_underflow_callback(stream, nullptr, nullptr);
    pa_stream_set_write_callback(stream, nullptr, nullptr);
    pa_stream_set_suspended_callback(stream, nullptr, nullptr);
    pa_stream_set_latency_update_callback(stream, nullptr, nullptr);
    pa_stream_disconnect(stream);
    pa_stream_unref(stream);
}

}  // namespace

PulseSink::PulseSink(std::function<void()> wake) : m_wake(std::move(wake)), m_judge(kRequestPace) {}

PulseSink::~PulseSink() { close(); }

bool PulseSink::connect() {
    m_loop = pa_threaded_mainloop_new();
    if (m_loop == nullptr) return false;
    if (pa_threaded_mainloop_start(m_loop) < 0) {
        pa_threaded_mainloop_free(m_loop);
        m_loop = nullptr;
        return false;
    }
    Lock lock(m_loop);
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Sonvik");
    pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "sonvik");
    pa_proplist_sets(props, PA_PROP_APPLICATION_ICON_NAME, "sonvik");
    m_context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(m_loop), "Sonvik", props);
    pa_proplist_free(props);
    m_failed = false;
    m_everReady = false;
    m_serverKnown = false;
    m_ownVolumeSets = 0;
    m_connectStarted = Clock::now();
    if (m_context == nullptr) {
        m_failed = true;
        return true;  // close() tidies up; failed() says so
    }
    pa_context_set_state_callback(m_context, &PulseSink::onContextState, this);
    // Never start a server of our own: a desktop without one uses the fallback output.
    if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) m_failed = true;
    return true;
}

// A server that is there answers within a few milliseconds, and a missing one fails at
// once: a short wait lets the first Play know which, without holding up the player for
// long when the server is frozen (the connection then goes on in the background).
void PulseSink::awaitConnection() {
    awaitFirstAnswer([this] {
        Lock lock(m_loop);
        const pa_context_state_t state = pa_context_get_state(m_context);
        return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state) || m_failed;
    });
}

bool PulseSink::start(long rate, int channels) {
    if (m_loop != nullptr && failed()) close();  // the server went away: start over
    if (m_loop == nullptr) {
        if (!connect()) return false;
        if (!m_failed) awaitConnection();
    }
    Lock lock(m_loop);
    sendGathered();
    if (m_stream != nullptr && (rate != m_rate || channels != m_channels)) {
        // Another format: the old stream plays out what it holds, ending in a fade, and the
        // new one, opened at once, starts with silence until then.
        FrameIndex unheard = std::max<FrameIndex>(0, m_written - streamHeardFrames());
        if (unheard > 0) unheard += fadeEndOfWritten();
        retireStream(durationOf(unheard, m_rate));
        m_playOut.begin(unheard, m_rate, Clock::now());
    }
    m_rate = rate;
    m_channels = channels;
    return !m_failed;
}

// The current stream's format, as the server takes it.
pa_sample_spec PulseSink::sampleSpec() const {
    return {PA_SAMPLE_S16NE, static_cast<uint32_t>(m_rate), static_cast<uint8_t>(m_channels)};
}

bool PulseSink::openStream() {
    const pa_sample_spec format = sampleSpec();
    if (pa_sample_spec_valid(&format) == 0) {
        m_failed = true;
        return false;
    }
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, "music");
    pa_proplist_sets(props, PA_PROP_MEDIA_NAME, m_mediaName.empty() ? "Sonvik" : m_mediaName.c_str());
    m_stream = pa_stream_new_with_proplist(m_context, nullptr, &format, nullptr, props);
    pa_proplist_free(props);
    if (m_stream == nullptr) {
        m_failed = true;
        return false;
    }
    pa_stream_set_state_callback(m_stream, &PulseSink::onStreamState, this);
    pa_stream_set_write_callback(m_stream, &PulseSink::onStreamRequest, this);
    pa_stream_set_suspended_callback(m_stream, &PulseSink::onStreamSuspended, this);
    pa_stream_set_underflow_callback(m_stream, &PulseSink::onStreamUnderflow, this);
    pa_stream_set_latency_update_callback(m_stream, &PulseSink::onStreamTiming, this);
    // A server that cannot rewrite plays out what it holds before a fade: keep that short.
    m_startBuffer = m_canRewind && !m_othersHoldSink && !m_playOut.follows();
    const pa_buffer_attr attr = !m_canRewind ? bufferOf(kShortBufferSeconds, kShortRequestSeconds,
                                                        kShortBufferSeconds - kShortRequestSeconds, format)
                                : m_startBuffer ? bufferOf(kStartBufferSeconds, kStartRequestSeconds, kPrebufferSeconds, format)
                                                : bufferOf(kBufferSeconds, kRequestSeconds, kPrebufferSeconds, format);
    // Corked until its first sound is there (see sendPending).
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE |
                                                      PA_STREAM_ADJUST_LATENCY | PA_STREAM_NOT_MONOTONIC |
                                                      (m_startBuffer ? PA_STREAM_START_CORKED : 0));
    const pa_cvolume levels = cvolumeOf(m_volume.value_or(PA_VOLUME_NORM), m_channels);
    if (pa_stream_connect_playback(m_stream, nullptr, &attr, flags, m_volume ? &levels : nullptr, nullptr) < 0) {
        m_failed = true;
        return false;
    }
    m_written = 0;
    FrameQueue pending(static_cast<size_t>(secondsToFrames(kBufferSeconds + kReserveSeconds, m_rate)), m_channels);
    m_pending.swap(pending);
    m_heard.restart(m_rate);
    m_historyFrames = static_cast<size_t>(secondsToFrames(kHistorySeconds, m_rate));
    m_history.assign(m_historyFrames * static_cast<size_t>(m_channels), 0);
    m_leadFrames = 0;
    m_judge.restart(Clock::now());
    m_readIndex = 0;
    m_triggered = false;
    watchProgress();
    return true;
}

size_t PulseSink::writable() {
    if (m_loop == nullptr || failed()) return 0;
    Lock lock(m_loop);
    releaseDueStreams(false);
    if (pa_context_get_state(m_context) != PA_CONTEXT_READY || !m_serverKnown) return 0;
    if (m_stream == nullptr) {
        openStream();
        return 0;
    }
    if (pa_stream_get_state(m_stream) != PA_STREAM_READY) return 0;
    m_requestFrames = serverWritableFrames();
    // The server's request can shrink below what was gathered for a larger one (its
    // latency changed): what is gathered goes now, or it would wait for good.
    if (m_canRewind && pendingFrames() > 0 && pendingFrames() >= m_requestFrames) {
        if (!sendGathered()) return 0;
        m_requestFrames = serverWritableFrames();
    }
    const size_t room = m_requestFrames + (m_canRewind ? 0 : reserveFrames());
    return room > pendingFrames() ? room - pendingFrames() : 0;
}

// What the sink keeps on pipewire-pulse, beyond what the server asked for.
size_t PulseSink::reserveFrames() const { return static_cast<size_t>(secondsToFrames(kReserveSeconds, m_rate)); }

// Lock held. What the server asks for now, gathered writes included.
size_t PulseSink::serverWritableFrames() const {
    if (m_stream == nullptr || pa_stream_get_state(m_stream) != PA_STREAM_READY) return 0;
    const size_t bytes = pa_stream_writable_size(m_stream);
    if (bytes == static_cast<size_t>(-1)) return 0;
    return bytes / (sizeof(int16_t) * static_cast<size_t>(m_channels));
}

bool PulseSink::write(const int16_t* samples, size_t frames) {
    if (m_loop == nullptr || m_failed) return false;
    Lock lock(m_loop);
    if (m_stream == nullptr) return false;
    const size_t channels = static_cast<size_t>(m_channels);
    if (m_written == 0 && m_leadFrames == 0) {
        // A stream that follows one of another format stays silent until that one ends.
        // (Where it follows, the sink is playing ours: it is mixed in within that.)
        m_leadFrames = m_playOut.follows() ? secondsToFrames(kLeadSilenceSeconds, m_rate) +
                                                 framesIn(m_playOut.left(Clock::now()), m_rate)
                                           : joinLeadFrames();
        const std::vector<int16_t> silence(static_cast<size_t>(m_leadFrames) * channels, 0);
        if (pa_stream_write(m_stream, silence.data(), silence.size() * sizeof(int16_t), nullptr, 0, PA_SEEK_RELATIVE) < 0)
            return false;
    }
    if (!soundWaits()) {
        // The server is to take sound again from now: its silence counts from here.
        m_judge.progress(Clock::now());
        watchProgress();
    }
    // The stream ran dry (a pause, or the end of a song): it starts again as a new one does.
    if (ranDry() && !(sendGathered() && appendSilence(joinLeadFrames()))) return false;
    m_heard.forgetAnchor();
    m_idleSince.reset();
    cancelPad();
    // Gathered until what the server asked for when the player last looked is there (a
    // decoded frame is about half of a request), then sent as one write: the player
    // writes on at once until it is, or flushes. On pipewire-pulse what the server asks
    // for goes at once, and the rest stays for its next request.
    m_pending.grow(pendingFrames() + frames);
    m_pending.give(samples, frames);
    if (!m_canRewind) return sendRequested();
    return pendingFrames() < m_requestFrames || sendGathered();
}

bool PulseSink::flush() {
    if (m_loop == nullptr || m_failed) return !m_failed;
    Lock lock(m_loop);
    if (!sendGathered()) return false;
    // A stream waits for its prebuffer before it plays: a song shorter than that, all
    // written now, is started by hand (else it went unheard, and was told ended).
    if (m_stream != nullptr && m_readIndex == 0 && !m_triggered && pa_stream_get_state(m_stream) == PA_STREAM_READY) {
        m_triggered = true;
        if (pa_operation* op = pa_stream_trigger(m_stream, nullptr, nullptr)) pa_operation_unref(op);
    }
    return true;
}

// Lock held. Sends on the gathered writes.
bool PulseSink::sendGathered() { return m_stream == nullptr || sendPending(pendingFrames()); }

// Lock held. Sends on what the server asks for now of the gathered writes; the rest stays.
bool PulseSink::sendRequested() { return sendPending(std::min(pendingFrames(), serverWritableFrames())); }

// Lock held. The oldest `frames` gathered go to the server, straight into the buffers it
// lends (pa_stream_begin_write): one write where one buffer holds them.
bool PulseSink::sendPending(size_t frames) {
    // The sink never corks a stream but to start it (a pause is a fade the stream runs dry on).
    const bool starts = frames > 0 && pa_stream_is_corked(m_stream) > 0;
    const size_t stride = static_cast<size_t>(m_channels) * sizeof(int16_t);
    while (frames > 0) {
        void* lent = nullptr;
        size_t bytes = frames * stride;
        if (pa_stream_begin_write(m_stream, &lent, &bytes) < 0 || lent == nullptr) return false;
        const size_t part = std::min(frames, bytes / stride);
        if (part == 0) {
            pa_stream_cancel_write(m_stream);
            return false;
        }
        auto* samples = static_cast<int16_t*>(lent);
        m_pending.handOn(samples, part);
        if (!append(samples, part)) return false;
        frames -= part;
    }
    // A stream with the start buffer joins the sink with its first request all there: the
    // sink, which renders its whole latency at once, never finds it short.
    if (starts) {
        if (pa_operation* op = pa_stream_cork(m_stream, 0, nullptr, nullptr)) pa_operation_unref(op);
    }
    return true;
}

// Lock held.
size_t PulseSink::pendingFrames() const { return static_cast<size_t>(m_pending.held()); }

// Lock held. Writes after what was written, and keeps a copy for a fade (taken first: a
// buffer the server lent is the server's once written).
bool PulseSink::append(const int16_t* samples, size_t frames) {
    const size_t channels = static_cast<size_t>(m_channels);
    copyIntoRing(m_history, m_historyFrames, channels, m_written, samples, frames);
    if (pa_stream_write(m_stream, samples, frames * channels * sizeof(int16_t), nullptr, 0, PA_SEEK_RELATIVE) < 0)
        return false;
    m_written += static_cast<FrameIndex>(frames);
    return true;
}

// Lock held.
bool PulseSink::appendSilence(FrameIndex frames) {
    const std::vector<int16_t> silence(static_cast<size_t>(frames) * static_cast<size_t>(m_channels), 0);
    return append(silence.data(), static_cast<size_t>(frames));
}

// Lock held. The silence a stream starts with, or starts again with after it ran dry:
// what the sink may cut as it mixes the stream in (see kLeadSilenceSeconds), by the
// sink's latency as the server last told it for one of our streams (before the first
// is told, the most it can be). pipewire-pulse rewinds nothing: nothing it passed on is
// rendered again.
FrameIndex PulseSink::joinLeadFrames() const {
    const double ahead = m_canRewind ? std::min(kJoinCutMostSeconds, m_sinkSecondsAhead.value_or(kJoinCutMostSeconds)) : 0.0;
    return secondsToFrames(kLeadSilenceSeconds + ahead, m_rate);
}

// Lock held. The most the sink renders ahead: its configured latency, which what it
// reports now (somewhere below that as it plays) may fall short of. A suspended sink, or
// an idle one that was asked for none, tells nothing of what it will run at.
void PulseSink::noteSinkLatency(pa_usec_t now, pa_usec_t configured) {
    const pa_usec_t most = std::max(now, configured);
    if (most > 0) {
        m_sinkSecondsAhead = static_cast<double>(most) / 1e6;
    } else {
        m_sinkSecondsAhead.reset();
    }
}

// The main loop's lock is recursive: this is also called with it held.
FrameIndex PulseSink::writeIndex() const {
    if (m_loop == nullptr) return m_streamBase + m_written;
    Lock lock(m_loop);
    return m_streamBase + m_written + m_pending.held();
}

FrameIndex PulseSink::heardIndex() {
    if (m_loop == nullptr) return writeIndex();
    Lock lock(m_loop);
    const FrameIndex heard = streamHeardFrames();
    // Until the stream of another format before this one has played out, what is heard is
    // its last frames, counted back from its end at its own rate.
    if (heard == 0) return m_playOut.heardIndex(m_streamBase, Clock::now());
    return m_streamBase + heard;
}

// Lock held. Frames of the current stream heard so far: the stream's clock, and once
// the server has run out of what we wrote (the end of a song), on in real time from
// then, since its clock stops short of the end by the sink's latency.
FrameIndex PulseSink::streamHeardFrames() const {
    auto* self = const_cast<PulseSink*>(this);
    if (m_stream == nullptr || pa_stream_get_state(m_stream) != PA_STREAM_READY) return m_heard.last();
    pa_usec_t usec = 0;
    if (pa_stream_get_time(m_stream, &usec) == 0) {
        const auto frames = static_cast<FrameIndex>(static_cast<double>(usec) * static_cast<double>(m_rate) / 1e6);
        self->m_heard.observe(std::clamp<FrameIndex>(frames - m_leadFrames, 0, m_written));
    }
    return self->m_heard.heard(Clock::now(), m_written);
}

// On pipewire-pulse only what the sink still keeps can be faded, when it is a fade's worth.
bool PulseSink::rewritesHeldSound() const {
    if (m_loop == nullptr) return true;
    Lock lock(m_loop);
    return m_canRewind || m_pending.held() >= fadeFrames(m_rate);
}

bool PulseSink::tellsHeardEarly() const {
    if (m_loop == nullptr) return false;
    Lock lock(m_loop);
    return !m_canRewind;
}

FrameIndex PulseSink::fadeOut() {
    if (m_loop == nullptr) return writeIndex();
    Lock lock(m_loop);
    if (!m_canRewind) return fadeKept();
    sendGathered();
    if (m_stream == nullptr || pa_stream_get_state(m_stream) != PA_STREAM_READY) return writeIndex();
    const FrameIndex heard = streamHeardFrames();
    const FrameIndex from = firstRewritable(heard);
    const FrameIndex available = m_written - from;
    if (available <= 0) return writeIndex();  // everything written is already on its way out

    FrameIndex hold = std::min(available, secondsToFrames(kFadeHoldSeconds, m_rate));
    FrameIndex fade = std::min(available - hold, fadeFrames(m_rate));
    if (fade == 0) std::swap(hold, fade);
    if (!rewriteFading(from, hold, fade)) return m_streamBase + heard;
    m_written = from + hold + fade;
    return m_streamBase + from + hold;
}

// Lock held. On pipewire-pulse: the first few milliseconds kept and not yet sent become a
// fade, and the rest is dropped. Returns the index of the fade's first frame.
FrameIndex PulseSink::fadeKept() {
    const FrameIndex fadeStart = m_streamBase + m_written;
    m_pending.fadeAndDrop(fadeFrames(m_rate));
    sendRequested();
    return fadeStart;
}

// Lock held. The stream ends in a fade: what follows is another stream. Where the server
// takes a rewrite, the last few milliseconds written, if not played yet, are written again
// fading to silence. Where it does not (pipewire-pulse), a song can still end at full
// level there: after its last frame come its own last few milliseconds played backwards,
// fading, and then the silence pipewire-pulse drops instead of them. Returns the frames
// added to the stream.
FrameIndex PulseSink::fadeEndOfWritten() {
    if (pa_stream_get_state(m_stream) != PA_STREAM_READY) return 0;
    if (m_canRewind) {
        const FrameIndex from = std::max(m_written - fadeFrames(m_rate), firstRewritable(streamHeardFrames()));
        if (from < m_written) rewriteFading(from, 0, m_written - from);
        return 0;
    }
    m_padDue = true;  // put in when the stream retires
    const size_t channels = static_cast<size_t>(m_channels);
    const FrameIndex frames = std::min({fadeFrames(m_rate), m_written, static_cast<FrameIndex>(m_historyFrames)});
    if (frames <= 0) return 0;
    const auto count = static_cast<size_t>(frames);
    std::vector<int16_t> echo(count * channels);
    copyFromRing(m_history, m_historyFrames, channels, m_written - frames, count, echo.data());
    if (std::all_of(echo.end() - static_cast<std::ptrdiff_t>(channels), echo.end(), [](int16_t s) { return s == 0; }))
        return 0;
    const auto frame = [&](size_t f) { return echo.begin() + static_cast<std::ptrdiff_t>(f * channels); };
    for (size_t f = 0; f < count / 2; ++f) std::swap_ranges(frame(f), frame(f + 1), frame(count - 1 - f));
    fadeToSilence(frames, 0, m_channels, [&](int64_t f, int c) -> int16_t& {
        return echo[static_cast<size_t>(f) * channels + static_cast<size_t>(c)];
    });
    return append(echo.data(), count) ? frames : 0;
}

// Lock held. The first frame a rewrite can still replace: just ahead of what is heard,
// and within the copy kept of what was written.
FrameIndex PulseSink::firstRewritable(FrameIndex heard) const {
    return std::max(heard + secondsToFrames(kRewriteLeadSeconds, m_rate), m_written - static_cast<FrameIndex>(m_historyFrames));
}

// Lock held. Writes the kept copy of `hold + fade` frames from `from` again over what the
// server holds: the first `hold` as they were, the rest ramping to silence.
bool PulseSink::rewriteFading(FrameIndex from, FrameIndex hold, FrameIndex fade) {
    const size_t channels = static_cast<size_t>(m_channels);
    std::vector<int16_t> tail(static_cast<size_t>(hold + fade) * channels);
    copyFromRing(m_history, m_historyFrames, channels, from, static_cast<size_t>(hold + fade), tail.data());
    fadeToSilence(hold + fade, hold, m_channels, [&](int64_t f, int c) -> int16_t& {
        return tail[static_cast<size_t>(f) * channels + static_cast<size_t>(c)];
    });
    const auto offset = static_cast<int64_t>(m_leadFrames + from) * static_cast<int64_t>(channels * sizeof(int16_t));
    return pa_stream_write(m_stream, tail.data(), tail.size() * sizeof(int16_t), nullptr, offset, PA_SEEK_ABSOLUTE) >= 0;
}

void PulseSink::pause() {
    if (m_loop == nullptr) return;
    Lock lock(m_loop);
    if (m_stream == nullptr) return;
    sendGathered();
    if (!m_canRewind && !m_idleSince && pa_stream_get_state(m_stream) == PA_STREAM_READY) {
        // pipewire-pulse drops the last part of a stream that runs dry in mid-period:
        // silence after the fade is what it drops. It goes in just before what is held
        // runs out, so that a song that follows at once (a play list's next song, in the
        // same stream) follows the last sound with no gap.
        m_padDue = true;
        const FrameIndex held = std::max<FrameIndex>(0, m_written - streamHeardFrames());
        armTimer(&m_padTimer, Clock::now() + durationOf(held, m_rate) - kPadBeforeDry, &PulseSink::onPadTimer);
    }
    m_idleSince = Clock::now();
    scheduleRelease();
}

// Lock held. The silence after a pause, now (the stream is going, or is about to run dry).
void PulseSink::padIfDue() {
    if (!m_padDue) return;
    cancelPad();
    if (m_stream != nullptr && pa_stream_get_state(m_stream) == PA_STREAM_READY) appendSilence(secondsToFrames(kShortBufferSeconds, m_rate));
}

void PulseSink::onPadTimer(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
    static_cast<PulseSink*>(userdata)->padIfDue();
}

// Lock held. Sound follows in the same stream before it ran dry: no silence between.
void PulseSink::cancelPad() {
    if (!m_padDue) return;
    m_padDue = false;
    if (m_padTimer != nullptr) pa_context_rttime_restart(m_context, m_padTimer, PA_USEC_INVALID);
}

// Lock held. The current stream takes no more writes; the next write opens a new one.
void PulseSink::retireStream(Clock::duration after) {
    m_playOut.end();  // the stream before this one is over, or gives way to this one
    sendGathered();
    padIfDue();
    pa_stream_set_write_callback(m_stream, nullptr, nullptr);
    pa_stream_set_suspended_callback(m_stream, nullptr, nullptr);
    pa_stream_set_underflow_callback(m_stream, nullptr, nullptr);
    pa_stream_set_latency_update_callback(m_stream, nullptr, nullptr);
    m_retiring.push_back({m_stream, Clock::now() + after + (m_canRewind ? kReleaseSlack : kShortBufferReleaseSlack)});
    endStartBuffer();
    m_idleSince.reset();
    m_stream = nullptr;
    m_streamBase += m_written;
    m_written = 0;
    m_heard.restart(m_rate);
    scheduleRelease();
}

// Lock held.
void PulseSink::releaseDueStreams(bool all) {
    const auto now = Clock::now();
    bool released = false;
    for (auto it = m_retiring.begin(); it != m_retiring.end();) {
        if (all || now >= it->releaseAt) {
            forgetStream(it->stream);
            it = m_retiring.erase(it);
            released = true;
        } else {
            ++it;
        }
    }
    // With none of ours left, the sink's latency is what the others ask: whether the next
    // stream starts with the start buffer (see openStream).
    if (released && !all && m_retiring.empty() && m_stream == nullptr) askDefaultSink();
}

// Lock held. Asks for the default sink's state and latency (onDefaultSink); false when
// the question could not be sent.
bool PulseSink::askDefaultSink() {
    if (m_context == nullptr) return false;
    pa_operation* op = pa_context_get_sink_info_by_name(m_context, "@DEFAULT_SINK@", &PulseSink::onDefaultSink, this);
    if (op == nullptr) return false;
    pa_operation_unref(op);
    return true;
}

// Lock held. A timer on the main loop releases retired streams when their sound is
// over, so that a paused player holds no stream and wakes nothing.
void PulseSink::scheduleRelease() {
    if ((m_retiring.empty() && !m_idleSince) || m_context == nullptr) return;
    Clock::time_point due = m_idleSince ? *m_idleSince + kIdleRelease : Clock::time_point::max();
    for (const Retiring& r : m_retiring) due = std::min(due, r.releaseAt);
    armTimer(&m_releaseTimer, due, &PulseSink::onReleaseTimer);
}

// Lock held. Sets a main-loop timer (made once, moved after) to go off at `due`.
void PulseSink::armTimer(pa_time_event** timer, Clock::time_point due,
                         void (*callback)(pa_mainloop_api*, pa_time_event*, const struct timeval*, void*)) {
    const auto wait = std::chrono::duration_cast<std::chrono::microseconds>(due - Clock::now()).count();
    const pa_usec_t when = pa_rtclock_now() + static_cast<pa_usec_t>(std::max<int64_t>(wait, 0));
    if (*timer != nullptr) {
        pa_context_rttime_restart(m_context, *timer, when);
    } else {
        *timer = pa_context_rttime_new(m_context, when, callback, this);
    }
}

void PulseSink::onReleaseTimer(pa_mainloop_api*, pa_time_event* event, const struct timeval*, void* userdata) {
    auto* self = static_cast<PulseSink*>(userdata);
    if (self->m_stream != nullptr && self->m_idleSince && Clock::now() >= *self->m_idleSince + kIdleRelease)
        self->retireStream(Clock::duration::zero());
    self->releaseDueStreams(false);
    if (!self->m_retiring.empty() || self->m_idleSince) {
        self->scheduleRelease();
    } else {
        pa_threaded_mainloop_get_api(self->m_loop)->time_free(event);
        self->m_releaseTimer = nullptr;
    }
    self->m_wake();
}

void PulseSink::close() {
    if (m_loop == nullptr) return;
    {
        // A fade that is still playing gets its few milliseconds, never more; on
        // pipewire-pulse, which reports sound as heard before it is, a little more.
        Clock::time_point until = Clock::now();
        {
            Lock lock(m_loop);
            padIfDue();
            const Clock::duration slack = m_canRewind ? Clock::duration::zero() : Clock::duration(kCloseSlack);
            const Clock::duration most = kCloseMost + slack;
            // pipewire-pulse's heard count runs ahead by more than its buffer at times (seen
            // under load: the stream went while the fade was still to come), so there the
            // stream gets the whole allowance.
            if (!m_failed && m_stream != nullptr)
                until += m_canRewind ? closeAllowance(m_written - streamHeardFrames(), m_rate) : most;
            for (const Retiring& r : m_retiring) until = std::max(until, std::min(r.releaseAt, Clock::now() + most));
        }
        if (!m_failed) std::this_thread::sleep_until(until);
    }
    {
        Lock lock(m_loop);
        releaseDueStreams(true);
        m_playOut.end();
        if (m_stream != nullptr) {
            forgetStream(m_stream);
            m_stream = nullptr;
        }
        m_pending.dropHeld();
        for (pa_time_event** timer : {&m_releaseTimer, &m_padTimer, &m_volumeTimer, &m_watchTimer, &m_settleTimer}) {
            if (*timer == nullptr) continue;
            pa_threaded_mainloop_get_api(m_loop)->time_free(*timer);
            *timer = nullptr;
        }
        m_startBuffer = false;
        m_settleAt.reset();
        if (m_context != nullptr) {
            pa_context_set_state_callback(m_context, nullptr, nullptr);
            pa_context_disconnect(m_context);
            pa_context_unref(m_context);
            m_context = nullptr;
        }
    }
    pa_threaded_mainloop_stop(m_loop);
    pa_threaded_mainloop_free(m_loop);
    m_loop = nullptr;
    m_streamBase += m_written;
    m_written = 0;
    m_heard.restart(m_rate);
    m_failed = false;
}

bool PulseSink::failed() {
    if (m_loop == nullptr || m_failed) return m_failed;
    const auto now = Clock::now();
    if (!m_everReady && now - m_connectStarted > kConnectTimeout) {
        m_failed = true;  // a server that accepts the connection and never answers
    } else if (m_everReady) {
        Lock lock(m_loop);
        if (awaitsServer() && m_judge.stalled(now)) m_failed = true;
    }
    return m_failed;
}

// Lock held. Sound is playing (not paused, not run out): the server is to take it.
bool PulseSink::soundWaits() const {
    return m_stream != nullptr && m_written > 0 && !m_idleSince && !ranDry();
}

// Lock held. The server is to take our sound, or to make our stream: its silence counts.
bool PulseSink::awaitsServer() const {
    if (m_stream == nullptr) return false;
    const pa_stream_state_t state = pa_stream_get_state(m_stream);
    return state == PA_STREAM_CREATING || (state == PA_STREAM_READY && soundWaits());
}

// Lock held. Asks the server about the stream (its answer brings the sink's latency, see
// onStreamTiming), or, while the stream is being made, about itself.
void PulseSink::askIfThere(Clock::time_point now) {
    if (!m_judge.shouldAsk(now)) return;
    pa_operation* op = nullptr;
    if (pa_stream_get_state(m_stream) == PA_STREAM_READY) {
        op = pa_stream_update_timing_info(
            m_stream, [](pa_stream*, int, void* self) { static_cast<PulseSink*>(self)->takeAnswer(); }, this);
    } else {
        op = pa_context_get_server_info(
            m_context,
            [](pa_context*, const pa_server_info*, void* data) {
                auto* sink = static_cast<PulseSink*>(data);
                sink->m_judge.sinkStartsWhenItCan();
                sink->takeAnswer();
            },
            this);
    }
    if (op == nullptr) return;
    pa_operation_unref(op);
    m_judge.asked(now);
}

// Lock held. The server answered the question. Its timing, if any, came first
// (onStreamTiming); the next look is set from the answer, or it would wait for an answer
// that came (a stream fed from a full buffer, which the server asks nothing of for a
// while, was taken for stalled).
void PulseSink::takeAnswer() {
    m_judge.answered();
    watchProgress();
}

// Lock held. A timer of the main loop asks the question when the server stays quiet, and
// wakes the player once the answer says it stopped, however seldom the player wakes.
void PulseSink::watchProgress() {
    if (m_context != nullptr) armTimer(&m_watchTimer, m_judge.nextLook(), &PulseSink::onWatchTimer);
}

void PulseSink::onWatchTimer(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
    auto* self = static_cast<PulseSink*>(userdata);
    if (!self->awaitsServer()) return;  // watched again when sound waits again
    const auto now = Clock::now();
    self->askIfThere(now);
    if (self->m_judge.stalled(now)) {
        self->m_wake();
        return;
    }
    self->watchProgress();
}

// The server's timing of our stream, asked for or sent by itself: a read index that moved
// is sound taken, and the sink's latency says how long the sink still plays what it had
// before our sound.
void PulseSink::onStreamTiming(pa_stream* stream, void* userdata) {
    auto* self = static_cast<PulseSink*>(userdata);
    if (stream != self->m_stream) return;
    const pa_timing_info* timing = pa_stream_get_timing_info(stream);
    if (timing == nullptr) return;
    const auto now = Clock::now();
    if (timing->read_index > self->m_readIndex) {
        self->m_readIndex = timing->read_index;
        self->m_judge.progress(now);
    }
    self->m_judge.sinkStartsBy(now + std::chrono::microseconds(static_cast<int64_t>(timing->sink_usec)));
    self->noteSinkLatency(timing->sink_usec, timing->configured_sink_usec);
    // Once our sound plays, what the sink had rendered before it is played out within the
    // sink's latency: the stream then asks for its own buffer, while the sink can still
    // rewind all it holds.
    if (self->m_startBuffer && timing->playing != 0)
        self->settleBufferBy(now + std::chrono::microseconds(static_cast<int64_t>(timing->sink_usec)) -
                             std::chrono::microseconds(static_cast<int64_t>(kJoinCutMostSeconds * 1e6)));
    self->watchProgress();
}

// Lock held. The stream asks for kBufferSeconds at `due` at the latest (a sink that renders
// ahead continuously reports the same latency at each update: the first is kept).
void PulseSink::settleBufferBy(Clock::time_point due) {
    if (m_settleAt && *m_settleAt <= due) return;
    m_settleAt = due;
    armTimer(&m_settleTimer, due, &PulseSink::onSettleTimer);
}

void PulseSink::onSettleTimer(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
    auto* self = static_cast<PulseSink*>(userdata);
    if (self->m_stream == nullptr || !self->m_startBuffer) return;
    const pa_buffer_attr attr = bufferOf(kBufferSeconds, kRequestSeconds, kPrebufferSeconds, self->sampleSpec());
    if (pa_operation* op = pa_stream_set_buffer_attr(self->m_stream, &attr, nullptr, nullptr)) pa_operation_unref(op);
    self->endStartBuffer();
}

// Lock held. The current stream no longer asks for the start buffer, or is gone.
void PulseSink::endStartBuffer() {
    m_startBuffer = false;
    m_settleAt.reset();
    if (m_settleTimer != nullptr) pa_context_rttime_restart(m_context, m_settleTimer, PA_USEC_INVALID);
}

// What the stream can take grows only when the server asks for more, which PulseAudio does
// every kRequestSeconds at most and wakes the player for: waking in between finds nothing
// to write. On pipewire-pulse the sink answers the requests itself and wakes the player
// when what it keeps runs low.
std::chrono::milliseconds PulseSink::pollInterval() const {
    return kRequestPace;
}

void PulseSink::setMediaName(const std::string& name) {
    m_mediaName = name.empty() ? "Sonvik" : name;
    if (m_loop == nullptr) return;
    Lock lock(m_loop);
    if (m_stream == nullptr || pa_stream_get_state(m_stream) != PA_STREAM_READY) return;
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_MEDIA_NAME, m_mediaName.c_str());
    if (pa_operation* op = pa_stream_proplist_update(m_stream, PA_UPDATE_REPLACE, props, nullptr, nullptr))
        pa_operation_unref(op);
    pa_proplist_free(props);
}

// The default sink's latency; the end of the answer (or its failure: no sink) makes the
// server known, and the first stream may be made.
void PulseSink::onDefaultSink(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
    auto* self = static_cast<PulseSink*>(userdata);
    if (info != nullptr) {
        self->noteSinkLatency(info->latency, info->configured_latency);
        self->m_othersHoldSink = info->state != PA_SINK_SUSPENDED && info->configured_latency > 0 &&
                                 static_cast<double>(info->configured_latency) <= kJoinCutMostSeconds * 1e6;
    }
    if (eol == 0) return;
    self->m_serverKnown = true;
    self->m_wake();
}

void PulseSink::onContextState(pa_context* context, void* userdata) {
    auto* self = static_cast<PulseSink*>(userdata);
    switch (pa_context_get_state(context)) {
    case PA_CONTEXT_READY: {
        self->m_everReady = true;
        auto onInfo = [](pa_context*, const pa_server_info* info, void* data) {
            auto* sink = static_cast<PulseSink*>(data);
            if (info != nullptr && info->server_name != nullptr)
                sink->m_canRewind = std::strstr(info->server_name, "PipeWire") == nullptr;
            // Then the sink's latency, for the first stream's lead (see joinLeadFrames).
            if (sink->askDefaultSink()) return;
            sink->m_serverKnown = true;
            sink->m_wake();
        };
        if (pa_operation* op = pa_context_get_server_info(context, onInfo, self)) pa_operation_unref(op);
        // The desktop's mixer may change our stream's volume: it is told to the player.
        pa_context_set_subscribe_callback(
            context,
            [](pa_context* c, pa_subscription_event_type_t event, uint32_t index, void* data) {
                onSubscription(c, static_cast<int>(event), index, data);
            },
            self);
        if (pa_operation* op = pa_context_subscribe(context, PA_SUBSCRIPTION_MASK_SINK_INPUT, nullptr, nullptr))
            pa_operation_unref(op);
        break;
    }
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED: self->m_failed = true; break;
    default: break;
    }
    self->m_wake();
}

void PulseSink::onStreamState(pa_stream* stream, void* userdata) {
    auto* self = static_cast<PulseSink*>(userdata);
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (stream == self->m_stream && (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED)) self->m_failed = true;
    // The volume the server gave a stream we set none for (its restored one) is the mixer's.
    if (stream == self->m_stream && state == PA_STREAM_READY) self->askStreamVolume();
    self->m_wake();
}

// Lock held.
void PulseSink::askStreamVolume() {
    if (m_stream == nullptr || pa_stream_get_state(m_stream) != PA_STREAM_READY) return;
    auto onInfo = [](pa_context*, const pa_sink_input_info* info, int eol, void* data) {
        auto* self = static_cast<PulseSink*>(data);
        if (eol != 0 || info == nullptr || self->m_stream == nullptr) return;
        if (info->index != pa_stream_get_index(self->m_stream) || self->m_ownVolumeSets > 0) return;
        const uint32_t volume = pa_cvolume_max(&info->volume);
        if (self->m_volume && *self->m_volume == volume) return;  // the echo of our own
        self->m_volume = volume;
        self->m_mixerVolume.post(volume);
        self->m_wake();
    };
    if (pa_operation* op = pa_context_get_sink_input_info(m_context, pa_stream_get_index(m_stream), onInfo, this))
        pa_operation_unref(op);
}

void PulseSink::onSubscription(pa_context*, int event, uint32_t index, void* userdata) {
    auto* self = static_cast<PulseSink*>(userdata);
    const int facility = event & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const int type = event & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    if (facility != PA_SUBSCRIPTION_EVENT_SINK_INPUT || type != PA_SUBSCRIPTION_EVENT_CHANGE) return;
    if (self->m_stream == nullptr || pa_stream_get_state(self->m_stream) != PA_STREAM_READY) return;
    if (index == pa_stream_get_index(self->m_stream)) self->askStreamVolume();
}

bool PulseSink::setVolume(uint32_t volume) {
    if (m_loop == nullptr) {
        m_volume = volume;
        return true;
    }
    Lock lock(m_loop);
    m_volume = volume;
    sendVolume();
    return true;
}

// Lock held.
void PulseSink::sendVolume() {
    if (m_stream == nullptr || !m_volume || pa_stream_get_state(m_stream) != PA_STREAM_READY) return;
    const pa_cvolume levels = cvolumeOf(*m_volume, m_channels);
    auto onDone = [](pa_context*, int, void* data) { --static_cast<PulseSink*>(data)->m_ownVolumeSets; };
    if (pa_operation* op = pa_context_set_sink_input_volume(m_context, pa_stream_get_index(m_stream), &levels, onDone, this)) {
        ++m_ownVolumeSets;
        pa_operation_unref(op);
    }
}

void PulseSink::setVolumeWhenHeard(uint32_t volume, FrameIndex at) {
    if (m_loop == nullptr) {
        m_volume = volume;
        return;
    }
    Lock lock(m_loop);
    m_volume = volume;
    if (m_stream == nullptr || pa_stream_get_state(m_stream) != PA_STREAM_READY || m_context == nullptr) return;
    const FrameIndex ahead = at - (m_streamBase + streamHeardFrames());
    armTimer(&m_volumeTimer, Clock::now() + durationOf(ahead, m_rate), &PulseSink::onVolumeTimer);
}

void PulseSink::onVolumeTimer(pa_mainloop_api*, pa_time_event* event, const struct timeval*, void* userdata) {
    auto* self = static_cast<PulseSink*>(userdata);
    pa_threaded_mainloop_get_api(self->m_loop)->time_free(event);
    self->m_volumeTimer = nullptr;
    self->sendVolume();
}

void PulseSink::onStreamRequest(pa_stream* stream, size_t, void* userdata) {
    auto* self = static_cast<PulseSink*>(userdata);
    if (stream != self->m_stream) return;
    self->m_judge.progress(Clock::now());
    self->watchProgress();
    if (self->m_canRewind) {
        self->m_wake();
        return;
    }
    // Answered here from what is kept, so that the player's thread is not in the way.
    if (!self->sendRequested()) self->m_failed = true;
    if (self->m_failed || self->pendingFrames() < self->reserveFrames() / 2) self->m_wake();
}

void PulseSink::onStreamUnderflow(pa_stream* stream, void* userdata) {
    auto* self = static_cast<PulseSink*>(userdata);
    if (stream != self->m_stream || self->ranDry()) return;
    // From here what is heard runs on in real time (see streamHeardFrames).
    self->m_heard.anchor(self->streamHeardFrames(), Clock::now());
    self->m_wake();
}

// The sink was suspended under a playing stream (by the user or the system): the sound
// stops, so the player is told. An idle sink that resumes for us reports "not suspended".
void PulseSink::onStreamSuspended(pa_stream* stream, void* userdata) {
    auto* self = static_cast<PulseSink*>(userdata);
    if (stream == self->m_stream && pa_stream_is_suspended(stream) > 0) {
        self->m_failed = true;
        self->m_wake();
    }
}

}  // namespace sonvik_decoder

SONVIK_SERVER_SINK_MODULE(sonvik_decoder::PulseSink)
