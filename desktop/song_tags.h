// What a song's tags say, for the desktop's media widgets: ID3v2 first, ID3v1 where v2
// has nothing. Read with TagLib, a library that knows every ID3 version and its picture
// frames, so that no second decoder has to open the file. Any thread: it blocks on the
// file, so the UI thread hands it to a worker.
#pragma once

#include <QString>

struct SongTags {
    QString title;
    QString artist;
    QString album;
    int trackNumber = 0;  // 0: none
    QString artUrl;       // file: URL of the cover, written once to the user's cache folder
};

SongTags ReadSongTags(const QString& path);
