// CAudioPlayer over the fake decoding library: the version check, the commands, the
// hidden window's procedure and what the notifications store.
#include <gtest/gtest.h>

#include <QMessageBox>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "audio_player.h"
#include "fake_decoder.h"
#include "player_view.h"
#include "test_support.h"

namespace {

using fake_decoder::Commands;

// GoogleTest builds a fresh fixture object for each test, so the prompt's record starts empty. The
// fake library's state is global and would carry over, which is why SetUp resets it before the
// test body creates a player.
class Engine : public ::testing::Test {
protected:
    void SetUp() override {
        fake_decoder::Reset();
        g_pMainDlg = nullptr;  // the engine on its own: it stores, nothing is shown
    }
    RecordingPrompt prompt;
};

struct VersionCase {
    uint32_t version;
    bool accepted;
};

// Doubles as the test name suffix, where GoogleTest takes letters, digits and underscores, so
// 0x00030200 becomes "0x00030200_accepted". The text needs ten characters and a terminator, which
// fits the buffer of 16.
std::string VersionName(const VersionCase& c) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", c.version);
    return std::string(hex) + (c.accepted ? "_accepted" : "_refused");
}
// Found by GoogleTest through argument-dependent lookup, so a failing case prints its version in
// hex instead of raw bytes.
void PrintTo(const VersionCase& c, std::ostream* os) { *os << VersionName(c); }

class VersionTable : public Engine, public ::testing::WithParamInterface<VersionCase> {};

// Bits 8 to 23 must read 0x0302. The top and bottom bytes are ignored, so 0xFF0302FF passes, while
// 0x00030300 gives 0x0303 and is refused.
TEST_P(VersionTable, OnlyBits8To23Decide) {
    const VersionCase c = GetParam();
    fake_decoder::SetVersion(c.version);
    {
        // The inner scope ends the player's life before the full call list is compared, so
        // player_delete, or its absence after a refusal, is part of the check.
        CAudioPlayer player;
        EXPECT_EQ(fake_decoder::Calls().front(), "version 2");
        if (c.accepted) {
            EXPECT_TRUE(prompt.shown.empty());
            EXPECT_EQ(CountHiddenWindows(kHiddenWindowClass), 1);
            EXPECT_TRUE(player.HasPlayer());
        } else {
            ASSERT_EQ(prompt.shown.size(), 1u);
            EXPECT_EQ(prompt.shown[0].owner, nullptr);
            EXPECT_EQ(prompt.shown[0].text, "Xaudio DLL API version mismatch");
            EXPECT_EQ(prompt.shown[0].caption, "Xaudio Error");
            EXPECT_EQ(prompt.shown[0].flags, MB_TOPMOST | MB_SETFOREGROUND | MB_ICONERROR);
            EXPECT_EQ(CountHiddenWindows(kHiddenWindowClass), 0);
            EXPECT_FALSE(player.HasPlayer());
            // Inert: every command and the destruction leave the library alone.
            player.Open("/music/a.mp3");
            player.Play();
            player.Seek(1, 400);
            player.Stop();
        }
    }
    // A refusal leaves just the version query: no player is made, so the four commands above send
    // nothing and there is nothing to delete.
    const std::vector<std::string> expected =
        c.accepted ? std::vector<std::string> {"version 2", "player_new", "player_delete"} : std::vector<std::string> {"version 2"};
    EXPECT_EQ(fake_decoder::Calls(), expected);
    EXPECT_EQ(CountHiddenWindows(kHiddenWindowClass), 0);
}

// The last case carries 3 and 2 one byte too high: 0x03020000 has 0x0200 in bits 8 to 23 and is
// refused.
INSTANTIATE_TEST_SUITE_P(Versions, VersionTable,
                         ::testing::Values(VersionCase {0x00030200, true}, VersionCase {0xFF0302FF, true},
                                           VersionCase {0x7A030211, true}, VersionCase {0x00020300, false},
                                           VersionCase {0x00030300, false}, VersionCase {0x00020200, false},
                                           VersionCase {0x00000000, false}, VersionCase {0x03020000, false}),
                         [](const auto& param_info) { return VersionName(param_info.param); });

// Unlike a version mismatch, this failure shows no prompt and the hidden window still exists. The
// commands and the destructor must check for a player, since the expected list holds neither a
// send nor a player_delete.
TEST_F(Engine, APlayerThatCannotBeCreatedLeavesTheWrapperInert) {
    fake_decoder::SetPlayerNewResult(-5);
    {
        CAudioPlayer player;
        EXPECT_FALSE(player.HasPlayer());
        EXPECT_NE(player.GetWindow(), 0u);
        player.Play();
        player.Mute();
    }
    EXPECT_EQ(fake_decoder::Calls(), (std::vector<std::string> {"version 2", "player_new"}));
    EXPECT_TRUE(prompt.shown.empty());
}

// IsPlaying and IsAudioOn start at 1 although the state is 0 and nothing was opened, so neither
// can be taken as proof that a song is playing.
TEST_F(Engine, InitialCachedValues) {
    CAudioPlayer player;
    EXPECT_EQ(player.GetState(), 0u);
    EXPECT_EQ(player.IsPlaying(), 1);
    EXPECT_EQ(player.IsAudioOn(), 1);
    EXPECT_EQ(player.GetPosition(), 0);
    EXPECT_EQ(player.GetDuration(), 0);
    EXPECT_EQ(player.GetInputFlag(), 0u);
}

// The record is cleared before each command and compared as a whole list, so an extra command
// fails as surely as a wrong one. Seek passes its numbers through unclamped: -3 of 400 goes out as
// it is.
TEST_F(Engine, EachCommandSendsExactlyItsCodeAndArguments) {
    CAudioPlayer player;
    const std::vector<std::pair<std::function<void()>, std::string>> table = {
        {[&] { player.Play(); }, "play"},
        {[&] { player.Pause(); }, "pause"},
        {[&] { player.Stop(); }, "stop"},
        {[&] { player.Seek(400, 400); }, "seek 400/400"},
        {[&] { player.Seek(-3, 400); }, "seek -3/400"},
        {[&] { player.Open("/music/a b/Grüße.mp3"); }, "open /music/a b/Grüße.mp3"},
        {[&] { player.Mute(); }, "mute"},
        {[&] { player.Unmute(); }, "unmute"},
    };
    for (const auto& [command, expected] : table) {
        fake_decoder::ClearCalls();
        command();
        EXPECT_EQ(Commands(), std::vector<std::string> {expected});
    }
}

// Code 76 reports a position. The arithmetic is not clamped at either end: 395 + 10 gives 405, and
// 5 - 10 gives -5. No seek is sent, so the next reported position simply replaces the sum.
TEST_F(Engine, PositionArithmeticChangesOnlyTheCachedValue) {
    CAudioPlayer player;
    fake_decoder::PostInt(76, 395);
    Pump();
    ASSERT_EQ(player.GetPosition(), 395);
    fake_decoder::ClearCalls();
    player.AddPosition(10);
    EXPECT_EQ(player.GetPosition(), 405);
    fake_decoder::PostInt(76, 5);
    Pump();
    player.SubPosition(10);
    EXPECT_EQ(player.GetPosition(), -5);
    EXPECT_TRUE(Commands().empty());
}

// The window has to go first, because the library posts its notifications to it until the player
// is deleted. The hook runs inside player_delete and looks the window up by handle, as a kept
// pointer could not tell that the window is gone.
TEST_F(Engine, DestructionDestroysTheWindowBeforeDeletingThePlayer) {
    auto player = std::make_unique<CAudioPlayer>();
    const WindowHandle window = player->GetWindow();
    ASSERT_NE(WindowFromHandle(window), nullptr);
    bool windowGoneAtDelete = false;
    fake_decoder::SetOnDelete([&] { windowGoneAtDelete = WindowFromHandle(window) == nullptr; });
    player.reset();
    EXPECT_TRUE(windowGoneAtDelete);
    EXPECT_EQ(fake_decoder::Calls().back(), "player_delete");
}

// Four outcomes are covered: numbers below 0x9000 go straight to default handling, even with a
// valid tag; 0x9000 itself is offered and translated; 0x9000 + 76 with a wrong tag is offered,
// refused and then handled by default; with the right tag it is consumed.
TEST_F(Engine, WindowProcedureOffersOnlyNumbersFrom0x9000ToTheLibrary) {
    CAudioPlayer player;
    CNotifyWindow* window = WindowFromHandle(player.GetWindow());
    ASSERT_NE(window, nullptr);
    struct Case {
        uint32_t message;
        bool tagged;
        bool offered;
        bool defaulted;
    };
    for (const Case c : {Case {0x8FFF, true, false, true}, Case {0x1000, true, false, true}, Case {0x9000, true, true, false},
                         Case {0x9000 + 76, false, true, true}, Case {0x9000 + 76, true, true, false}}) {
        SCOPED_TRACE(c.message);
        fake_decoder::ClearCalls();
        // The window's counter keeps growing over the loop, so each case is judged by the
        // difference.
        const int before = window->DefaultHandledCount();
        fake_decoder::PostRaw(c.message, 7, c.tagged);
        Pump();
        const auto calls = fake_decoder::Calls();
        // Calls are recorded with the message in decimal: 0x9000 + 76 appears as "translate
        // 36940".
        EXPECT_EQ(calls.size() == 1 && calls[0] == "translate " + std::to_string(c.message), c.offered);
        EXPECT_EQ(window->DefaultHandledCount() - before, c.defaulted ? 1 : 0);
    }
    EXPECT_EQ(player.GetPosition(), 7);  // the one translated position reached OnNotify
}

// The window shares the player's class and so its procedure, but no player is attached to it. The
// procedure must notice that before using the pointer, and must not reach the library.
TEST_F(Engine, AWindowWithoutUserDataGivesDefaultHandling) {
    CAudioPlayer player;  // registers the class
    const WindowHandle bare = CreateHiddenWindow(kHiddenWindowClass);
    ASSERT_NE(bare, 0u);
    fake_decoder::ClearCalls();
    PostNotifyMessage(bare, 0x9000 + 69, 1, 0);
    Pump();
    EXPECT_EQ(WindowFromHandle(bare)->DefaultHandledCount(), 1);
    EXPECT_TRUE(fake_decoder::Calls().empty());
    DestroyHiddenWindow(bare);
    PostNotifyMessage(bare, 0x9000 + 69, 1, 0);  // to a window that is gone: dropped
    Pump();
}

// Messages posted from another thread run on the UI thread, in order, also while a
// modal loop (a message box here) runs.
std::vector<std::pair<Qt::HANDLE, uint64_t>> g_received;
// Stores the running thread beside the value, so the test can check both. The list has no lock: it
// relies on delivery happening on the UI thread, where the check timer also reads it.
intptr_t RecordingProc(CNotifyWindow*, uint32_t, uint64_t wParam, uint64_t) {
    g_received.emplace_back(QThread::currentThreadId(), wParam);
    return 0;
}

TEST_F(Engine, PostedMessagesArriveOnTheUiThreadInOrderInsideModalLoops) {
    RegisterHiddenWindowClass("Order_Test", &RecordingProc);
    const WindowHandle window = CreateHiddenWindow("Order_Test");
    g_received.clear();
    constexpr uint64_t kCount = 2000;
    QMessageBox box(QMessageBox::Information, "modal", "modal");
    bool doneInsideBox = false;
    std::thread poster;
    // A zero-delay timer fires when an event loop next runs, here the one inside box.exec(), so
    // posting starts while the box is already open.
    QTimer::singleShot(0, [&] {
        poster = std::thread([&] {
            for (uint64_t i = 0; i < kCount; ++i) PostNotifyMessage(window, 0x9000, i, 0);
        });
    });
    QTimer check;
    // Polls on the UI thread and closes the box once all 2000 messages have arrived. The flag
    // tells this ending from the five-second one below.
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (g_received.size() == kCount) {
            doneInsideBox = true;
            box.done(0);
        }
    });
    check.start(5);
    // Upper limit on the wait: if messages went missing, exec() would otherwise never return and
    // the test would hang.
    QTimer::singleShot(5000, [&] { box.done(0); });
    box.exec();
    // Joined before the locals the thread refers to go out of scope; destroying a joinable
    // std::thread would end the program.
    poster.join();
    EXPECT_TRUE(doneInsideBox);
    ASSERT_EQ(g_received.size(), kCount);
    for (uint64_t i = 0; i < kCount; ++i) {
        EXPECT_EQ(g_received[i].first, QThread::currentThreadId());
        EXPECT_EQ(g_received[i].second, i);
    }
    DestroyHiddenWindow(window);
}

// Multi-byte values arrive low byte first: 0x44, 0xAC is 0xAC44, or 44100 Hz. The time code of 0
// h, 0 min, 1 s leaves 3725 - 1 = 3724 seconds, which splits into 1 h, 2 min and 4 s.
TEST_F(Engine, NotificationsStoreWhatTheyReport) {
    CAudioPlayer player;
    fake_decoder::PostInt(80, 3725);
    fake_decoder::Post(81, {1, 3, 128, 0, 0x44, 0xAC});
    fake_decoder::Post(73, {0});
    fake_decoder::PostState(1);
    fake_decoder::Post(78, {0, 0, 1});
    fake_decoder::PostInt(76, 123);
    Pump();
    EXPECT_EQ(player.GetDuration(), 3725);
    EXPECT_EQ(player.GetLevel(), 1);
    EXPECT_EQ(player.GetLayer(), 3);
    EXPECT_EQ(player.GetBitrate(), 128);
    EXPECT_EQ(player.GetFrequency(), 44100);
    EXPECT_EQ(player.GetInputFlag(), 0u);
    EXPECT_EQ(player.GetState(), 1u);
    EXPECT_EQ(player.GetRemaining(), 3724);
    EXPECT_EQ(player.GetHours(), 1);
    EXPECT_EQ(player.GetMinutes(), 2);
    EXPECT_EQ(player.GetSeconds(), 4);
    EXPECT_EQ(player.GetPosition(), 123);

    // Other codes change nothing; a state above 3 is stored.
    for (uint32_t code : {70u, 71u, 72u, 74u, 75u, 77u, 79u, 68u, 82u}) fake_decoder::PostInt(code, 9);
    fake_decoder::PostState(7);
    Pump();
    EXPECT_EQ(player.GetPosition(), 123);
    EXPECT_EQ(player.GetDuration(), 3725);
    EXPECT_EQ(player.GetState(), 7u);
    fake_decoder::Post(81, {2, 2, 0x40, 0x01, 0xC0, 0x5D});  // 320 kbit/s, 24000 Hz
    Pump();
    EXPECT_EQ(player.GetBitrate(), 320);
    EXPECT_EQ(player.GetFrequency(), 24000);
}

}  // namespace
