// Taking a song from the user's choice to the decoder: Open, double-clicks in the two
// lists, and play-list playback one line at a time.
#include <QListWidget>

#include "audio_player.h"
#include "file_chooser.h"
#include "list_box.h"
#include "local_path.h"
#include "prompt.h"
#include "song_store.h"
#include "sonvik_dlg.h"

namespace {

std::string Utf8(const QString& text) { return text.toStdString(); }
QString FromUtf8(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

void CSonvikDlg::LoadAndPlay() {
    // The decoder opens the path byte for byte as the file system spells it.
    m_pPlayer->Open(NativePath(m_strPath).constData());
    setWindowTitle(m_strTitle);
    const int slot = m_pStore->AddHistory(Utf8(m_strTitle), StoredPath(m_strPath));
    if (m_listHistory->count() == kSongCapacity) delete m_listHistory->takeItem(0);
    AddSongLine(m_listHistory, FromUtf8(m_pStore->HistoryTitleAt(slot)), m_strPath);
    m_pPlayer->Play();
}

void CSonvikDlg::OnOpen() {
    QString fileName;
    QString fullPath;
    if (!CurrentFileChooser().ChooseFile(&fileName, &fullPath)) {
        // What plays goes on; a dialog that could not be shown says so where refusals do.
        const QString failure = CurrentFileChooser().Failure();
        if (!failure.isEmpty()) ShowRefusedInput(failure);
        return;
    }
    if (m_bFileOpened) m_pPlayer->Stop();
    m_strTitle = DisplayName(fileName);
    m_strPath = fullPath;
    m_bFileOpened = true;
    LoadAndPlay();
}

void CSonvikDlg::OnDblclkHistoryList() { PlaySelectedLine(m_listHistory, "History"); }

void CSonvikDlg::OnDblclkPlayList() { PlaySelectedLine(m_listPlay, "Play List"); }

// Both double-clicks: stop first, then the selection, then the song of that line: the
// path the line carries (for a play-list line, the one stored with it, which outlives
// the song's place in the history), under the line's own text.
void CSonvikDlg::PlaySelectedLine(QListWidget* box, const QString& caption) {
    if (m_pPlayer->GetState() != DECODER_STATE_STOPPED) m_pPlayer->Stop();
    const int sel = SelectedLine(box);
    if (sel < 0) {
        ShowRefusal(this, "Select an item.", caption);
        return;
    }
    m_strTitle = box->item(sel)->text();
    m_strPath = SongLinePath(box, sel);
    LoadAndPlay();
    m_playList.Leave();
}

void CSonvikDlg::OnPlayList() {
    m_nListCount = m_listPlay->count();
    if (m_nListCount < 1) {
        ShowRefusal(this, "Play List is empty", "My Play List");
        return;
    }
    m_pPlayer->Stop();
    m_playList.PlayFrom(0);
    PlayNextFromList();
}

void CSonvikDlg::PlayNextFromList() {
    const int line = m_playList.LineToPlay(m_listPlay->count());
    if (line < 0) return;
    m_strTitle = m_listPlay->item(line)->text();
    m_strPath = SongLinePath(m_listPlay, line);
    LoadAndPlay();
    m_playList.Playing(line);
}
