// The Open dialog in a process of its own (sonvik-open-dialog), and the window's side of
// it. Qt's file dialog brings a file system model, its threads, the icon theme and the
// MIME database; in the dialog's own process all of that goes when it ends, instead of
// staying resident in the player (3 MiB of it did). While it runs the window's loop goes
// on, so displays, MPRIS and the next song of the play list carry on as under any modal
// box, and the window takes no input, as under an application-modal dialog.
#pragma once

#include <QString>

enum class OpenDialogResult { Chosen, Cancelled, NotStarted, CannotAttach, Failed, Crashed };

// Runs `program` with the start folder on its standard input and waits for it, the event
// loop running. `*chosenPath` is set on Chosen only. NotStarted: the program could not be
// run (missing, not executable), and nothing was shown. Failed: it ended in another way
// than OK or Cancel before its toolkit had started (Qt ends a program that cannot reach
// the display with an abort), which is said on stderr; the user saw no dialog. Crashed:
// it died once its toolkit was up (it writes a NUL byte, which no path holds, to its
// standard output then): the same code in the player would die the same way.
// CannotAttach: on Wayland, where the compositor offers no way for another client's
// dialog to stand over the window (xdg-foreign), nothing was started.
OpenDialogResult RunOpenDialogProcess(const QString& program, const QString& startFolder, QString* chosenPath);
// Ends a running dialog as its Cancel would (the program is quitting); nothing if none runs.
void CancelOpenDialogProcess();
// The installed dialog program: beside the private library, else beside the program
// (a build tree). Empty when there is neither.
QString OpenDialogProgram();
