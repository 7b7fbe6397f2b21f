// Opening a file named from outside (a song, a play list) for reading without ever
// waiting on it: the name is opened non-blocking and checked on the descriptor, so a
// FIFO or a device under it, or swapped in under it, is neither waited on nor read.
#pragma once

#include <QString>

// The descriptor of the regular file `path` names, the caller's to close; -1 for anything
// else (missing, unreadable, a FIFO, a device, a folder).
int OpenRegularFile(const QString& path);
