// A second launch with files hands them to the player that is already running, through
// its MPRIS service (OpenUri, in order), so that opening songs from a file manager does
// not stack players. UI thread, before any window exists.
#pragma once

#include <QStringList>

// True when a running player took every file.
bool HandOverToRunningPlayer(const QStringList& files);
