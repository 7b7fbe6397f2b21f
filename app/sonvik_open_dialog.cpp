// sonvik-open-dialog: the player's Open dialog, run as a process of its own so that what
// the file dialog loads is gone from the player once the dialog closes.
//   sonvik-open-dialog [X-WINDOW-ID]
// The folder to start in comes on standard input, as the file system's bytes. On OK the
// chosen file's path goes to standard output, byte for byte, and the status is 0; on
// Cancel nothing is written and the status is 1. The window id, if given, is the
// player's window, which the dialog stands over.
#include <sys/prctl.h>
#include <unistd.h>

#include <QApplication>
#include <QWindow>

#include <csignal>
#include <cstdio>

#include "local_path.h"
#include "song_file_dialog.h"

namespace {

QByteArray ReadAll(std::FILE* in) {
    QByteArray bytes;
    char buffer[4096];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, in)) > 0) bytes.append(buffer, static_cast<qsizetype>(got));
    return bytes;
}

}  // namespace

int main(int argc, char** argv) {
    // Gone with the player, however the player ends.
    const pid_t player = ::getppid();
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != player) return 1;
    const QByteArray folder = ReadAll(stdin);

    QApplication app(argc, argv);
    // The player's own names: the window manager groups the dialog with the player's window
    // (WM_CLASS, the desktop entry), and a screen reader names the player.
    QCoreApplication::setApplicationName(QStringLiteral("sonvik"));
    QGuiApplication::setDesktopFileName(QStringLiteral("sonvik"));
    SongFileDialog dialog(PathFromNative(folder));
    if (argc > 1 && QGuiApplication::platformName() == QLatin1String("xcb")) {
        bool isNumber = false;
        const WId over = QByteArray(argv[1]).toULongLong(&isNumber);
        dialog.winId();  // the dialog's own window, made now so that it can be told whose it is
        if (isNumber && dialog.windowHandle() != nullptr) {
            if (QWindow* playerWindow = QWindow::fromWinId(over)) dialog.windowHandle()->setTransientParent(playerWindow);
        }
    }
    if (dialog.exec() != QDialog::Accepted || dialog.ChosenPath().isEmpty()) return 1;
    const QByteArray chosen = NativePath(dialog.ChosenPath());
    return std::fwrite(chosen.constData(), 1, static_cast<size_t>(chosen.size()), stdout) ==
                           static_cast<size_t>(chosen.size()) &&
                   std::fflush(stdout) == 0
               ? 0
               : 1;
}
