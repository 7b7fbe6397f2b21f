#include "song_intake.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QListWidget>
#include <QMimeData>
#include <QUrl>

#include <set>
#include <string>

#include "audio_player.h"
#include "detached_work.h"
#include "file_chooser.h"
#include "list_box.h"
#include "local_path.h"
#include "song_collection.h"
#include "song_store.h"
#include "sonvik_dlg.h"

namespace {

// Answers the window's Open with the songs given, one a time.
class GivenFiles final : public IFileChooser {
public:
    explicit GivenFiles(QString path) : m_path(std::move(path)) {}
    bool ChooseFile(QString* fileName, QString* fullPath) override {
        const QFileInfo file(m_path);
        *fileName = file.fileName();
        *fullPath = file.absoluteFilePath();
        return true;
    }

private:
    QString m_path;
};

// Runs the window's Open with one path as the dialog's answer.
void OpenThroughTheWindow(CSonvikDlg* dlg, const QString& path) {
    IFileChooser& previous = CurrentFileChooser();
    GivenFiles given(path);
    SetFileChooser(&given);
    dlg->OnOpen();
    SetFileChooser(&previous);
}

QStringList LocalFiles(const QMimeData* data) {
    QStringList paths;
    if (data == nullptr || !data->hasUrls()) return paths;
    for (const QUrl& url : data->urls()) {
        const QString path = PathFromUrl(url);
        if (path.isEmpty()) return {};
        paths << path;
    }
    return paths;
}

// One song named twice in one intake (30 copies in a drop) is one song.
QStringList Unique(const QStringList& given) {
    QStringList paths;
    std::set<std::string> seen;
    for (const QString& path : given)
        if (seen.insert(StoredPath(path)).second) paths << path;
    return paths;
}

void OpenGivenSongs(CSonvikDlg* dlg, const QStringList& given) {
    const QStringList paths = Unique(given);
    if (paths.isEmpty()) return;
    if (paths.size() == 1) {
        OpenThroughTheWindow(dlg, paths.constFirst());
        return;
    }
    // Each song is opened in turn (it enters the history). Their commands reach the
    // decoder together and it takes them in one batch, so only the first song is heard,
    // from the play list. A song the play list already holds stays where it stands.
    for (const QString& path : paths) {
        OpenThroughTheWindow(dlg, path);
        if (dlg->m_listPlay->count() < kSongCapacity && !dlg->m_pStore->IsPathInPlayList(StoredPath(path))) {
            SelectLine(dlg->m_listHistory, dlg->m_listHistory->count() - 1);
            dlg->OnAddToPlayList();
        }
    }
    // The list plays from the first of these songs (below what it held before, if anything).
    int first = 0;
    while (first < dlg->m_listPlay->count() && SongLinePath(dlg->m_listPlay, first) != paths.constFirst()) ++first;
    if (first == 0 || first == dlg->m_listPlay->count()) {
        dlg->OnPlayList();
        return;
    }
    dlg->m_pPlayer->Stop();
    dlg->m_playList.PlayFrom(first);
    dlg->PlayNextFromList();
}

// The songs of an intake once its folders and lists are read, in the order given.
struct Gathered {
    QStringList songs;
    int unusable = 0;
    QString refusal;  // the first folder's or list's, for an intake that brought no song
};

// On the collecting thread. `collections` says which of `given` are folders or lists
// (asked once, on the window's thread).
Gathered Gather(const QStringList& given, const QList<bool>& collections) {
    Gathered gathered;
    for (qsizetype i = 0; i < given.size(); ++i) {
        const QString& path = given[i];
        if (!collections[i]) {
            gathered.songs << path;
            continue;
        }
        const SongCollection collection = CollectSongs(path);
        gathered.songs += collection.songs;
        gathered.unusable += collection.unusable;
        if (gathered.refusal.isEmpty()) gathered.refusal = collection.refusal;
    }
    return gathered;
}

// "3 of 14 songs could not be added", and why where the play list is full.
QString NotAddedNotice(int notAdded, int total, bool playListFull) {
    QString notice = QStringLiteral("%1 of %2 songs could not be added").arg(notAdded).arg(total);
    if (playListFull) notice += QStringLiteral(": the play list holds %1").arg(kSongCapacity);
    return notice;
}

// Back on the window's thread: as many songs as the play list has room for go the way
// several files go; one line says what was left out.
void TakeGathered(CSonvikDlg* dlg, const Gathered& gathered) {
    const QStringList songs = Unique(gathered.songs);
    if (songs.isEmpty()) {
        dlg->ShowRefusedInput(gathered.refusal);
        return;
    }
    // A song the list holds already stays where it is and takes no room; the first song
    // plays whatever the room, as a single file would.
    int room = kSongCapacity - dlg->m_listPlay->count();
    QStringList taken;
    int over = 0;
    for (const QString& path : songs) {
        if (dlg->m_pStore->IsPathInPlayList(StoredPath(path))) {
            taken << path;
        } else if (room > 0 || taken.isEmpty()) {
            taken << path;
            --room;
        } else {
            ++over;
        }
    }
    OpenGivenSongs(dlg, taken);
    const int notAdded = gathered.unusable + over;
    if (notAdded > 0)
        dlg->ShowRefusedInput(NotAddedNotice(notAdded, gathered.unusable + static_cast<int>(songs.size()), over > 0));
}

// Folders and lists are read off the window's thread: a folder on a stalled disk holds
// neither the window nor the program's end.
void GatherInTheBackground(CSonvikDlg* dlg, const QStringList& given, const QList<bool>& collections) {
    RunDetached(
        dlg, [given, collections] { return Gather(given, collections); },
        [dlg](const Gathered& gathered) { TakeGathered(dlg, gathered); });
}

}  // namespace

void OpenSongs(CSonvikDlg* dlg, const QStringList& given) {
    QList<bool> collections;
    for (const QString& path : given) collections << IsCollection(path);
    if (collections.contains(true)) {
        GatherInTheBackground(dlg, given, collections);
    } else {
        OpenGivenSongs(dlg, given);
    }
}

SongDropTarget::SongDropTarget(CSonvikDlg* dlg) : QObject(dlg), m_dlg(dlg) {
    dlg->setAcceptDrops(true);
    dlg->installEventFilter(this);
}

bool SongDropTarget::eventFilter(QObject*, QEvent* event) {
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        auto* drag = static_cast<QDragMoveEvent*>(event);
        if (!LocalFiles(drag->mimeData()).isEmpty()) {
            drag->acceptProposedAction();
        } else {
            drag->ignore();
        }
        return true;
    }
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        const QStringList paths = LocalFiles(drop->mimeData());
        if (paths.isEmpty()) {
            drop->ignore();
            return true;
        }
        drop->acceptProposedAction();
        // After the drag has finished: the songs may bring up a box.
        QMetaObject::invokeMethod(m_dlg, [dlg = m_dlg, paths] { OpenSongs(dlg, paths); }, Qt::QueuedConnection);
        return true;
    }
    default: return false;
    }
}
