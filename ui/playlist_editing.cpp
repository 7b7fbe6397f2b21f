// Editing the play list. Add, Remove and Empty change the box and the store's table
// together; the moves reorder the box only, and the box's order is the play order.
#include <QListWidget>

#include "list_box.h"
#include "local_path.h"
#include "main_menu.h"
#include "prompt.h"
#include "resource.h"
#include "song_store.h"
#include "sonvik_dlg.h"

void CSonvikDlg::SetPlayListGroup(unsigned flags) {
    for (const int id : kPlayListGroup) m_pMenu->EnableMenuItem(id, flags);
}

void CSonvikDlg::OnAddToPlayList() {
    SetPlayListGroup(MF_ENABLED);
    const int sel = SelectedLine(m_listHistory);
    if (sel < 0) {
        ShowRefusal(this, "You must select an item from the history list to add to the play list.", "My Play List");
        return;
    }
    const QString title = m_listHistory->item(sel)->text();
    // A song is its path: one of the same name from another folder is another song.
    const QString path = SongLinePath(m_listHistory, sel);
    if (m_pStore->IsPathInPlayList(StoredPath(path))) {
        ShowRefusal(this, "This song already exists in the play list", "My Play List");
        return;
    }
    if (m_pStore->AddToPlayList(title.toStdString(), StoredPath(path))) {
        AddSongLine(m_listPlay, title, path);
        SelectLine(m_listHistory, sel + 1);  // one past the end selects nothing
    } else {
        ShowRefusal(this, "Play list has reached its maximum size.", "My Play List");
    }
}

void CSonvikDlg::OnRemove() {
    const int sel = SelectedLine(m_listPlay);
    if (sel < 0) {
        ShowRefusal(this, "You must select an item from the Play list to remove.", "My Play List");
        return;
    }
    if (!m_pStore->RemovePathFromPlayList(StoredPath(SongLinePath(m_listPlay, sel)))) {
        ShowRefusal(this, "Could not remove", "My Play List");
        return;
    }
    delete m_listPlay->takeItem(sel);
    SelectLine(m_listPlay, sel);
    if (m_listPlay->count() == 0) SetPlayListGroup(MF_GRAYED);
}

void CSonvikDlg::OnEmptyPlayList() {
    m_playList.Leave();
    m_listPlay->clear();
    m_pStore->ClearPlayList();
    SetPlayListGroup(MF_GRAYED);
}

void CSonvikDlg::OnMoveUp() {
    const int sel = SelectedLine(m_listPlay);
    if (sel < 0) {
        ShowRefusal(this, "Please select an item from Play List.", "Play List");
        return;
    }
    if (sel == 0) return;
    QListWidgetItem* line = m_listPlay->takeItem(sel);
    m_listPlay->insertItem(sel - 1, line);
    SelectLine(m_listPlay, sel - 1);
}

void CSonvikDlg::OnMoveDown() {
    const int sel = SelectedLine(m_listPlay);
    const int last = m_listPlay->count() - 1;
    if (sel < 0) {
        ShowRefusal(this, "Please select an item from Play List.", "Play List");
        return;
    }
    if (sel >= last) return;
    QListWidgetItem* line = m_listPlay->takeItem(sel);
    m_listPlay->insertItem(sel + 1, line);
    SelectLine(m_listPlay, sel + 1);
}
