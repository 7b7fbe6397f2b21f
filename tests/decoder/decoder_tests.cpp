// The real decoding library on generated songs: what it plays, where it seeks, what it
// reports, and how it takes bad files and a storm of commands.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "decoder.h"
#include "decoder_codec.h"
#include "decoder_inbox.h"
#include "frame_ring.h"
#include "told_rules.h"
#include "utf8_filter.h"
#include "volume_curve.h"

namespace {

using namespace std::chrono_literals;
const std::string kFixtures = SONVIK_FIXTURES;

// Each test's files go in a folder of its own, removed when the test ends.
class ScratchFolders : public ::testing::EmptyTestEventListener {
public:
    static std::string Path(const std::string& name) {
        if (s_folder.empty()) {
            std::string pattern = ::testing::TempDir() + "sonvik-test-XXXXXX";
            if (::mkdtemp(pattern.data()) != nullptr) s_folder = pattern;
        }
        return s_folder + "/" + name;
    }

private:
    void OnTestEnd(const ::testing::TestInfo&) override {
        if (!s_folder.empty()) std::filesystem::remove_all(s_folder);
        s_folder.clear();
    }
    static inline std::string s_folder;
};

const bool kScratchFoldersListen = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new ScratchFolders);  // gtest owns it
    return true;
}();

struct Note {
    uint32_t code;
    int32_t value;  // bytes 4-7 as a signed number
    uint8_t b[8];   // bytes 4-11
};

// Receives a player's notifications in the client inbox, as notes a test can read.
class Listener {
public:
    decoder_window window() { return m_inbox.window(); }
    void attach(player_handle* player) { m_inbox.attach(player); }

    // Waits until a note matches; returns it, or fails the test after `timeout`.
    Note waitFor(const std::function<bool(const Note&)>& match, std::chrono::milliseconds timeout = 5000ms) {
        const auto found = m_inbox.waitFor([&](const decoder_record& r) { return match(ToNote(r)); },
                                           DecoderInbox::Clock::now() + timeout);
        if (!found) {
            ADD_FAILURE() << "no matching notification within " << timeout.count() << " ms";
            return Note {0, -1, {}};
        }
        return ToNote(found->record);
    }
    Note waitState(uint32_t state, std::chrono::milliseconds timeout = 5000ms) {
        return waitFor([state](const Note& n) { return n.code == DECODER_NOTIFY_STATE && n.b[0] == state; }, timeout);
    }
    std::vector<Note> all() { return ToNotes(m_inbox.all()); }
    std::vector<DecoderInbox::Arrival> arrivals() { return m_inbox.all(); }
    std::vector<Note> unread() { return ToNotes(m_inbox.takeUnread(DecoderInbox::Clock::now())); }

private:
    static Note ToNote(const decoder_record& r) {
        Note n {r.code, decoder_payload_int32(r), {}};
        std::memcpy(n.b, r.payload, 8);
        return n;
    }
    static std::vector<Note> ToNotes(const std::vector<DecoderInbox::Arrival>& arrivals) {
        std::vector<Note> notes;
        for (const auto& a : arrivals) notes.push_back(ToNote(a.record));
        return notes;
    }

    DecoderInbox m_inbox;
};

// A player with its listener; deleted (promptly) at the end of the scope.
struct TestPlayer {
    explicit TestPlayer(decoder_sink_kind sink = DECODER_SINK_SILENCE_FAST, const std::string& wav = {}) {
        const decoder_window w = listener.window();
        EXPECT_EQ(player_new(&player, &w), 0);
        listener.attach(player);
        decoder_use_sink(player, sink, wav.c_str());
    }
    ~TestPlayer() { player_delete(player); }
    void open(const std::string& path) { control_message_send(player, DECODER_CMD_OPEN, path.c_str()); }
    void send(int code) { control_message_send(player, code); }
    void seek(int32_t offset, int32_t range = 400) { control_message_send(player, DECODER_CMD_SEEK, offset, range); }

    Listener listener;
    player_handle* player = nullptr;
};

struct Pcm {
    uint32_t rate = 0;
    uint16_t channels = 0;
    std::vector<int16_t> samples;
    size_t frames() const { return channels ? samples.size() / channels : 0; }
};

Pcm readWav(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Pcm pcm;
    size_t at = 12;
    while (at + 8 <= bytes.size()) {
        uint32_t size = 0;
        std::memcpy(&size, &bytes[at + 4], 4);
        if (std::memcmp(&bytes[at], "fmt ", 4) == 0) {
            std::memcpy(&pcm.channels, &bytes[at + 10], 2);
            std::memcpy(&pcm.rate, &bytes[at + 12], 4);
        } else if (std::memcmp(&bytes[at], "data", 4) == 0) {
            const size_t n = std::min<size_t>(size, bytes.size() - at - 8) / 2;
            pcm.samples.resize(n);
            std::memcpy(pcm.samples.data(), &bytes[at + 8], n * 2);
            break;
        }
        at += 8 + size + (size & 1);
    }
    return pcm;
}

// What the mpg123 program decodes from the file, as 16-bit samples at the file's rate.
Pcm referenceDecode(const std::string& song, const std::string& tag) {
    const std::string out = ScratchFolders::Path("ref_" + tag + ".wav");
    const std::string cmd = "mpg123 -q -e s16 -w '" + out + "' '" + song + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return readWav(out);
}

// Plays a whole song into a WAV sink and returns what the sink received.
Pcm playToWav(const std::string& song, const std::string& tag, int32_t startOffset = 0, int32_t range = 400) {
    const std::string out = ScratchFolders::Path("ours_" + tag + ".wav");
    {
        TestPlayer p(DECODER_SINK_WAV_FILE, out);
        p.open(song);
        p.listener.waitFor([](const Note& n) { return n.code == DECODER_NOTIFY_INPUT; });
        if (startOffset > 0) p.seek(startOffset, range);
        p.send(DECODER_CMD_PLAY);
        p.listener.waitState(DECODER_STATE_ENDED, 20000ms);
    }
    return readWav(out);
}

TEST(DecoderVersion, MajorThreeMinorTwo) {
    const uint32_t v = decoder_get_api_version(2);
    EXPECT_EQ((v >> 16) & 0xFF, 3u);
    EXPECT_EQ((v >> 8) & 0xFF, 2u);
}

struct SongCase {
    const char* file;
    unsigned level;
    unsigned layer;
    unsigned rate;
    unsigned kbits;  // 0: VBR, checked against the file's average instead
    unsigned channels;
    // The mpg123 program rounds a few layer III samples at the MPEG-2 and 2.5 rates
    // one step differently in mono (about 1 in 6000); everything else matches exactly.
    bool exact = true;
};

class SongTable : public ::testing::TestWithParam<SongCase> {};

TEST_P(SongTable, PlaysWhatTheReferenceDecoderDecodesAndReportsTheStream) {
    const SongCase c = GetParam();
    const std::string song = kFixtures + "/" + c.file;
    const Pcm ref = referenceDecode(song, c.file);
    ASSERT_GT(ref.frames(), 0u);

    const std::string out = ScratchFolders::Path(std::string("ours_") + c.file + ".wav");
    std::vector<Note> notes;
    {
        TestPlayer p(DECODER_SINK_WAV_FILE, out);
        p.open(song);
        p.send(DECODER_CMD_PLAY);
        p.listener.waitState(DECODER_STATE_ENDED, 20000ms);
        notes = p.listener.all();
    }
    const Pcm ours = readWav(out);
    EXPECT_EQ(ours.rate, c.rate);
    EXPECT_EQ(ours.channels, c.channels);
    ASSERT_EQ(ours.samples.size(), ref.samples.size());
    if (c.exact) {
        EXPECT_TRUE(ours.samples == ref.samples) << "sample data differs from mpg123's";
    } else {
        size_t differing = 0;
        for (size_t i = 0; i < ref.samples.size(); ++i) {
            ASSERT_LE(std::abs(ours.samples[i] - ref.samples[i]), 1) << "at sample " << i;
            differing += ours.samples[i] != ref.samples[i];
        }
        EXPECT_LE(differing, ref.samples.size() / 1000);
    }

    // Open reports input 0 at once, and the play that follows it the playing state; the
    // duration and then the stream come when the song's length is known, before any
    // position or time code, once each.
    ASSERT_GE(notes.size(), 4u);
    EXPECT_EQ(notes[0].code, DECODER_NOTIFY_INPUT);
    EXPECT_EQ(notes[0].b[0], 0);
    const auto firstOf = [&](uint32_t code) {
        return std::find_if(notes.begin(), notes.end(), [code](const Note& n) { return n.code == code; }) - notes.begin();
    };
    const auto countOf = [&](uint32_t code) {
        return std::count_if(notes.begin(), notes.end(), [code](const Note& n) { return n.code == code; });
    };
    const auto duration = firstOf(DECODER_NOTIFY_DURATION);
    const auto stream = firstOf(DECODER_NOTIFY_STREAM);
    ASSERT_EQ(countOf(DECODER_NOTIFY_DURATION), 1);
    ASSERT_EQ(countOf(DECODER_NOTIFY_STREAM), 1);
    EXPECT_EQ(stream, duration + 1);
    EXPECT_LT(stream, firstOf(DECODER_NOTIFY_POSITION));
    EXPECT_LT(stream, firstOf(DECODER_NOTIFY_TIMECODE));
    EXPECT_EQ(notes[static_cast<size_t>(firstOf(DECODER_NOTIFY_STATE))].b[0], DECODER_STATE_PLAYING);
    EXPECT_EQ(notes[static_cast<size_t>(duration)].value, static_cast<int32_t>(ref.frames() / c.rate));
    const Note& info = notes[static_cast<size_t>(stream)];
    EXPECT_EQ(info.b[0], c.level);
    EXPECT_EQ(info.b[1], c.layer);
    const unsigned kbits = info.b[2] | info.b[3] << 8;
    const unsigned hz = info.b[4] | info.b[5] << 8;
    EXPECT_EQ(hz, c.rate);
    if (c.kbits != 0) {
        EXPECT_EQ(kbits, c.kbits);
    } else {
        struct stat st {};
        ::stat(song.c_str(), &st);
        const double average = static_cast<double>(st.st_size) * 8.0 / (static_cast<double>(ref.frames()) / c.rate) / 1000.0;
        EXPECT_NEAR(kbits, average, 1.0);
    }
    // The end: the last position is 400, then the end of stream.
    EXPECT_EQ(notes.back().code, DECODER_NOTIFY_STATE);
    EXPECT_EQ(notes.back().b[0], DECODER_STATE_ENDED);
    int32_t lastPosition = -1;
    for (const Note& n : notes)
        if (n.code == DECODER_NOTIFY_POSITION) {
            EXPECT_GE(n.value, lastPosition) << "positions run forward while playing";
            lastPosition = n.value;
        }
    EXPECT_EQ(lastPosition, 400);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, SongTable,
                         ::testing::Values(SongCase {"mpeg1_l3_cbr_stereo.mp3", 1, 3, 44100, 128, 2},
                                           SongCase {"mpeg1_l3_vbr_stereo.mp3", 1, 3, 44100, 0, 2},
                                           SongCase {"mpeg2_l3_cbr_mono.mp3", 2, 3, 22050, 64, 1, false},
                                           SongCase {"mpeg2_l3_vbr_mono.mp3", 2, 3, 22050, 0, 1, false},
                                           SongCase {"mpeg25_l3_cbr_mono.mp3", 2, 3, 11025, 32, 1, false},
                                           SongCase {"mpeg1_l2_cbr_stereo.mp2", 1, 2, 48000, 192, 2},
                                           SongCase {"mpeg2_l2_cbr_mono.mp2", 2, 2, 24000, 64, 1}),
                         [](const auto& param_info) {
                             std::string name = param_info.param.file;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

// Seeks land on the exact sample: decode once, then seek to each offset and compare the
// samples that follow (after the few milliseconds of fade-in a jump gets).
TEST(DecoderSeek, LandsOnTheExactSampleForATableOfOffsets) {
    const std::string song = kFixtures + "/mpeg1_l3_cbr_stereo.mp3";
    const Pcm whole = playToWav(song, "whole");
    ASSERT_GT(whole.frames(), 1000u);
    const size_t skip = 256;  // longer than the 5 ms fade-in (220 frames here)
    for (const int32_t offset : {1, 57, 100, 200, 333, 399}) {
        SCOPED_TRACE("offset " + std::to_string(offset));
        const Pcm part = playToWav(song, "seek" + std::to_string(offset), offset);
        const size_t target = whole.frames() * static_cast<size_t>(offset) / 400;
        ASSERT_EQ(part.frames(), whole.frames() - target);
        const size_t ch = whole.channels;
        ASSERT_GT(part.frames(), skip);
        const size_t compare = std::min<size_t>(4096, part.frames() - skip);
        EXPECT_TRUE(std::equal(part.samples.begin() + static_cast<long>(skip * ch),
                               part.samples.begin() + static_cast<long>((skip + compare) * ch),
                               whole.samples.begin() + static_cast<long>((target + skip) * ch)));
    }
}

// The exact length, in microseconds, is what a desktop shows and seeks in: a seek by a
// share of it in milliseconds lands within a millisecond of the place asked, and a song
// that cannot be opened leaves no length of the one before.
int64_t ToldLength(const TestPlayer& p) {
    int64_t microseconds = -1;
    EXPECT_EQ(decoder_length_microseconds(p.player, &microseconds), 0);
    return microseconds;
}

TEST(DecoderLength, IsToldToTheMicrosecondAndSeeksLandWithinAMillisecond) {
    for (const char* name : {"mpeg1_l3_cbr_stereo.mp3", "mpeg1_l2_cbr_stereo.mp2", "mpeg1_l3_vbr_stereo.mp3"}) {
        SCOPED_TRACE(name);
        const std::string song = kFixtures + "/" + name;
        const Pcm whole = referenceDecode(song, "length");
        ASSERT_GT(whole.frames(), 0u);
        int64_t length = 0;
        {
            TestPlayer p;
            EXPECT_EQ(ToldLength(p), 0) << "nothing open";
            p.open(song);
            p.listener.waitFor([](const Note& n) { return n.code == DECODER_NOTIFY_DURATION; });
            length = ToldLength(p);
            EXPECT_NEAR(static_cast<double>(length), static_cast<double>(whole.frames()) * 1e6 / whole.rate, 1.0);
            p.open(kFixtures + "/no_such_song.mp3");
            p.listener.waitFor([](const Note& n) { return n.code == DECODER_NOTIFY_INPUT && n.b[0] != 0; });
            EXPECT_EQ(ToldLength(p), 0) << "a song that cannot be opened has no length";
        }
        const int32_t range = static_cast<int32_t>((length + 500) / 1000);
        for (const int32_t asked : {1, 1234, range / 2, range - 7}) {
            SCOPED_TRACE("at " + std::to_string(asked) + " ms");
            const Pcm part = playToWav(song, "ms" + std::to_string(asked), asked, range);
            const double landed = static_cast<double>(whole.frames() - part.frames()) * 1000.0 / whole.rate;
            EXPECT_NEAR(landed, asked, 1.0);
        }
    }
}

// A download preallocated at its full size: the song, then zeros to the file's end (a
// sparse 4 GiB file, and 64 MiB allocated on the disk). Its true length is told at the
// open, not the file's size over the bit rate, and its positions move from the start.
TEST(DecoderLength, APreallocatedDownloadIsToldTheLengthOfItsAudio) {
    for (const bool sparse : {true, false}) {
        SCOPED_TRACE(sparse ? "sparse" : "allocated");
        const std::string path = ScratchFolders::Path(sparse ? "sparse.mp3" : "allocated.mp3");
        std::filesystem::copy_file(kFixtures + "/long_12s.mp3", path);
        const auto songBytes = static_cast<off_t>(std::filesystem::file_size(path));
        const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        if (sparse) {
            ASSERT_EQ(::ftruncate(fd, off_t {4} << 30), 0);
        } else {
            ASSERT_EQ(::posix_fallocate(fd, songBytes, off_t {64} << 20), 0);
        }
        ::close(fd);
        TestPlayer p(DECODER_SINK_SILENCE_PACED);
        p.open(path);
        p.send(DECODER_CMD_PLAY);
        EXPECT_EQ(p.listener.waitFor([](const Note& n) { return n.code == DECODER_NOTIFY_DURATION; }, 1000ms).value, 12)
            << "the first duration told";
        EXPECT_NEAR(static_cast<double>(ToldLength(p)), 12e6, 30e3);
        EXPECT_LT(p.listener.waitFor([](const Note& n) { return n.code == DECODER_NOTIFY_POSITION && n.value > 0; }).value, 40)
            << "positions move from the start";
    }
}

int32_t lastPositionIn(const std::vector<Note>& notes) {
    int32_t p = -1;
    for (const Note& n : notes)
        if (n.code == DECODER_NOTIFY_POSITION) p = n.value;
    return p;
}

// Open, play, pause, resume, seek in each state, stop, seek to the end and the natural end,
// on a sink paced in real time as a device would be.
TEST(DecoderSequence, TransportCommandsAreAnsweredInOrder) {
    TestPlayer p(DECODER_SINK_SILENCE_PACED);
    p.open(kFixtures + "/long_12s.mp3");
    p.listener.waitFor([](const Note& n) { return n.code == DECODER_NOTIFY_INPUT && n.b[0] == 0; });
    EXPECT_EQ(p.listener.waitFor([](const Note& n) { return n.code == DECODER_NOTIFY_DURATION; }).value, 12);
    p.send(DECODER_CMD_PLAY);
    p.listener.waitState(DECODER_STATE_PLAYING);
    const Note t = p.listener.waitFor([](const Note& n) { return n.code == DECODER_NOTIFY_TIMECODE && n.b[2] == 1; });
    EXPECT_EQ(t.b[0], 0);
    EXPECT_EQ(t.b[1], 0);

    p.send(DECODER_CMD_PAUSE);
    p.listener.waitState(DECODER_STATE_PAUSED);
    const int32_t pausedAt = lastPositionIn(p.listener.all());
    std::this_thread::sleep_for(300ms);
    for (const Note& n : p.listener.unread()) EXPECT_NE(n.code, DECODER_NOTIFY_POSITION) << "no progress while paused";

    p.seek(200);  // while paused: moves where play resumes, state unchanged
    EXPECT_EQ(p.listener.waitFor([](const Note& n) { return n.code == DECODER_NOTIFY_POSITION; }).value, 200);
    p.send(DECODER_CMD_PLAY);
    p.listener.waitState(DECODER_STATE_PLAYING);
    EXPECT_GE(p.listener.waitFor([](const Note& n) { return n.code == DECODER_NOTIFY_POSITION; }).value, 200);
    EXPECT_GT(pausedAt, 0);

    p.seek(100);  // while playing: positions from before the seek may still be on their way
    EXPECT_EQ(p.listener.waitFor([](const Note& n) { return n.code == DECODER_NOTIFY_POSITION && n.value < 200; }).value,
              100);

    p.send(DECODER_CMD_STOP);
    p.listener.waitState(DECODER_STATE_STOPPED);
    EXPECT_EQ(p.listener.waitFor([](const Note& n) { return n.code == DECODER_NOTIFY_POSITION; }).value, 0);

    p.seek(390);  // while stopped: the next play starts there
    p.listener.waitFor([](const Note& n) { return n.code == DECODER_NOTIFY_POSITION && n.value == 390; });
    p.send(DECODER_CMD_PLAY);
    p.listener.waitState(DECODER_STATE_PLAYING);
    p.listener.waitState(DECODER_STATE_ENDED, 3000ms);  // the natural end, 0.3 s later
    EXPECT_EQ(lastPositionIn(p.listener.all()), 400);

    p.send(DECODER_CMD_PLAY);  // after the end: from the start
    p.listener.waitState(DECODER_STATE_PLAYING);
    EXPECT_LT(p.listener.waitFor([](const Note& n) { return n.code == DECODER_NOTIFY_POSITION; }).value, 10);
    p.seek(400);  // to the end: reported as the end of the stream
    p.listener.waitState(DECODER_STATE_ENDED);
    std::this_thread::sleep_for(100ms);
    for (const Note& n : p.listener.unread())
        EXPECT_FALSE(n.code == DECODER_NOTIFY_STATE && n.b[0] == DECODER_STATE_PLAYING);
}

TEST(DecoderSequence, PlayWithNothingOpenReportsStoppedThenNothingPlayable) {
    TestPlayer p;
    p.send(DECODER_CMD_PLAY);
    p.listener.waitState(DECODER_STATE_STOPPED, 2000ms);
    EXPECT_NE(p.listener.waitFor([](const Note& n) { return n.code == DECODER_NOTIFY_INPUT; }, 2000ms).b[0], 0);
}

TEST(DecoderSequence, MutedPlaybackKeepsRunningAndWritesSilence) {
    const std::string out = ScratchFolders::Path("muted.wav");
    {
        TestPlayer p(DECODER_SINK_WAV_FILE, out);
        p.send(DECODER_CMD_MUTE);
        p.open(kFixtures + "/song_a.mp3");
        p.send(DECODER_CMD_PLAY);
        p.listener.waitState(DECODER_STATE_ENDED);
        EXPECT_EQ(lastPositionIn(p.listener.all()), 400);
    }
    const Pcm pcm = readWav(out);
    ASSERT_GT(pcm.frames(), 44100u);
    size_t loud = 0;
    for (size_t i = 0; i < pcm.samples.size(); ++i) loud += pcm.samples[i] != 0;
    EXPECT_EQ(loud, 0u) << "muted before it starts: silent from its first sample";
}

// An output that leaves the volume to the player gets it as a gain on the mixer's cubic
// curve (50% is 0.125), set before the song or while it plays; the library tells the
// volume back once per change.
TEST(DecoderVolume, AnOutputThatDoesNotApplyItGetsTheGainOnTheMixersCurve) {
    const Pcm whole = playToWav(kFixtures + "/song_a.mp3", "volume_full");
    const std::string out = ScratchFolders::Path("volume_half.wav");
    {
        TestPlayer p(DECODER_SINK_WAV_FILE, out);
        control_message_send(p.player, DECODER_CMD_VOLUME, 1, 2);
        control_message_send(p.player, DECODER_CMD_VOLUME, 50, 100);  // the same: told once
        control_message_send(p.player, DECODER_CMD_VOLUME, 1, 0);     // no range: nothing
        p.open(kFixtures + "/song_a.mp3");
        p.send(DECODER_CMD_PLAY);
        p.listener.waitState(DECODER_STATE_ENDED);
        std::vector<int32_t> told;
        for (const Note& n : p.listener.all())
            if (n.code == DECODER_NOTIFY_VOLUME) told.push_back(n.value);
        EXPECT_EQ(told, std::vector<int32_t> {32768});
    }
    const Pcm half = readWav(out);
    ASSERT_EQ(half.samples.size(), whole.samples.size());
    double most = 0;
    for (size_t i = 0; i < whole.samples.size(); ++i) {
        const double want = whole.samples[i] * 0.125;
        most = std::max(most, std::abs(half.samples[i] - want));
    }
    EXPECT_LT(most, 2.0) << "50% is 0.125 of each sample";
}

// The heard place, read at any moment: nothing open 0; playing at the paced sink's pace;
// held while paused; back to 0 at a stop; at the place a seek went to.
TEST(DecoderHeardClock, ReadsWhereTheListenerIsAtAnyMoment) {
    TestPlayer p(DECODER_SINK_SILENCE_PACED);
    const auto heard = [&] {
        int64_t microseconds = -1;
        EXPECT_EQ(decoder_heard_microseconds(p.player, &microseconds), 0);
        return microseconds;
    };
    EXPECT_EQ(heard(), 0);
    EXPECT_NE(decoder_heard_microseconds(nullptr, nullptr), 0);
    p.open(kFixtures + "/long_12s.mp3");
    p.listener.waitFor([](const Note& n) { return n.code == DECODER_NOTIFY_INPUT; });
    p.send(DECODER_CMD_PLAY);
    p.listener.waitFor([](const Note& n) { return n.code == DECODER_NOTIFY_TIMECODE && n.b[2] == 1; }, 5000ms);
    const auto asked = std::chrono::steady_clock::now();
    const int64_t atOne = heard();
    EXPECT_GE(atOne, 950'000);
    EXPECT_LE(atOne, 1'200'000);
    p.send(DECODER_CMD_PAUSE);
    p.listener.waitState(DECODER_STATE_PAUSED);
    const int64_t paused = heard();
    const double since = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count() * 1e6;
    // Between reports the clock runs on from the last one: a pause may keep a place a few
    // microseconds before such a reading.
    EXPECT_GE(paused, atOne - 2'000);
    EXPECT_LE(static_cast<double>(paused), static_cast<double>(atOne) + since + 50e3);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(heard(), paused) << "paused: the place holds";
    p.seek(200);  // half of 12 s
    p.listener.waitFor([](const Note& n) { return n.code == DECODER_NOTIFY_POSITION && n.value == 200; });
    EXPECT_NEAR(static_cast<double>(heard()), 6e6, 20'000);
    p.send(DECODER_CMD_STOP);
    p.listener.waitState(DECODER_STATE_STOPPED);
    EXPECT_EQ(heard(), 0);
}

// On a sink that plays out what it holds before a fade, as a server does, a seek's place is
// told once its sound is heard; a pause that comes first tells it at once, since play
// resumes there, and the next play starts from it.
TEST(DecoderSeek, APlaceNotHeardYetIsToldAtAPause) {
    TestPlayer p(DECODER_SINK_SILENCE_HELD);
    p.open(kFixtures + "/long_12s.mp3");
    p.send(DECODER_CMD_PLAY);
    p.listener.waitFor([](const Note& n) { return n.code == DECODER_NOTIFY_TIMECODE && n.b[2] == 1; }, 5000ms);
    p.seek(200);
    EXPECT_EQ(p.listener.waitFor([](const Note& n) { return n.code == DECODER_NOTIFY_POSITION && n.value >= 150; }).value,
              200);

    p.seek(100);
    p.send(DECODER_CMD_PAUSE);
    // The place comes before the state where the seek was heard before the pause was taken,
    // after it otherwise.
    bool paused = false;
    int32_t told = -1;
    p.listener.waitFor([&](const Note& n) {
        if (n.code == DECODER_NOTIFY_STATE && n.b[0] == DECODER_STATE_PAUSED) paused = true;
        if (n.code == DECODER_NOTIFY_POSITION && n.value < 150) told = n.value;
        return paused && told >= 0;
    });
    EXPECT_EQ(told, 100);
    p.listener.unread();
    std::this_thread::sleep_for(100ms);
    for (const Note& n : p.listener.unread()) EXPECT_NE(n.code, DECODER_NOTIFY_POSITION) << "no progress while paused";
    p.send(DECODER_CMD_PLAY);
    p.listener.waitState(DECODER_STATE_PLAYING);
    const int32_t resumed = p.listener.waitFor([](const Note& n) { return n.code == DECODER_NOTIFY_POSITION; }).value;
    EXPECT_GE(resumed, 100);
    EXPECT_LT(resumed, 110);
}

struct BadInput {
    const char* name;
    const char* file;  // under the fixtures; "<dir>" is a folder, "<missing>" is not there
    bool playable;     // a damaged but decodable file plays to a clean end
    uint8_t reason = DECODER_REASON_NONE;  // why not, when it is not
};

class BadInputs : public ::testing::TestWithParam<BadInput> {};

TEST_P(BadInputs, EndInACleanReportedState) {
    const BadInput c = GetParam();
    std::string path = kFixtures + "/" + c.file;
    if (std::string(c.file) == "<dir>") path = kFixtures;
    if (std::string(c.file) == "<missing>") path = kFixtures + "/no such song.mp3";
    if (std::string(c.file) == "<fifo>") {
        // A FIFO with no writer: opening it by name the ordinary way would block for good.
        path = ScratchFolders::Path("fifo.mp3");
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    }
    TestPlayer p;
    const auto started = std::chrono::steady_clock::now();
    p.open(path);
    p.send(DECODER_CMD_PLAY);
    if (c.playable) {
        EXPECT_EQ(p.listener.waitFor([](const Note& n) { return n.code == DECODER_NOTIFY_INPUT; }, 2000ms).b[0], 0);
        p.listener.waitState(DECODER_STATE_ENDED, 2000ms);
    } else {
        // The stopped state first, then the flag: nothing playable.
        p.listener.waitState(DECODER_STATE_STOPPED, 2000ms);
        const Note input = p.listener.waitFor([](const Note& n) { return n.code == DECODER_NOTIFY_INPUT; }, 2000ms);
        EXPECT_NE(input.b[0], 0);
        EXPECT_EQ(input.b[1], c.reason);
        // Play has nothing to play, for the open's reason.
        const Note played = p.listener.waitFor([](const Note& n) { return n.code == DECODER_NOTIFY_INPUT; }, 2000ms);
        EXPECT_NE(played.b[0], 0);
        EXPECT_EQ(played.b[1], c.reason);
        for (const Note& n : p.listener.all()) EXPECT_NE(n.code, DECODER_NOTIFY_DURATION) << "no duration for a bad file";
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    // The player still takes commands: a good song plays after the bad one.
    p.open(kFixtures + "/song_a.mp3");
    p.send(DECODER_CMD_PLAY);
    p.listener.waitFor([](const Note& n) { return n.code == DECODER_NOTIFY_INPUT && n.b[0] == 0; }, 2000ms);
    p.listener.waitState(DECODER_STATE_ENDED, 2000ms);
}

INSTANTIATE_TEST_SUITE_P(Table, BadInputs,
                         ::testing::Values(BadInput {"empty", "empty.mp3", false, DECODER_REASON_NOT_MPEG_AUDIO},
                                           BadInput {"random_bytes", "random_bytes.mp3", false, DECODER_REASON_NOT_MPEG_AUDIO},
                                           BadInput {"text", "not_a_song.mp3", false, DECODER_REASON_NOT_MPEG_AUDIO},
                                           BadInput {"flac", "song.flac", false, DECODER_REASON_NOT_MPEG_AUDIO},
                                           BadInput {"ogg", "song.ogg", false, DECODER_REASON_NOT_MPEG_AUDIO},
                                           BadInput {"flac_named_mp3", "flac_named.mp3", false, DECODER_REASON_NOT_MPEG_AUDIO},
                                           BadInput {"ogg_named_mp3", "ogg_named.mp3", false, DECODER_REASON_NOT_MPEG_AUDIO},
                                           BadInput {"truncated_mid_frame", "truncated_mid_frame.mp3", true},
                                           BadInput {"directory", "<dir>", false, DECODER_REASON_UNREADABLE},
                                           BadInput {"missing", "<missing>", false, DECODER_REASON_UNREADABLE},
                                           BadInput {"fifo", "<fifo>", false, DECODER_REASON_UNREADABLE},
                                           BadInput {"huge_id3_claim", "huge_id3_claim.mp3", false, DECODER_REASON_NOT_MPEG_AUDIO},
                                           BadInput {"non_ascii_name_with_spaces", "Grüße aus Köln – Lied 1.mp3", true},
                                           BadInput {"format_change_in_mid_file", "format_change.mp3", true}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// What a song tells of itself, for songs whose headers lie or whose format changes: the
// rules of plain playback (told_rules.h), and the first duration and stream information
// are the exact ones (a short song's length is scanned before they are posted).
struct TruthCase {
    const char* name;
    const char* file;
    int32_t duration;
};
void PrintTo(const TruthCase& c, std::ostream* os) { *os << c.name; }

class ToldTruth : public ::testing::TestWithParam<TruthCase> {};

TEST_P(ToldTruth, FromTheFirstFigureToTheEnd) {
    const TruthCase c = GetParam();
    TestPlayer p;
    p.open(kFixtures + "/" + c.file);
    p.send(DECODER_CMD_PLAY);
    p.listener.waitState(DECODER_STATE_ENDED, 10000ms);
    std::vector<decoder_record> notes;
    std::vector<int32_t> durations;
    std::vector<uint32_t> kbits;
    for (const auto& a : p.listener.arrivals()) {
        notes.push_back(a.record);
        if (a.record.code == DECODER_NOTIFY_DURATION) durations.push_back(decoder_payload_int32(a.record));
        if (a.record.code == DECODER_NOTIFY_STREAM)
            kbits.push_back(decoder_payload_uint16(a.record, 2));
    }
    for (const std::string& broken : ToldRulesBroken(notes)) ADD_FAILURE() << broken;
    ASSERT_FALSE(durations.empty());
    ASSERT_FALSE(kbits.empty());
    EXPECT_EQ(durations.front(), c.duration) << "the first duration posted";
    EXPECT_EQ(durations.back(), c.duration);
    EXPECT_EQ(kbits.front(), kbits.back()) << "the first bit rate posted is the exact one";
}

INSTANTIATE_TEST_SUITE_P(
    Table, ToldTruth,
    ::testing::Values(TruthCase {"download_cut_short", "cut_download_12_of_95s.mp3", 11},
                      TruthCase {"vbr_without_header", "vbr_no_header_12s.mp3", 12},
                      TruthCase {"format_changes_under_a_huge_claim", "format_changes_huge_claim.mp3", 15},
                      TruthCase {"header_claims_one_frame", "claims_one_frame.mp3", 2},
                      TruthCase {"rate_change", "rate_change_12s.mp3", 12},
                      TruthCase {"format_change", "format_change.mp3", 6},
                      TruthCase {"truncated_gapless", "truncated_gapless.mp3", 6},
                      TruthCase {"free_format", "free_format_200k.mp3", 3},
                      TruthCase {"cbr", "mpeg1_l3_cbr_stereo.mp3", 3},
                      // Eight formats in 62 frames, ending in bytes that are no frame.
                      TruthCase {"mixed_formats", "mixed_formats_62_frames.mp3", 2},
                      TruthCase {"mixed_formats_short", "mixed_formats_seek.mp3", 0},
                      TruthCase {"mixed_every_frame", "mixed_every_frame.mp3", 1},
                      TruthCase {"mixed_every_5_frames", "mixed_every_5_frames.mp3", 1},
                      TruthCase {"mixed_rates", "mixed_rates.mp3", 1},
                      TruthCase {"mixed_channels", "mixed_channels.mp3", 2}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The rules the told-truth tests and the fuzz harness judge by: each seen broken in a
// sequence made to break it, and none in a clean one.
struct RulesCase {
    const char* name;
    std::vector<std::pair<uint32_t, int32_t>> notes;  // code, value (a time code's: seconds)
    const char* broken;                               // the start of the one line expected, or "" for none
};
void PrintTo(const RulesCase& c, std::ostream* os) { *os << c.name; }

class ToldRules : public ::testing::TestWithParam<RulesCase> {};

TEST_P(ToldRules, AreSeenBroken) {
    const RulesCase c = GetParam();
    std::vector<decoder_record> notes;
    for (const auto& [code, value] : c.notes) {
        decoder_record r {code, {}};
        if (code == DECODER_NOTIFY_TIMECODE) {
            r.payload[0] = static_cast<uint8_t>(value / 3600);
            r.payload[1] = static_cast<uint8_t>(value / 60 % 60);
            r.payload[2] = static_cast<uint8_t>(value % 60);
        } else if (code == DECODER_NOTIFY_STREAM) {
            r.payload[0] = 1;  // MPEG-1 at the rate given
            r.payload[4] = static_cast<uint8_t>(value & 0xFF);
            r.payload[5] = static_cast<uint8_t>(value >> 8);
        } else {
            for (int i = 0; i < 4; ++i) r.payload[i] = static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * i));
        }
        notes.push_back(r);
    }
    const std::vector<std::string> broken = ToldRulesBroken(notes);
    if (std::string(c.broken).empty()) {
        EXPECT_TRUE(broken.empty()) << broken.front();
    } else {
        ASSERT_EQ(broken.size(), 1u);
        EXPECT_EQ(broken.front().rfind(c.broken, 0), 0u) << broken.front();
    }
}

constexpr uint32_t kDuration = DECODER_NOTIFY_DURATION;
constexpr uint32_t kTime = DECODER_NOTIFY_TIMECODE;
constexpr uint32_t kPosition = DECODER_NOTIFY_POSITION;
constexpr uint32_t kStream = DECODER_NOTIFY_STREAM;
const std::pair<uint32_t, int32_t> kEnded {DECODER_NOTIFY_STATE, DECODER_STATE_ENDED};

INSTANTIATE_TEST_SUITE_P(
    Table, ToldRules,
    ::testing::Values(
        RulesCase {"clean", {{kDuration, 2}, {kStream, 44100}, {kTime, 0}, {kPosition, 0}, {kTime, 1}, {kPosition, 200},
                             {kPosition, 400}, {kTime, 2}, kEnded}, ""},
        RulesCase {"longer_as_it_plays", {{kDuration, 2}, {kTime, 2}, {kDuration, 3}, {kPosition, 400}, {kTime, 3}, kEnded}, ""},
        RulesCase {"rate_of_no_version", {{kDuration, 1}, {kStream, 22050}}, "MPEG-1 at 22050 Hz"},
        RulesCase {"time_back", {{kDuration, 5}, {kTime, 3}, {kTime, 2}}, "the time code went back"},
        RulesCase {"time_before_duration", {{kTime, 0}, {kDuration, 5}}, "a time code before any duration"},
        RulesCase {"time_past_duration", {{kDuration, 5}, {kTime, 6}}, "time code 6 past the duration 5"},
        RulesCase {"position_back", {{kDuration, 5}, {kPosition, 100}, {kPosition, 99}}, "the position went back"},
        RulesCase {"duration_flips", {{kDuration, 1}, {kDuration, 6}, {kDuration, 1}}, "the duration flipped back to 1"},
        RulesCase {"end_short_of_400", {{kDuration, 2}, {kPosition, 380}, {kTime, 2}, kEnded}, "the end at position 380"},
        RulesCase {"end_not_at_duration", {{kDuration, 6}, {kTime, 1}, {kPosition, 400}, kEnded}, "the end at time code 1"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// On a sink that plays in real time, nothing told as heard runs ahead of the sound played
// since Play: not the clock a desktop reads, not a position, not a time code. At a change
// of format the old stream plays out what it holds first, and meanwhile the listener hears
// the old format's last frames, not the new one's first.
class HeardNotAhead : public ::testing::TestWithParam<const char*> {};

TEST_P(HeardNotAhead, OfTheSoundPlayed) {
    TestPlayer p(DECODER_SINK_SILENCE_PACED);
    p.open(kFixtures + "/" + GetParam());
    p.listener.waitFor([](const Note& n) { return n.code == DECODER_NOTIFY_INPUT; });
    const auto played = DecoderInbox::Clock::now();
    const auto secondsSincePlay = [&](DecoderInbox::Clock::time_point at) {
        return std::chrono::duration<double>(at - played).count();
    };
    p.send(DECODER_CMD_PLAY);
    std::atomic<bool> ended {false};
    std::vector<std::pair<double, double>> readings;  // seconds since Play, seconds heard
    std::thread reader([&] {
        while (!ended) {
            int64_t microseconds = 0;
            decoder_heard_microseconds(p.player, &microseconds);
            readings.emplace_back(secondsSincePlay(DecoderInbox::Clock::now()), static_cast<double>(microseconds) / 1e6);
            std::this_thread::sleep_for(1ms);
        }
    });
    p.listener.waitState(DECODER_STATE_ENDED, 10000ms);
    const double endedAfter = secondsSincePlay(DecoderInbox::Clock::now());
    ended = true;
    reader.join();
    int64_t lengthMicroseconds = 0;
    ASSERT_EQ(decoder_length_microseconds(p.player, &lengthMicroseconds), 0);
    const double length = static_cast<double>(lengthMicroseconds) / 1e6;
    // All of the song was played: the end is told at most 0.1 s before its last sound.
    EXPECT_GT(endedAfter, length - 0.15);
    // The end is told a moment before its last sound is heard, so that a next song can
    // follow it in the same stream: that report is left out, from the clock at the length
    // and from position 400 on.
    const double kAllowed = 0.003;  // the clocks' own rounding
    for (const auto& [since, heard] : readings) {
        if (heard >= length) break;
        ASSERT_LE(heard - since, kAllowed) << "the clock at " << since << " s";
    }
    for (const std::string& ahead : ToldAheadOfPlay(p.listener.arrivals(), played, length, kAllowed)) ADD_FAILURE() << ahead;
}

INSTANTIATE_TEST_SUITE_P(Table, HeardNotAhead,
                         ::testing::Values("mixed_formats_62_frames.mp3", "mixed_every_frame.mp3",
                                           "mixed_every_5_frames.mp3", "mixed_rates.mp3", "mixed_channels.mp3",
                                           "format_change.mp3"),
                         [](const auto& param_info) {
                             std::string name = param_info.param;
                             return name.substr(0, name.find('.'));
                         });

// A long-running client (the probe) keeps only what it has not read: thousands of songs
// later its inbox holds no more than the notifications of the last few.
TEST(DecoderInboxTest, AClientThatKeepsOnlyTheUnreadStaysSmall) {
    DecoderInbox inbox(DecoderInbox::Keep::Unread);
    const decoder_window w = inbox.window();
    player_handle* player = nullptr;
    ASSERT_EQ(player_new(&player, &w), 0);
    inbox.attach(player);
    decoder_use_sink(player, DECODER_SINK_SILENCE_FAST, "");
    const std::string song = kFixtures + "/song_a.mp3";
    size_t read = 0;
    size_t mostKept = 0;
    for (int i = 0; i < 2000; ++i) {
        control_message_send(player, DECODER_CMD_OPEN, song.c_str());
        const auto told = inbox.waitFor(  // the last of the open's notifications
            [&](const decoder_record& r) {
                ++read;
                return r.code == DECODER_NOTIFY_STREAM;
            },
            std::chrono::steady_clock::now() + 5s);
        ASSERT_TRUE(told.has_value()) << "open " << i;
        read += inbox.takeUnread(std::chrono::steady_clock::now()).size();
        mostKept = std::max(mostKept, inbox.all().size());
    }
    player_delete(player);
    EXPECT_GE(read, 2000u * 3) << "duration, stream and input for each song";
    EXPECT_LT(mostKept, 20u);
}

// Thousands of random commands from other threads: nothing races or deadlocks, the
// player answers the last command, and deletion is prompt at any moment.
TEST(DecoderThreads, RandomCommandStormThenPromptDelete) {
    const std::vector<std::string> songs = {kFixtures + "/song_a.mp3", kFixtures + "/random_bytes.mp3",
                                            kFixtures + "/long_12s.mp3", kFixtures + "/missing.mp3"};
    for (int round = 0; round < 4; ++round) {
        auto p = std::make_unique<TestPlayer>(round % 2 ? DECODER_SINK_SILENCE_PACED : DECODER_SINK_SILENCE_FAST);
        std::vector<std::thread> senders;
        for (int t = 0; t < 3; ++t) {
            senders.emplace_back([&, t] {
                std::mt19937 rng(static_cast<unsigned>(round * 10 + t));
                for (int i = 0; i < 1500; ++i) {
                    switch (rng() % 8) {
                    case 0: p->open(songs[rng() % songs.size()]); break;
                    case 1: p->send(DECODER_CMD_PLAY); break;
                    case 2: p->send(DECODER_CMD_PAUSE); break;
                    case 3: p->send(DECODER_CMD_STOP); break;
                    case 4: p->seek(static_cast<int32_t>(rng() % 500) - 50, static_cast<int32_t>(rng() % 3) * 200); break;
                    case 5: p->send(DECODER_CMD_MUTE); break;
                    case 6: p->send(DECODER_CMD_UNMUTE); break;
                    default: std::this_thread::yield(); break;
                    }
                }
            });
        }
        for (auto& s : senders) s.join();
        // Answered: a song that the storm never opened is opened, reported and played.
        p->open(kFixtures + "/mpeg25_l3_cbr_mono.mp3");
        p->send(DECODER_CMD_PLAY);
        p->listener.waitFor([](const Note& n) { return n.code == DECODER_NOTIFY_STREAM && (n.b[4] | n.b[5] << 8) == 11025; },
                            20000ms);
        p->send(DECODER_CMD_PLAY);  // its play may have come before the stream was told
        p->listener.waitFor([](const Note& n) { return n.code == DECODER_NOTIFY_TIMECODE; }, 5000ms);
        const auto before = std::chrono::steady_clock::now();
        p.reset();  // in the middle of a song
        EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
    }
}

// A song whose length only a scan of the whole file can tell: it plays at once, and the
// exact duration follows when the scan is done.
TEST(DecoderLength, ExactDurationFollowsTheScanOfAFileWithoutHeader) {
    TestPlayer p(DECODER_SINK_SILENCE_FAST);
    p.open(kFixtures + "/vbr_no_header_12s.mp3");
    p.send(DECODER_CMD_PLAY);
    p.listener.waitState(DECODER_STATE_ENDED, 10000ms);
    int32_t lastDuration = -1;
    for (const Note& n : p.listener.all())
        if (n.code == DECODER_NOTIFY_DURATION) lastDuration = n.value;
    EXPECT_EQ(lastDuration, 12);
    EXPECT_EQ(lastPositionIn(p.listener.all()), 400);
}

// A long file whose first header tells only its first part (one song copied end to end):
// it sounds before its length is known, nothing of that length is told until the scan
// of the whole file has found it, and a seek sent with the open and play lands at its
// share of the true length.
TEST(DecoderLength, AJoinedFileSoundsAtOnceAndIsToldOnlyItsTrueLength) {
    const std::string part = kFixtures + "/mpeg1_l3_vbr_stereo.mp3";
    const double partSeconds = static_cast<double>(referenceDecode(part, "part").frames()) / 44100.0;
    const std::string joined = ScratchFolders::Path("joined.mp3");
    // 15 MB: its scan takes 10-20 ms, and a file of up to 16 MB is given 250 ms of it
    // before its figures would be estimated, however loaded the machine.
    constexpr int kCopies = 800;
    {
        std::ifstream in(part, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::ofstream out(joined, std::ios::binary);
        for (int i = 0; i < kCopies; ++i) out << bytes;
    }
    const auto noteAt = [](const std::vector<Note>& notes, uint32_t code) {
        return std::find_if(notes.begin(), notes.end(), [code](const Note& n) { return n.code == code; }) - notes.begin();
    };

    TestPlayer p(DECODER_SINK_SILENCE_PACED);
    p.open(joined);
    p.send(DECODER_CMD_PLAY);
    const int32_t duration = p.listener.waitFor([](const Note& n) { return n.code == DECODER_NOTIFY_DURATION; }, 10000ms).value;
    p.listener.waitFor([](const Note& n) { return n.code == DECODER_NOTIFY_TIMECODE; });
    std::vector<Note> notes = p.listener.all();
    EXPECT_LT(noteAt(notes, DECODER_NOTIFY_STATE), noteAt(notes, DECODER_NOTIFY_DURATION)) << "playing before its scan ended";
    EXPECT_EQ(notes[static_cast<size_t>(noteAt(notes, DECODER_NOTIFY_STATE))].b[0], DECODER_STATE_PLAYING);
    EXPECT_LT(noteAt(notes, DECODER_NOTIFY_DURATION), noteAt(notes, DECODER_NOTIFY_POSITION));
    // Each copy adds its header frame and the encoder's delay and padding to the sound.
    EXPECT_GE(duration, static_cast<int32_t>(kCopies * partSeconds));
    EXPECT_LE(duration, static_cast<int32_t>(kCopies * (partSeconds + 0.1)));

    p.open(joined);
    p.send(DECODER_CMD_PLAY);
    p.seek(200);  // the first place told is where the seek went
    const Note position = p.listener.waitFor([](const Note& n) { return n.code == DECODER_NOTIFY_POSITION; }, 10000ms);
    const Note time = p.listener.waitFor([](const Note& n) { return n.code == DECODER_NOTIFY_TIMECODE; });
    notes = p.listener.all();
    std::vector<int32_t> durations;
    for (const Note& n : notes)
        if (n.code == DECODER_NOTIFY_DURATION) durations.push_back(n.value);
    EXPECT_EQ(durations, std::vector<int32_t>(2, duration)) << "one duration for each open: the true one";
    EXPECT_EQ(position.value, 200);
    EXPECT_NEAR(time.b[0] * 3600 + time.b[1] * 60 + time.b[2], duration / 2, 1);
}

// A seek made while the length is still being found is held for it as the player's state
// and not waited out: the player answers what comes meanwhile (a pause, told before the
// scan of a 100 MB file ends), and the seek lands where it was aimed once the length is
// known.
TEST(DecoderLength, ASeekHeldForTheScanLeavesThePlayerAnswering) {
    const std::string part = kFixtures + "/mpeg1_l3_vbr_stereo.mp3";
    const std::string joined = ScratchFolders::Path("joined_100mb.mp3");
    constexpr int kCopies = 5400;  // 100 MB: its scan takes 50-150 ms
    {
        std::ifstream in(part, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::ofstream out(joined, std::ios::binary);
        for (int i = 0; i < kCopies; ++i) out << bytes;
    }
    const auto noteAt = [](const std::vector<Note>& notes, const std::function<bool(const Note&)>& is) {
        return std::find_if(notes.begin(), notes.end(), is) - notes.begin();
    };

    TestPlayer p(DECODER_SINK_SILENCE_PACED);
    p.open(joined);
    p.send(DECODER_CMD_PLAY);
    p.seek(200);
    p.send(DECODER_CMD_PAUSE);
    const Note position = p.listener.waitFor([](const Note& n) { return n.code == DECODER_NOTIFY_POSITION; }, 10000ms);
    const auto isPaused = [](const Note& n) { return n.code == DECODER_NOTIFY_STATE && n.b[0] == DECODER_STATE_PAUSED; };
    std::vector<Note> notes = p.listener.all();
    for (const auto until = std::chrono::steady_clock::now() + 5s;
         std::none_of(notes.begin(), notes.end(), isPaused) && std::chrono::steady_clock::now() < until;
         notes = p.listener.all())
        std::this_thread::sleep_for(5ms);
    const auto paused = noteAt(notes, isPaused);
    const auto duration = noteAt(notes, [](const Note& n) { return n.code == DECODER_NOTIFY_DURATION; });
    ASSERT_LT(paused, static_cast<std::ptrdiff_t>(notes.size())) << "the pause was not told";
    ASSERT_LT(duration, static_cast<std::ptrdiff_t>(notes.size())) << "no duration told";
    EXPECT_LT(paused, duration) << "the pause waited for the scan";
    EXPECT_EQ(position.value, 200) << "the first place told is where the seek went";
}

// Seeks sent faster than the player takes them, other commands between them: the last
// one wins, and every position
// carries the count of stop, seek and open commands sent before it was made, never
// going back; the last ones carry the count of all of them.
TEST(DecoderSeeks, TheLastOfARushWinsAndPositionsCarryTheCommandCount) {
    TestPlayer p(DECODER_SINK_SILENCE_PACED);
    p.open(kFixtures + "/long_12s.mp3");
    p.send(DECODER_CMD_PLAY);
    p.listener.waitState(DECODER_STATE_PLAYING);
    constexpr int kSeeks = 300;
    for (int i = 1; i <= kSeeks; ++i) {  // with other commands between them
        p.seek(i % 200);
        p.send(i % 2 != 0 ? DECODER_CMD_MUTE : DECODER_CMD_UNMUTE);
    }
    p.seek(300);
    const uint16_t sent = 1 + kSeeks + 1;  // the open, then the seeks
    const Note last = p.listener.waitFor(
        [&](const Note& n) { return n.code == DECODER_NOTIFY_POSITION && (n.b[4] | n.b[5] << 8) == sent; });
    EXPECT_GE(last.value, 300);
    EXPECT_LE(last.value, 305);
    std::this_thread::sleep_for(300ms);
    int taken = 0;
    uint16_t previous = 0;
    for (const Note& n : p.listener.all()) {
        if (n.code != DECODER_NOTIFY_POSITION && n.code != DECODER_NOTIFY_TIMECODE) continue;
        const uint16_t count = static_cast<uint16_t>(n.b[4] | n.b[5] << 8);
        EXPECT_GE(count, previous);
        EXPECT_LE(count, sent);
        taken += count != previous && n.code == DECODER_NOTIFY_POSITION;
        previous = count;
    }
    EXPECT_EQ(previous, sent);
    EXPECT_LT(taken, kSeeks / 2) << "queued seeks were replaced, not each one played";
}

// A song that changes rate in mid-file (3 s at 44.1 kHz, then 9 s at 11.025 kHz, whose
// frames last twice as long): its duration, time codes and seeks are in its own time,
// not in samples counted at mixed rates.
int timeCodeSeconds(const Note& n) { return n.b[0] * 3600 + n.b[1] * 60 + n.b[2]; }

TEST(DecoderLength, ASongThatChangesRateKeepsItsTrueTime) {
    TestPlayer p;
    p.open(kFixtures + "/rate_change_12s.mp3");
    p.listener.waitFor([](const Note& n) { return n.code == DECODER_NOTIFY_DURATION && n.value == 12; });
    p.send(DECODER_CMD_PLAY);
    p.listener.waitState(DECODER_STATE_ENDED, 10000ms);
    int32_t lastPosition = -1;
    int lastSecond = -1;
    for (const Note& n : p.listener.all()) {
        if (n.code == DECODER_NOTIFY_POSITION) {
            EXPECT_GE(n.value, lastPosition);
            lastPosition = n.value;
        }
        if (n.code == DECODER_NOTIFY_TIMECODE) lastSecond = timeCodeSeconds(n);
    }
    EXPECT_EQ(lastPosition, 400);
    EXPECT_EQ(lastSecond, 12);

    // Halfway through the position bar is halfway through the time.
    p.seek(200);
    p.send(DECODER_CMD_PLAY);
    const Note at = p.listener.waitFor([](const Note& n) { return n.code == DECODER_NOTIFY_TIMECODE; });
    EXPECT_GE(timeCodeSeconds(at), 5);
    EXPECT_LE(timeCodeSeconds(at), 6);
}

// A song cut short, whose gapless header counts frames that are not there: the encoder's
// delay at the start is still skipped, as the mpg123 program skips it.
TEST(DecoderGapless, ACutShortSongStillSkipsTheEncoderDelay) {
    const std::string song = kFixtures + "/truncated_gapless.mp3";
    const Pcm ref = referenceDecode(song, "truncated_gapless");
    const Pcm ours = playToWav(song, "truncated_gapless");
    const Pcm whole = playToWav(kFixtures + "/long_12s.mp3", "long_12s");
    ASSERT_GT(ref.frames(), 44100u);
    EXPECT_EQ(ours.frames(), ref.frames());
    EXPECT_TRUE(ours.samples == ref.samples) << "sample data differs from mpg123's";
    // It starts where the whole song starts.
    ASSERT_GE(whole.samples.size(), 88200u);
    EXPECT_TRUE(std::equal(ours.samples.begin(), ours.samples.begin() + 88200, whole.samples.begin()));
}

// A change of format in mid-file ends the WAV file there: what it holds is the first
// stream, sample for sample, and nothing read from beyond what the player gave it.
TEST(DecoderWavSink, EndsItsFileAtAFormatChange) {
    const Pcm first = referenceDecode(kFixtures + "/mpeg1_l3_cbr_stereo.mp3", "first");
    const Pcm ours = playToWav(kFixtures + "/format_change.mp3", "format_change");
    EXPECT_EQ(ours.rate, 44100u);
    EXPECT_EQ(ours.channels, 2u);
    ASSERT_GE(ours.frames(), first.frames() - 2048);
    ASSERT_LE(ours.frames(), first.frames() + 2048);
    const size_t compare = (first.frames() - 4096) * 2;
    EXPECT_TRUE(std::equal(ours.samples.begin() + 2048, ours.samples.begin() + static_cast<long>(compare),
                           first.samples.begin() + 2048));
}

// The bit rate shown is that of the audio frames, whatever else the file holds.
struct BitrateCase {
    const char* file;
    int kbits;  // 0: the audio bytes over the exact length (a VBR file without tags)
};

void PrintTo(const BitrateCase& c, std::ostream* os) { *os << c.file; }

class Bitrates : public ::testing::TestWithParam<BitrateCase> {};

TEST_P(Bitrates, AreThoseOfTheAudioFrames) {
    const BitrateCase c = GetParam();
    const std::string song = kFixtures + "/" + c.file;
    TestPlayer p;
    p.open(song);
    p.send(DECODER_CMD_PLAY);
    p.listener.waitState(DECODER_STATE_ENDED, 10000ms);
    std::this_thread::sleep_for(200ms);  // the scan's answer, if it comes after the end
    int lastKbits = -1;
    int32_t lastDuration = 0;
    for (const Note& n : p.listener.all()) {
        if (n.code == DECODER_NOTIFY_STREAM) lastKbits = n.b[2] | n.b[3] << 8;
        if (n.code == DECODER_NOTIFY_DURATION) lastDuration = n.value;
    }
    int expected = c.kbits;
    if (expected == 0) {
        struct stat st {};
        ::stat(song.c_str(), &st);
        const Pcm ref = referenceDecode(song, c.file);
        expected = static_cast<int>(static_cast<double>(st.st_size) * 8.0 / (static_cast<double>(ref.frames()) / ref.rate) / 1000.0 + 0.5);
        EXPECT_EQ(lastDuration, static_cast<int32_t>(ref.frames() / ref.rate));
    }
    EXPECT_NEAR(lastKbits, expected, 1);
}

INSTANTIATE_TEST_SUITE_P(Table, Bitrates,
                         ::testing::Values(BitrateCase {"cover_tag_128k.mp3", 128}, BitrateCase {"free_format_200k.mp3", 200},
                                           BitrateCase {"vbr_no_header_12s.mp3", 0}),
                         [](const auto& param_info) {
                             std::string name = param_info.param.file;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

TEST(DecoderApi, RejectsWrongShapesAndForeignMessages) {
    TestPlayer p;
    EXPECT_NE(control_message_send(nullptr, DECODER_CMD_PLAY), 0);
    EXPECT_NE(control_message_send(p.player, 99), 0);
    EXPECT_NE(control_message_send(p.player, DECODER_CMD_SEEK), 0);
    EXPECT_NE(control_message_send(p.player, DECODER_CMD_PLAY, 1, 2), 0);
    EXPECT_EQ(control_message_send(p.player, DECODER_CMD_SEEK, 1, 2), 0);
    decoder_record r {};
    EXPECT_NE(decoder_params_to_message(p.player, &r, 0x8FFF, 0, 0), 0);
    EXPECT_NE(decoder_params_to_message(p.player, &r, DECODER_MESSAGE_BASE + 69, 0, 0xFFFFFFFFu), 0);
    player_handle* none = nullptr;
    EXPECT_NE(player_new(&none, nullptr), 0);
    EXPECT_EQ(none, nullptr);
}

// A stream's name as the sound servers get it: UTF-8 kept whole, every byte of anything
// else replaced, so that a file name in another encoding still names its stream.
// The mixer's cubic scale, both ways: 50% is an eighth of the amplitude, and a server's
// amplitude read back is the volume it came from.
TEST(VolumeCurve, IsTheMixersCubicScaleBothWays) {
    using sonvik_decoder::AmplitudeOfVolume;
    using sonvik_decoder::VolumeOfAmplitude;
    EXPECT_FLOAT_EQ(AmplitudeOfVolume(0), 0.0f);
    EXPECT_FLOAT_EQ(AmplitudeOfVolume(DECODER_VOLUME_FULL / 2), 0.125f);
    EXPECT_FLOAT_EQ(AmplitudeOfVolume(DECODER_VOLUME_FULL), 1.0f);
    EXPECT_FLOAT_EQ(AmplitudeOfVolume(DECODER_VOLUME_FULL * 2), 1.0f) << "no gain past full";
    EXPECT_EQ(VolumeOfAmplitude(0.125f), DECODER_VOLUME_FULL / 2);
    EXPECT_EQ(VolumeOfAmplitude(-0.5f), 0u);
    EXPECT_EQ(VolumeOfAmplitude(3.375f), DECODER_VOLUME_FULL * 3 / 2) << "a mixer's 150% reads as 150%";
    for (const uint32_t volume : {1u, 655u, 19661u, 32768u, 52429u, 65535u})
        EXPECT_NEAR(static_cast<double>(VolumeOfAmplitude(AmplitudeOfVolume(volume))), volume, 1.0) << volume;
}

TEST(StreamName, KeepsUtf8AndReplacesEveryOtherByte) {
    const std::pair<std::string, std::string> cases[] = {
        {"Song 1.mp3", "Song 1.mp3"},
        {"Gr\xC3\xBC\xC3\x9F" "e \xE2\x80\x93 \xF0\x9F\x8E\xB5.mp3", "Gr\xC3\xBC\xC3\x9F" "e \xE2\x80\x93 \xF0\x9F\x8E\xB5.mp3"},
        {"caf\xE9.mp3", "caf_.mp3"},                 // Latin-1
        {"\xC0\xAF", "__"},                          // an overlong '/'
        {"\xED\xA0\x80", "___"},                     // a surrogate
        {"\xF4\x90\x80\x80", "____"},                // past U+10FFFF
        {"end \xE2\x82", "end __"},                  // cut short
        {"\x80\xBF", "__"},                          // continuation bytes alone
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(sonvik_decoder::utf8Filtered(name), expected) << name;
}

// The sinks' rings of written sound: written at any index, across the ring's end and
// longer than the ring, what is read back is what was written last at those indexes.
TEST(FrameRing, KeepsWhatWasWrittenLastAtEachIndex) {
    constexpr size_t kRingFrames = 5, kChannels = 2;
    struct Case {
        sonvik_decoder::FrameIndex first;
        size_t frames;
    };
    for (const Case c : {Case {0, 3}, Case {3, 4}, Case {5, 5}, Case {7, 12}, Case {123, 1}}) {
        SCOPED_TRACE(c.first);
        std::vector<int16_t> ring(kRingFrames * kChannels, -1);
        std::vector<int16_t> in(c.frames * kChannels);
        for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<int16_t>((c.first * kChannels + i) % 30000);  // its index
        sonvik_decoder::copyIntoRing(ring, kRingFrames, kChannels, c.first, in.data(), c.frames);
        const size_t kept = std::min(c.frames, kRingFrames);
        const sonvik_decoder::FrameIndex from = c.first + static_cast<sonvik_decoder::FrameIndex>(c.frames - kept);
        std::vector<int16_t> out(kept * kChannels);
        sonvik_decoder::copyFromRing(ring, kRingFrames, kChannels, from, kept, out.data());
        EXPECT_TRUE(std::equal(out.begin(), out.end(), in.end() - static_cast<std::ptrdiff_t>(out.size())));
    }
}

}  // namespace
