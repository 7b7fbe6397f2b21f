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
#include "file_chooser.h"
#include "list_box.h"
#include "local_path.h"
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

}  // namespace

void OpenSongs(CSonvikDlg* dlg, const QStringList& given) {
    // One song named twice in one intake (30 copies in a drop) is one song.
    QStringList paths;
    std::set<std::string> seen;
    for (const QString& path : given)
        if (seen.insert(StoredPath(path)).second) paths << path;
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
    dlg->m_bListMode = true;
    dlg->m_nListIndex = first;
    dlg->PlayNextFromList();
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
