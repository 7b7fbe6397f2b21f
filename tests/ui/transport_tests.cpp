// The transport commands over the states they distinguish, as tables.
#include <QTest>

#include "window_fixture.h"

namespace {

using Cmds = std::vector<std::string>;

enum class Handler { Play, Stop, Pause, Mute, FastForward, Rewind, Next, Previous };

// The defaults are an opened file playing at 100, single file, no Repeat, so each case states only
// what differs.
struct Situation {
    bool fileOpened = true;
    int state = 1;  // as the decoder last reported it
    bool listMode = false;
    bool repeat = false;
    int32_t position = 100;
    // False makes Arrange send a paused report first, which clears IsPlaying before the state
    // itself is reported.
    bool playing = true;  // IsPlaying
};

struct TransportCase {
    const char* name;
    Handler handler;
    Situation situation;
    Cmds sent;              // commands, in order
    const char* refusal;    // text of the box, or nullptr
    const char* caption;
};

class Transport : public WindowTest, public ::testing::WithParamInterface<TransportCase> {
protected:
    // The order matters. Songs must be in the play list before OnPlayList, which refuses an empty
    // one, and the position comes after the state, because a stopped report sets the bars back to
    // 0. The commands and boxes of all this are then dropped, so the test sees only what the
    // handler does.
    void Arrange(const Situation& s) {
        if (s.fileOpened) {
            for (const char* t : {"a.mp3", "b.mp3", "c.mp3"}) Open(t);
            for (int line : {0, 1, 2}) {
                dlg->m_listHistory->setCurrentRow(line);
                dlg->OnAddToPlayList();
            }
            if (s.listMode) dlg->OnPlayList();  // a plays, index 1
        }
        if (s.repeat) dlg->OnRepeat();
        if (!s.playing) Notify(2);  // IsPlaying cleared by a paused report
        Notify(static_cast<uint8_t>(s.state));
        NotifyPosition(s.position);
        Sent();
        prompt.shown.clear();
    }
    void Run(Handler h) {
        switch (h) {
        case Handler::Play: dlg->OnPlay(); break;
        case Handler::Stop: dlg->OnStop(); break;
        case Handler::Pause: dlg->OnPause(); break;
        case Handler::Mute: dlg->OnMute(); break;
        case Handler::FastForward: dlg->OnFastForward(); break;
        case Handler::Rewind: dlg->OnRewind(); break;
        case Handler::Next: dlg->OnNext(); break;
        case Handler::Previous: dlg->OnPrevious(); break;
        }
    }
};

TEST_P(Transport, SendsItsCommandsOrRefuses) {
    const TransportCase c = GetParam();
    Arrange(c.situation);
    // These values are compared only after a refusal; a case that sends commands may change them.
    const bool listMode = dlg->IsListMode();
    const int index = dlg->m_playList.ListIndex();
    const int32_t position = dlg->m_pPlayer->GetPosition();
    const uint8_t audioOn = dlg->m_pPlayer->IsAudioOn();
    Run(c.handler);
    EXPECT_EQ(Sent(), c.sent);
    if (c.refusal != nullptr) {
        ASSERT_EQ(prompt.shown.size(), 1u);
        LastPromptIs(c.refusal, c.caption);
        // A refusal changes nothing.
        EXPECT_EQ(dlg->IsListMode(), listMode);
        EXPECT_EQ(dlg->m_playList.ListIndex(), index);
        EXPECT_EQ(dlg->m_pPlayer->GetPosition(), position);
        EXPECT_EQ(dlg->m_pPlayer->IsAudioOn(), audioOn);
        EXPECT_EQ(dlg->MuteIconId(), IDI_MUTE);
    } else {
        EXPECT_TRUE(prompt.shown.empty());
    }
}

Situation S(int state) {
    Situation s;
    s.state = state;
    return s;
}
// The state can be other than stopped without a file. This is how the table shows that Stop asks
// for a file as well as a state, while Play on a paused state does not.
Situation NoFile(int state = 0) {
    Situation s = S(state);
    s.fileOpened = false;
    return s;
}
Situation At(int32_t position) {
    Situation s;
    s.position = position;
    return s;
}
Situation List(bool repeat = false) {
    Situation s;
    s.listMode = true;
    s.repeat = repeat;
    return s;
}
Situation Paused(bool playingFlag) {
    Situation s = S(2);
    s.playing = playingFlag;
    return s;
}

INSTANTIATE_TEST_SUITE_P(
    Table, Transport,
    ::testing::Values(
        TransportCase {"PlayWhilePlaying", Handler::Play, S(1), {}, nullptr, nullptr},
        TransportCase {"PlayWhilePaused", Handler::Play, S(2), {"play"}, nullptr, nullptr},
        TransportCase {"PlayWhilePausedNoFile", Handler::Play, NoFile(2), {"play"}, nullptr, nullptr},
        TransportCase {"PlayWhenStopped", Handler::Play, S(0), {"play"}, nullptr, nullptr},
        TransportCase {"PlayAtTheEnd", Handler::Play, S(3), {"play"}, nullptr, nullptr},
        TransportCase {"PlayBeforeAnyFile", Handler::Play, NoFile(), {}, "No file to play.", "Play"},
        TransportCase {"StopWhilePlaying", Handler::Stop, S(1), {"stop"}, nullptr, nullptr},
        TransportCase {"StopWhilePaused", Handler::Stop, S(2), {"stop"}, nullptr, nullptr},
        TransportCase {"StopWhenStopped", Handler::Stop, S(0), {}, "No file to stop playing.", "Stop"},
        TransportCase {"StopBeforeAnyFile", Handler::Stop, NoFile(1), {}, "No file to stop playing.", "Stop"},
        TransportCase {"PauseWhilePlaying", Handler::Pause, S(1), {"pause"}, nullptr, nullptr},
        TransportCase {"PauseWhilePausedResumes", Handler::Pause, Paused(false), {"play"}, nullptr, nullptr},
        TransportCase {"PauseWhenStopped", Handler::Pause, S(0), {}, "No file is playing.", "Pause"},
        TransportCase {"PauseAtTheEnd", Handler::Pause, S(3), {}, "No file is playing.", "Pause"},
        TransportCase {"MuteBeforeAnyFile", Handler::Mute, NoFile(), {}, "No audio output to mute.", "Play"},
        TransportCase {"MuteWhenStopped", Handler::Mute, S(0), {"mute"}, nullptr, nullptr},
        TransportCase {"ForwardAt389", Handler::FastForward, At(389), {"seek 399/400"}, nullptr, nullptr},
        TransportCase {"ForwardAt390", Handler::FastForward, At(390), {"seek 400/400", "stop"}, nullptr, nullptr},
        TransportCase {"ForwardWhilePaused", Handler::FastForward, S(2), {}, "No file is playing.", "Skip Forward"},
        TransportCase {"RewindAt11", Handler::Rewind, At(11), {"seek 1/400"}, nullptr, nullptr},
        TransportCase {"RewindAt10", Handler::Rewind, At(10), {"seek 0/400"}, nullptr, nullptr},
        TransportCase {"RewindWhenStopped", Handler::Rewind, S(0), {}, "No file is playing.", "Skip Backward"},
        TransportCase {"NextInListMode", Handler::Next, List(), {"seek 400/400"}, nullptr, nullptr},
        TransportCase {"NextSingleFile", Handler::Next, S(1), {}, "Play List is not being played", "Play Next"},
        TransportCase {"NextSingleFileRepeat", Handler::Next,
                       [] { Situation s; s.repeat = true; return s; }(), {}, "Play List is not being played", "Play Next"},
        TransportCase {"NextWhilePaused", Handler::Next, Paused(false), {}, "No file is playing.", "Play Next"},
        TransportCase {"PreviousOnItem0", Handler::Previous, List(), {"stop", "open /music/a.mp3", "play"}, nullptr, nullptr},
        TransportCase {"PreviousWithRepeat", Handler::Previous, List(true), {"seek 400/400"}, nullptr, nullptr},
        TransportCase {"PreviousSingleFile", Handler::Previous, S(1), {}, "Play List is not being played", "Play Previous"},
        TransportCase {"PreviousWhenStopped", Handler::Previous, S(0), {}, "No file is playing.", "Play Previous"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

class TransportEdges : public WindowTest {
protected:
    // Leaves a playing, the index at 1 and no commands pending. The playing report is needed,
    // since Previous refuses when the state is stopped.
    void ThreeSongsInListMode() {
        for (const char* t : {"a.mp3", "b.mp3", "c.mp3"}) Open(t);
        for (int line : {0, 1, 2}) {
            dlg->m_listHistory->setCurrentRow(line);
            dlg->OnAddToPlayList();
        }
        dlg->OnPlayList();
        Notify(1);
        Sent();
    }
};

TEST_F(TransportEdges, PreviousOnItemKPlaysKMinusOneAndLeavesTheIndexAtK) {
    ThreeSongsInListMode();
    Notify(3);  // b plays, index 2
    // The decoder's answers to the Stop and Play of the change to b; without the playing report
    // Previous would meet the state left by the end of a.
    Notify(0);
    Notify(1);
    Sent();
    dlg->OnPrevious();
    EXPECT_EQ(Sent(), (Cmds {"stop", "open /music/a.mp3", "play"}));
    EXPECT_EQ(dlg->m_playList.ListIndex(), 1);
}

TEST_F(TransportEdges, PreviousOnItem0PlaysItAgainAndLeavesTheIndexAt1) {
    ThreeSongsInListMode();
    dlg->OnPrevious();
    EXPECT_EQ(Sent(), (Cmds {"stop", "open /music/a.mp3", "play"}));
    EXPECT_EQ(dlg->m_playList.ListIndex(), 1);
}

TEST_F(TransportEdges, PreviousWithNothingLeftToPlayEndsListMode) {
    ThreeSongsInListMode();
    for (int i = 0; i < 2; ++i) {  // c plays, index 3
        Notify(3);
        Notify(0);
        Notify(1);
    }
    ASSERT_EQ(dlg->m_playList.ListIndex(), 3);
    dlg->m_listPlay->setCurrentRow(0);
    // Removing lines does not lower the index: it stays 3 while the list shrinks to one line.
    // Previous lowers it by two to 1, finds no such line, and ends list mode as running past the
    // last line does.
    dlg->OnRemove();
    dlg->m_listPlay->setCurrentRow(0);
    dlg->OnRemove();  // one line left; the lowered index 1 is not below the count
    Sent();
    dlg->OnPrevious();
    EXPECT_EQ(Sent(), Cmds {"stop"});
    EXPECT_FALSE(dlg->IsListMode());
    EXPECT_EQ(dlg->m_playList.ListIndex(), 0);
}

TEST_F(TransportEdges, StopStaysStoppedWithRepeatOnAndInListMode) {
    ThreeSongsInListMode();
    dlg->OnRepeat();
    // Repeat and list mode act on the end of a song, state 3. A Stop is answered by state 0, which
    // starts nothing; if the two were treated alike, the user could not stop a repeated song.
    dlg->OnStop();
    EXPECT_EQ(Sent(), Cmds {"stop"});
    Notify(0);  // the decoder's answer: stopped, nothing follows
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(Status(1), "STOPPED");
}

TEST_F(TransportEdges, TheTrackbarSeeksOnlyOnceAFileWasOpened) {
    dlg->OnSliderScroll(SB_THUMBTRACK, 100, dlg->m_slider);
    dlg->OnSliderScroll(SB_ENDSCROLL, 0, dlg->m_slider);
    EXPECT_TRUE(Sent().empty());
    EXPECT_TRUE(prompt.shown.empty());
    Open("a.mp3");
    Notify(0);  // seeks while stopped too
    Sent();
    struct Scroll {
        unsigned code;
        unsigned pos;
        Cmds sent;
    };
    // Setting the value from code sends no seek. It is there for SB_ENDSCROLL, which takes the
    // slider's own value and not the position passed with it: 400, not 7.
    dlg->m_slider->setValue(400);
    for (const Scroll& s : {Scroll {SB_THUMBTRACK, 123, {"seek 123/400"}}, Scroll {SB_THUMBPOSITION, 400, {"seek 410/400"}},
                            Scroll {SB_ENDSCROLL, 7, {"seek 400/400"}}, Scroll {2, 50, {}}}) {
        dlg->OnSliderScroll(s.code, s.pos, dlg->m_slider);
        EXPECT_EQ(Sent(), s.sent);
    }
}

TEST_F(TransportEdges, TheTrackbarTurnsDragsAndKeysIntoScrollCodes) {
    Open("a.mp3");
    dlg->show();
    Sent();
    // A drag: moves while held, then the release and the end.
    dlg->m_slider->setSliderDown(true);
    // One drag gives three seeks: the move goes to 150, the release to 10 more, and the closing
    // scroll code back to the slider's own value, so 150 is where it settles.
    dlg->m_slider->setSliderPosition(150);
    dlg->m_slider->setSliderDown(false);
    EXPECT_EQ(Sent(), (Cmds {"seek 150/400", "seek 160/400", "seek 150/400"}));
    // A key: one seek once the move is done.
    dlg->m_slider->setFocus();
    // The key starts from 150, where the drag left the slider; one page is 40, which gives 190.
    QTest::keyClick(dlg->m_slider, Qt::Key_PageUp);
    Pump();
    EXPECT_EQ(Sent(), (Cmds {"seek 190/400"}));
}

// Positions and time codes on their way when the thumb is let go tell of the place
// before it: they do not move the thumb back. Those made after the seek move it on.
TEST_F(TransportEdges, TheThumbNeverJumpsBackAfterARelease) {
    Open("a.mp3");
    dlg->show();
    // 100 seconds less a time code of 25 leaves 00:01:15. The stale code of 26 would turn it into
    // 00:01:14, so the text tells whether it got through.
    fake_decoder::PostInt(DECODER_NOTIFY_DURATION, 100);
    Notify(DECODER_STATE_PLAYING);
    NotifyPosition(100);
    fake_decoder::Post(DECODER_NOTIFY_TIMECODE, {0, 0, 25});
    Pump();
    const QString remaining = Status(3);
    // The count is taken before the drag, so a notification carrying it is known to be older than
    // the seeks the release sends.
    const uint16_t beforeRelease = fake_decoder::PlaceCommands();
    dlg->m_slider->setSliderDown(true);
    dlg->m_slider->setSliderPosition(300);
    dlg->m_slider->setSliderDown(false);
    Sent();
    // Builds a notification that was under way before the release: the payload filled up to four
    // bytes, then the old count as 16 bits, low byte first.
    const auto stale = [&](uint32_t code, std::vector<uint8_t> bytes) {
        bytes.resize(4);
        bytes.push_back(static_cast<uint8_t>(beforeRelease & 0xFF));
        bytes.push_back(static_cast<uint8_t>(beforeRelease >> 8));
        fake_decoder::Post(code, bytes);
    };
    stale(DECODER_NOTIFY_POSITION, {101, 0, 0, 0});
    stale(DECODER_NOTIFY_TIMECODE, {0, 0, 26});
    Pump();
    EXPECT_EQ(dlg->m_slider->GetPos(), 300);
    EXPECT_EQ(Status(3), remaining);
    NotifyPosition(301);
    EXPECT_EQ(dlg->m_slider->GetPos(), 301);
}

TEST_F(TransportEdges, MuteFlipsFlagIconAndCheckTogether) {
    Open("a.mp3");
    Sent();
    dlg->OnMute();
    EXPECT_EQ(Sent(), Cmds {"mute"});
    EXPECT_EQ(dlg->m_pPlayer->IsAudioOn(), 0);
    EXPECT_EQ(dlg->MuteIconId(), IDI_MUTED);
    EXPECT_TRUE(Checked(ID_PLAYER_MUTE));
    EXPECT_FALSE(Checked(ID_PLAYER_REPEAT));
    dlg->OnMute();
    EXPECT_EQ(Sent(), Cmds {"unmute"});
    EXPECT_EQ(dlg->m_pPlayer->IsAudioOn(), 1);
    EXPECT_EQ(dlg->MuteIconId(), IDI_MUTE);
    EXPECT_FALSE(Checked(ID_PLAYER_MUTE));
    Open("b.mp3");  // another song keeps the mute state
    // The sound is on again here, so this mutes it. Opening c must then change neither icon nor
    // check.
    dlg->OnMute();
    Open("c.mp3");
    EXPECT_EQ(dlg->MuteIconId(), IDI_MUTED);
    EXPECT_TRUE(Checked(ID_PLAYER_MUTE));
}

// Repeat needs no open file: it is a setting that counts at the end of a song, so flipping it
// sends nothing and refuses nothing.
TEST_F(TransportEdges, RepeatFlipsFlagAndCheckAndNothingElse) {
    dlg->OnRepeat();
    EXPECT_TRUE(dlg->IsRepeat());
    EXPECT_TRUE(Checked(ID_PLAYER_REPEAT));
    dlg->OnRepeat();
    EXPECT_FALSE(dlg->IsRepeat());
    EXPECT_FALSE(Checked(ID_PLAYER_REPEAT));
    EXPECT_TRUE(Sent().empty());
    EXPECT_TRUE(prompt.shown.empty());
    EXPECT_FALSE(Checked(ID_PLAYER_MUTE));
}

TEST_F(TransportEdges, ChoosingACheckedItemFromTheMenuLeavesTheCheckToTheHandler) {
    Open("a.mp3");
    fake_decoder::Post(73, {0});
    Pump();
    // A checkable QAction flips its own check when triggered, and OnRepeat changes it too. The two
    // must not cancel out: after each choice the check has to agree with IsRepeat.
    dlg->GetMenuHandle()->Action(ID_PLAYER_REPEAT)->trigger();
    Pump();  // a menu command's handler runs once the trigger has returned
    EXPECT_TRUE(dlg->IsRepeat());
    EXPECT_TRUE(dlg->GetMenuHandle()->Action(ID_PLAYER_REPEAT)->isChecked());
    dlg->GetMenuHandle()->Action(ID_PLAYER_REPEAT)->trigger();
    Pump();
    EXPECT_FALSE(dlg->GetMenuHandle()->Action(ID_PLAYER_REPEAT)->isChecked());
}

}  // namespace
