// What joins the window to the desktop, over the fake decoding library: the command
// line, drops, and the MPRIS methods' guards, each going through the window's handlers.
#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDropEvent>
#include <QMimeData>
#include <QProcess>
#include <QSignalSpy>
#include <QUrl>

#include <csignal>
#include <ostream>

#include "command_line.h"
#include "list_box.h"
#include "local_path.h"
#include "mpris.h"
#include "song_intake.h"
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
    new SongDropTarget(dlg.get());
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
                      DropCase {"web_address", {"https://example.org/a.mp3"}, false, {}, 0},
                      DropCase {"a_file_and_a_web_address", {"file:///music/a.mp3", "https://example.org/b.mp3"}, false,
                                {}, 0}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(WindowTest, MoreSongsThanThePlayListHoldsFillItAndNothingRefuses) {
    QStringList paths;
    for (int n = 0; n < 27; ++n) paths << QString("/music/song%1.mp3").arg(n);
    OpenSongs(dlg.get(), paths);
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
    MprisService mpris(dlg.get());
    mpris.play();
    mpris.pause();
    mpris.stop();
    mpris.next();
    mpris.setVolume(0.0);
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
    mpris.play();  // already playing: the handler does nothing
    EXPECT_TRUE(Sent().empty());
    mpris.setVolume(0.0);
    EXPECT_EQ(mpris.playerProperties().value("Volume").toDouble(), 0.0);
    mpris.setVolume(0.5);
    EXPECT_EQ(mpris.playerProperties().value("Volume").toDouble(), 1.0);
    mpris.pause();
    EXPECT_EQ(Sent(), (Cmds {"mute", "unmute", "pause"}));
    EXPECT_TRUE(prompt.shown.empty());
}

// A jump within the song, from the window's bar here, is told with Seeked once the first
// time code from the new place has come; playing on, or a new song, is not a jump. The
// position is the time heard (not the time remaining).
TEST_F(WindowTest, MprisTellsAJumpOfThePlaceWithSeeked) {
    MprisService mpris(dlg.get());
    ASSERT_TRUE(mpris.registered()) << "no session bus";
    QDBusAbstractAdaptor* player = nullptr;
    for (auto* adaptor : mpris.findChildren<QDBusAbstractAdaptor*>())
        if (adaptor->metaObject()->indexOfSignal("Seeked(qlonglong)") >= 0) player = adaptor;
    ASSERT_NE(player, nullptr);
    QSignalSpy seeked(player, SIGNAL(Seeked(qlonglong)));

    Open("a.mp3");
    fake_decoder::PostInt(DECODER_NOTIFY_DURATION, 100);
    Notify(DECODER_STATE_PLAYING);
    fake_decoder::Post(DECODER_NOTIFY_TIMECODE, {0, 0, 5});
    Pump();
    EXPECT_EQ(mpris.position(), 5'000'000);
    EXPECT_EQ(seeked.count(), 0) << "a new song is not a jump";

    dlg->m_slider->setSliderDown(true);
    dlg->m_slider->setSliderPosition(200);
    dlg->m_slider->setSliderDown(false);
    Pump();
    EXPECT_EQ(seeked.count(), 0) << "nothing heard from the new place yet";
    fake_decoder::PostInt(DECODER_NOTIFY_POSITION, 200);
    fake_decoder::Post(DECODER_NOTIFY_TIMECODE, {0, 0, 50});
    Pump();
    ASSERT_EQ(seeked.count(), 1);
    EXPECT_EQ(seeked.at(0).at(0).toLongLong(), 50'000'000);
    fake_decoder::Post(DECODER_NOTIFY_TIMECODE, {0, 0, 51});
    Pump();
    EXPECT_EQ(seeked.count(), 1) << "playing on is not a jump";
}

struct ArgsCase {
    const char* name;
    std::vector<const char*> args;
    CommandLine::Action action;
    int files;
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
}

INSTANTIATE_TEST_SUITE_P(
    Table, Arguments,
    ::testing::Values(ArgsCase {"nothing", {}, CommandLine::Run, 0},
                      ArgsCase {"two_files", {"a.mp3", "/music/b.mp3"}, CommandLine::Run, 2},
                      ArgsCase {"help", {"a.mp3", "--help"}, CommandLine::Help, 1},
                      ArgsCase {"version", {"--version"}, CommandLine::Version, 0},
                      ArgsCase {"unknown_option", {"--shuffle", "a.mp3"}, CommandLine::Usage, 0},
                      ArgsCase {"dash_file_after_double_dash", {"--", "-odd name.mp3"}, CommandLine::Run, 1},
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
    OpenSongs(dlg.get(), {PathFromNative("/music/caf\xe9.mp3")});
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
