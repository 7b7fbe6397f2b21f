// What joins the window to the desktop, over the fake decoding library: the command
// line, drops, and the MPRIS methods' guards, each going through the window's handlers.
#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUrl>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <future>
#include <limits>
#include <ostream>

#include "command_line.h"
#include "list_box.h"
#include "local_path.h"
#include "mpris.h"
#include "single_instance.h"
#include "song_intake.h"
#include "song_tags.h"
#include "window_fixture.h"

namespace {

using Cmds = std::vector<std::string>;

// A session bus of these tests' own, started before any test uses the bus, so that the
// MPRIS service registers and its signals go out; it goes with the test program.
class PrivateSessionBus : public ::testing::Environment {
public:
    void SetUp() override {
        QProcess daemon;
        daemon.start(QStringLiteral("dbus-daemon"),
                     {QStringLiteral("--session"), QStringLiteral("--fork"), QStringLiteral("--print-address=1"),
                      QStringLiteral("--print-pid=1")});
        if (!daemon.waitForFinished(5000)) return;
        const QStringList lines = QString::fromLocal8Bit(daemon.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        if (lines.size() < 2) return;
        qputenv("DBUS_SESSION_BUS_ADDRESS", lines[0].toLocal8Bit());
        m_pid = lines[1].toInt();
    }
    void TearDown() override {
        if (m_pid > 0) ::kill(m_pid, SIGTERM);
    }

private:
    int m_pid = 0;
};

const auto* const kBus = ::testing::AddGlobalTestEnvironment(new PrivateSessionBus);

struct DropCase {
    const char* name;
    std::vector<QString> urls;  // empty: plain text only
    bool accepted;
    Cmds sent;
    int playListLines;
};

void PrintTo(const DropCase& c, std::ostream* os) { *os << c.name; }

class Drops : public WindowTest, public ::testing::WithParamInterface<DropCase> {};

TEST_P(Drops, FilesGoTheWayOfTheCommandLineAndAnythingElseIsRefused) {
    const DropCase c = GetParam();
    TakeSongDrops(dlg->Desktop());
    QMimeData data;
    if (c.urls.empty()) {
        data.setText(QStringLiteral("/music/a.mp3"));
    } else {
        QList<QUrl> urls;
        for (const QString& u : c.urls) urls << QUrl(u);
        data.setUrls(urls);
    }
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(dlg.get(), &enter);
    EXPECT_EQ(enter.isAccepted(), c.accepted);
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(dlg.get(), &drop);
    Pump();
    EXPECT_EQ(Sent(), c.sent);
    EXPECT_EQ(dlg->m_listPlay->count(), c.playListLines);
    EXPECT_TRUE(prompt.shown.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, Drops,
    ::testing::Values(DropCase {"one_file", {"file:///music/a.mp3"}, true, {"open /music/a.mp3", "play"}, 0},
                      DropCase {"two_files",
                                {"file:///music/a.mp3", "file:///music/b.mp3"},
                                true,
                                {"open /music/a.mp3", "play", "stop", "open /music/b.mp3", "play", "stop", "open /music/a.mp3", "play"},
                                2},
                      // A name that is not UTF-8 (Latin-1 "café") reaches the decoder byte for byte.
                      DropCase {"latin1_name", {"file:///music/caf%E9.mp3"}, true, {"open /music/caf\xe9.mp3", "play"}, 0},
                      DropCase {"plain_text", {}, false, {}, 0},
                      DropCase {"nul_in_the_name", {"file:///music/a.mp3%00.txt"}, false, {}, 0},
                      DropCase {"another_hosts_file", {"file://otherhost/music/a.mp3"}, false, {}, 0},
                      DropCase {"localhost", {"file://localhost/music/a.mp3"}, true, {"open /music/a.mp3", "play"}, 0},
                      DropCase {"web_address", {"https://example.org/a.mp3"}, false, {}, 0},
                      DropCase {"a_file_and_a_web_address", {"file:///music/a.mp3", "https://example.org/b.mp3"}, false,
                                {}, 0}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(WindowTest, MoreSongsThanThePlayListHoldsFillItAndNothingRefuses) {
    QStringList paths;
    for (int n = 0; n < 27; ++n) paths << QString("/music/song%1.mp3").arg(n);
    OpenSongs(dlg->Desktop(), paths);
    EXPECT_EQ(dlg->m_listPlay->count(), 25);
    EXPECT_EQ(dlg->m_listHistory->count(), 25);
    EXPECT_TRUE(prompt.shown.empty());
    EXPECT_TRUE(dlg->IsListMode());
    const Cmds sent = Sent();
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(sent[sent.size() - 2], "open /music/song0.mp3");  // the list plays from its first line
    EXPECT_EQ(sent.back(), "play");
}

// The MPRIS methods act only where the window's button would, and never show a box.
TEST_F(WindowTest, MprisMethodsRunTheButtonsHandlersAndNeverRefuseWithABox) {
    MprisService mpris(dlg->Desktop());
    mpris.play();
    mpris.pause();
    mpris.stop();
    mpris.next();
    mpris.previous();
    EXPECT_TRUE(Sent().empty()) << "nothing opened: nothing to do";
    EXPECT_FALSE(mpris.playerProperties().value("CanPlay").toBool());

    Open("a.mp3");
    fake_decoder::PostState(1);
    Pump();
    Sent();
    const QVariantMap playing = mpris.playerProperties();
    EXPECT_EQ(playing.value("PlaybackStatus").toString(), "Playing");
    EXPECT_TRUE(playing.value("CanPlay").toBool()) << "Play refuses only with nothing opened";
    EXPECT_TRUE(playing.value("CanPause").toBool());
    EXPECT_FALSE(playing.value("CanGoNext").toBool()) << "not playing the list";
    EXPECT_EQ(playing.value("Metadata").toMap().value("xesam:title").toString(), "a.mp3");
    EXPECT_EQ(playing.value("Metadata").toMap().value("xesam:url").toString(), "file:///music/a.mp3");
    mpris.next();
    mpris.previous();
    mpris.play();  // already playing: the handler does nothing
    EXPECT_TRUE(Sent().empty());
    mpris.pause();
    EXPECT_EQ(Sent(), (Cmds {"pause"}));
    EXPECT_TRUE(prompt.shown.empty());
}

// Volume is the stream's (the mixer's scale, 0..1, held within it); the property is what
// the library last told, so a change made in the desktop's mixer shows too. Mute stays apart.
TEST_F(WindowTest, MprisVolumeIsTheStreamsAndWhatTheLibraryTellsBack) {
    MprisService mpris(dlg->Desktop());
    EXPECT_EQ(mpris.playerProperties().value("Volume").toDouble(), 1.0);
    for (const auto& [asked, sent] : std::vector<std::pair<double, std::string>> {
             {0.5, "volume 32768/65536"}, {0.0, "volume 0/65536"}, {-0.3, "volume 0/65536"},
             {1.7, "volume 65536/65536"}, {0.25, "volume 16384/65536"}}) {
        mpris.setVolume(asked);
        EXPECT_EQ(Sent(), Cmds {sent}) << asked;
    }
    mpris.setVolume(std::numeric_limits<double>::quiet_NaN());
    EXPECT_TRUE(Sent().empty()) << "NaN is no volume";
    EXPECT_EQ(mpris.playerProperties().value("Volume").toDouble(), 1.0) << "not until the library says so";
    fake_decoder::PostInt(DECODER_NOTIFY_VOLUME, 16384);
    Pump();
    EXPECT_EQ(mpris.playerProperties().value("Volume").toDouble(), 0.25);
    Open("a.mp3");
    Notify(DECODER_STATE_PLAYING);
    Sent();
    dlg->OnMute();
    EXPECT_EQ(Sent(), Cmds {"mute"});
    EXPECT_EQ(mpris.playerProperties().value("Volume").toDouble(), 0.25) << "mute is not a volume";
}

// A jump within the song, from the window's bar here, is told with Seeked once the first
// time code from the new place has come; playing on, or a new song, is not a jump. The
// position is what the library says is heard, in microseconds, read when asked.
TEST_F(WindowTest, MprisTellsAJumpOfThePlaceWithSeeked) {
    MprisService mpris(dlg->Desktop());
    ASSERT_TRUE(mpris.registered()) << "no session bus";
    QDBusAbstractAdaptor* player = nullptr;
    for (auto* adaptor : mpris.findChildren<QDBusAbstractAdaptor*>())
        if (adaptor->metaObject()->indexOfSignal("Seeked(qlonglong)") >= 0) player = adaptor;
    ASSERT_NE(player, nullptr);
    QSignalSpy seeked(player, SIGNAL(Seeked(qlonglong)));

    Open("a.mp3");
    fake_decoder::PostInt(DECODER_NOTIFY_DURATION, 100);
    Notify(DECODER_STATE_PLAYING);
    fake_decoder::SetHeardMicroseconds(5'123'456);
    fake_decoder::Post(DECODER_NOTIFY_TIMECODE, {0, 0, 5});
    Pump();
    EXPECT_EQ(mpris.position(), 5'123'456);
    EXPECT_EQ(seeked.count(), 0) << "a new song is not a jump";

    dlg->m_slider->setSliderDown(true);
    dlg->m_slider->setSliderPosition(200);
    dlg->m_slider->setSliderDown(false);
    Pump();
    EXPECT_EQ(seeked.count(), 0) << "nothing heard from the new place yet";
    fake_decoder::SetHeardMicroseconds(50'000'321);
    fake_decoder::PostInt(DECODER_NOTIFY_POSITION, 200);
    fake_decoder::Post(DECODER_NOTIFY_TIMECODE, {0, 0, 50});
    Pump();
    ASSERT_EQ(seeked.count(), 1);
    EXPECT_EQ(seeked.at(0).at(0).toLongLong(), 50'000'321);
    fake_decoder::Post(DECODER_NOTIFY_TIMECODE, {0, 0, 51});
    Pump();
    EXPECT_EQ(seeked.count(), 1) << "playing on is not a jump";
    Notify(DECODER_STATE_STOPPED);
    EXPECT_EQ(mpris.position(), 0) << "stopped: at the start";
}

// Seek and SetPosition as MPRIS clients expect them, on a song of 100.003 s heard at
// 10 s: to the millisecond asked, in milliseconds of the exact length (not the position
// bar's 400 steps over whole seconds). Seek before the start goes to the start, past the
// end ends the song (which moves a play list on, or stops), and never overflows;
// SetPosition ignores a place before the start, past the length, or for another track,
// and reaches every place before the length.
struct SeekCase {
    const char* name;
    bool absolute;  // SetPosition (else Seek)
    qlonglong microseconds;
    bool staleTrack;
    Cmds sent;
};

void PrintTo(const SeekCase& c, std::ostream* os) { *os << c.name; }

class MprisSeeks : public WindowTest, public ::testing::WithParamInterface<SeekCase> {};

TEST_P(MprisSeeks, GoWhereMprisClientsExpect) {
    const SeekCase c = GetParam();
    MprisService mpris(dlg->Desktop());
    Open("a.mp3");
    fake_decoder::PostInt(DECODER_NOTIFY_DURATION, 100);
    fake_decoder::SetLengthMicroseconds(100'003'000);
    Notify(DECODER_STATE_PLAYING);
    fake_decoder::SetHeardMicroseconds(10'000'000);
    const QVariantMap metadata = mpris.playerProperties().value("Metadata").toMap();
    EXPECT_EQ(metadata.value("mpris:length").toLongLong(), 100'003'000);
    const QString track = metadata.value("mpris:trackid").value<QDBusObjectPath>().path();
    Sent();
    if (c.absolute) {
        mpris.setPosition(c.staleTrack ? QStringLiteral("/org/sonvik/Track/0") : track, c.microseconds);
    } else {
        mpris.seek(c.microseconds);
    }
    EXPECT_EQ(Sent(), c.sent);
}

constexpr qlonglong kMax = std::numeric_limits<qlonglong>::max();
constexpr qlonglong kMin = std::numeric_limits<qlonglong>::min();

INSTANTIATE_TEST_SUITE_P(
    Table, MprisSeeks,
    ::testing::Values(SeekCase {"forward_5s", false, 5'000'000, false, {"seek 15000/100003"}},
                      SeekCase {"forward_a_millisecond", false, 1'000, false, {"seek 10001/100003"}},
                      SeekCase {"back_5s", false, -5'000'000, false, {"seek 5000/100003"}},
                      SeekCase {"back_past_the_start", false, -60'000'000, false, {"seek 0/100003"}},
                      SeekCase {"past_the_end", false, 95'000'000, false, {"seek 100003/100003"}},
                      SeekCase {"largest_offset", false, kMax, false, {"seek 100003/100003"}},
                      SeekCase {"smallest_offset", false, kMin, false, {"seek 0/100003"}},
                      SeekCase {"set_50s", true, 50'000'000, false, {"seek 50000/100003"}},
                      SeekCase {"set_to_the_millisecond", true, 33'981'400, false, {"seek 33981/100003"}},
                      SeekCase {"set_in_the_last_second", true, 100'002'600, false, {"seek 100002/100003"}},
                      SeekCase {"set_the_length", true, 100'003'000, false, {"seek 100003/100003"}},
                      SeekCase {"set_past_the_length", true, 100'003'001, false, {}},
                      SeekCase {"set_negative", true, -1, false, {}},
                      SeekCase {"set_largest", true, kMax, false, {}},
                      SeekCase {"set_for_another_track", true, 50'000'000, true, {}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Metadata tells only the song now open: one that cannot be opened has no length, nor
// the tags of the one before.
TEST_F(WindowTest, MprisMetadataOfASongThatCannotBeOpenedKeepsNothingOfTheOneBefore) {
    MprisService mpris(dlg->Desktop());
    Open("a.mp3");
    fake_decoder::PostInt(DECODER_NOTIFY_DURATION, 20);
    fake_decoder::SetLengthMicroseconds(20'000'000);
    Notify(DECODER_STATE_PLAYING);
    EXPECT_EQ(mpris.playerProperties().value("Metadata").toMap().value("mpris:length").toLongLong(), 20'000'000);
    Open("missing.mp3");
    fake_decoder::SetLengthMicroseconds(0);  // as the library has it after a failed open
    fake_decoder::Post(DECODER_NOTIFY_INPUT, {1, DECODER_REASON_UNREADABLE});
    Pump();
    const QVariantMap metadata = mpris.playerProperties().value("Metadata").toMap();
    EXPECT_EQ(metadata.value("xesam:url").toString(), "file:///music/missing.mp3");
    EXPECT_FALSE(metadata.contains("mpris:length")) << metadata.value("mpris:length").toLongLong();
    EXPECT_FALSE(metadata.contains("xesam:artist"));
}

// LoopStatus is Player > Repeat, both ways; a loop over the list is not offered.
TEST_F(WindowTest, MprisLoopStatusIsRepeatBothWays) {
    MprisService mpris(dlg->Desktop());
    EXPECT_EQ(mpris.playerProperties().value("LoopStatus").toString(), "None");
    mpris.setLoopStatus(QStringLiteral("Track"));
    EXPECT_TRUE(dlg->IsRepeat());
    EXPECT_TRUE(Checked(ID_PLAYER_REPEAT));
    EXPECT_EQ(mpris.playerProperties().value("LoopStatus").toString(), "Track");
    mpris.setLoopStatus(QStringLiteral("Playlist"));
    EXPECT_TRUE(dlg->IsRepeat()) << "not offered: nothing changes";
    dlg->OnRepeat();  // the window's own menu item
    EXPECT_EQ(mpris.playerProperties().value("LoopStatus").toString(), "None");
    mpris.setLoopStatus(QStringLiteral("None"));
    EXPECT_FALSE(dlg->IsRepeat());
    EXPECT_TRUE(prompt.shown.empty());
}

// Media keys work the play list whenever it has a line to go to, also paused or stopped
// (where the window's buttons would refuse): the line then plays as at a song's end.
TEST_F(WindowTest, MprisNextAndPreviousWorkThePlayListPlayingOrNot) {
    MprisService mpris(dlg->Desktop());
    OpenSongs(dlg->Desktop(), {"/music/a.mp3", "/music/b.mp3", "/music/c.mp3"});
    Notify(DECODER_STATE_PLAYING);
    EXPECT_TRUE(mpris.playerProperties().value("CanGoNext").toBool());
    EXPECT_FALSE(mpris.playerProperties().value("CanGoPrevious").toBool()) << "on the first line";
    Sent();
    mpris.next();
    EXPECT_EQ(Sent(), Cmds {"seek 400/400"}) << "playing: the Next button's way";
    Notify(DECODER_STATE_ENDED);
    Sent();
    Notify(DECODER_STATE_PLAYING);
    Notify(DECODER_STATE_PAUSED);
    EXPECT_TRUE(mpris.playerProperties().value("CanGoNext").toBool());
    EXPECT_TRUE(mpris.playerProperties().value("CanGoPrevious").toBool());
    mpris.next();
    EXPECT_EQ(Sent(), (Cmds {"stop", "open /music/c.mp3", "play"}));
    Notify(DECODER_STATE_STOPPED);
    EXPECT_FALSE(mpris.playerProperties().value("CanGoNext").toBool()) << "on the last line";
    EXPECT_TRUE(mpris.playerProperties().value("CanGoPrevious").toBool());
    mpris.next();
    EXPECT_TRUE(Sent().empty());
    mpris.previous();
    EXPECT_EQ(Sent(), (Cmds {"stop", "open /music/b.mp3", "play"}));
    EXPECT_TRUE(prompt.shown.empty());
}

// The song's tags (ID3v2, else ID3v1) are read off the UI thread; until then, and for a
// song without a title, the title is the file name. The cover is written once to the
// cache folder and named by mpris:artUrl. The window still shows the file name.
struct TagCase {
    const char* file;
    QString title;
    QString artist;
    QString album;
    int track;
    bool cover;
};

void PrintTo(const TagCase& c, std::ostream* os) { *os << c.file; }

class MprisTags : public WindowTest, public ::testing::WithParamInterface<TagCase> {};

TEST_P(MprisTags, ComeFromTheSongsTags) {
    const TagCase c = GetParam();
    QTemporaryDir cache;
    ASSERT_TRUE(cache.isValid());
    qputenv("XDG_CACHE_HOME", cache.path().toLocal8Bit());
    MprisService mpris(dlg->Desktop());
    const QString path = QStringLiteral(SONVIK_FIXTURES "/") + QString::fromLatin1(c.file);
    OpenSongs(dlg->Desktop(), {path});
    const auto metadata = [&] { return mpris.playerProperties().value("Metadata").toMap(); };
    EXPECT_EQ(metadata().value("xesam:title").toString(), QString::fromLatin1(c.file)) << "before the tags are read";
    ASSERT_TRUE(PumpUntil([&] { return metadata().value("xesam:title").toString() == c.title; }))
        << metadata().value("xesam:title").toString().toStdString();
    const QVariantMap m = metadata();
    EXPECT_EQ(m.value("xesam:artist").toStringList(), c.artist.isEmpty() ? QStringList() : QStringList {c.artist});
    EXPECT_EQ(m.value("xesam:album").toString(), c.album);
    EXPECT_EQ(m.value("xesam:trackNumber").toInt(), c.track);
    EXPECT_EQ(dlg->windowTitle(), QString::fromLatin1(c.file));
    if (!c.cover) {
        EXPECT_FALSE(m.contains("mpris:artUrl"));
        return;
    }
    const QString art = PathFromUrl(QUrl(m.value("mpris:artUrl").toString()));
    ASSERT_TRUE(art.startsWith(cache.path() + "/sonvik/covers/")) << art.toStdString();
    QFile written(art);
    QFile original(QStringLiteral(SONVIK_FIXTURES "/cover.png"));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly) && original.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), original.readAll());
    qunsetenv("XDG_CACHE_HOME");
}

INSTANTIATE_TEST_SUITE_P(
    Table, MprisTags,
    ::testing::Values(TagCase {"tagged_v2_cover.mp3", QString::fromUtf8("Grüße – Title"), "The Artist", "The Album", 7, true},
                      TagCase {"tagged_v1.mp3", "Old Title", "Old Artist", "Old Album", 3, false},
                      TagCase {"mpeg1_l3_cbr_stereo.mp3", "mpeg1_l3_cbr_stereo.mp3", {}, {}, 0, false}),
    [](const auto& param_info) {
        std::string name = param_info.param.file;
        return name.substr(0, name.find('.'));
    });

// The song's address goes out percent-encoded (a space, '#', '%', a byte that is not UTF-8).
TEST_F(WindowTest, MprisUrlIsPercentEncoded) {
    MprisService mpris(dlg->Desktop());
    OpenSongs(dlg->Desktop(), {PathFromNative("/music/a b#100%\xe9.mp3")});
    EXPECT_EQ(mpris.playerProperties().value("Metadata").toMap().value("xesam:url").toString(),
              "file:///music/a%20b%23100%25%E9.mp3");
}

// A refused address says why in the stream part of the status bar, and opens nothing.
TEST_F(WindowTest, MprisOpenUriRefusesWhatIsNotALocalFileAndSaysWhy) {
    MprisService mpris(dlg->Desktop());
    mpris.openUri(QStringLiteral("file:///music/a.mp3%00/../../../../etc/passwd"));
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(Status(0), "Not a valid file name");
    mpris.openUri(QStringLiteral("file://otherhost/music/a.mp3"));
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(Status(0), "Only local files can be played");
    mpris.openUri(QStringLiteral("file://localhost/music/a.mp3"));
    EXPECT_EQ(Sent(), (Cmds {"open /music/a.mp3", "play"}));
    EXPECT_TRUE(prompt.shown.empty());
}

// Every address from outside goes through one check.
struct UrlCase {
    const char* name;
    QString url;
    QByteArray path;  // empty: refused
    QString refusal;
};

void PrintTo(const UrlCase& c, std::ostream* os) { *os << c.name; }

class OutsideUrls : public ::testing::TestWithParam<UrlCase> {};

TEST_P(OutsideUrls, AreLocalFilesOfThisHostOrRefused) {
    const UrlCase c = GetParam();
    const OutsidePath got = PathFromUrlText(c.url);
    EXPECT_EQ(NativePath(got.path), c.path);
    EXPECT_EQ(got.refusal, c.refusal);
}

const QString kNotLocal = QStringLiteral("Only local files can be played");
const QString kBadName = QStringLiteral("Not a valid file name");

INSTANTIATE_TEST_SUITE_P(
    Table, OutsideUrls,
    ::testing::Values(UrlCase {"plain", "file:///music/a.mp3", "/music/a.mp3", {}},
                      UrlCase {"localhost", "file://localhost/music/a.mp3", "/music/a.mp3", {}},
                      UrlCase {"localhost_in_capitals", "file://LOCALHOST/music/a.mp3", "/music/a.mp3", {}},
                      UrlCase {"latin1_byte", "file:///music/caf%E9.mp3", "/music/caf\xe9.mp3", {}},
                      UrlCase {"decoded_once", "file:///music/a%2520b.mp3", "/music/a%20b.mp3", {}},
                      UrlCase {"typed_space", "file:///music/a b.mp3", "/music/a b.mp3", {}},
                      UrlCase {"nul_then_extension", "file:///music/a.mp3%00.txt", {}, kBadName},
                      UrlCase {"nul_then_climb", "file:///music/a.mp3%00/../../../../etc/passwd", {}, kBadName},
                      UrlCase {"query", "file:///music/a.mp3?x=1", {}, kBadName},
                      UrlCase {"fragment", "file:///music/a.mp3#x", {}, kBadName},
                      UrlCase {"relative", "file:a.mp3", {}, kBadName},
                      UrlCase {"other_host", "file://otherhost/music/a.mp3", {}, kNotLocal},
                      UrlCase {"user_and_port", "file://me@localhost:21/music/a.mp3", {}, kNotLocal},
                      UrlCase {"web", "https://example.org/a.mp3", {}, kNotLocal},
                      UrlCase {"no_scheme", "/music/a.mp3", {}, kNotLocal},
                      UrlCase {"empty", "", {}, kNotLocal}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Several songs in one intake (a drop, a command line, a hand-over): one song named
// twice is one song, a song the list already holds is not added again, no box comes,
// and the list plays from the first of them.
TEST_F(WindowTest, SongsNamedTwiceInOneIntakeAreOneSongWithNoBox) {
    QStringList paths;
    for (int n = 0; n < 30; ++n) paths << QStringLiteral("/music/a.mp3");
    OpenSongs(dlg->Desktop(), paths);
    EXPECT_EQ(Sent(), (Cmds {"open /music/a.mp3", "play"}));
    EXPECT_EQ(Lines(dlg->m_listHistory), QStringList {"a.mp3"});

    OpenSongs(dlg->Desktop(), {"/music/b.mp3", "/music/b.mp3", "/music/c.mp3", "/music/b.mp3"});
    EXPECT_EQ(Lines(dlg->m_listPlay), (QStringList {"b.mp3", "c.mp3"}));
    Sent();
    OpenSongs(dlg->Desktop(), {"/music/c.mp3", "/music/d.mp3", "/music/e.mp3"});
    EXPECT_EQ(Lines(dlg->m_listPlay), (QStringList {"b.mp3", "c.mp3", "d.mp3", "e.mp3"}));
    const Cmds sent = Sent();
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(sent[sent.size() - 2], "open /music/c.mp3") << "the list plays from the first of them";
    EXPECT_EQ(dlg->m_playList.ListIndex(), 2);
    EXPECT_TRUE(prompt.shown.empty());
}

// Whatever is named like a song, the tag reader opens only a regular file: a FIFO that
// no one writes, a device that never ends, a folder give no tags, at once.
struct UnreadableCase {
    const char* name;
    QString path;  // in the test's folder where relative
};

void PrintTo(const UnreadableCase& c, std::ostream* os) { *os << c.name; }

class TagReader : public ::testing::TestWithParam<UnreadableCase> {};

TEST_P(TagReader, NeverWaitsOnWhatIsNotARegularFile) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    ASSERT_EQ(::mkfifo(QFile::encodeName(folder.path() + "/fifo.mp3").constData(), 0600), 0);
    ASSERT_TRUE(QDir().mkpath(folder.path() + "/folder.mp3"));
    const QString path = GetParam().path.startsWith('/') ? GetParam().path : folder.path() + '/' + GetParam().path;
    auto reading = std::async(std::launch::async, [path] { return ReadSongTags(path); });
    if (reading.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        // Let a reader held in open() go, so that the test ends.
        const int writer = ::open(QFile::encodeName(folder.path() + "/fifo.mp3").constData(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) ::close(writer);
        FAIL() << "the tag reader waited on " << path.toStdString();
    }
    const SongTags tags = reading.get();
    EXPECT_TRUE(tags.title.isEmpty() && tags.artist.isEmpty() && tags.trackNumber == 0 && tags.artUrl.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Table, TagReader,
                         ::testing::Values(UnreadableCase {"fifo", "fifo.mp3"}, UnreadableCase {"dev_zero", "/dev/zero"},
                                           UnreadableCase {"folder", "folder.mp3"},
                                           UnreadableCase {"missing", "missing.mp3"}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// A second launch hands over the token its launcher gave it, so that the running window
// may take the focus on Wayland: XDG_ACTIVATION_TOKEN, else a GTK launcher's
// DESKTOP_STARTUP_ID, as org.freedesktop.Application's platform data carries them.
struct TokenCase {
    const char* name;
    const char* activationToken;  // null: unset
    const char* startupId;
    QVariantMap platformData;
};

void PrintTo(const TokenCase& c, std::ostream* os) { *os << c.name; }

class HandOver : public ::testing::TestWithParam<TokenCase> {};

TEST_P(HandOver, CarriesTheLaunchersToken) {
    const TokenCase c = GetParam();
    const auto set = [](const char* name, const char* value) {
        if (value == nullptr) {
            qunsetenv(name);
        } else {
            qputenv(name, value);
        }
    };
    set("XDG_ACTIVATION_TOKEN", c.activationToken);
    set("DESKTOP_STARTUP_ID", c.startupId);
    const QDBusMessage raise = HandOverCall({});
    EXPECT_EQ(raise.member(), "Activate");
    ASSERT_EQ(raise.arguments().size(), 1);
    EXPECT_EQ(raise.arguments().at(0).toMap(), c.platformData);
    const QDBusMessage open = HandOverCall({PathFromNative("/music/caf\xe9.mp3")});
    EXPECT_EQ(open.member(), "Open");
    ASSERT_EQ(open.arguments().size(), 2);
    EXPECT_EQ(open.arguments().at(0).toStringList(), QStringList {"file:///music/caf%E9.mp3"});
    EXPECT_EQ(open.arguments().at(1).toMap(), c.platformData);
    qunsetenv("XDG_ACTIVATION_TOKEN");
    qunsetenv("DESKTOP_STARTUP_ID");
}

INSTANTIATE_TEST_SUITE_P(
    Table, HandOver,
    ::testing::Values(TokenCase {"none", nullptr, nullptr, {}},
                      TokenCase {"wayland_token", "wl-123", nullptr, {{"activation-token", "wl-123"}}},
                      TokenCase {"gtk_launcher", nullptr, "st-456", {{"activation-token", "st-456"}, {"desktop-startup-id", "st-456"}}},
                      TokenCase {"both", "wl-123", "st-456", {{"activation-token", "wl-123"}, {"desktop-startup-id", "st-456"}}},
                      TokenCase {"empty", "", "", {}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// A raise that comes before the window is there is carried out once it is, and the
// window comes up active; a second launch with songs brings it to the front too.
TEST_F(WindowTest, AHandOverRaisesTheWindowBeforeAndAfterItIsThere) {
    SingleInstance instance;
    instance.raise({{"activation-token", "early"}});
    EXPECT_FALSE(dlg->isVisible());
    instance.attach(dlg->Desktop());
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_TRUE(PumpUntil([&] { return dlg->isActiveWindow(); }));
    dlg->showMinimized();
    EXPECT_TRUE(PumpUntil([&] { return dlg->isMinimized(); }));
    instance.openUris({QStringLiteral("file:///music/a.mp3")});
    instance.raise({});
    EXPECT_FALSE(dlg->isMinimized());
    EXPECT_EQ(Sent(), (Cmds {"open /music/a.mp3", "play"}));
}

struct ArgsCase {
    const char* name;
    std::vector<const char*> args;
    CommandLine::Action action;
    int files;
    int refused = 0;
    int toolkitArgs = -1;  // what the toolkit is given, the program's name first (-1: every argument)
};

void PrintTo(const ArgsCase& c, std::ostream* os) { *os << c.name; }

class Arguments : public ::testing::TestWithParam<ArgsCase> {};

TEST_P(Arguments, AreReadAsTheyStand) {
    const ArgsCase c = GetParam();
    std::vector<char*> argv {const_cast<char*>("sonvik")};
    for (const char* a : c.args) argv.push_back(const_cast<char*>(a));
    const CommandLine line = ParseCommandLine(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(line.action, c.action);
    EXPECT_EQ(line.files.size(), c.files);
    for (const QString& f : line.files) EXPECT_TRUE(f.startsWith('/')) << f.toStdString();
    EXPECT_EQ(line.refused.size(), c.refused);
    for (const QString& r : line.refused) EXPECT_TRUE(r.startsWith("sonvik: ")) << r.toStdString();
    if (c.action == CommandLine::Run) {
        EXPECT_EQ(line.toolkitArgc, c.toolkitArgs < 0 ? static_cast<int>(c.args.size()) + 1 : c.toolkitArgs);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Arguments,
    ::testing::Values(ArgsCase {"nothing", {}, CommandLine::Run, 0},
                      ArgsCase {"two_files", {"a.mp3", "/music/b.mp3"}, CommandLine::Run, 2},
                      ArgsCase {"help", {"a.mp3", "--help"}, CommandLine::Help, 1},
                      ArgsCase {"version", {"--version"}, CommandLine::Version, 0},
                      ArgsCase {"unknown_option", {"--shuffle", "a.mp3"}, CommandLine::Usage, 0},
                      ArgsCase {"dash_file_after_double_dash", {"--", "-odd name.mp3"}, CommandLine::Run, 1, 0, 1},
                      // The toolkit's own options after "--" are files, never its to read.
                      ArgsCase {"toolkit_options_after_double_dash", {"a.mp3", "--", "-display", ":9999"}, CommandLine::Run, 3, 0, 2},
                      ArgsCase {"local_url", {"file:///music/a.mp3"}, CommandLine::Run, 1},
                      ArgsCase {"web_address_refused", {"https://example.org/a.mp3", "b.mp3"}, CommandLine::Run, 1, 1},
                      ArgsCase {"other_host_refused", {"file://otherhost/a.mp3"}, CommandLine::Run, 0, 1},
                      // An address's scheme: a letter, then letters, digits, "+", "-" and ".".
                      ArgsCase {"scheme_with_signs_refused", {"svn+ssh.x-y://host/a.mp3"}, CommandLine::Run, 0, 1},
                      ArgsCase {"scheme_in_capitals_refused", {"HTTPS://example.org/a.mp3"}, CommandLine::Run, 0, 1},
                      ArgsCase {"digit_first_is_a_file", {"1http://a.mp3"}, CommandLine::Run, 1},
                      ArgsCase {"space_in_scheme_is_a_file", {"my music://a.mp3"}, CommandLine::Run, 1},
                      ArgsCase {"colon_before_is_a_file", {"a:b://c.mp3"}, CommandLine::Run, 1},
                      ArgsCase {"one_slash_is_a_file", {"music:/a.mp3"}, CommandLine::Run, 1},
                      ArgsCase {"nothing_before_is_a_file", {"://a.mp3"}, CommandLine::Run, 1},
                      ArgsCase {"empty_refused", {""}, CommandLine::Run, 0, 1},
                      ArgsCase {"lone_dash_is_a_file", {"-"}, CommandLine::Run, 1}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// File names as bytes: every name goes to a path and back unchanged, and is shown with
// U+FFFD for each byte that is not UTF-8.
struct NameCase {
    const char* name;
    QByteArray bytes;
    QString shown;
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class FileNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(FileNames, GoBackByteForByteAndShowWhatDecodes) {
    const NameCase c = GetParam();
    const QString path = PathFromNative(c.bytes);
    EXPECT_EQ(NativePath(path), c.bytes);
    EXPECT_EQ(DisplayName(path), c.shown);
    const QString inUrl = PathFromUrl(UrlFromPath(QStringLiteral("/music/") + path));
    EXPECT_EQ(NativePath(inUrl), "/music/" + c.bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FileNames,
    ::testing::Values(NameCase {"ascii", "song 1.mp3", QStringLiteral("song 1.mp3")},
                      NameCase {"utf8", "Gr\xc3\xbc\xc3\x9f" "e \xe2\x80\x93 \xf0\x9f\x8e\xb5.mp3",
                                QString::fromUtf8("Grüße – 🎵.mp3")},
                      NameCase {"latin1", "caf\xe9.mp3", QStringLiteral("caf\uFFFD.mp3")},
                      NameCase {"lone_continuation", "\x80x", QStringLiteral("\uFFFDx")},
                      NameCase {"cut_sequence", "a\xe2\x82", QStringLiteral("a\uFFFD\uFFFD")},
                      NameCase {"overlong_slash", "\xc0\xaf", QStringLiteral("\uFFFD\uFFFD")},
                      NameCase {"encoded_surrogate", "\xed\xa0\x80", QStringLiteral("\uFFFD\uFFFD\uFFFD")},
                      NameCase {"percent_and_space", "100% a b.mp3", QStringLiteral("100% a b.mp3")}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(WindowTest, ASongWhoseNameIsNotUtf8IsShownWithReplacementsAndReplayedByteForByte) {
    OpenSongs(dlg->Desktop(), {PathFromNative("/music/caf\xe9.mp3")});
    Pump();
    EXPECT_EQ(Sent(), (Cmds {"open /music/caf\xe9.mp3", "play"}));
    EXPECT_EQ(Lines(dlg->m_listHistory), QStringList {QStringLiteral("caf\uFFFD.mp3")});
    EXPECT_EQ(dlg->windowTitle(), QStringLiteral("caf\uFFFD.mp3"));
    // From the history and from the play list the same bytes go to the decoder.
    SelectLine(dlg->m_listHistory, 0);
    dlg->OnDblclkHistoryList();
    dlg->OnAddToPlayList();
    SelectLine(dlg->m_listPlay, 0);
    dlg->OnDblclkPlayList();
    Pump();
    int opens = 0;
    for (const std::string& sent : Sent()) {
        if (sent.rfind("open ", 0) != 0) continue;
        EXPECT_EQ(sent, "open /music/caf\xe9.mp3");
        ++opens;
    }
    EXPECT_EQ(opens, 2);
    EXPECT_TRUE(prompt.shown.empty());
}

TEST(CommandLineNames, ANameThatIsNotUtf8KeepsItsBytes) {
    char name[] = "/music/caf\xe9.mp3";
    char* argv[] = {const_cast<char*>("sonvik"), name};
    const CommandLine line = ParseCommandLine(2, argv);
    ASSERT_EQ(line.files.size(), 1);
    EXPECT_EQ(NativePath(line.files.constFirst()), QByteArray(name));
}

}  // namespace
