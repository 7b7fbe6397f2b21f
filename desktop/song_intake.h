// Songs that arrive from outside the window: named on the command line, dropped on the
// window, or handed over by the desktop (MPRIS OpenUri, a second launch). They go the way
// Open goes, through the window's own handlers. UI thread only.
#pragma once

#include <QObject>
#include <QStringList>

class CSonvikDlg;

// One song is opened as Open opens it, and plays. Several enter the history in order,
// then the play list (as far as it has room), and list playback starts with the first.
// A folder or a play-list file stands for the songs it holds (song_collection.h): they
// are read on a thread of their own and taken as several songs are, a moment later; the
// stream part of the status bar says how many could not be added, or why none could.
void OpenSongs(CSonvikDlg* dlg, const QStringList& paths);

// Accepts files dropped on the window (a file manager's text/uri-list of file:// URLs)
// and opens them as above; refuses anything else. Owned by the window.
class SongDropTarget : public QObject {
    Q_OBJECT
public:
    explicit SongDropTarget(CSonvikDlg* dlg);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    CSonvikDlg* m_dlg;
};
