// The window on the real decoding library, with sound going to a sink paced in real
// time: what a user sees while songs play, and what the transport does to them.
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <QListWidget>

#include <functional>
#include <memory>

#include "audio_player.h"
#include "main_menu.h"
#include "resource.h"
#include "scripted_chooser.h"
#include "sonvik_dlg.h"
#include "status_bar.h"
#include "test_support.h"
#include "track_bar.h"

namespace {

using namespace std::chrono_literals;

// Stands between the engine and the window and keeps every time text the engine shows,
// also those that a later notification of the same batch replaces at once.
class TimeTextsShown final : public IPlayerView {
public:
    explicit TimeTextsShown(IPlayerView& window) : m_window(window) {}
    void EnableCommand(int commandId, bool enabled) override { m_window.EnableCommand(commandId, enabled); }
    void ShowPosition(int32_t position) override { m_window.ShowPosition(position); }
    void ShowDuration(int32_t seconds) override { m_window.ShowDuration(seconds); }
    void SetStreamInfoText(QString text) override { m_window.SetStreamInfoText(std::move(text)); }
    void SetStateText(QString text) override { m_window.SetStateText(std::move(text)); }
    void SetModeText(QString text) override { m_window.SetModeText(std::move(text)); }
    void SetTimeText(QString text) override {
        if (texts.isEmpty() || texts.last() != text) texts << text;
        m_window.SetTimeText(std::move(text));
    }
    void ShowFailure(const QString& reason) override { m_window.ShowFailure(reason); }
    bool IsRepeat() const override { return m_window.IsRepeat(); }
    bool IsListMode() const override { return m_window.IsListMode(); }
    CPlayListCursor::AfterEnd AfterSongEnded() const override { return m_window.AfterSongEnded(); }
    void PlayNextFromList() override { m_window.PlayNextFromList(); }

    QStringList texts;

private:
    IPlayerView& m_window;
};

class RealWindow : public ::testing::Test {
protected:
    void SetUp() override {
        dlg = std::make_unique<CSonvikDlg>();
        g_pMainDlg = dlg.get();
        dlg->CreateAndInitialize();
        ASSERT_TRUE(dlg->m_pPlayer->HasPlayer());
        decoder_use_sink(dlg->m_pPlayer->GetLibraryPlayer(), DECODER_SINK_SILENCE_PACED, nullptr);
    }
    void TearDown() override {
        g_pMainDlg = dlg.get();  // a test may have put a recorder in its place
        dlg.reset();
        g_pMainDlg = nullptr;
    }
    // Runs the event loop until the condition holds; false after the timeout.
    bool WaitUntil(const std::function<bool()>& condition, int ms = 5000) {
        QElapsedTimer timer;
        timer.start();
        while (!condition()) {
            if (timer.elapsed() > ms) return false;
            Pump();
            QThread::msleep(2);
        }
        return true;
    }
    void Open(const char* file) {
        chooser.answers.push_back({file, QString(SONVIK_FIXTURES) + "/" + file});
        dlg->OnOpen();
    }
    void AddHistoryLine(int line) {
        dlg->m_listHistory->setCurrentRow(line);
        dlg->OnAddToPlayList();
    }
    QString Status(int part) const { return dlg->m_statusBar->GetText(part); }
    uint32_t State() const { return dlg->m_pPlayer->GetState(); }

    RecordingPrompt prompt;
    ScriptedChooser chooser;
    std::unique_ptr<CSonvikDlg> dlg;
};

TEST_F(RealWindow, ASongPlaysCountsDownAndTheNextPlayListSongFollows) {
    Open("song_a.mp3");
    Open("song_b.mp3");
    AddHistoryLine(0);
    AddHistoryLine(1);
    TimeTextsShown shown(*dlg);
    g_pMainDlg = &shown;
    const QStringList& times = shown.texts;
    dlg->OnPlayList();
    ASSERT_TRUE(WaitUntil([&] { return Status(1) == " PLAYING"; }));
    EXPECT_EQ(dlg->windowTitle(), "song_a.mp3");
    // The stream comes once the song's length is known, which the sound does not wait for.
    EXPECT_TRUE(WaitUntil([&] { return Status(0) == "MPEG-1 Layer-3   128kbits/sec  44.1KHz"; })) << Status(0).toStdString();
    EXPECT_EQ(Status(2), "Play List");
    EXPECT_TRUE(dlg->GetMenuHandle()->IsEnabled(ID_PLAYER_PAUSE));
    // The next song starts by itself once the first has ended.
    ASSERT_TRUE(WaitUntil([&] { return dlg->windowTitle() == "song_b.mp3"; }, 5000));
    EXPECT_TRUE(times.contains("Time Remaining  00:00:02"));
    EXPECT_TRUE(times.contains("Time Remaining  00:00:01"));
    EXPECT_TRUE(times.contains("Time Remaining  00:00:00"));
    EXPECT_LT(times.indexOf("Time Remaining  00:00:02"), times.indexOf("Time Remaining  00:00:01"));
    ASSERT_TRUE(WaitUntil([&] { return Status(1) == " PLAYING"; }));
    EXPECT_EQ(dlg->m_playList.ListIndex(), 2);
    EXPECT_TRUE(prompt.shown.empty());
}

TEST_F(RealWindow, TransportOnARealSong) {
    Open("long_12s.mp3");
    Open("song_a.mp3");
    AddHistoryLine(0);
    AddHistoryLine(1);
    dlg->OnPlayList();  // long_12s plays, song_a follows
    ASSERT_TRUE(WaitUntil([&] { return State() == 1 && dlg->m_pPlayer->GetPosition() > 3; }));

    dlg->OnPause();
    ASSERT_TRUE(WaitUntil([&] { return Status(1) == " PAUSED"; }));
    const int32_t pausedAt = dlg->m_pPlayer->GetPosition();
    WaitUntil([] { return false; }, 300);
    EXPECT_EQ(dlg->m_pPlayer->GetPosition(), pausedAt);
    dlg->OnPause();  // resumes
    ASSERT_TRUE(WaitUntil([&] { return Status(1) == " PLAYING"; }));
    ASSERT_TRUE(WaitUntil([&] { return dlg->m_pPlayer->GetPosition() > pausedAt; }));

    // A drag of the thumb to 200 and its release.
    dlg->m_slider->setSliderDown(true);
    dlg->m_slider->setSliderPosition(200);
    dlg->m_slider->setSliderDown(false);
    ASSERT_TRUE(WaitUntil([&] { return dlg->m_pPlayer->GetPosition() >= 200 && dlg->m_pPlayer->GetPosition() < 230; }));

    // Fast forward to the end: on to the next play-list song.
    dlg->m_pPlayer->AddPosition(390 - dlg->m_pPlayer->GetPosition());
    dlg->OnFastForward();
    ASSERT_TRUE(WaitUntil([&] { return dlg->windowTitle() == "song_a.mp3" && State() == 1; }));

    // Stop stops, and stays stopped with Repeat on.
    dlg->OnRepeat();
    dlg->OnStop();
    ASSERT_TRUE(WaitUntil([&] { return Status(1) == "STOPPED"; }));
    WaitUntil([] { return false; }, 500);
    EXPECT_EQ(State(), 0u);
    EXPECT_EQ(Status(1), "STOPPED");
    EXPECT_EQ(dlg->m_slider->value(), 0);
    EXPECT_TRUE(prompt.shown.empty());
}

}  // namespace
