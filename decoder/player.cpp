// The player thread. One MPEG frame per loop turn; the command queue is drained before
// each frame, and the sink is only given what it has room for, so a command waits at
// most one frame's decoding whatever the device does.
//
// What the listener hears comes from the sink: the sample at which the current stretch
// of writing began, plus the frames of that stretch the sink says were heard. Positions,
// time codes and the end of the stream follow that.
#include "player.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "decoder_codec.h"
#include "fade.h"
#include "volume_curve.h"

namespace sonvik_decoder {
namespace {

constexpr int32_t kPositionRange = DECODER_POSITION_RANGE;
constexpr double kRampSeconds = 0.005;
// The silence a volume step on the sound server falls in: wide enough for the moment the
// server takes it to be known only to a few milliseconds.
constexpr double kVolumeStepSilenceSeconds = 0.04;
constexpr double kLateVolumeStepSilenceSeconds = 0.1;
// How long a song's duration and bit rate wait for the exact length, its sound not: the
// song plays at once, and they (and its positions and time codes) are told as soon as the
// scan is done, so that the first figures are the true ones. The scan walks 0.7-2 GB a
// second here: a longer file is given the time it needs at half a gigabyte a second (a
// joined file whose first header tells only its first part took up to 126 ms at 48 MB),
// at least 30 ms and at most 250 ms, beyond which its figures are estimated first. A file
// of up to 16 MB is given 250 ms, so that a loaded machine does not make them a guess.
constexpr std::chrono::milliseconds kExactLengthWait {30};
constexpr std::chrono::milliseconds kLongestLengthWait {250};
constexpr off_t kSmallFileBytes = off_t {16} << 20;
constexpr off_t kScanBytesPerMs = 500000;

std::chrono::milliseconds exactLengthWait(off_t bytes) {
    if (bytes <= kSmallFileBytes) return kLongestLengthWait;
    return std::clamp(std::chrono::milliseconds(bytes / kScanBytesPerMs), kExactLengthWait, kLongestLengthWait);
}
// The end of a song is told this long before its last sound is heard, with that sound
// still in the sink: a next song (the play list's, or the same one on repeat) opened and
// played meanwhile follows its last sample in the same stream, with no gap.
constexpr double kEndLeadSeconds = 0.1;
// How long past the sink's poll interval the place heard runs on without a report.
constexpr double kRunOnPastALook = 0.05;
// A seek's place is told when its sound is heard, but a server that stopped taking sound
// must not hold it back: no later than kJumpToldLate after the sound was due, and never
// more than kJumpToldAtMost after the seek.
constexpr std::chrono::milliseconds kJumpToldLate {5};
constexpr std::chrono::milliseconds kJumpToldAtMost {40};

// Bytes of one frame of this kind at a bit rate (kbit/s), without padding.
double frameBytes(const mpg123_frameinfo& info, double kbits) {
    const double perSecond = kbits * 1000.0 / static_cast<double>(info.rate);
    if (info.layer == 1) return 12.0 * perSecond * 4.0;
    if (info.layer == 3 && info.version != MPG123_1_0) return 72.0 * perSecond;
    return 144.0 * perSecond;
}

// The lowest and highest bit rates a frame of this version and layer can have.
std::pair<double, double> bitRateRange(const mpg123_frameinfo& info) {
    if (info.version == MPG123_1_0) return {32.0, info.layer == 1 ? 448.0 : info.layer == 2 ? 384.0 : 320.0};
    return {info.layer == 1 ? 32.0 : 8.0, info.layer == 1 ? 256.0 : 160.0};
}

std::string fileName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

Player::Player(const decoder_window& window, uint64_t id)
    : m_window(window),
      m_id(id),
      m_sink(makeSink(DECODER_SINK_DEVICE, {}, [this] { wakeForSink(); })),
      m_thread([this] { run(); }) {}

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
        const int code = command.code;
        if (code == DECODER_CMD_OPEN || code == DECODER_CMD_STOP || code == DECODER_CMD_SEEK) command.stamp = ++m_sentStamp;
        if (code == DECODER_CMD_SEEK) dropQueuedSeek();
        m_queue.push_back(std::move(command));
    }
    m_wake.notify_one();
}

// One pending seek: a new one replaces a seek still queued, unless a command whose
// effect depends on that seek follows it (a seek to the end, then stop, is how fast
// forward past the end ends a song: its end of stream moves a play list on). Mute and
// unmute do not depend on where the song is.
void Player::dropQueuedSeek() {
    for (auto it = m_queue.rbegin(); it != m_queue.rend(); ++it) {
        if (it->code == DECODER_CMD_MUTE || it->code == DECODER_CMD_UNMUTE) continue;
        if (it->code == DECODER_CMD_SEEK) m_queue.erase(std::next(it).base());
        return;
    }
}

void Player::wakeForSink() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_sinkCalled = true;
    }
    m_wake.notify_one();
}

void Player::run() {
    std::vector<Command> commands;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            const auto ready = [this] { return m_quit || !m_queue.empty() || m_sinkCalled; };
            if (m_state != DECODER_STATE_PLAYING || m_sleep || m_heldSeek) {
                // Figures still waiting for the scan are told by their moment at the latest
                // (a seek held for them lands then).
                std::optional<Clock::time_point> until = m_figuresDue;
                if (m_state == DECODER_STATE_PLAYING && m_sleep)
                    until = std::min(until.value_or(m_sleepUntil), m_sleepUntil);
                if (until) {
                    m_wake.wait_until(lock, *until, ready);
                } else {
                    m_wake.wait(lock, ready);
                }
            }
            m_sinkCalled = false;
            if (m_quit) break;
            commands.assign(std::make_move_iterator(m_queue.begin()), std::make_move_iterator(m_queue.end()));
            m_queue.clear();
        }
        for (size_t i = 0; i < commands.size() && !m_quit; ++i) execute(commands[i]);
        commands.clear();
        if (m_figuresDue && Clock::now() >= *m_figuresDue) tellFigures();
        if (const std::optional<uint32_t> mixer = m_sink->takeVolumeChange()) {
            m_volume = *mixer;
            postVolume();
        }
        if (m_state == DECODER_STATE_PLAYING) {
            if (!m_heldSeek) service();
        } else if (m_state == DECODER_STATE_PAUSED && m_sink->failed()) {
            outputLost();  // the server went away under a paused song
        }
    }
    endSound();
    m_sink->close();
    closeInput();
}

void Player::execute(const Command& command) {
    if (command.code == DECODER_CMD_OPEN || command.code == DECODER_CMD_STOP || command.code == DECODER_CMD_SEEK)
        m_stamp = command.stamp;
    switch (command.code) {
    case DECODER_CMD_OPEN: open(command.path); break;
    case DECODER_CMD_PLAY: play(); break;
    case DECODER_CMD_PAUSE: pause(); break;
    case DECODER_CMD_STOP: stop(); break;
    case DECODER_CMD_SEEK: seek(command.offset, command.range); break;
    case DECODER_CMD_MUTE: setMuted(true); break;
    case DECODER_CMD_UNMUTE: setMuted(false); break;
    case DECODER_CMD_VOLUME:
        if (command.range > 0)
            setVolume(static_cast<uint32_t>(static_cast<int64_t>(std::clamp(command.offset, 0, command.range)) *
                                            DECODER_VOLUME_FULL / command.range));
        break;
    case kLengthFoundCommand: lengthFound(command.generation, command.scan); break;
    case kSelectSinkCommand:
        endSound();
        m_sink->close();
        m_sink = makeSink(command.sink, command.path, [this] { wakeForSink(); });
        m_sinkRate = 0;
        m_sinkChannels = 0;
        if (m_volumeSet) m_sink->setVolume(m_volume);
        if (m_state == DECODER_STATE_PLAYING || m_state == DECODER_STATE_PAUSED) stop();
        break;
    default: break;
    }
}

// Fades out what is playing, lets the sink release its stream once the fade is heard,
// and forgets what was decoded and not yet written.
void Player::endSound() {
    if (m_state == DECODER_STATE_PLAYING) fadeOutSound();
    m_sink->pause();
    m_pendingFrames = 0;
    m_decodedAll = false;
}

void Player::closeInput() {
    m_scan.reset();  // first: it reads the file
    if (m_input != nullptr) {
        mpg123_close(m_input);
        mpg123_delete(m_input);
        m_input = nullptr;
    }
    m_reader.reset();
    m_file.reset();
    m_length = 0;
    m_figuresDue.reset();
    m_heldSeek.reset();
    m_jumpToldBy.reset();
    m_timeline = {};
    m_pendingFrames = 0;
    m_decodedAll = false;
    m_formatChanged = false;
}

void Player::open(const std::string& path) {
    endSound();
    closeInput();
    publishHeard(0, false, true);
    publishToldLength(0);  // nothing of the song before stays, whether this one opens or not
    m_state = DECODER_STATE_STOPPED;
    m_lastPosition = -1;
    m_lastSecond = -1;
    ++m_generation;

    long rate = 0;
    int channels = 0;
    int encoding = 0;
    mpg123_frameinfo info {};
    std::shared_ptr<SongFile> file = SongFile::open(path);
    mpg123_handle* input = file != nullptr ? newDecoder() : nullptr;
    auto reader = std::make_unique<SongReader>(file);
    // The length here is the header's (or an estimate from the file's size); the scan
    // below finds the exact one, and the song's figures wait for it, its sound does not.
    bool ok = input != nullptr && reader->openOn(input) &&
              mpg123_getformat(input, &rate, &channels, &encoding) == MPG123_OK &&
              mpg123_info(input, &info) == MPG123_OK;
    // A header may claim no samples at all (a frame count of 1 leaves none once the
    // encoder's delay is trimmed): the song is estimated, and the scan finds its length.
    const off_t length = ok ? mpg123_length(input) : 0;
    if (!ok) {
        if (input != nullptr) mpg123_delete(input);
        m_openFailure = file == nullptr ? DECODER_REASON_UNREADABLE : DECODER_REASON_NOT_MPEG_AUDIO;
        reportNothingPlayable(m_openFailure);
        return;
    }
    m_openFailure = DECODER_REASON_NONE;
    m_file = file;
    m_reader = std::move(reader);
    m_input = input;
    m_rate = rate;
    m_channels = channels;
    m_length = length;
    m_gain.setRampFrames(static_cast<long>(static_cast<double>(rate) * kRampSeconds));
    m_buffer.resize(static_cast<size_t>(mpg123_outblock(input)));
    restartRun(0);
    m_sink->setMediaName(fileName(path));
    const uint64_t generation = m_generation;
    m_scan = std::make_unique<LengthScan>(file, [this, generation](std::optional<LengthScan::Result> found) {
        Command c;
        c.code = kLengthFoundCommand;
        c.scan = std::move(found);
        c.generation = generation;
        send(std::move(c));
    });

    m_info = info;
    m_audioBytes = m_file->audioBytes();
    m_exactLength = false;
    m_seekBeforeExact.reset();
    // The output gets ready while the length is found: a song opened is about to play.
    m_sink->prepare(m_rate, m_channels);
    m_figuresDue = Clock::now() + exactLengthWait(m_file->size());
    if (m_length <= 0 || !headerLengthBelievable()) m_length = estimatedLength();  // until the scan's
    const uint8_t ready = 0;
    post(DECODER_NOTIFY_INPUT, &ready, 1);
}

// The song's duration and bit rate, told once per open: the scan's, or when it takes too
// long or fails, the header's or the estimate. Its positions and time codes follow, now
// or (`reportPlace` false) in the report of the command that waited for them.
void Player::tellFigures(bool reportPlace) {
    m_figuresDue.reset();
    postDuration();
    m_postedKbits = streamKbits();
    postStreamInfo();
    m_lastPosition = -1;
    m_lastSecond = -1;
    if (m_heldSeek) {
        // The seek held for the figures lands now and reports the place: a report here
        // would carry the seek's count with the place before it.
        landHeldSeek();
    } else if (reportPlace && (m_state == DECODER_STATE_PLAYING || m_state == DECODER_STATE_PAUSED)) {
        reportProgress();
    }
}

// A Xing, Info or VBRI header's frame count is believed only when the file's audio bytes
// can hold that many frames of its kind: a download cut short keeps a header that counts
// frames that are not there. Free format has no bounds to check by.
bool Player::headerLengthBelievable() const {
    const int samplesPerFrame = mpg123_spf(m_input);
    if (m_info.bitrate <= 0 || samplesPerFrame <= 0 || m_length <= 0 || m_audioBytes <= 0) return true;
    const double frames = std::max(1.0, static_cast<double>(m_length) / samplesPerFrame);
    const double bytesPerFrame = static_cast<double>(m_audioBytes) / frames;
    const auto [lowest, highest] = bitRateRange(m_info);
    return bytesPerFrame >= 0.9 * frameBytes(m_info, lowest) && bytesPerFrame <= 1.1 * frameBytes(m_info, highest) + 1;
}

// The length the audio bytes give at the first frame's bit rate.
off_t Player::estimatedLength() const {
    if (m_info.bitrate <= 0) return m_length;
    const double seconds = static_cast<double>(m_audioBytes) * 8.0 / (m_info.bitrate * 1000.0);
    return std::max<off_t>(1, static_cast<off_t>(seconds * static_cast<double>(m_rate)));
}

// The scan's length and, for a song that changes format, where its frames lie in time.
void Player::takeExactLength(LengthScan::Result scan) {
    m_exactLength = true;
    m_length = scan.length;
    // Until now the time came from samples; in the first format (the scan is quick)
    // or across a change as it was decoded, that time holds.
    if (scan.timeline.varies()) m_timeline = std::move(scan.timeline);
    // A VBR song without a header frame looks like CBR at its first frame: its frames
    // tell, and its rate is then their average.
    if (m_info.vbr == MPG123_CBR && scan.bitRateVaries) m_info.vbr = MPG123_VBR;
}

// The scan's answer: the figures are told now if they are still waiting for it. A scan
// that took longer than they waited corrects them: the duration is posted again when its
// whole seconds differ from the first figure, the stream when its bit rate does, and a
// seek made meanwhile goes where the user pointed in the song.
void Player::lengthFound(uint64_t generation, const std::optional<LengthScan::Result>& scan, bool reportPlace) {
    if (generation != m_generation || m_input == nullptr) return;
    if (scan) takeExactLength(*scan);  // else the walk failed: the figures so far are all there is
    if (m_figuresDue) {
        tellFigures(reportPlace);
    } else if (scan) {
        m_lastPosition = -1;  // the place heard, as a part of the true length
        tellLength();
        if (streamKbits() != m_postedKbits) {
            m_postedKbits = streamKbits();
            postStreamInfo();
        }
        // (A seek waits for figures still due, so only one made after they were told
        // from an estimate is aimed again: at the time it asked for, in milliseconds of
        // the true length.)
        if (m_seekBeforeExact && (m_state == DECODER_STATE_PLAYING || m_state == DECODER_STATE_PAUSED)) {
            const double milliseconds = std::min(lengthSeconds() * 1000.0, static_cast<double>(std::numeric_limits<int32_t>::max()));
            const auto range = std::max<int32_t>(1, static_cast<int32_t>(milliseconds));
            seek(static_cast<int32_t>(std::min(*m_seekBeforeExact * 1000.0, static_cast<double>(range))), range);
        }
    }
    m_seekBeforeExact.reset();
}

// The bit rate of the audio frames, in kbit/s: the frames' own for CBR, the one their
// size gives for free format, and for VBR the audio bytes (tags left out) over the length.
uint32_t Player::streamKbits() const {
    const double rate = static_cast<double>(m_info.rate);
    if (m_info.vbr == MPG123_CBR && m_info.bitrate > 0) return static_cast<uint32_t>(m_info.bitrate);
    if (m_info.vbr == MPG123_CBR) {
        const double samplesPerFrame = m_info.layer == 1 ? 384 : m_info.layer == 2 || m_info.version == MPG123_1_0 ? 1152 : 576;
        return static_cast<uint32_t>((m_info.framesize + 4) * 8.0 * rate / samplesPerFrame / 1000.0 + 0.5);
    }
    if (m_length <= 0) return static_cast<uint32_t>(m_info.bitrate);
    return static_cast<uint32_t>(static_cast<double>(m_audioBytes) * 8.0 / lengthSeconds() / 1000.0 + 0.5);
}

double Player::lengthSeconds() const {
    if (m_timeline.varies()) return m_timeline.seconds();
    return m_rate > 0 ? static_cast<double>(m_length) / static_cast<double>(m_rate) : 0.0;
}

int32_t Player::durationSeconds() const {
    if (m_timeline.varies()) return static_cast<int32_t>(m_timeline.seconds());
    return m_rate > 0 ? static_cast<int32_t>(m_length / m_rate) : 0;
}

void Player::postStreamInfo() {
    const uint32_t kbits = m_postedKbits;
    const uint8_t level = m_info.version == MPG123_1_0 ? 1 : 2;
    // Version and rate of one frame, the first: a song that changes format later plays
    // at another rate, but a pair of two frames' figures could be one no frame has.
    const long rate = m_info.rate;
    const uint8_t stream[6] = {level,
                               static_cast<uint8_t>(m_info.layer),
                               static_cast<uint8_t>(kbits & 0xFF),
                               static_cast<uint8_t>((kbits >> 8) & 0xFF),
                               static_cast<uint8_t>(rate & 0xFF),
                               static_cast<uint8_t>((rate >> 8) & 0xFF)};
    post(DECODER_NOTIFY_STREAM, stream, 6);
}

// The stopped state, then the flag that says nothing can be played: a listener
// that enables Play on the stopped state grays it again on the flag.
void Player::reportNothingPlayable(uint8_t reason) {
    postState(DECODER_STATE_STOPPED);
    const uint8_t nothingPlayable[2] = {1, reason};
    post(DECODER_NOTIFY_INPUT, nothingPlayable, 2);
}

void Player::play() {
    if (m_input == nullptr) {
        // Why the last open failed, if one did: that is why there is nothing to play.
        reportNothingPlayable(m_openFailure != DECODER_REASON_NONE ? m_openFailure : uint8_t {DECODER_REASON_NOTHING_OPEN});
        return;
    }
    if (m_state == DECODER_STATE_PLAYING) return;
    if (m_state == DECODER_STATE_ENDED) {
        mpg123_seek(m_input, 0, SEEK_SET);
        m_placeJumped = true;  // from the end back to the start
    }
    // The end of a song of another format still to be heard fades out, and this one in.
    const bool followsOtherFormat = (m_rate != m_sinkRate || m_channels != m_sinkChannels) &&
                                    m_sink->heardIndex() < m_sink->writeIndex();
    if (!startSink(m_rate, m_channels)) {
        // No output at all: stay stopped and take commands; the next play tries again.
        m_state = DECODER_STATE_STOPPED;
        postState(DECODER_STATE_STOPPED, DECODER_REASON_NO_OUTPUT);
        return;
    }
    // A song from its first sample starts as it is; anywhere else the sound fades in.
    const off_t at = mpg123_tell(m_input);
    m_gain.setTarget(gainTarget());
    if (at > 0 || followsOtherFormat) {
        m_gain.fadeIn();
    } else {
        m_gain.jumpToTarget();  // at its first sample already muted, or at its volume
    }
    restartRun(at);
    m_state = DECODER_STATE_PLAYING;
    postState(DECODER_STATE_PLAYING);
}

void Player::pause() {
    if (m_state != DECODER_STATE_PLAYING) return;
    // Resume where the fade began: the last sample the listener heard in full.
    const FrameIndex fadeStart = fadeOutSound();
    m_sink->pause();
    decodeFromIndex(fadeStart);
    m_state = DECODER_STATE_PAUSED;
    postState(DECODER_STATE_PAUSED);
    if (m_jumpToldBy) reportProgress();  // a seek's place, not heard yet: where play resumes
}

void Player::stop() {
    m_seekBeforeExact.reset();
    m_heldSeek.reset();
    m_jumpToldBy.reset();
    endSound();
    decodeFrom(0, 0.0);
    m_state = DECODER_STATE_STOPPED;
    m_lastPosition = 0;
    m_lastSecond = -1;
    postState(DECODER_STATE_STOPPED);
    postPosition(0);
}

// A seek is a share of the song's length: one made while the figures wait for the scan
// is held until they are told (no longer than they wait), so that it lands where it was
// aimed. Meanwhile the sound before it fades out and nothing more is written, and the
// player takes other commands as ever.
void Player::seek(int32_t offset, int32_t range) {
    if (range <= 0 || m_input == nullptr) return;
    offset = std::clamp(offset, 0, range);
    if (m_figuresDue) {
        if (!m_heldSeek && m_state == DECODER_STATE_PLAYING) {
            fadeOutSound();
            m_gain.fadeIn();
            m_pendingFrames = 0;
        }
        m_heldSeek = std::make_pair(offset, range);
        return;
    }
    land(offset, range);
}

void Player::landHeldSeek() {
    if (!m_heldSeek) return;
    const auto [offset, range] = *m_heldSeek;
    m_heldSeek.reset();
    land(offset, range);
}

void Player::land(int32_t offset, int32_t range) {
    m_placeJumped = true;
    if (!m_exactLength) m_seekBeforeExact = lengthSeconds() * offset / range;
    if (offset >= range) {
        endSound();
        restartRunAtEnd();
        m_state = DECODER_STATE_ENDED;
        reportProgress();
        postState(DECODER_STATE_ENDED);
        return;
    }
    if (m_state == DECODER_STATE_PLAYING) {
        // The old sound fades out and the new one follows it on the same stream.
        fadeOutSound();
        m_gain.fadeIn();
    }
    decodeFrom(static_cast<off_t>(static_cast<int64_t>(m_length) * offset / range), lengthSeconds() * offset / range);
    if (m_state == DECODER_STATE_ENDED) m_state = DECODER_STATE_STOPPED;  // the next play starts here
    if (m_state == DECODER_STATE_PLAYING && m_rate > 0) {
        const auto heardIn = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(secondsUntilHeard(m_runBase, m_sink->heardIndex())));
        m_jumpToldBy = Clock::now() + std::min<Clock::duration>(heardIn + kJumpToldLate, kJumpToldAtMost);
    }
    if (!jumpNotHeardYet()) reportProgress();
}

// Seconds of sound before the sink's frame `index` is heard, the place heard being `heard`.
double Player::secondsUntilHeard(FrameIndex index, FrameIndex heard) const {
    return static_cast<double>(std::max<FrameIndex>(0, index - heard)) / static_cast<double>(m_rate);
}

// A seek made while playing whose first frame is not heard yet, nor due to be.
bool Player::jumpNotHeardYet() const {
    return m_jumpToldBy && m_state == DECODER_STATE_PLAYING && m_sink->heardIndex() < m_runBase &&
           Clock::now() < *m_jumpToldBy;
}

// Mute and unmute ramp the decoded sound. What a sink that can rewrite already holds was
// written at the old gain and would be heard for up to its whole buffer (200 ms): it is
// taken back just after what is being heard (muting: with a fade to silence) and the song
// written again from there at the new gain, so the change is heard at once. Any other
// sink plays out what it holds (25 ms on pipewire-pulse). A song that changes format
// seeks only by frame, so there the held sound plays out.
void Player::setMuted(bool muted) {
    if (muted == m_muted) {
        m_gain.setTarget(gainTarget());  // as before; nothing held needs writing again
        return;
    }
    m_muted = muted;
    applyGain(muted ? GainChange::Mute : GainChange::Unmute);
}

// A volume the sound server applies to the stream is its business (and its mixer's);
// elsewhere it is a gain on the sound, on the mixer's cubic curve. A server steps the
// stream's level at once, which clicks in the middle of a sound: while playing, the sound
// fades out, the step falls in a short silence, and the song fades in again from where
// the fade began (as after a pause), nothing of it lost.
void Player::setVolume(uint32_t volume) {
    m_volume = std::min<uint32_t>(volume, DECODER_VOLUME_FULL);
    m_volumeSet = true;
    postVolume();
    if (!m_sink->appliesVolume()) {
        applyGain(GainChange::Volume);
        return;
    }
    if (m_state != DECODER_STATE_PLAYING || m_muted || m_timeline.varies()) {
        m_sink->setVolume(m_volume);
        return;
    }
    if (m_silenceFrames > 0) {  // within the silence of the change before: the same moment
        m_sink->setVolumeWhenHeard(m_volume, m_volumeStepAt);
        return;
    }
    const FrameIndex fadeStart = fadeOutSound();
    m_resumeSample = sampleAt(fadeStart);
    m_resumeSeconds = secondsAt(fadeStart);
    m_pendingFrames = 0;
    m_decodedAll = false;
    // A server that tells sound as heard before it is (pipewire-pulse: by 10-20 ms, and on
    // two cores by up to about 50) gets a longer silence, the step aimed near its end.
    const bool early = m_sink->tellsHeardEarly();
    m_silenceFrames = static_cast<size_t>(static_cast<double>(m_rate) *
                                          (early ? kLateVolumeStepSilenceSeconds : kVolumeStepSilenceSeconds));
    m_volumeStepAt = m_sink->writeIndex() + static_cast<FrameIndex>(early ? m_silenceFrames * 9 / 10 : m_silenceFrames / 2);
    m_sink->setVolumeWhenHeard(m_volume, m_volumeStepAt);
}

// The silence of a volume step, as the sink takes it; then the song again, fading in.
// True while there is silence still to write.
bool Player::writeVolumeStepSilence() {
    const size_t frames = std::min(m_silenceFrames, m_sink->writable());
    if (frames > 0) {
        const std::vector<int16_t> silence(frames * static_cast<size_t>(m_channels), 0);
        if (!m_sink->write(silence.data(), frames)) {
            outputLost();
            return true;
        }
        m_silenceFrames -= frames;
    }
    if (m_silenceFrames > 0) {
        waitForSink(m_sink->pollInterval());
        return true;
    }
    decodeFrom(m_resumeSample, m_resumeSeconds);
    m_gain.fadeIn();
    return false;
}

void Player::postVolume() {
    if (m_volume == m_postedVolume) return;
    m_postedVolume = m_volume;
    postInt32(DECODER_NOTIFY_VOLUME, static_cast<int32_t>(m_volume));
}

// Silence when muted, else the volume that the sink does not apply itself.
float Player::gainTarget() const {
    if (m_muted) return 0.0f;
    if (m_sink->appliesVolume()) return 1.0f;
    return AmplitudeOfVolume(m_volume);
}

void Player::applyGain(GainChange change) {
    m_gain.setTarget(gainTarget());
    if (m_state != DECODER_STATE_PLAYING || m_timeline.varies()) return;
    if (!m_sink->rewritesHeldSound() || change == GainChange::Volume) {
        // What is decoded and not yet written takes the new gain too: decoded again.
        // (A volume change on the fallback output plays out what the device holds.)
        if (m_pendingFrames > 0) decodeFromIndex(m_sink->writeIndex());
        return;
    }
    const FrameIndex fadeStart = fadeOutSound();
    const FrameIndex rewriteFrom = m_sink->writeIndex();  // after the fade
    if (fadeStart >= rewriteFrom) return;  // nothing held to take back: the ramp plays as decoded
    if (change == GainChange::Mute) m_gain.jumpToTarget();  // the fade was the ramp down; an unmute ramps up from silence
    decodeFromIndex(rewriteFrom);
}

// Ends what is playing with a short fade. A sink that can rewrite what it holds fades
// that at once; any other plays out what it holds, and a fade made of the next decoded
// samples follows it. Returns the sink's index of the last frame at full level.
FrameIndex Player::fadeOutSound() {
    if (m_sink->rewritesHeldSound()) return m_sink->fadeOut();
    if (m_pendingFrames == 0 && !m_decodedAll && !m_formatChanged) {
        size_t bytes = 0;
        readDecoded(&bytes);
    }
    const FrameIndex fadeStart = m_sink->writeIndex();
    const size_t frames = std::min(m_pendingFrames, static_cast<size_t>(fadeFrames(m_rate)));
    if (frames > 0) {
        const size_t channels = static_cast<size_t>(m_channels);
        auto* samples = reinterpret_cast<int16_t*>(m_buffer.data()) + m_pendingOffset * channels;
        fadeToSilence(static_cast<int64_t>(frames), 0, m_channels, [&](int64_t f, int c) -> int16_t& {
            return samples[static_cast<size_t>(f) * channels + static_cast<size_t>(c)];
        });
        if (m_sink->write(samples, frames)) m_runWritten += static_cast<int64_t>(frames);
    }
    return fadeStart;
}

// One loop turn while playing: decode a frame when the last one is written, give the
// sink what it has room for, and otherwise sleep until it calls or a deadline passes.
void Player::service() {
    m_sleep = false;
    m_sink->review();  // where the output may move on to another
    if (m_sink->failed()) {
        outputLost();
        return;
    }
    if (m_silenceFrames > 0 && writeVolumeStepSilence()) return;
    if (m_pendingFrames == 0 && !m_decodedAll) {
        decodeOneFrame();
        if (m_state != DECODER_STATE_PLAYING) return;
    }
    // Told before any wait is set, which runs to the next change after what is told now
    // (set before, it ran to this one, and woke the player again a moment later).
    if (!jumpNotHeardYet()) reportProgress();
    if (m_pendingFrames > 0) {
        const size_t frames = std::min(m_pendingFrames, m_sink->writable());
        if (frames > 0) {
            const auto* samples = reinterpret_cast<const int16_t*>(m_buffer.data()) +
                                  m_pendingOffset * static_cast<size_t>(m_channels);
            if (!m_sink->write(samples, frames)) {
                outputLost();
                return;
            }
            m_pendingFrames -= frames;
            m_pendingOffset += frames;
            m_runWritten += static_cast<int64_t>(frames);
        }
        if (m_pendingFrames > 0) waitForSink(m_sink->pollInterval());
    }
    if (m_decodedAll && m_pendingFrames == 0) {
        if (!m_sink->flush()) {  // the song's last sound
            outputLost();
            return;
        }
        const auto lead = static_cast<FrameIndex>(kEndLeadSeconds * static_cast<double>(m_rate));
        const FrameIndex early = m_runBase + m_runWritten - m_sink->heardIndex() - lead;
        if (early <= 0 && m_figuresDue) {
            // A song played out before its scan ended (on a fast sink): its end waits, as
            // the player's state, for the figures (the scan's answer wakes the player, or
            // their moment comes), so that it is told with the true length.
            m_sleep = true;
            m_sleepUntil = *m_figuresDue;
        } else if (early <= 0) {
            finishStream();
        } else {
            const auto due = std::chrono::duration<double>(static_cast<double>(early) / static_cast<double>(m_rate));
            waitForSink(std::min<Clock::duration>(m_sink->pollInterval(),
                                                  std::chrono::duration_cast<Clock::duration>(due)));
        }
    }
}

// Sleeps no longer than until the place heard next changes the position or the time code,
// so that each is told when it is heard, however seldom the sink needs the player.
void Player::waitForSink(Clock::duration atMost) {
    m_sleep = true;
    m_sleepUntil = Clock::now() + std::min(atMost, untilProgressChanges());
}

Player::Clock::duration Player::untilProgressChanges() {
    if (m_length <= 0 || m_rate <= 0) return Clock::duration::max();
    const FrameIndex heard = m_sink->heardIndex();
    double seconds = 0.0;  // of sound until the next change
    if (m_jumpToldBy) {
        // A seek's place: until its first frame is heard, or it is due anyway.
        const double untilDue = std::chrono::duration<double>(*m_jumpToldBy - Clock::now()).count();
        seconds = std::min(secondsUntilHeard(m_runBase, heard), std::max(untilDue, 0.0));
    } else if (m_timeline.varies()) {
        const double total = m_timeline.seconds();
        const double nextPosition = static_cast<double>(m_lastPosition + 1) * total / kPositionRange;
        seconds = std::min(nextPosition, static_cast<double>(m_lastSecond + 1)) - secondsAt(heard);
    } else {
        const auto nextPosition = static_cast<off_t>(
            (static_cast<int64_t>(m_lastPosition + 1) * static_cast<int64_t>(m_length) + kPositionRange - 1) / kPositionRange);
        const off_t next = std::min<off_t>(nextPosition, static_cast<off_t>(m_lastSecond + 1) * m_rate);
        seconds = static_cast<double>(next - sampleAt(heard)) / static_cast<double>(m_rate);
    }
    // A place that stands still (the end of a song, a stream not started yet) must not
    // keep the player spinning; one that moves is met to the millisecond, also when the
    // server's clock ran a little slower than foreseen since the last wait.
    const bool standsStill = heard == m_heardAtLastWait;
    m_heardAtLastWait = heard;
    seconds = std::max(seconds, standsStill ? 0.005 : 0.0005);
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds + 0.001));
}

void Player::decodeOneFrame() {
    if (m_formatChanged) {
        // A sink plays out one old stream at a time: a third format waits until the stream
        // before the current one has played out, so that none is cut short.
        if (formatChangeWaits()) {
            waitForSink(m_sink->pollInterval());
            return;
        }
        m_formatChanged = false;
        if (!followFormat()) return;
    }
    size_t bytes = 0;
    const int result = readDecoded(&bytes);
    // The end, or damage beyond what resync can mend: the stream ends cleanly here.
    if (result != MPG123_OK && result != MPG123_NEW_FORMAT) m_decodedAll = true;
    // A song that plays on past the length believed so far is that much longer.
    if (bytes > 0 && !m_timeline.varies()) {
        const off_t decodedTo = mpg123_tell(m_input);
        if (decodedTo > m_length) {
            m_length = decodedTo;
            m_lastPosition = -1;  // the same place is less of a longer song
            if (!m_figuresDue) tellLength();
        }
    }
}

// Whether the sink still plays out the stream of the format before the current one.
bool Player::formatChangeWaits() {
    return !m_drainingRuns.empty() && m_sink->heardIndex() < m_runBase;
}

// Decodes what comes next into the buffer, to be written. libmpg123 tells of a new format
// together with the old format's last samples: those are taken as they are, and the
// change is followed once they are written (m_formatChanged).
int Player::readDecoded(size_t* bytes) {
    *bytes = 0;
    const int result = mpg123_read(m_input, m_buffer.data(), m_buffer.size(), bytes);
    if (result == MPG123_NEW_FORMAT) m_formatChanged = true;
    if (result == MPG123_OK || result == MPG123_NEW_FORMAT || result == MPG123_DONE) takeDecoded(*bytes);
    return result;
}

// The song's format as libmpg123 decodes it now. A change in mid-file: the sink opens a
// stream in the new format, which sounds once the old format's sound has been heard, and
// the song's time goes on from what was written. False when no output could be had.
bool Player::followFormat() {
    long rate = 0;
    int channels = 0;
    int encoding = 0;
    mpg123_getformat(m_input, &rate, &channels, &encoding);
    if (rate == m_rate && channels == m_channels) return true;
    const Run before = currentRun();
    std::deque<Run> draining = std::move(m_drainingRuns);  // restartRun clears them
    m_rate = rate;
    m_channels = channels;
    if (!startSink(rate, channels)) {
        outputLost();
        return false;
    }
    restartRun(mpg123_tell(m_input));
    m_runStartSeconds = before.startSeconds + static_cast<double>(before.written) / static_cast<double>(before.rate);
    // Until the old streams have played out, what is heard is the old stretches' (those
    // heard in full go).
    if (before.base + before.written == m_runBase) {
        const FrameIndex heard = m_sink->heardIndex();
        while (!draining.empty() && draining.front().base + draining.front().written <= heard) draining.pop_front();
        draining.push_back(before);
        m_drainingRuns = std::move(draining);
    }
    return true;
}

// What mpg123_read left in the buffer becomes the frames to write, at the current gain.
void Player::takeDecoded(size_t bytes) {
    if (bytes == 0) return;
    m_pendingFrames = bytes / (sizeof(int16_t) * static_cast<size_t>(m_channels));
    m_pendingOffset = 0;
    m_gain.setTarget(gainTarget());  // the output may have changed to one that leaves the volume to us
    m_gain.apply(reinterpret_cast<int16_t*>(m_buffer.data()), m_pendingFrames, m_channels);
}

void Player::finishStream() {
    m_sink->pause();
    m_decodedAll = false;
    // The song ended where its last frame did: a length believed from a header, with no
    // scan to correct it, gives way (the last time code then equals the duration).
    if (!m_exactLength && !m_timeline.varies()) {
        const off_t end = mpg123_tell(m_input);
        if (end > 0 && end < m_length) {
            m_length = end;
            tellLength();
        }
    }
    restartRunAtEnd();
    reportProgress();
    m_state = DECODER_STATE_ENDED;
    postState(DECODER_STATE_ENDED);
}

bool Player::startSink(long rate, int channels) {
    if (!m_sink->start(rate, channels)) return false;
    m_sinkRate = rate;
    m_sinkChannels = channels;
    return true;
}

// The device went away: stopped where the listener was, ready to play from there.
void Player::outputLost() {
    const FrameIndex heard = m_sink->heardIndex();
    const off_t sample = sampleAt(heard);
    const double seconds = secondsAt(heard);
    m_sink->close();
    decodeFrom(sample, seconds);
    m_state = DECODER_STATE_STOPPED;
    postState(DECODER_STATE_STOPPED, DECODER_REASON_NO_OUTPUT);
    if (m_jumpToldBy) reportProgress();  // a seek's place, not heard yet: where play resumes
}

void Player::restartRun(off_t at) {
    m_silenceFrames = 0;  // a jump, a stop or an open ends a volume step's silence
    m_drainingRuns.clear();
    m_runStart = at;
    if (m_timeline.varies() && m_input != nullptr)
        m_runStartSeconds = m_timeline.secondsAtFrame(mpg123_tellframe(m_input));
    else
        m_runStartSeconds = m_rate > 0 ? static_cast<double>(at) / static_cast<double>(m_rate) : 0.0;
    m_runBase = m_sink->writeIndex();
    m_runWritten = 0;
}

// The stretch that holds the sink's frame `index`: the current one, or before it one
// whose sound still plays out after a change of format (the oldest kept for an index
// before them all).
Player::Run Player::runAt(FrameIndex index) const {
    if (index >= m_runBase || m_drainingRuns.empty()) return currentRun();
    for (auto run = m_drainingRuns.rbegin(); run != m_drainingRuns.rend(); ++run)
        if (run->base <= index) return *run;
    return m_drainingRuns.front();
}

// The song's sample at one of the sink's indexes.
off_t Player::sampleAt(FrameIndex index) const {
    const Run run = runAt(index);
    return std::clamp<off_t>(run.start + static_cast<off_t>(run.into(index)), 0, m_length);
}

off_t Player::heardSample() const { return sampleAt(m_sink->heardIndex()); }

// The same in the song's time: what a song that changes format reports and seeks by.
double Player::secondsAt(FrameIndex index) const {
    const Run run = runAt(index);
    return std::min(run.startSeconds + static_cast<double>(run.into(index)) / static_cast<double>(run.rate), lengthSeconds());
}

double Player::heardSeconds() const { return secondsAt(m_sink->heardIndex()); }

// Drops what is decoded and not yet written, and goes on decoding from a place in the
// song: its sample, or for a song that changes format its time (libmpg123 seeks such a
// song only by frame). A new stretch of writing starts there.
void Player::decodeFrom(off_t sample, double seconds) {
    m_pendingFrames = 0;
    m_decodedAll = false;
    if (m_input == nullptr) {
        restartRun(sample);
    } else if (m_timeline.varies()) {
        mpg123_seek_frame(m_input, m_timeline.frameAt(seconds), SEEK_SET);
        restartRun(mpg123_tell(m_input));
    } else {
        mpg123_seek(m_input, sample, SEEK_SET);
        restartRun(sample);
    }
}

// The same from one of the sink's indexes within the current stretch.
void Player::decodeFromIndex(FrameIndex index) { decodeFrom(sampleAt(index), secondsAt(index)); }

void Player::restartRunAtEnd() {
    restartRun(m_length);
    m_runStartSeconds = lengthSeconds();
}
void Player::reportProgress() {
    m_jumpToldBy.reset();
    if (m_length <= 0 || m_rate <= 0) return;
    int32_t position = 0;
    int64_t second = 0;
    if (m_timeline.varies()) {
        const double heard = heardSeconds();
        position = heard >= m_timeline.seconds() ? kPositionRange
                                                 : static_cast<int32_t>(heard * kPositionRange / m_timeline.seconds());
        second = static_cast<int64_t>(heard);
        publishHeard(heard, m_state == DECODER_STATE_PLAYING, m_placeJumped);
    } else {
        const off_t heard = heardSample();
        position = static_cast<int32_t>(static_cast<int64_t>(heard) * kPositionRange / m_length);
        second = heard / m_rate;
        // In seconds of the song, not its samples: before the scan has told where a song
        // that changes format has its frames, libmpg123's sample count is at mixed rates.
        publishHeard(heardSeconds(), m_state == DECODER_STATE_PLAYING, m_placeJumped);
    }
    if (m_figuresDue) return;  // a place in a length not told yet
    // Never past the duration the listener was told; and in plain playback never back
    // (resuming after a pause starts where the fade began, a few ms before).
    second = std::min<int64_t>(second, m_postedDuration);
    if (!m_placeJumped) {
        position = std::max(position, m_lastPosition);
        second = std::max(second, m_lastSecond);
    }
    m_placeJumped = false;
    if (position != m_lastPosition) {
        m_lastPosition = position;
        postPosition(position);
    }
    if (second != m_lastSecond) {
        m_lastSecond = second;
        const uint8_t time[6] = {static_cast<uint8_t>(std::min<int64_t>(second / 3600, 255)),
                                 static_cast<uint8_t>(second / 60 % 60),
                                 static_cast<uint8_t>(second % 60),
                                 0,
                                 static_cast<uint8_t>(m_stamp & 0xFF),
                                 static_cast<uint8_t>(m_stamp >> 8)};
        post(DECODER_NOTIFY_TIMECODE, time, 6);
    }
}

// `jumped`: the place moved (a seek, stop, open, pause or start), so what is read next may
// be less than what was read before; otherwise a reading never goes back.
void Player::publishHeard(double seconds, bool playing, bool jumped) {
    const double limit = lengthSeconds();
    const double runOn = std::chrono::duration<double>(m_sink->pollInterval()).count() + kRunOnPastALook;
    std::lock_guard<std::mutex> lock(m_heardMutex);
    const double place = std::clamp(seconds, 0.0, std::max(limit, 0.0));
    m_heardLimit = limit;
    m_heardRunOn = runOn;
    if (jumped) m_heardFloor = 0;
    const bool moving = playing && !jumped;
    // A report of the same place (two close together, or a stalled output) leaves the
    // sound running on from the one that first told it, to the run-on's end.
    if (moving && place == m_heardSeconds) return;
    // The sound runs on between reports only once the output's clock is seen to move: a
    // stream still filling up is not heard yet. A clock that steps back a little runs on.
    m_heardRunning = moving && (place > m_heardSeconds || m_heardRunning);
    m_heardSeconds = place;
    m_heardAt = Clock::now();
}

// Between the player's reports the sound runs on at its own pace; a report comes at the
// latest when the player looks in on the sink (every 20 to 100 ms, by sink), and beyond
// a while longer without one the output has stalled and time stops.
int64_t Player::heardMicroseconds() const {
    std::lock_guard<std::mutex> lock(m_heardMutex);
    double seconds = m_heardSeconds;
    if (m_heardRunning) {
        const double since = std::chrono::duration<double>(Clock::now() - m_heardAt).count();
        seconds = std::min(seconds + std::clamp(since, 0.0, m_heardRunOn), m_heardLimit);
    }
    // An output's clock runs a little unevenly against ours: what was read stays read.
    m_heardFloor = std::max(m_heardFloor, seconds);
    return static_cast<int64_t>(m_heardFloor * 1e6 + 0.5);
}

void Player::post(uint32_t code, const uint8_t* bytes, int count) {
    if (m_window.post == nullptr || m_window.window == 0) return;
    m_window.post(m_window.window, DECODER_MESSAGE_BASE + code, decoder_pack_payload(bytes, count), m_id);
}

// Each state starts from where the stretch of writing starts (the place a pause, stop or
// lost output left the song at), or at the end.
void Player::postState(uint32_t state, uint8_t reason) {
    if (m_input == nullptr) {
        publishHeard(0, false, true);
    } else {
        publishHeard(state == DECODER_STATE_ENDED ? lengthSeconds() : m_runStartSeconds, state == DECODER_STATE_PLAYING,
                     true);
    }
    const uint8_t bytes[2] = {static_cast<uint8_t>(state), reason};
    post(DECODER_NOTIFY_STATE, bytes, 2);
}

void Player::postPosition(int32_t position) {
    uint8_t bytes[6];
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(static_cast<uint32_t>(position) >> (8 * i));
    bytes[4] = static_cast<uint8_t>(m_stamp & 0xFF);
    bytes[5] = static_cast<uint8_t>(m_stamp >> 8);
    post(DECODER_NOTIFY_POSITION, bytes, 6);
}

// The exact length is there for whoever asks before the notification that tells it goes.
void Player::postDuration() {
    m_postedDuration = durationSeconds();
    publishToldLength(lengthSeconds());
    postInt32(DECODER_NOTIFY_DURATION, m_postedDuration);
}

// A length found again once the figures are told: its whole seconds are told when they
// change, and the exact length is there for whoever asks.
void Player::tellLength() {
    if (durationSeconds() != m_postedDuration) postDuration();
    publishToldLength(lengthSeconds());
}

void Player::publishToldLength(double seconds) {
    std::lock_guard<std::mutex> lock(m_heardMutex);
    m_toldLength = seconds;
}

int64_t Player::toldLengthMicroseconds() const {
    std::lock_guard<std::mutex> lock(m_heardMutex);
    return static_cast<int64_t>(m_toldLength * 1e6 + 0.5);
}

void Player::postInt32(uint32_t code, int32_t value) {
    uint8_t bytes[4];
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * i));
    post(code, bytes, 4);
}

}  // namespace sonvik_decoder
