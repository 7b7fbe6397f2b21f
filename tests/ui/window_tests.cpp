// The main window's set-up, its ways of ending, the About box and the window menu.
#include <QApplication>
#include <QTest>
#include <QTimer>

#include "about_dlg.h"
#include "window_fixture.h"

#include <QAccessible>

namespace {

TEST_F(WindowTest, StateRightAfterSetUp) {
    struct Item {
        int id;
        bool enabled;
    };
    // Just Open, Exit and About can be used before a file is there; the Player and Play List items
    // start gray.
    for (const Item item : {Item {ID_FILE_OPEN, true}, Item {ID_APP_EXIT, true}, Item {ID_ABOUT_SONVIK, true},
                            Item {ID_PLAYER_PLAY, false}, Item {ID_PLAYER_STOP, false}, Item {ID_PLAYER_PAUSE, false},
                            Item {ID_PLAYER_MUTE, false}, Item {ID_PLAYER_REPEAT, false}, Item {ID_PLAYLIST_PLAY, false},
                            Item {ID_PLAYLIST_REMOVE, false}, Item {ID_PLAYLIST_MOVEUP, false},
                            Item {ID_PLAYLIST_MOVEDOWN, false}, Item {ID_PLAYLIST_EMPTY, false}}) {
        // Adds the item's id to a failure message, since the checks in the loop look the same for
        // each item.
        SCOPED_TRACE(item.id);
        EXPECT_EQ(Enabled(item.id), item.enabled);
        EXPECT_FALSE(Checked(item.id));
    }
    for (int part = 0; part < 4; ++part) EXPECT_TRUE(Status(part).isEmpty());
    EXPECT_EQ(dlg->m_slider->value(), 0);
    // Both bars run to 400, the same scale that the seek commands name after the slash.
    EXPECT_EQ(dlg->m_slider->maximum(), 400);
    EXPECT_EQ(dlg->m_progress->value(), 0);
    EXPECT_EQ(dlg->m_progress->maximum(), 400);
    EXPECT_FALSE(dlg->IsRepeat());
    EXPECT_FALSE(dlg->IsListMode());
    EXPECT_EQ(dlg->MuteIconId(), IDI_MUTE);
    EXPECT_EQ(dlg->windowTitle(), "Sonvik");
    EXPECT_EQ(dlg->m_listHistory->count(), 0);
    EXPECT_EQ(dlg->m_listPlay->count(), 0);
    EXPECT_TRUE(prompt.shown.empty());
}

// The buttons show icons, so their words exist only as accessible name and tool tip, and the two
// must be the same.
TEST_F(WindowTest, ControlsNamesAndStatusParts) {
    // The icon buttons are named in words, for screen readers and as tool tips.
    const std::vector<std::pair<QPushButton*, QString>> buttons = {
        {dlg->m_btnOpen, "Open"}, {dlg->m_btnPlay, "Play"}, {dlg->m_btnStop, "Stop"}, {dlg->m_btnPause, "Pause"},
        {dlg->m_btnMute, "Mute"}, {dlg->m_btnForward, "Fast forward"}, {dlg->m_btnRewind, "Rewind"},
        {dlg->m_btnNext, "Next song"}, {dlg->m_btnPrevious, "Previous song"},
        {dlg->m_btnPlayList, "Play the play list"}, {dlg->m_btnAdd, "Add to play list"}, {dlg->m_btnUp, "Move up"},
        {dlg->m_btnDown, "Move down"}, {dlg->m_btnRemove, "Remove from play list"}};
    for (const auto& [button, name] : buttons) {
        EXPECT_EQ(button->accessibleName(), name);
        EXPECT_EQ(button->toolTip(), name);
        EXPECT_FALSE(button->icon().isNull()) << name.toStdString();
    }
    // Status parts end at 200, 258, 315 and the window's right edge, on green.
    dlg->show();
    const CStatusBar* bar = dlg->m_statusBar;
    EXPECT_EQ(bar->Part(0)->geometry().left(), 0);
    EXPECT_EQ(bar->Part(1)->geometry().left(), 200);
    EXPECT_EQ(bar->Part(2)->geometry().left(), 258);
    EXPECT_EQ(bar->Part(3)->geometry().left(), 315);
    EXPECT_EQ(bar->width(), dlg->width());
    EXPECT_EQ(bar->palette().color(QPalette::Window), QColor(85, 255, 51));
    EXPECT_EQ(bar->Part(0)->palette().color(QPalette::WindowText), QColor(Qt::black)) << "dark text on the light green";
    EXPECT_EQ(dlg->m_slider->accessibleName(), "Position");
    EXPECT_EQ(dlg->m_progress->accessibleName(), "Progress");
    // Asks Qt's accessibility layer, as a screen reader would, rather than the button's own
    // properties.
    QAccessibleInterface* mute = QAccessible::queryAccessibleInterface(dlg->m_btnMute);
    ASSERT_NE(mute, nullptr);
    EXPECT_TRUE(mute->state().checkable) << "Mute reads as a toggle";
    EXPECT_FALSE(mute->state().checked);
    // The cast gives both sides the same pointer type for the comparison.
    EXPECT_EQ(dlg->focusWidget(), static_cast<QWidget*>(dlg->m_btnOpen));
}

// Paints of each status part, counted as they come.
class PaintCounter : public QObject {
public:
    // counts has one entry for each watched widget, in the same order, so the index of a status
    // part is also the index of its counter. The filter stays installed as long as this object
    // lives.
    explicit PaintCounter(const std::vector<QWidget*>& watched) : counts(watched.size(), 0), m_watched(watched) {
        for (QWidget* w : watched) w->installEventFilter(this);
    }
    // Returning false lets the event go on to the widget, which paints as usual; the filter just
    // looks on. The comparison adds 1 for the widget that paints and 0 for the others.
    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            for (size_t i = 0; i < m_watched.size(); ++i) counts[i] += m_watched[i] == object;
        return false;
    }
    std::vector<int> counts;

private:
    std::vector<QWidget*> m_watched;
};

// The time text changes once a second while a song plays: that part alone repaints.
TEST_F(WindowTest, ANewStatusTextRepaintsItsPartAlone) {
    dlg->show();
    // The first paints belong to showing the window. The counter is created after them, so it sees
    // those of the text change.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg.get()));
    const CStatusBar* bar = dlg->m_statusBar;
    PaintCounter painted({bar->Part(0), bar->Part(1), bar->Part(2), bar->Part(3)});
    dlg->SetTimeText("Time Remaining  00:03:59");
    // Everything the change posts (a repaint, and a request to lay out if it makes one)
    // is taken, and what that posts in turn.
    for (int pass = 0; pass < 4; ++pass) QCoreApplication::processEvents();
    EXPECT_EQ(bar->GetText(3), "Time Remaining  00:03:59");
    // At least one, because the platform may split or repeat a paint; what matters is that the
    // other three parts have none.
    EXPECT_GE(painted.counts[3], 1);
    EXPECT_EQ(painted.counts[0] + painted.counts[1] + painted.counts[2], 0) << "the other parts repainted";
}

// Does not use the fixture, because the version must be set before the window is created and
// initialized.
TEST(WindowWrongVersion, TheBoxComesBeforeTheWindowWhichOpensTheSame) {
    fake_decoder::Reset();
    fake_decoder::SetVersion(0x00020300);
    RecordingPrompt prompt;
    CSonvikDlg dlg;
    g_pMainDlg = &dlg;
    // Starts as true, so the false expected below also proves that the callback ran while the box
    // was open.
    bool windowShownDuringBox = true;
    prompt.whileShown = [&] { windowShownDuringBox = dlg.isVisible(); };
    dlg.CreateAndInitialize();
    ASSERT_EQ(prompt.shown.size(), 1u);
    EXPECT_EQ(prompt.shown[0].text, "Xaudio DLL API version mismatch");
    EXPECT_FALSE(windowShownDuringBox);
    // Play is gray and Open is enabled, just as after a set-up with the right version.
    EXPECT_FALSE(dlg.GetMenuHandle()->IsEnabled(ID_PLAYER_PLAY));
    EXPECT_TRUE(dlg.GetMenuHandle()->IsEnabled(ID_FILE_OPEN));
    EXPECT_EQ(CountHiddenWindows(kHiddenWindowClass), 0);
    // Commands go nowhere and say nothing of it.
    dlg.OnPlayList();
    EXPECT_EQ(fake_decoder::Commands().size(), 0u);
    g_pMainDlg = nullptr;
}

// Every way of ending the run tears down once, in order.
struct Ending {
    // Becomes the case name, so it keeps to letters.
    const char* name;
    std::function<void(CSonvikDlg&)> end;
};

// Not built on WindowTest, because each case needs a window of its own that runs in exec() and is
// deleted within the test.
class Endings : public ::testing::TestWithParam<Ending> {};

TEST_P(Endings, RunTheSameTeardown) {
    fake_decoder::Reset();
    RecordingPrompt prompt;
    auto dlg = std::make_unique<CSonvikDlg>();
    g_pMainDlg = dlg.get();
    // Stays false if the timer below does not run, so the test cannot pass without the
    // notification.
    bool notificationFoundMenuAndStore = false;
    // A zero timer fires once exec() runs its event loop, so the window is fully set up by then.
    // Clearing the calls there leaves just those of the ending in the record.
    QTimer::singleShot(0, [&] {
        fake_decoder::ClearCalls();
        GetParam().end(*dlg);
        // A notification handled after the close request, before the window goes.
        fake_decoder::PostState(0);
        // The close request has been made, but exec() has not returned. The report must still find
        // the menu, the store and the status bar, so none of them may be torn down at the request
        // itself.
        Pump();
        notificationFoundMenuAndStore = dlg->GetMenuHandle() != nullptr && dlg->m_pStore != nullptr &&
                                        dlg->m_statusBar->GetText(1) == "STOPPED";
    });
    QTimer::singleShot(3000, [&] { dlg->reject(); });  // never hang the suite
    dlg->exec();
    EXPECT_TRUE(notificationFoundMenuAndStore);
    // The whole record is compared, so the order counts: Stop and unmute are sent while the player
    // still exists, and its deletion comes last.
    EXPECT_EQ(fake_decoder::Calls(),
              (std::vector<std::string> {"translate 36933", "send stop", "send unmute", "player_delete"}));
    EXPECT_EQ(dlg->GetMenuHandle(), nullptr);
    EXPECT_EQ(dlg->m_pStore, nullptr);
    EXPECT_EQ(dlg->m_pPlayer, nullptr);
    // The destructor runs here, after exec() has already torn everything down. The record must
    // still hold the four calls.
    dlg.reset();  // deleting the object does not tear down twice
    EXPECT_EQ(fake_decoder::Calls().size(), 4u);
    g_pMainDlg = nullptr;
}

INSTANTIATE_TEST_SUITE_P(
    Ways, Endings,
    ::testing::Values(Ending {"CloseBox", [](CSonvikDlg& d) { d.close(); }},
                      Ending {"FileExit",
                              [](CSonvikDlg& d) {
                                  d.GetMenuHandle()->Action(ID_APP_EXIT)->trigger();
                                  Pump();
                              }},
                      Ending {"Escape", [](CSonvikDlg& d) { QTest::keyClick(&d, Qt::Key_Escape); }},
                      Ending {"EnterOnTheHistoryList",
                              [](CSonvikDlg& d) {
                                  // The list has the focus but does not use up the Return key, so
                                  // the key goes on to the dialog and ends it.
                                  d.m_listHistory->setFocus();
                                  QTest::keyClick(d.m_listHistory, Qt::Key_Return);
                              }},
                      Ending {"WindowMenuClose", [](CSonvikDlg& d) { d.OnSysCommand(0xF060, 0); }}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// With the focus on a button, Return presses that button instead. The refusal of Play proves the
// press, as no file is open.
TEST_F(WindowTest, EnterOnAFocusedButtonPressesItAndDoesNotEnd) {
    dlg->show();
    dlg->m_btnPlay->setFocus();
    QTest::keyClick(dlg->m_btnPlay, Qt::Key_Return);
    LastPromptIs("No file to play.", "Play");  // Play was pressed
    EXPECT_TRUE(dlg->isVisible());
}

// The About box opens from the menu and from the window menu's command 16 (and ids
// differing only in the low four bits); other window commands keep their meaning.
TEST_F(WindowTest, AboutBoxFromBothEntries) {
    // 0x1F is 16 with the low four bits set: masking them off gives 0x10, which is 16 again.
    for (const auto& open : std::vector<std::function<void()>> {
             [&] {
                 dlg->GetMenuHandle()->Action(ID_ABOUT_SONVIK)->trigger();
                 Pump();
             },
             [&] { dlg->OnSysCommand(16, 0); }, [&] { dlg->OnSysCommand(0x1F, 0); }}) {
        QString caption;
        QString texts;
        // Has to be prepared before open(), because opening the box blocks until it is closed. The
        // callback collects the texts and presses OK, which lets open() return.
        WhenModalShown closer([&](QWidget* modal) {
            auto* about = qobject_cast<CAboutDlg*>(modal);
            ASSERT_NE(about, nullptr);
            caption = about->windowTitle();
            // The bar after each label marks its end, so the decoder check below, which includes
            // the bar, fails if the label goes on after the name.
            for (QLabel* l : about->findChildren<QLabel*>()) texts += l->text() + "|";
            about->findChild<QPushButton*>("btnOK")->click();
        });
        open();
        EXPECT_EQ(caption, "About Sonvik");
        EXPECT_TRUE(texts.contains("Sonvik Version 1.0"));
        EXPECT_TRUE(texts.contains("MPEG Audio Decoder provided by libmpg123|")) << "the decoder really used";
        EXPECT_FALSE(texts.contains("XAudio"));
        EXPECT_TRUE(texts.contains("libmpg123 is licensed under the LGPL 2.1."));
        EXPECT_TRUE(texts.contains("Sonvik is free software under the MIT License."));
        EXPECT_TRUE(texts.contains("MIT License"));
    }
    EXPECT_TRUE(fake_decoder::Commands().empty());
    EXPECT_EQ(dlg->windowTitle(), "Sonvik");
}

TEST_F(WindowTest, OtherWindowCommandsKeepTheirMeaning) {
    dlg->show();
    dlg->OnSysCommand(0xF020, 0);  // minimize
    EXPECT_TRUE(dlg->isMinimized());
    // No modal window is up, so the command was not taken for the one that opens the About box.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    dlg->OnSysCommand(0xF120, 0);  // restore
    EXPECT_FALSE(dlg->isMinimized());
}

// The numbers fit (outer - icon + 1) / 2. For 33 and 32 that is 2 / 2 = 1, for 32 and 32 it is 1 /
// 2 = 0. For 0 and 32 it is -31 / 2 = -15, cut toward zero; rounding down would give -16, and
// unsigned arithmetic a huge number.
TEST(MinimizedIcon, CentresWithSignedTruncatingArithmetic) {
    const IconOrigin oneWider = MinimizedIconOrigin(33, 32, 32, 32);
    EXPECT_EQ(oneWider.x, 1);
    EXPECT_EQ(oneWider.y, 0);
    const IconOrigin empty = MinimizedIconOrigin(0, 0, 32, 32);
    EXPECT_EQ(empty.x, -15);
    EXPECT_EQ(empty.y, -15);
}

TEST_F(WindowTest, TheDragIconIsTheProgramIcon) {
    // Equal cache keys mean that both icons share the same content, so no pixels need comparing.
    EXPECT_EQ(dlg->OnQueryDragIcon().cacheKey(), dlg->m_hIcon.cacheKey());
    EXPECT_FALSE(dlg->windowIcon().isNull());
}

}  // namespace
