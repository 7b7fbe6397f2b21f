// What a folder or a play-list file (.m3u, .m3u8, .pls) handed to the player holds: its
// songs, in the order to play them. It reads the file system and the songs' tags, so it
// can wait on a slow disk: the UI thread hands it to a worker (see song_intake.cpp).
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include "local_path.h"

struct SongCollection {
    QStringList songs;  // absolute paths, in play order
    // Entries that name no song this player can read: missing, unreadable, not regular
    // files, not MPEG audio by name, or on another machine. Files in a folder that are
    // not songs by name (the cover, a .cue sheet) are not counted: nobody asked for them.
    int unusable = 0;
    QString refusal;  // the folder or list itself could not be read, or holds no song
};

// Whether a path is one that CollectSongs expands rather than a song: a .m3u, .m3u8 or
// .pls name, or a folder. A name that ends like a song is a song without asking the disk.
bool IsCollection(const QString& path);
SongCollection CollectSongs(const QString& path);

// The pieces, each on its own.
bool HasSongExtension(const QString& name);  // .mp3, .mp2, .mp1, .mpga, any case
// The entries of a list's text, as written: a .pls file's FileN= values in the order of
// N; an .m3u's lines that are not comments (#EXTM3U and #EXTINF included). A BOM, CR
// line ends and blanks around an entry are dropped; the bytes are kept as they are.
QList<QByteArray> PlayListEntries(const QByteArray& text, bool pls);
// The path an entry names, read as the list's own folder sees it, through the one check
// every song from outside goes through (local_path.h): empty, and the word that says why,
// for an entry on another machine or with no valid name. "file:/music/a.mp3" (one slash)
// is a URL there, as browsers write it.
OutsidePath PathOfEntry(const QByteArray& entry, const QString& listFolder);
// Names in the order a file manager shows them: case aside, and numbers by their value,
// so "2 x.mp3" comes before "10 x.mp3".
void SortAsPeopleRead(QStringList* paths);
