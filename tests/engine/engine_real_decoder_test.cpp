// The wrapper on the real decoding library: a generated song opens, plays to a sink
// paced in real time (so each state lasts long enough to be seen), and every report
// reaches OnNotify.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QThread>

#include <set>

#include "audio_player.h"
#include "player_view.h"
#include "test_support.h"

TEST(EngineOnRealDecoder, OpensPlaysAndReportsTheEnd) {
    g_pMainDlg = nullptr;
    RecordingPrompt prompt;
    CAudioPlayer player;
    ASSERT_TRUE(player.HasPlayer());
    decoder_use_sink(player.GetLibraryPlayer(), DECODER_SINK_SILENCE_PACED, nullptr);
    player.Open(SONVIK_FIXTURES "/song_a.mp3");
    player.Play();
    std::vector<uint32_t> states;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 8000 && (states.empty() || states.back() != 3)) {
        Pump();
        QThread::msleep(2);
        if (states.empty() || states.back() != player.GetState()) states.push_back(player.GetState());
    }
    EXPECT_EQ(states.back(), 3u);
    EXPECT_NE(std::find(states.begin(), states.end(), 1u), states.end());
    EXPECT_EQ(player.GetDuration(), 2);
    EXPECT_EQ(player.GetLevel(), 1);
    EXPECT_EQ(player.GetLayer(), 3);
    EXPECT_EQ(player.GetBitrate(), 128);
    EXPECT_EQ(player.GetFrequency(), 44100);
    EXPECT_EQ(player.GetInputFlag(), 0u);
    EXPECT_EQ(player.GetPosition(), 400);
    EXPECT_TRUE(prompt.shown.empty());
}
