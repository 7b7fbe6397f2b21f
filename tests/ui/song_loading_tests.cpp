// Open, the history, play-list playback, and what every notification shows.
#include "window_fixture.h"

#include <QTest>
#include <ostream>

namespace {

using Cmds = std::vector<std::string>;

// Reading the sent commands also drops them, so each check sees only what came since the last
// read, and a bare read throws away what the setup sent.
class Loading : public WindowTest {
protected:
    // Adds history lines to the play list by selecting them and pressing Add.
    void AddToPlayList(std::initializer_list<int> historyLines) {
        for (int line : historyLines) {
            dlg->m_listHistory->setCurrentRow(line);
            dlg->OnAddToPlayList();
        }
    }
};

TEST_F(Loading, CancelledOpenChangesNothing) {
    Open("a.mp3");
    Notify(1);
    Sent();
    chooser.answers.push_back({"", ""});  // Cancel
    dlg->OnOpen();
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(dlg->windowTitle(), "a.mp3");
    EXPECT_EQ(Lines(dlg->m_listHistory), QStringList {"a.mp3"});
}

// An Open dialog that could not be shown (its program crashed) is a Cancel that says
// why, in the stream part of the status bar, with no box; what plays goes on.
TEST_F(Loading, AnOpenDialogThatCouldNotBeShownSaysSoAndChangesNothingElse) {
    struct Unshown final : IFileChooser {
        bool ChooseFile(QString*, QString*) override { return false; }
        QString Failure() const override { return QStringLiteral("The Open dialog could not be shown"); }
    } unshown;
    Open("a.mp3");
    Notify(1);
    Sent();
    SetFileChooser(&unshown);
    dlg->OnOpen();
    // Put the fixture's chooser back at once: unshown is a local object, and no pointer to it may
    // be left behind when the test ends.
    SetFileChooser(&chooser);
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(Status(0), "The Open dialog could not be shown");
    EXPECT_EQ(Lines(dlg->m_listHistory), QStringList {"a.mp3"});
    EXPECT_TRUE(prompt.shown.empty());
}

// Whether Open sends a Stop hangs on an earlier file having been opened. No state is reported
// here, so a Stop that waited for a playing state would be missing from the second list.
TEST_F(Loading, FirstOpenSendsNoStopEveryLaterOneDoes) {
    Open("a.mp3");
    EXPECT_EQ(Sent(), (Cmds {"open /music/a.mp3", "play"}));
    EXPECT_EQ(dlg->windowTitle(), "a.mp3");
    EXPECT_TRUE(dlg->m_bFileOpened);
    Open("b.mp3");  // the engine is still reported stopped: Stop all the same
    EXPECT_EQ(Sent(), (Cmds {"stop", "open /music/b.mp3", "play"}));
    EXPECT_EQ(Lines(dlg->m_listHistory), (QStringList {"a.mp3", "b.mp3"}));
}

TEST_F(Loading, PathsWithSpacesAndNonAsciiLettersReachTheDecoderAsTheFileSystemSpellsThem) {
    chooser.answers.push_back({"Grüße aus Köln.mp3", "/music/Neue Lieder/Grüße aus Köln.mp3"});
    dlg->OnOpen();
    EXPECT_EQ(Sent(), (Cmds {"open /music/Neue Lieder/Grüße aus Köln.mp3", "play"}));
    EXPECT_EQ(dlg->windowTitle(), "Grüße aus Köln.mp3");
}

TEST_F(Loading, TheHistoryBoxNeverHoldsMoreThan25Lines) {
    for (int n = 1; n <= 26; ++n) Open(QString("song%1.mp3").arg(n));
    const QStringList lines = Lines(dlg->m_listHistory);
    ASSERT_EQ(lines.size(), 25);
    EXPECT_EQ(lines.first(), "song2.mp3");
    EXPECT_EQ(lines.last(), "song26.mp3");
}

TEST_F(Loading, DoubleClickStopsFirstThenChecksTheSelection) {
    Open("a.mp3");
    Notify(1);
    Sent();
    dlg->m_listHistory->setCurrentRow(-1);
    // With no current row the handler still sends its Stop before it refuses, so a double-click
    // that plays nothing does end the song.
    dlg->OnDblclkHistoryList();
    EXPECT_EQ(Sent(), Cmds {"stop"});
    LastPromptIs("Select an item.", "History");
    dlg->OnDblclkPlayList();
    LastPromptIs("Select an item.", "Play List");
    Notify(0);
    Sent();
    dlg->OnDblclkHistoryList();  // stopped: no Stop
    EXPECT_TRUE(Sent().empty());
}

// Each history line plays its own song, also where two songs share a name.
TEST_F(Loading, DuplicateTitlesPlayTheirOwnPaths) {
    chooser.answers.push_back({"same.mp3", "/one/same.mp3"});
    dlg->OnOpen();
    chooser.answers.push_back({"same.mp3", "/two/same.mp3"});
    dlg->OnOpen();
    Sent();
    // Each replay appends a line at the bottom, so rows 0 and 1 go on naming the two songs first
    // opened; titles could not tell them apart.
    dlg->m_listHistory->setCurrentRow(1);
    dlg->OnDblclkHistoryList();
    EXPECT_EQ(Sent(), (Cmds {"open /two/same.mp3", "play"}));
    dlg->m_listHistory->setCurrentRow(0);
    dlg->OnDblclkHistoryList();
    EXPECT_EQ(Sent(), (Cmds {"open /one/same.mp3", "play"}));
    EXPECT_EQ(Lines(dlg->m_listHistory), (QStringList {"same.mp3", "same.mp3", "same.mp3", "same.mp3"}));
}

TEST_F(Loading, PlayListPlaybackStartsAtLine0AdvancesAtEachEndAndEndsPastTheLast) {
    for (const char* t : {"a.mp3", "b.mp3", "c.mp3"}) Open(t);
    AddToPlayList({0, 1, 2});
    Sent();
    dlg->OnPlayList();
    EXPECT_EQ(Sent(), (Cmds {"stop", "open /music/a.mp3", "play"}));
    EXPECT_TRUE(dlg->IsListMode());
    EXPECT_EQ(dlg->m_playList.ListIndex(), 1);
    Notify(1);
    EXPECT_EQ(Status(2), "Play List");
    Notify(3);
    // One end of stream gives exactly one Stop, though both ending a song and opening the next
    // could send one; a doubled Stop would fail here.
    EXPECT_EQ(Sent(), (Cmds {"stop", "open /music/b.mp3", "play"}));
    Notify(3);
    EXPECT_EQ(Sent(), (Cmds {"stop", "open /music/c.mp3", "play"}));
    Notify(3);
    EXPECT_EQ(Sent(), Cmds {"stop"});
    EXPECT_FALSE(dlg->IsListMode());
    EXPECT_EQ(dlg->m_playList.ListIndex(), 0);
    Notify(0);
    EXPECT_EQ(Status(2), "Single File");
}

TEST_F(Loading, AnOpenDuringPlayListPlaybackKeepsListMode) {
    for (const char* t : {"a.mp3", "b.mp3"}) Open(t);
    AddToPlayList({0, 1});
    dlg->OnPlayList();
    Open("x.mp3");
    EXPECT_TRUE(dlg->IsListMode());
    Sent();
    Notify(3);  // the opened song ends: the list goes on at its index
    EXPECT_EQ(Sent(), (Cmds {"stop", "open /music/b.mp3", "play"}));
}

// The index is a bare position that edits do not adjust, so moving or removing lines changes which
// song it names. It is 1 after the start, 2 once d has begun and 3 once c has begun.
TEST_F(Loading, EditsDuringPlaybackChangeWhatPlaysNext) {
    for (const char* t : {"a.mp3", "b.mp3", "c.mp3", "d.mp3"}) Open(t);
    AddToPlayList({0, 1, 2, 3});
    dlg->OnPlayList();  // a plays; b is next
    dlg->m_listPlay->setCurrentRow(3);
    // The selection has to travel with the moved line: the second press moves d again without a
    // new setCurrentRow.
    dlg->OnMoveUp();  // d moves above c
    dlg->OnMoveUp();  // and above b: now a d b c
    Sent();
    Notify(3);
    EXPECT_EQ(Sent(), (Cmds {"stop", "open /music/d.mp3", "play"}));
    dlg->m_listPlay->setCurrentRow(0);
    dlg->OnRemove();  // a goes: d b c, index 2 now names c, so b is passed over
    Notify(3);
    EXPECT_EQ(Sent(), (Cmds {"stop", "open /music/c.mp3", "play"}));
    // Row 2 is c, the song now playing. One Stop is allowed for the removal and the end together,
    // so taking the playing line away must not send a Stop of its own.
    dlg->m_listPlay->setCurrentRow(2);
    dlg->OnRemove();  // c goes: no line at index 3
    Notify(3);
    EXPECT_EQ(Sent(), Cmds {"stop"});
    EXPECT_FALSE(dlg->IsListMode());
}

TEST_F(Loading, ADoubleClickInEitherBoxEndsListMode) {
    for (const char* t : {"a.mp3", "b.mp3"}) Open(t);
    AddToPlayList({0, 1});
    for (QListWidget* box : {dlg->m_listHistory, dlg->m_listPlay}) {
        dlg->OnPlayList();
        Sent();
        box->setCurrentRow(1);
        box == dlg->m_listPlay ? dlg->OnDblclkPlayList() : dlg->OnDblclkHistoryList();
        EXPECT_EQ(Sent(), (Cmds {"open /music/b.mp3", "play"}));
        EXPECT_FALSE(dlg->IsListMode());
        EXPECT_EQ(dlg->m_playList.ListIndex(), 1);  // unchanged
        Notify(3);
        EXPECT_EQ(Sent(), Cmds {"stop"});  // nothing follows
        Notify(0);                      // the decoder's answer to that Stop
    }
}

TEST_F(Loading, APlayListLineWhoseTitleLeftTheHistoryStillPlaysItsOwnPath) {
    Open("first.mp3");
    AddToPlayList({0});
    // Twenty-five further songs push first.mp3 out of the history, while the play list keeps its
    // line. Playing that line must therefore not depend on finding its title in the history.
    for (int n = 0; n < 25; ++n) Open(QString("later%1.mp3").arg(n));
    ASSERT_FALSE(Lines(dlg->m_listHistory).contains("first.mp3"));
    Sent();
    dlg->m_listPlay->setCurrentRow(0);
    dlg->OnDblclkPlayList();
    EXPECT_EQ(Sent(), (Cmds {"open /music/first.mp3", "play"}));
    EXPECT_EQ(dlg->windowTitle(), "first.mp3");
    EXPECT_EQ(Lines(dlg->m_listHistory).last(), "first.mp3");
    Open("x.mp3");
    Sent();
    dlg->OnPlayList();
    EXPECT_EQ(Sent(), (Cmds {"stop", "open /music/first.mp3", "play"}));
}

TEST_F(Loading, AnEmptyPlayListIsRefusedAndChangesNothing) {
    Open("a.mp3");
    Sent();
    dlg->OnPlayList();
    LastPromptIs("Play List is empty", "My Play List");
    EXPECT_TRUE(Sent().empty());
    EXPECT_FALSE(dlg->IsListMode());
}

// The time text: duration, then time codes, and the end of the stream.
struct TimeCase {
    const char* name;
    int32_t duration;
    // Hours, minutes and seconds already played, in that order; the codes are sent one after
    // another and the last one decides the text.
    std::vector<std::array<uint8_t, 3>> codes;
    bool endOfStream;
    const char* text;
};

class TimeText : public Loading, public ::testing::WithParamInterface<TimeCase> {};

// The text is the duration's hours, minutes and seconds minus those of the time code, each field
// by itself with no borrowing. 3725 seconds are 1, 2 and 5; a code of 1, 2, 4 leaves 0, 0, 1.
TEST_P(TimeText, ShowsTheRemainingTimeFieldByField) {
    const TimeCase c = GetParam();
    // The duration goes first because the remaining time is worked out from it; everything is
    // posted before the one Pump, so only the final text is checked.
    fake_decoder::PostInt(80, c.duration);
    for (const auto& code : c.codes) fake_decoder::Post(78, {code[0], code[1], code[2]});
    if (c.endOfStream) fake_decoder::PostState(3);
    Pump();
    EXPECT_EQ(Status(3), c.text);
}

// With no duration the fields go below zero: 0 less 1 minute and 5 seconds shows as -1 and -5. At
// the end of the stream the seconds read 00 and whole minutes left stay: 660 seconds are 11
// minutes, so an end at 10:59 shows 00:00:00, and one at 9:40, with 1:20 left, shows 00:01:00.
INSTANTIATE_TEST_SUITE_P(
    Cases, TimeText,
    ::testing::Values(TimeCase {"AtTheStart", 3725, {{0, 0, 0}}, false, "Time Remaining  01:02:05"},
                      TimeCase {"OneSecondIn", 3725, {{0, 0, 0}, {1, 2, 4}}, false, "Time Remaining  00:00:01"},
                      TimeCase {"NoDurationYet", 0, {{0, 1, 5}}, false, "Time Remaining  00:-1:-5"},
                      TimeCase {"EndAfterTheLastSecond", 660, {{0, 10, 59}}, true, "Time Remaining  00:00:00"},
                      TimeCase {"EndWithOneTwentyLeft", 660, {{0, 9, 40}}, true, "Time Remaining  00:01:00"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

struct StreamCase {
    uint8_t level, layer;
    uint16_t kbits, hz;
    const char* text;
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.text; }

class StreamText : public Loading, public ::testing::WithParamInterface<StreamCase> {};

// The rate is cut, not rounded: 22050 Hz is 22.05 and shows as 22.0, 11025 Hz is 11.025 and shows
// as 11.0.
TEST_P(StreamText, ShowsLevelLayerRateAndKilohertzCutToOneDecimal) {
    const StreamCase c = GetParam();
    // Six bytes: level, layer, then bit rate and sample rate as 16-bit numbers with the low byte
    // first. 44100 is 0xAC44 and goes out as 0x44, 0xAC.
    fake_decoder::Post(81, {c.level, c.layer, static_cast<uint8_t>(c.kbits), static_cast<uint8_t>(c.kbits >> 8),
                            static_cast<uint8_t>(c.hz), static_cast<uint8_t>(c.hz >> 8)});
    Pump();
    EXPECT_EQ(Status(0), c.text);
}

INSTANTIATE_TEST_SUITE_P(Cases, StreamText,
                         ::testing::Values(StreamCase {1, 3, 128, 44100, "MPEG-1 Layer-3   128kbits/sec  44.1KHz"},
                                           StreamCase {2, 3, 64, 22050, "MPEG-2 Layer-3   64kbits/sec  22.0KHz"},
                                           StreamCase {1, 2, 192, 48000, "MPEG-1 Layer-2   192kbits/sec  48.0KHz"},
                                           StreamCase {2, 3, 8, 11025, "MPEG-2 Layer-3   8kbits/sec  11.0KHz"}),
                         [](const auto& param_info) {
                             // The name is built from the numbers because the expected text holds
                             // spaces, dots and slashes, which a GoogleTest case name may not
                             // contain. The first case becomes mpeg1_layer3_128k_44100hz.
                             const StreamCase& c = param_info.param;
                             return "mpeg" + std::to_string(c.level) + "_layer" + std::to_string(c.layer) + "_" +
                                    std::to_string(c.kbits) + "k_" + std::to_string(c.hz) + "hz";
                         });

// What each state does to the status bar, the bars and the Player items.
TEST_F(Loading, StateTable) {
    // A position of 200 gives the bars something to lose: pausing and playing must leave it, while
    // the stopped report sets it to 0.
    NotifyPosition(200);
    ASSERT_EQ(dlg->m_slider->value(), 200);
    // Paused first: Stop must keep its setting, so give it one to keep.
    dlg->GetMenuHandle()->EnableMenuItem(ID_PLAYER_STOP, MF_ENABLED);
    Notify(2);
    EXPECT_EQ(Status(1), " PAUSED");
    EXPECT_EQ(Status(2), "Single File");
    EXPECT_TRUE(Enabled(ID_PLAYER_PLAY));
    EXPECT_FALSE(Enabled(ID_PLAYER_PAUSE));
    EXPECT_TRUE(Enabled(ID_PLAYER_STOP));
    EXPECT_EQ(dlg->m_pPlayer->IsPlaying(), 0);
    EXPECT_EQ(dlg->m_slider->value(), 200);

    Notify(1);
    EXPECT_EQ(Status(1), " PLAYING");
    EXPECT_FALSE(Enabled(ID_PLAYER_PLAY));
    EXPECT_TRUE(Enabled(ID_PLAYER_STOP));
    EXPECT_TRUE(Enabled(ID_PLAYER_PAUSE));
    EXPECT_FALSE(Enabled(ID_PLAYER_MUTE));  // left as it was
    EXPECT_FALSE(Enabled(ID_PLAYER_REPEAT));
    EXPECT_EQ(dlg->m_pPlayer->IsPlaying(), 1);
    EXPECT_EQ(dlg->m_progress->value(), 200);

    Notify(0);
    EXPECT_EQ(Status(1), "STOPPED");
    EXPECT_TRUE(Enabled(ID_PLAYER_PLAY));
    EXPECT_FALSE(Enabled(ID_PLAYER_STOP));
    EXPECT_FALSE(Enabled(ID_PLAYER_PAUSE));
    EXPECT_EQ(dlg->m_slider->value(), 0);
    EXPECT_EQ(dlg->m_progress->value(), 0);

    Sent();
    Notify(3);  // end of stream, neither Repeat nor a list: only Stop
    EXPECT_EQ(Sent(), Cmds {"stop"});
    EXPECT_EQ(Status(1), "STOPPED");

    Notify(9);  // above 3: stored, nothing else
    EXPECT_EQ(dlg->m_pPlayer->GetState(), 9u);
    EXPECT_EQ(Status(1), "STOPPED");
    EXPECT_TRUE(Sent().empty());
}

TEST_F(Loading, InputFlagEnablesOrGraysTheTransportItems) {
    // The two flag values are not opposites: 0 enables Play, Mute and Repeat, while 2 grays Play,
    // Stop, Pause and Mute. Stop is enabled by hand beforehand so that the first flag's leaving it
    // alone and the second's graying it can both be seen.
    dlg->GetMenuHandle()->EnableMenuItem(ID_PLAYER_STOP, MF_ENABLED);
    fake_decoder::Post(73, {0});
    Pump();
    EXPECT_TRUE(Enabled(ID_PLAYER_PLAY));
    EXPECT_TRUE(Enabled(ID_PLAYER_MUTE));
    EXPECT_TRUE(Enabled(ID_PLAYER_REPEAT));
    EXPECT_TRUE(Enabled(ID_PLAYER_STOP));    // untouched
    EXPECT_FALSE(Enabled(ID_PLAYER_PAUSE));  // untouched
    fake_decoder::Post(73, {2});
    Pump();
    for (int id : {ID_PLAYER_PLAY, ID_PLAYER_STOP, ID_PLAYER_PAUSE, ID_PLAYER_MUTE}) EXPECT_FALSE(Enabled(id));
    EXPECT_TRUE(Enabled(ID_PLAYER_REPEAT));  // untouched
}

TEST_F(Loading, PositionsMoveBothBarsButNotUnderTheFinger) {
    NotifyPosition(400);
    EXPECT_EQ(dlg->m_slider->value(), 400);
    EXPECT_EQ(dlg->m_progress->value(), 400);
    NotifyPosition(0);
    EXPECT_EQ(dlg->m_slider->value(), 0);
    EXPECT_EQ(dlg->m_progress->value(), 0);
    // While the thumb is held, reports go only to the progress bar: 123 arrives there and the
    // slider stays at 0. Otherwise each report would pull the thumb away from the user's hand.
    dlg->m_slider->setSliderDown(true);
    NotifyPosition(123);
    EXPECT_EQ(dlg->m_slider->value(), 0);
    EXPECT_EQ(dlg->m_progress->value(), 123);
    dlg->m_slider->setSliderDown(false);
}

TEST_F(Loading, OtherCodesChangeNoFieldAndNoControl) {
    NotifyPosition(50);
    for (uint32_t code : {70u, 71u, 72u, 74u, 75u, 77u, 79u}) fake_decoder::PostInt(code, 300);
    Pump();
    EXPECT_EQ(dlg->m_slider->value(), 50);
    for (int part = 0; part < 4; ++part) EXPECT_TRUE(Status(part).isEmpty());
    EXPECT_EQ(dlg->m_pPlayer->GetState(), 0u);
}

// End of stream x Repeat x list mode.
struct EndCase {
    bool repeat;
    bool listMode;
    Cmds sent;
};

// Serves both the test names and PrintTo, so a failure is reported in the same words as the case,
// such as repeat_play_list.
std::string EndCaseName(const EndCase& c) {
    return std::string(c.repeat ? "repeat" : "no_repeat") + (c.listMode ? "_play_list" : "_single_file");
}
void PrintTo(const EndCase& c, std::ostream* os) { *os << EndCaseName(c); }

class EndOfStream : public Loading, public ::testing::WithParamInterface<EndCase> {};

// With both settings on, a is stopped and played again without a new open, and the index stays at
// 1. With list mode alone, b is opened and the index goes to 2.
TEST_P(EndOfStream, RepeatComesBeforeThePlayList) {
    const EndCase c = GetParam();
    for (const char* t : {"a.mp3", "b.mp3"}) Open(t);
    AddToPlayList({0, 1});
    if (c.listMode) dlg->OnPlayList();
    if (c.repeat) dlg->OnRepeat();
    Sent();
    const int index = dlg->m_playList.ListIndex();
    Notify(3);
    EXPECT_EQ(Sent(), c.sent);
    EXPECT_EQ(dlg->m_playList.ListIndex(), c.listMode && !c.repeat ? index + 1 : index);
}

INSTANTIATE_TEST_SUITE_P(Cases, EndOfStream,
                         ::testing::Values(EndCase {false, false, {"stop"}}, EndCase {true, false, {"stop", "play"}},
                                           EndCase {false, true, {"stop", "open /music/b.mp3", "play"}},
                                           EndCase {true, true, {"stop", "play"}}),
                         [](const auto& param_info) { return EndCaseName(param_info.param); });

// A notification while a refusal's box is open is handled at once.
TEST_F(Loading, NotificationsGoOnWhileABoxIsOpen) {
    // The report is delivered from inside the prompt, while OnPlay has not returned. A handler
    // that shows a box must therefore expect the engine's state to have changed by the time it
    // closes.
    prompt.whileShown = [&] { Notify(1); };
    dlg->OnPlay();  // refused: no file
    EXPECT_EQ(Status(1), " PLAYING");
}

// A real double-click (QTest's mouse events on the box's viewport) anywhere in either
// box: on a line it plays that line; below the last line or in an empty box the handler
// runs with no line selected: Stop first if a song plays, then the refusal.
struct DoubleClickCase {
    const char* name;
    bool playList;  // which box
    bool playing;
    enum Where { OnLine, BelowLastLine, EmptyBox } where;
};

void PrintTo(const DoubleClickCase& c, std::ostream* os) { *os << c.name; }

class DoubleClicks : public Loading, public ::testing::WithParamInterface<DoubleClickCase> {};

TEST_P(DoubleClicks, AnywhereInTheBoxRunsItsHandler) {
    const DoubleClickCase c = GetParam();
    QListWidget* box = c.playList ? dlg->m_listPlay : dlg->m_listHistory;
    // The empty history is left as it is at the start, because opening a song would put a line in
    // it. The empty play list is filled and then emptied instead.
    if (c.where != DoubleClickCase::EmptyBox || c.playList) {
        Open("a.mp3");
        if (c.playList) AddToPlayList({0});
    }
    if (c.where == DoubleClickCase::EmptyBox && c.playList) dlg->OnEmptyPlayList();
    Notify(c.playing ? 1 : 0);
    // Start with no line selected, so that a line played later was chosen by the click and not
    // left over from the setup.
    box->clearSelection();
    Sent();
    const size_t promptsBefore = prompt.shown.size();
    // The window has to be shown before the points are taken, as the viewport's size and the line
    // rectangles depend on the layout.
    dlg->show();
    QPoint at(box->viewport()->width() / 2, box->viewport()->height() - 4);  // below any line
    if (c.where == DoubleClickCase::OnLine) at = box->visualItemRect(box->item(0)).center();
    // A double-click as the platform delivers it: a click, then the second press as a
    // double-click event.
    QTest::mouseClick(box->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseDClick(box->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    Pump();

    Cmds expected;
    if (c.playing) expected.push_back("stop");
    if (c.where == DoubleClickCase::OnLine) {
        expected.push_back("open /music/a.mp3");
        expected.push_back("play");
        EXPECT_EQ(Sent(), expected);
        EXPECT_EQ(prompt.shown.size(), promptsBefore) << "no box for a line";
    } else {
        EXPECT_EQ(Sent(), expected);
        ASSERT_EQ(prompt.shown.size(), promptsBefore + 1);
        LastPromptIs("Select an item.", c.playList ? "Play List" : "History");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, DoubleClicks,
    ::testing::Values(DoubleClickCase {"history_line_playing", false, true, DoubleClickCase::OnLine},
                      DoubleClickCase {"history_line_stopped", false, false, DoubleClickCase::OnLine},
                      DoubleClickCase {"history_below_lines_playing", false, true, DoubleClickCase::BelowLastLine},
                      DoubleClickCase {"history_below_lines_stopped", false, false, DoubleClickCase::BelowLastLine},
                      DoubleClickCase {"history_empty_at_start", false, false, DoubleClickCase::EmptyBox},
                      DoubleClickCase {"playlist_line_playing", true, true, DoubleClickCase::OnLine},
                      DoubleClickCase {"playlist_line_stopped", true, false, DoubleClickCase::OnLine},
                      DoubleClickCase {"playlist_below_lines_playing", true, true, DoubleClickCase::BelowLastLine},
                      DoubleClickCase {"playlist_below_lines_stopped", true, false, DoubleClickCase::BelowLastLine},
                      DoubleClickCase {"playlist_emptied_playing", true, true, DoubleClickCase::EmptyBox},
                      DoubleClickCase {"playlist_emptied_stopped", true, false, DoubleClickCase::EmptyBox}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
