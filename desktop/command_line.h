// The command line: sonvik [FILE...], --help, --version. Read before the application
// object exists, so that --help and --version need no display.
#pragma once

#include <QStringList>

struct CommandLine {
    enum Action { Run, Help, Version, Usage } action = Run;
    QStringList files;  // absolute paths, in the order given
    QStringList refused;  // one line each for the arguments that name no local file
    QString unknown;    // the option not understood (Usage)
    // How many arguments (the program's name first) come before "--": only those are
    // the toolkit's to read, so a file named like one of its options stays a file.
    int toolkitArgc = 0;
};

CommandLine ParseCommandLine(int argc, char** argv);
// What --help prints; and the one line for an unknown option is "sonvik: unknown option".
QString UsageText();
QString VersionText();
// Whether there is a display to show the window on (or a platform set that needs none).
bool DisplayAvailable();
