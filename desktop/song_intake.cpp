#include "song_intake.h"

#include <set>
#include <string>

#include "detached_work.h"
#include "local_path.h"
#include "player_window.h"
#include "song_collection.h"
#include "song_store.h"

namespace {

// One song named twice in one intake (30 copies in a drop) is one song.
QStringList Unique(const QStringList& given) {
    QStringList paths;
    std::set<std::string> seen;
    for (const QString& path : given)
        if (seen.insert(StoredPath(path)).second) paths << path;
    return paths;
}

void OpenGivenSongs(PlayerWindow* window, const QStringList& given) {
    const QStringList paths = Unique(given);
    if (paths.isEmpty()) return;
    if (paths.size() == 1) {
        window->OpenSong(paths.constFirst());
        return;
    }
    // Each song is opened in turn (it enters the history). Their commands reach the
    // decoder together and it takes them in one batch, so only the first song is heard,
    // from the play list. A song the play list already holds stays where it stands.
    for (const QString& path : paths) {
        window->OpenSong(path);
        if (window->PlayListCount() < kSongCapacity && !window->IsInPlayList(path)) window->AddLastOpenedToPlayList();
    }
    // The list plays from the first of these songs (below what it held before, if anything).
    int first = 0;
    while (first < window->PlayListCount() && window->PlayListPath(first) != paths.constFirst()) ++first;
    if (first == 0 || first == window->PlayListCount()) {
        window->PlayTheList();
        return;
    }
    window->PlayListFrom(first);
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
void TakeGathered(PlayerWindow* window, const Gathered& gathered) {
    const QStringList songs = Unique(gathered.songs);
    if (songs.isEmpty()) {
        window->ShowRefusedInput(gathered.refusal);
        return;
    }
    // A song the list holds already stays where it is and takes no room; the first song
    // plays whatever the room, as a single file would.
    int room = kSongCapacity - window->PlayListCount();
    QStringList taken;
    int over = 0;
    for (const QString& path : songs) {
        if (window->IsInPlayList(path)) {
            taken << path;
        } else if (room > 0 || taken.isEmpty()) {
            taken << path;
            --room;
        } else {
            ++over;
        }
    }
    OpenGivenSongs(window, taken);
    const int notAdded = gathered.unusable + over;
    if (notAdded > 0)
        window->ShowRefusedInput(NotAddedNotice(notAdded, gathered.unusable + static_cast<int>(songs.size()), over > 0));
}

// Folders and lists are read off the window's thread: a folder on a stalled disk holds
// neither the window nor the program's end.
void GatherInTheBackground(PlayerWindow* window, const QStringList& given, const QList<bool>& collections) {
    RunDetached(
        window, [given, collections] { return Gather(given, collections); },
        [window](const Gathered& gathered) { TakeGathered(window, gathered); });
}

}  // namespace

void OpenSongs(PlayerWindow* window, const QStringList& given) {
    QList<bool> collections;
    for (const QString& path : given) collections << IsCollection(path);
    if (collections.contains(true)) {
        GatherInTheBackground(window, given, collections);
    } else {
        OpenGivenSongs(window, given);
    }
}

void TakeSongDrops(PlayerWindow* window) {
    window->AcceptSongDrops();
    QObject::connect(window, &PlayerWindow::SongsDropped, window,
                     [window](const QStringList& paths) { OpenSongs(window, paths); });
}
