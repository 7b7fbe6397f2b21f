/*
 * Translates PlayerWindow's calls into reads of the dialog's members and calls of its handlers,
 * keeping no state but the dialog pointer. Queries that need the player give a neutral value while
 * there is none. Moves within the play list either use the dialog's own handler or stop the
 * player, shift m_playList and call PlayNextFromList, in that order. OpenSong and Quit work around
 * user interaction: one puts a ready answer in place of the file chooser, the other dismisses open
 * dialogs before closing the window.
 */
#include "window_for_desktop.h"

#include <QApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QListWidget>

#include "audio_player.h"
#include "file_chooser.h"
#include "list_box.h"
#include "local_path.h"
#include "open_dialog_process.h"
#include "song_store.h"
#include "sonvik_dlg.h"

namespace {

// Answers the window's Open with one song.
class GivenFile final : public IFileChooser {
public:
    explicit GivenFile(QString path) : m_path(std::move(path)) {}
    bool ChooseFile(QString* fileName, QString* fullPath) override {
        // The path is worked out without asking whether the file exists: "/music/a.ogg" gives
        // "a.ogg" and "/music/a.ogg", and a relative path is resolved against the current
        // directory.
        const QFileInfo file(m_path);
        *fileName = file.fileName();
        *fullPath = file.absoluteFilePath();
        return true;
    }

private:
    QString m_path;
};

}  // namespace

// The dialog's signals are passed straight on; Qt drops both connections when either object is
// destroyed.
CWindowForDesktop::CWindowForDesktop(CSonvikDlg* dlg) : PlayerWindow(dlg), m_dlg(dlg) {
    connect(dlg, &CSonvikDlg::ShownStateChanged, this, &PlayerWindow::ShownStateChanged);
    connect(dlg, &QDialog::finished, this, &PlayerWindow::Finishing);
}

bool CWindowForDesktop::HasPlayer() const { return m_dlg->m_pPlayer != nullptr; }

uint32_t CWindowForDesktop::PlayState() const {
    return HasPlayer() ? m_dlg->m_pPlayer->GetState() : DECODER_STATE_STOPPED;
}

// The dialog's flag alone is not enough: without a player the answer is false.
bool CWindowForDesktop::SongOpened() const { return HasPlayer() && m_dlg->m_bFileOpened; }

QString CWindowForDesktop::SongPath() const { return m_dlg->m_strPath; }

QString CWindowForDesktop::SongTitle() const { return m_dlg->m_strTitle; }

int64_t CWindowForDesktop::LengthMicroseconds() const {
    return HasPlayer() ? m_dlg->m_pPlayer->GetLengthMicroseconds() : 0;
}

int64_t CWindowForDesktop::HeardMicroseconds() const {
    return HasPlayer() ? m_dlg->m_pPlayer->GetHeardMicroseconds() : 0;
}

double CWindowForDesktop::Volume() const { return HasPlayer() ? m_dlg->m_pPlayer->GetVolume() : 1.0; }

bool CWindowForDesktop::IsRepeat() const { return m_dlg->IsRepeat(); }

// The count is read from the list widget at each call, so added or removed lines are taken into
// account at once.
bool CWindowForDesktop::HasNextLine() const { return m_dlg->m_playList.HasNext(PlayListCount()); }

bool CWindowForDesktop::HasPreviousLine() const { return m_dlg->m_playList.HasPrevious(PlayListCount()); }

uint16_t CWindowForDesktop::PlaceCommands() const { return HasPlayer() ? m_dlg->m_pPlayer->GetPlaceCommands() : 0; }

bool CWindowForDesktop::HasPositionFromThisPlace() const {
    return HasPlayer() && m_dlg->m_pPlayer->HasPositionFromThisPlace();
}

int CWindowForDesktop::PlayListCount() const { return m_dlg->m_listPlay != nullptr ? m_dlg->m_listPlay->count() : 0; }

QString CWindowForDesktop::PlayListPath(int line) const { return SongLinePath(m_dlg->m_listPlay, line); }

bool CWindowForDesktop::IsInPlayList(const QString& path) const {
    // The lookup goes by the form StoredPath gives, so the caller's path must be converted first.
    // Without a store the answer is false.
    return m_dlg->m_pStore != nullptr && m_dlg->m_pStore->IsPathInPlayList(StoredPath(path));
}

void CWindowForDesktop::Play() { m_dlg->OnPlay(); }

void CWindowForDesktop::Pause() { m_dlg->OnPause(); }

void CWindowForDesktop::Stop() { m_dlg->OnStop(); }

void CWindowForDesktop::ToggleRepeat() { m_dlg->OnRepeat(); }

// While playing, the dialog's own handler makes the move. In any other state the player is stopped
// first and PlayNextFromList is called directly.
void CWindowForDesktop::NextLine() {
    if (!HasPlayer()) return;
    if (PlayState() == DECODER_STATE_PLAYING) {
        m_dlg->OnNext();
        return;
    }
    m_dlg->m_pPlayer->Stop();
    m_dlg->PlayNextFromList();
}

void CWindowForDesktop::PreviousLine() {
    if (!HasPlayer()) return;
    if (PlayState() == DECODER_STATE_PLAYING) {
        m_dlg->OnPrevious();
        return;
    }
    m_dlg->m_pPlayer->Stop();
    // Steps m_playList back before PlayNextFromList is called; without this the call would be the
    // same as NextLine's.
    m_dlg->m_playList.BackToPrevious();
    m_dlg->PlayNextFromList();
}

void CWindowForDesktop::SeekToMicroseconds(int64_t microseconds) {
    if (HasPlayer()) m_dlg->m_pPlayer->SeekToMicroseconds(microseconds);
}

void CWindowForDesktop::SetVolume(double volume) {
    if (HasPlayer()) m_dlg->m_pPlayer->SetVolume(volume);
}

// The chooser is swapped for the length of OnOpen, so the song takes the same way as one picked by
// the user.
void CWindowForDesktop::OpenSong(const QString& path) {
    IFileChooser& previous = CurrentFileChooser();
    GivenFile given(path);
    SetFileChooser(&given);
    m_dlg->OnOpen();
    // Must happen before returning: `given` lives on this stack frame, and the chooser in force
    // would otherwise point to a dead object.
    SetFileChooser(&previous);
}

void CWindowForDesktop::AddLastOpenedToPlayList() {
    // The last row counts as the latest song: with 5 lines row 4 is selected, and an empty history
    // passes -1. The selection has to come first, as OnAddToPlayList is given no argument.
    SelectLine(m_dlg->m_listHistory, m_dlg->m_listHistory->count() - 1);
    m_dlg->OnAddToPlayList();
}

void CWindowForDesktop::PlayTheList() { m_dlg->OnPlayList(); }

// Same order as in PreviousLine, but with the position set to `line`. The playing state makes no
// difference: the player is stopped in each case.
void CWindowForDesktop::PlayListFrom(int line) {
    if (!HasPlayer()) return;
    m_dlg->m_pPlayer->Stop();
    m_dlg->m_playList.PlayFrom(line);
    m_dlg->PlayNextFromList();
}

void CWindowForDesktop::ShowRefusedInput(const QString& reason) { m_dlg->ShowRefusedInput(reason); }

void CWindowForDesktop::Raise(const QString& activationToken) {
    // Brings the window back from the minimized state, and also out of the maximized one.
    m_dlg->showNormal();
    m_dlg->raise();
    // On Wayland only a token from the launch lets a window take the focus: Qt hands the
    // one in XDG_ACTIVATION_TOKEN to the compositor when the window asks to be activated.
    // A token is good once; none stays behind for a later activation.
    const bool withToken = !activationToken.isEmpty() && QGuiApplication::platformName() == QLatin1String("wayland");
    // Set just before activateWindow() and removed right after it, so the variable exists only for
    // this one request. Elsewhere than on Wayland, or with an empty token, the environment is left
    // alone.
    if (withToken) qputenv("XDG_ACTIVATION_TOKEN", activationToken.toUtf8());
    m_dlg->activateWindow();
    if (withToken) qunsetenv("XDG_ACTIVATION_TOKEN");
}

// From any state the window can be in: the boxes and dialogs over it (the Open dialog's
// process too) end first, as their Cancel would, so that nothing outlives the window and
// the process ends.
void CWindowForDesktop::Quit() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(widget);
        // Hidden dialogs are passed over, and the main window is excluded because it has to close
        // last, through close() below.
        if (dialog != nullptr && dialog != m_dlg && dialog->isVisible()) dialog->reject();
    }
    CancelOpenDialogProcess();
    m_dlg->close();
}

// A widget gets drag and drop events only with this on, and Qt leaves it off by default.
void CWindowForDesktop::AcceptSongDrops() { m_dlg->setAcceptDrops(true); }
