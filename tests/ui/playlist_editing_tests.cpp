// Editing the play list: the refusals, the selection moves, and the Play List group.
#include <QApplication>
#include <QTimer>

#include "about_dlg.h"
#include "list_box.h"
#include "window_fixture.h"

namespace {

using Cmds = std::vector<std::string>;

class Editing : public WindowTest {
protected:
    void OpenSongs(int count) {
        for (int n = 0; n < count; ++n) Open(QString("s%1.mp3").arg(n));
    }
    void Add(int historyLine) {
        dlg->m_listHistory->setCurrentRow(historyLine);
        dlg->OnAddToPlayList();
    }
    bool GroupIs(bool enabled) {
        for (int id : {ID_PLAYLIST_PLAY, ID_PLAYLIST_REMOVE, ID_PLAYLIST_MOVEUP, ID_PLAYLIST_MOVEDOWN, ID_PLAYLIST_EMPTY})
            if (Enabled(id) != enabled) return false;
        return true;
    }
    void Select(int line) { dlg->m_listPlay->setCurrentRow(line); }
};

TEST_F(Editing, AddWithoutASelectionIsRefusedButEnablesTheGroup) {
    ASSERT_TRUE(GroupIs(false));
    dlg->OnAddToPlayList();
    LastPromptIs("You must select an item from the history list to add to the play list.", "My Play List");
    EXPECT_TRUE(GroupIs(true));
    EXPECT_EQ(dlg->m_listPlay->count(), 0);
}

TEST_F(Editing, AddAppendsAndMovesTheHistorySelectionDown) {
    OpenSongs(3);
    Sent();
    Add(0);
    EXPECT_EQ(Lines(dlg->m_listPlay), QStringList {"s0.mp3"});
    EXPECT_EQ(SelectedLine(dlg->m_listHistory), 1);
    dlg->OnAddToPlayList();
    dlg->OnAddToPlayList();  // the last history line: the selection goes past the end
    EXPECT_EQ(Lines(dlg->m_listPlay), (QStringList {"s0.mp3", "s1.mp3", "s2.mp3"}));
    EXPECT_EQ(SelectedLine(dlg->m_listHistory), -1);  // the list box then selects nothing
    EXPECT_TRUE(prompt.shown.empty());
    EXPECT_TRUE(fake_decoder::Commands().empty());
}

TEST_F(Editing, ATitleAlreadyThereIsRefusedAndTheSelectionStays) {
    OpenSongs(2);
    Open("s0.mp3");  // the same title again: two history lines
    Add(0);
    Add(2);
    LastPromptIs("This song already exists in the play list", "My Play List");
    EXPECT_EQ(SelectedLine(dlg->m_listHistory), 2);
    EXPECT_EQ(dlg->m_listPlay->count(), 1);
}

TEST_F(Editing, The26thTitleIsRefused) {
    for (int n = 0; n < 26; ++n) {
        Open(QString("t%1.mp3").arg(n));
        Add(dlg->m_listHistory->count() - 1);
    }
    LastPromptIs("Play list has reached its maximum size.", "My Play List");
    EXPECT_EQ(prompt.shown.size(), 1u);
    EXPECT_EQ(dlg->m_listPlay->count(), 25);
    EXPECT_EQ(SelectedLine(dlg->m_listHistory), 24);
}

// Lines are their songs' paths: a song titled "NULL" (a free slot's text) is a song.
TEST_F(Editing, AHistoryTitleNullIsASongLikeAnyOther) {
    Open("NULL");
    Add(0);
    EXPECT_TRUE(prompt.shown.empty());
    EXPECT_EQ(Lines(dlg->m_listPlay), QStringList {"NULL"});
    Add(0);
    LastPromptIs("This song already exists in the play list", "My Play List");
    EXPECT_EQ(dlg->m_listPlay->count(), 1);
}

// Two songs of one name from two folders are two songs: each line plays its own, and
// a second copy of either is refused.
TEST_F(Editing, SongsOfOneNameFromTwoFoldersAreTwoLinesEachPlayingItsOwn) {
    chooser.answers.push_back({"song.mp3", "/one/song.mp3"});
    dlg->OnOpen();
    chooser.answers.push_back({"song.mp3", "/two/song.mp3"});
    dlg->OnOpen();
    Add(1);
    Add(0);
    EXPECT_TRUE(prompt.shown.empty());
    EXPECT_EQ(Lines(dlg->m_listPlay), (QStringList {"song.mp3", "song.mp3"}));
    Add(1);
    LastPromptIs("This song already exists in the play list", "My Play List");
    EXPECT_EQ(dlg->m_listPlay->count(), 2);
    Sent();
    dlg->OnPlayList();
    EXPECT_EQ(Sent(), (Cmds {"stop", "open /two/song.mp3", "play"}));
    Notify(DECODER_STATE_ENDED);
    EXPECT_EQ(Sent(), (Cmds {"stop", "open /one/song.mp3", "play"}));
    // Removing a line frees that song's slot, not the other's of the same name.
    Select(0);
    dlg->OnRemove();
    EXPECT_EQ(dlg->m_pStore->PlayListCount(), 1);
    EXPECT_TRUE(dlg->m_pStore->IsPathInPlayList("/one/song.mp3"));
    EXPECT_FALSE(dlg->m_pStore->IsPathInPlayList("/two/song.mp3"));
}

TEST_F(Editing, RemoveTheOnlyLineGraysTheGroup) {
    OpenSongs(1);
    Add(0);
    Select(0);
    dlg->OnRemove();
    EXPECT_EQ(dlg->m_listPlay->count(), 0);
    EXPECT_TRUE(GroupIs(false));
    Add(0);  // it can go back in
    EXPECT_EQ(dlg->m_listPlay->count(), 1);
    EXPECT_TRUE(GroupIs(true));
}

TEST_F(Editing, RemoveSelectsTheFollowingLine) {
    OpenSongs(3);
    for (int i = 0; i < 3; ++i) Add(i);
    Select(1);
    dlg->OnRemove();
    EXPECT_EQ(Lines(dlg->m_listPlay), (QStringList {"s0.mp3", "s2.mp3"}));
    EXPECT_EQ(SelectedLine(dlg->m_listPlay), 1);
    dlg->OnRemove();  // the last line
    EXPECT_EQ(Lines(dlg->m_listPlay), QStringList {"s0.mp3"});
    EXPECT_TRUE(GroupIs(true));
    EXPECT_TRUE(prompt.shown.empty());
}

TEST_F(Editing, RefusalsOfRemoveAndTheMoves) {
    OpenSongs(1);
    Add(0);
    Select(-1);
    dlg->OnRemove();
    LastPromptIs("You must select an item from the Play list to remove.", "My Play List");
    dlg->OnMoveUp();
    LastPromptIs("Please select an item from Play List.", "Play List");
    dlg->OnMoveDown();
    LastPromptIs("Please select an item from Play List.", "Play List");
    EXPECT_EQ(dlg->m_listPlay->count(), 1);
    // A line the store does not hold (put in the box by hand) cannot be removed.
    dlg->m_listPlay->addItem("stray");
    Select(1);
    dlg->OnRemove();
    LastPromptIs("Could not remove", "My Play List");
    EXPECT_EQ(dlg->m_listPlay->count(), 2);
}

TEST_F(Editing, MovesFollowTheLineAndDoNothingAtTheEdges) {
    OpenSongs(3);
    for (int i = 0; i < 3; ++i) Add(i);
    Select(0);
    dlg->OnMoveUp();
    Select(2);
    dlg->OnMoveDown();
    EXPECT_EQ(Lines(dlg->m_listPlay), (QStringList {"s0.mp3", "s1.mp3", "s2.mp3"}));
    EXPECT_TRUE(prompt.shown.empty());
    dlg->OnMoveUp();
    EXPECT_EQ(Lines(dlg->m_listPlay), (QStringList {"s0.mp3", "s2.mp3", "s1.mp3"}));
    EXPECT_EQ(SelectedLine(dlg->m_listPlay), 1);
    Select(0);
    dlg->OnMoveDown();
    EXPECT_EQ(Lines(dlg->m_listPlay), (QStringList {"s2.mp3", "s0.mp3", "s1.mp3"}));
    EXPECT_EQ(SelectedLine(dlg->m_listPlay), 1);
    // The store keeps its table: every title is still on the play list.
    for (const char* t : {"s0.mp3", "s1.mp3", "s2.mp3"}) EXPECT_TRUE(dlg->m_pStore->IsInPlayList(t));
}

TEST_F(Editing, EmptyPlayListEndsListModeAndLetsTheSongPlayOn) {
    OpenSongs(2);
    Add(0);
    Add(1);
    dlg->OnPlayList();
    Notify(1);
    Sent();
    const int index = dlg->m_playList.ListIndex();
    dlg->OnEmptyPlayList();
    EXPECT_FALSE(dlg->IsListMode());
    EXPECT_EQ(dlg->m_listPlay->count(), 0);
    EXPECT_EQ(dlg->m_pStore->PlayListCount(), 0);
    EXPECT_EQ(dlg->m_playList.ListIndex(), index);
    EXPECT_TRUE(GroupIs(false));
    EXPECT_TRUE(Sent().empty());
    Notify(3);
    EXPECT_EQ(Sent(), std::vector<std::string> {"stop"});  // nothing follows
    Add(0);
    EXPECT_TRUE(GroupIs(true));
}

}  // namespace

// A menu command that opens a box or a dialog runs its handler just after its trigger
// has returned, so that a screen reader's press is answered before the box is up.
TEST_F(Editing, MenuCommandsThatOpenABoxRunJustAfterTheirTrigger) {
    OpenSongs(1);
    Add(0);
    Select(-1);
    struct Case {
        int id;
        const char* shows;
    };
    for (const Case c : {Case {ID_FILE_OPEN, "the Open dialog"}, Case {ID_ABOUT_SONVIK, "the About box"},
                         Case {ID_PLAYLIST_REMOVE, "a refusal"},
                         Case {ID_PLAYLIST_MOVEUP, "a refusal"}, Case {ID_PLAYLIST_MOVEDOWN, "a refusal"}}) {
        SCOPED_TRACE(c.id);
        ASSERT_TRUE(Enabled(c.id));
        const size_t prompts = prompt.shown.size();
        const int dialogs = chooser.shown;
        bool aboutShown = false;
        WhenModalShown closer([&](QWidget* modal) {
            aboutShown = qobject_cast<CAboutDlg*>(modal) != nullptr;
            modal->close();
        });
        dlg->GetMenuHandle()->Action(c.id)->trigger();
        const auto shown = [&] { return prompt.shown.size() > prompts || chooser.shown > dialogs || aboutShown; };
        EXPECT_FALSE(shown()) << c.shows << " opened inside the trigger";
        Pump();
        EXPECT_TRUE(shown()) << c.shows << " did not open after the trigger";
    }
}
