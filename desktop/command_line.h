// The command line: sonvik [FILE...], --help, --version. Read before the application
// object exists, so that --help and --version need no display.
#pragma once

#include <QStringList>

struct CommandLine {
    enum Action { Run, Help, Version, Usage } action = Run;
    QStringList files;  // absolute paths, in the order given
    QString unknown;    // the option not understood (Usage)
};

CommandLine ParseCommandLine(int argc, char** argv);
// What --help prints; and the one line for an unknown option is "sonvik: unknown option".
QString UsageText();
QString VersionText();
// Whether there is a display to show the window on (or a platform set that needs none).
bool DisplayAvailable();
