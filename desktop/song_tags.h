// What a song's tags say, for the desktop's media widgets: ID3v2 first, ID3v1 where v2
// has nothing. Read with libmpg123's own ID3 reader (text as UTF-8, pictures with
// MPG123_PICTURE), which the program has loaded already for decoding; a tag library would
// add about 1 MiB resident for the same fields. Only a regular file is read: a FIFO or a
// device named like a song gives no tags and is never waited on. Any thread: a slow disk
// can still hold a read, so the UI thread hands it to a worker.
#pragma once

#include <QString>

struct SongTags {
    QString title;
    QString artist;
    QString album;
    int trackNumber = 0;  // 0: none
    int discNumber = 0;   // 0: none
    QString artUrl;       // file: URL of the cover, written once to the user's cache folder
};

SongTags ReadSongTags(const QString& path);
// The same without the cover, which it neither reads nor writes: for ordering an album.
SongTags ReadSongPlace(const QString& path);
