// Everything that joins the window to the desktop, started once the window is set up:
// the MPRIS service, file drops, and the files named on the command line.
#pragma once

#include <QStringList>

class PlayerWindow;
class SingleInstance;

// Queued: runs when the window's modal loop starts. The objects it makes are the window's.
// The instance (may be null) then passes on what later launches handed over.
void StartDesktopIntegration(PlayerWindow* window, const QStringList& files, SingleInstance* instance);
