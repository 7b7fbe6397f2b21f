// Songs that arrive from outside the window: named on the command line, dropped on the
// window, or handed over by the desktop (MPRIS OpenUri, a second launch). They go the way
// Open goes, through the window's own handlers (player_window.h). UI thread only.
#pragma once

#include <QStringList>

class PlayerWindow;

// One song is opened as Open opens it, and plays. Several enter the history in order,
// then the play list (as far as it has room), and list playback starts with the first.
// A folder or a play-list file stands for the songs it holds (song_collection.h): they
// are read on a thread of their own and taken as several songs are, a moment later; the
// stream part of the status bar says how many could not be added, or why none could.
void OpenSongs(PlayerWindow* window, const QStringList& paths);

// Takes files dropped on the window (a file manager's local file:// URLs; the window
// refuses anything else) and opens them as above.
void TakeSongDrops(PlayerWindow* window);
