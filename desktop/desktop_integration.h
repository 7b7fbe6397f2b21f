// Everything that joins the window to the desktop, started once the window is set up:
// the MPRIS service, file drops, and the files named on the command line.
#pragma once

#include <QStringList>

class CSonvikDlg;

// Queued: runs when the window's modal loop starts. The objects it makes are the window's.
void StartDesktopIntegration(CSonvikDlg* dlg, const QStringList& files);
