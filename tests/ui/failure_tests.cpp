// A song that cannot be played, in the window: no figures of the song before stay, the
// state part says why (tooltip and screen reader), and play-list playback goes on past
// it. And the trackbar as a screen reader reads and sets it.
#include <QAccessible>
#include <QLabel>
#include <QProgressBar>

#include <ostream>

#include "decoder.h"
#include "window_fixture.h"

namespace {

using Cmds = std::vector<std::string>;

struct FailureCase {
    const char* name;
    uint32_t code;  // the notification that reports it
    uint8_t reason;
    const char* text;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class Failures : public WindowTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(Failures, ClearTheOldFiguresAndSayWhy) {
    const FailureCase c = GetParam();
    Open("good.mp3");
    fake_decoder::Post(DECODER_NOTIFY_DURATION, {91, 0, 0, 0});
    fake_decoder::Post(DECODER_NOTIFY_STREAM, {1, 3, 128, 0, 0x44, 0xAC});
    fake_decoder::Post(DECODER_NOTIFY_INPUT, {0});
    fake_decoder::PostState(1);
    fake_decoder::Post(DECODER_NOTIFY_TIMECODE, {0, 0, 0});
    NotifyPosition(100);
    ASSERT_FALSE(Status(0).isEmpty());
    ASSERT_FALSE(Status(3).isEmpty());

    Open("bad.mp3");
    fake_decoder::Post(DECODER_NOTIFY_STATE, {0, c.code == DECODER_NOTIFY_STATE ? c.reason : uint8_t {0}});
    if (c.code == DECODER_NOTIFY_INPUT) fake_decoder::Post(DECODER_NOTIFY_INPUT, {1, c.reason});
    Pump();
    EXPECT_EQ(Status(1), "STOPPED");
    EXPECT_EQ(Status(0), c.text) << "the reason, in sight where the stream information stood";
    EXPECT_TRUE(Status(3).isEmpty()) << Status(3).toStdString();
    EXPECT_EQ(dlg->m_progress->value(), 0);
    EXPECT_EQ(dlg->m_slider->value(), 0);
    const QLabel* state = dlg->m_statusBar->Part(1);
    EXPECT_EQ(state->toolTip(), c.text);
    EXPECT_EQ(state->accessibleDescription(), QString("Player state: ") + c.text);
    EXPECT_TRUE(prompt.shown.empty()) << "no new box";

    // A song that plays clears the reason.
    Open("other.mp3");
    fake_decoder::Post(DECODER_NOTIFY_STREAM, {2, 3, 64, 0, 0x22, 0x56});
    fake_decoder::Post(DECODER_NOTIFY_INPUT, {0});
    fake_decoder::PostState(1);
    Pump();
    EXPECT_EQ(state->accessibleDescription(), "Player state");
    EXPECT_EQ(Status(0), "MPEG-2 Layer-3   64kbits/sec  22.0KHz");
}

// No sound output, then a Play that sounds: the song's stream information comes back in
// place of the reason.
TEST_F(WindowTest, APlayThatSoundsAfterNoOutputBringsTheStreamInformationBack) {
    Open("good.mp3");
    fake_decoder::Post(DECODER_NOTIFY_STREAM, {1, 3, 128, 0, 0x44, 0xAC});
    fake_decoder::Post(DECODER_NOTIFY_INPUT, {0});
    fake_decoder::Post(DECODER_NOTIFY_STATE, {0, DECODER_REASON_NO_OUTPUT});
    Pump();
    EXPECT_EQ(Status(0), "No sound output");
    fake_decoder::PostState(1);
    Pump();
    EXPECT_EQ(Status(1), " PLAYING");
    EXPECT_EQ(Status(0), "MPEG-1 Layer-3   128kbits/sec  44.1KHz");
}

INSTANTIATE_TEST_SUITE_P(
    Table, Failures,
    ::testing::Values(FailureCase {"not_mpeg_audio", DECODER_NOTIFY_INPUT, DECODER_REASON_NOT_MPEG_AUDIO,
                                   "Not an MPEG audio file"},
                      FailureCase {"unreadable", DECODER_NOTIFY_INPUT, DECODER_REASON_UNREADABLE, "Cannot read the file"},
                      FailureCase {"no_sound_output", DECODER_NOTIFY_STATE, DECODER_REASON_NO_OUTPUT, "No sound output"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Good, bad, good: the list does not end at the bad line.
TEST_F(WindowTest, APlayListSkipsALineThatCannotBePlayed) {
    for (const char* t : {"one.mp3", "bad.mp3", "three.mp3"}) Open(t);
    for (int line = 0; line < 3; ++line) {
        dlg->m_listHistory->setCurrentRow(line);
        dlg->OnAddToPlayList();
    }
    dlg->OnPlayList();
    fake_decoder::PostState(1);
    Pump();
    Sent();
    fake_decoder::PostState(3);  // one.mp3 ends
    Pump();
    EXPECT_EQ(Sent(), (Cmds {"stop", "open /music/bad.mp3", "play"}));
    fake_decoder::Post(DECODER_NOTIFY_STATE, {0, 0});
    fake_decoder::Post(DECODER_NOTIFY_INPUT, {1, DECODER_REASON_NOT_MPEG_AUDIO});
    Pump();
    EXPECT_EQ(Sent(), (Cmds {"open /music/three.mp3", "play"}));
    EXPECT_TRUE(dlg->IsListMode());
    EXPECT_EQ(dlg->windowTitle(), "three.mp3");
}

// The trackbar through the accessibility interface: its value reads as a time, and a
// value set there seeks as a release of the thumb there does.
TEST_F(WindowTest, TheTrackbarReadsAsATimeAndSeeksWhenSet) {
    Open("a.mp3");
    fake_decoder::PostInt(DECODER_NOTIFY_DURATION, 225);
    fake_decoder::PostState(1);
    NotifyPosition(148);
    Sent();
    QAccessibleInterface* bar = QAccessible::queryAccessibleInterface(dlg->m_slider);
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->text(QAccessible::Name), "Position");
    EXPECT_EQ(bar->text(QAccessible::Value), "1:23 of 3:45");
    ASSERT_NE(bar->valueInterface(), nullptr);
    bar->valueInterface()->setCurrentValue(200);
    EXPECT_EQ(Sent(), (Cmds {"seek 210/400", "seek 200/400"}));
    EXPECT_EQ(dlg->m_slider->value(), 200);
}

TEST_F(WindowTest, MuteReadsAsAToggleThatIsPressedWhileMuted) {
    QAccessibleInterface* mute = QAccessible::queryAccessibleInterface(dlg->m_btnMute);
    ASSERT_NE(mute, nullptr);
    ASSERT_NE(mute->actionInterface(), nullptr);
    // The action answers first; the click (and the box it may open) comes just after.
    mute->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_TRUE(prompt.shown.empty()) << "the box opened inside the action";
    ASSERT_TRUE(PumpUntil([&] { return !prompt.shown.empty(); }));
    EXPECT_FALSE(mute->state().checked) << "nothing opened: refused, and not pressed";
    EXPECT_EQ(prompt.shown.size(), 1u);
    Open("a.mp3");
    Sent();
    mute->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    ASSERT_TRUE(PumpUntil([&] { return mute->state().checked; }));
    mute->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    ASSERT_TRUE(PumpUntil([&] { return !mute->state().checked; }));
    EXPECT_EQ(Sent(), (Cmds {"mute", "unmute"}));
}

}  // namespace
