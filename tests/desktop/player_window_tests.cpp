// The desktop layer on a stand-in for the window: what MPRIS and the song intake ask of
// PlayerWindow, with nothing of the real window behind it. Each case is what the window
// shows and what the desktop asks; the calls that reach the window are the expectation.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <limits>
#include <string>
#include <vector>

#include "decoder.h"
#include "mpris.h"
#include "player_window.h"
#include "song_intake.h"
#include "song_store.h"

namespace {

using Calls = std::vector<std::string>;

// Queries answer from the public fields, which a test sets beforehand, and leave no trace. Each
// action appends one string to calls, so a test can compare what was asked, with its arguments and
// order, in a single equality. Only ToggleRepeat, OpenSong and AddLastOpenedToPlayList also change
// a field. Play, Pause and Stop leave state as it was, so the state a test sets holds through the
// whole case.
class StandInWindow final : public PlayerWindow {
public:
    uint32_t state = DECODER_STATE_STOPPED;
    bool opened = true;
    bool repeat = false;
    bool hasNext = false;
    bool hasPrevious = false;
    // Ten seconds, in microseconds like heard.
    int64_t length = 10'000'000;
    int64_t heard = 0;
    QStringList playList;
    // Set by OpenSong and read back as path, as title and as the song to add. It is empty until
    // the first open.
    QString lastOpened;
    Calls calls;

    bool HasPlayer() const override { return true; }
    uint32_t PlayState() const override { return state; }
    bool SongOpened() const override { return opened; }
    QString SongPath() const override { return lastOpened; }
    QString SongTitle() const override { return lastOpened; }
    int64_t LengthMicroseconds() const override { return length; }
    int64_t HeardMicroseconds() const override { return heard; }
    double Volume() const override { return 1.0; }
    bool IsRepeat() const override { return repeat; }
    bool HasNextLine() const override { return hasNext; }
    bool HasPreviousLine() const override { return hasPrevious; }
    uint16_t PlaceCommands() const override { return 0; }
    bool HasPositionFromThisPlace() const override { return false; }
    int PlayListCount() const override { return static_cast<int>(playList.size()); }
    // The line counts from 0 and must be below PlayListCount(), since QStringList::at does not
    // accept an index out of range.
    QString PlayListPath(int line) const override { return playList.at(line); }
    bool IsInPlayList(const QString& path) const override { return playList.contains(path); }

    void Play() override { calls.push_back("play"); }
    void Pause() override { calls.push_back("pause"); }
    void Stop() override { calls.push_back("stop"); }
    // The flag really flips, because a caller that asks for a given repeat mode has to read
    // IsRepeat() to know whether a toggle is still needed.
    void ToggleRepeat() override {
        repeat = !repeat;
        calls.push_back("repeat");
    }
    void NextLine() override { calls.push_back("next line"); }
    void PreviousLine() override { calls.push_back("previous line"); }
    void SeekToMicroseconds(int64_t microseconds) override { calls.push_back("seek " + std::to_string(microseconds)); }
    void SetVolume(double) override { calls.push_back("volume"); }
    // Opening succeeds for every path and touches neither opened nor state.
    void OpenSong(const QString& path) override {
        lastOpened = path;
        calls.push_back("open " + path.toStdString());
    }
    // Adds whatever was opened last, so it has to follow the OpenSong of that song. Neither
    // capacity nor duplicates are checked here: an add that should not have been asked for shows
    // up as an extra call and fails the comparison.
    void AddLastOpenedToPlayList() override {
        playList << lastOpened;
        calls.push_back("add " + lastOpened.toStdString());
    }
    void PlayTheList() override { calls.push_back("play the list"); }
    void PlayListFrom(int line) override { calls.push_back("play from " + std::to_string(line)); }
    void ShowRefusedInput(const QString& reason) override { calls.push_back("refused: " + reason.toStdString()); }
    // The quotes keep an empty token visible in the recorded string.
    void Raise(const QString& token) override { calls.push_back("raise '" + token.toStdString() + "'"); }
    void Quit() override { calls.push_back("quit"); }
    void AcceptSongDrops() override { calls.push_back("accept drops"); }
};

struct IntakeCase {
    const char* name;
    QStringList listHeld;
    QStringList given;
    Calls calls;
};

// GoogleTest finds this by argument-dependent lookup, so it has to sit in the namespace of the
// type. Without it a failing case would be printed as raw bytes instead of its name.
void PrintTo(const IntakeCase& c, std::ostream* os) { *os << c.name; }

class Intake : public ::testing::TestWithParam<IntakeCase> {};

TEST_P(Intake, OpensEachSongAddsItAndPlaysTheListFromTheFirst) {
    const IntakeCase c = GetParam();
    StandInWindow window;
    // Filling the list directly records no call, so the expectation holds only what OpenSongs asks
    // for.
    window.playList = c.listHeld;
    OpenSongs(&window, c.given);
    EXPECT_EQ(window.calls, c.calls);
}

// A list at exactly kSongCapacity. Its paths are numbered, /m/0.mp3 upwards, so none equals a song
// given in the case and only the lack of room can keep those out.
QStringList Full() {
    QStringList songs;
    for (int n = 0; n < kSongCapacity; ++n) songs << QStringLiteral("/m/%1.mp3").arg(n);
    return songs;
}

INSTANTIATE_TEST_SUITE_P(
    Table, Intake,
    ::testing::Values(
        IntakeCase {"one_song", {}, {"/m/a.mp3"}, {"open /m/a.mp3"}},
        IntakeCase {"two_into_an_empty_list",
                    {},
                    {"/m/a.mp3", "/m/b.mp3"},
                    {"open /m/a.mp3", "add /m/a.mp3", "open /m/b.mp3", "add /m/b.mp3", "play the list"}},
        IntakeCase {"below_what_the_list_held",
                    {"/m/x.mp3"},
                    {"/m/a.mp3", "/m/b.mp3"},
                    {"open /m/a.mp3", "add /m/a.mp3", "open /m/b.mp3", "add /m/b.mp3", "play from 1"}},
        IntakeCase {"a_song_the_list_holds_stays_where_it_is",
                    {"/m/x.mp3", "/m/b.mp3"},
                    {"/m/a.mp3", "/m/b.mp3"},
                    {"open /m/a.mp3", "add /m/a.mp3", "open /m/b.mp3", "play from 2"}},
        IntakeCase {"named_twice_taken_once",
                    {},
                    {"/m/a.mp3", "/m/a.mp3", "/m/b.mp3"},
                    {"open /m/a.mp3", "add /m/a.mp3", "open /m/b.mp3", "add /m/b.mp3", "play the list"}},
        // A full list takes none of them: the list plays from its start.
        IntakeCase {"a_full_list", Full(), {"/m/a.mp3", "/m/b.mp3"}, {"open /m/a.mp3", "open /m/b.mp3", "play the list"}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

struct MprisCase {
    const char* name;
    uint32_t state;
    bool opened;
    bool hasNext;
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    void (*ask)(MprisService&);
    Calls calls;
};

void PrintTo(const MprisCase& c, std::ostream* os) { *os << c.name; }

class MprisOnTheInterface : public ::testing::TestWithParam<MprisCase> {};

// MPRIS acts only where the window's own button would, and asks the interface alone.
TEST_P(MprisOnTheInterface, CallsTheWindowOnlyWhereItsButtonWouldAct) {
    const MprisCase c = GetParam();
    StandInWindow window;
    window.state = c.state;
    window.opened = c.opened;
    window.hasNext = c.hasNext;
    // Four seconds in, the base that the relative seeks are counted from.
    window.heard = 4'000'000;
    {
        // The inner block ends the service before the calls are compared and while the window it
        // points to still exists. Calls made while it is built or destroyed would count too.
        MprisService mpris(&window);
        c.ask(mpris);
    }
    EXPECT_EQ(window.calls, c.calls);
}

constexpr uint32_t kPlaying = DECODER_STATE_PLAYING;
constexpr uint32_t kPaused = DECODER_STATE_PAUSED;
constexpr uint32_t kStopped = DECODER_STATE_STOPPED;

// An empty expectation means the request must not reach the window at all. Seek is relative:
// 4'000'000 heard plus 1'500'000 gives 5'500'000. Adding the largest qlonglong to 4'000'000 would
// overflow, so the sum is expected to stop at that largest value, not wrap to a negative one; the
// length of the song does not cap it here.
INSTANTIATE_TEST_SUITE_P(
    Table, MprisOnTheInterface,
    ::testing::Values(
        MprisCase {"play_pause_while_playing", kPlaying, true, false, [](MprisService& m) { m.playPause(); }, {"pause"}},
        MprisCase {"play_pause_while_paused", kPaused, true, false, [](MprisService& m) { m.playPause(); }, {"play"}},
        MprisCase {"play_with_nothing_opened", kStopped, false, false, [](MprisService& m) { m.play(); }, {}},
        MprisCase {"pause_while_stopped", kStopped, true, false, [](MprisService& m) { m.pause(); }, {}},
        MprisCase {"stop_while_stopped", kStopped, true, false, [](MprisService& m) { m.stop(); }, {}},
        MprisCase {"next_while_paused", kPaused, true, true, [](MprisService& m) { m.next(); }, {"next line"}},
        MprisCase {"next_with_no_line_to_go_to", kPlaying, true, false, [](MprisService& m) { m.next(); }, {}},
        MprisCase {"seek_from_the_place_heard", kPlaying, true, false, [](MprisService& m) { m.seek(1'500'000); },
                   {"seek 5500000"}},
        MprisCase {"seek_that_would_overflow", kPlaying, true, false,
                   [](MprisService& m) { m.seek(std::numeric_limits<qlonglong>::max()); },
                   {"seek " + std::to_string(std::numeric_limits<qlonglong>::max())}},
        MprisCase {"seek_while_stopped", kStopped, true, false, [](MprisService& m) { m.seek(1'000'000); }, {}},
        MprisCase {"loop_track_twice", kPlaying, true, false,
                   [](MprisService& m) {
                       // The first request finds repeat off and toggles it on.
                       m.setLoopStatus(QStringLiteral("Track"));
                       // The second finds it already on and must do nothing; another toggle would
                       // switch it off again and record a second "repeat".
                       m.setLoopStatus(QStringLiteral("Track"));
                   },
                   {"repeat"}},
        MprisCase {"loop_over_the_list_is_not_offered", kPlaying, true, false,
                   [](MprisService& m) { m.setLoopStatus(QStringLiteral("Playlist")); }, {}},
        MprisCase {"raise_comes_with_no_token", kStopped, true, false, [](MprisService& m) { m.raise(); }, {"raise ''"}},
        MprisCase {"quit", kPlaying, true, false, [](MprisService& m) { m.quit(); }, {"quit"}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
