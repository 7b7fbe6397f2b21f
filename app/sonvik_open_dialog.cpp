// sonvik-open-dialog: the player's Open dialog, run as a process of its own so that what
// the file dialog loads is gone from the player once the dialog closes.
//   sonvik-open-dialog [X-WINDOW-ID [X Y WIDTH HEIGHT] | WAYLAND-HANDLE]
// The folder to start in comes on standard input, as the file system's bytes. On OK the
// chosen file's path goes to standard output, byte for byte, and the status is 0; on
// Cancel nothing is written and the status is 1. The window id, if given, is the
// player's window, which the dialog stands over (transient for it, for the window
// manager), and the rectangle its place on the screen: the dialog opens centred over it,
// as a dialog of the player's own process would. On Wayland the argument is the handle the
// player's window was exported with (xdg-foreign): the dialog stands over it once shown, and
// the compositor places it.
#include <sys/prctl.h>
#include <unistd.h>

#include <QApplication>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <memory>

#include "local_path.h"
#include "song_file_dialog.h"
#include "wayland_parent.h"

namespace {

QByteArray ReadAll(std::FILE* in) {
    QByteArray bytes;
    char buffer[4096];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, in)) > 0) bytes.append(buffer, static_cast<qsizetype>(got));
    return bytes;
}

// Centres the dialog over a rectangle when it is shown (its size is known then), within
// the screen.
class CentreOver final : public QObject {
public:
    CentreOver(QWidget* dialog, QRect over) : m_over(over) { dialog->installEventFilter(this); }
    bool eventFilter(QObject* target, QEvent* event) override {
        auto* dialog = static_cast<QWidget*>(target);
        if (event->type() == QEvent::Show) {
            QRect placed(QPoint(), dialog->frameGeometry().size());
            placed.moveCenter(m_over.center());
            if (const QScreen* screen = QGuiApplication::screenAt(m_over.center())) {
                const QRect room = screen->availableGeometry();
                // (Its left or top edge first where it is larger than the room.)
                placed.moveLeft(std::max(room.left(), std::min(placed.left(), room.left() + room.width() - placed.width())));
                placed.moveTop(std::max(room.top(), std::min(placed.top(), room.top() + room.height() - placed.height())));
            }
            dialog->move(placed.topLeft());
        }
        return false;
    }

private:
    QRect m_over;
};

// Attaches the dialog to the exported window once it is shown (a Wayland toplevel exists
// from then on), for as long as the dialog runs.
class StandOver final : public QObject {
public:
    StandOver(QWidget* dialog, QString handle) : m_handle(std::move(handle)) { dialog->installEventFilter(this); }
    bool eventFilter(QObject* target, QEvent* event) override {
        if (event->type() == QEvent::Show && m_attached == nullptr) {
            auto* dialog = static_cast<QWidget*>(target);
            QTimer::singleShot(0, this, [this, dialog] {
                m_attached = std::make_unique<AttachedToParent>(dialog->windowHandle(), m_handle);
                if (!m_attached->Attached()) std::fputs("sonvik-open-dialog: not attached to the player's window\n", stderr);
            });
        }
        return false;
    }

private:
    QString m_handle;
    std::unique_ptr<AttachedToParent> m_attached;
};

QRect PlaceFrom(char** argv) {
    int values[4] = {};
    for (int i = 0; i < 4; ++i) {
        bool isNumber = false;
        values[i] = QByteArray(argv[i]).toInt(&isNumber);
        if (!isNumber) return {};
    }
    return QRect(values[0], values[1], values[2], values[3]);
}

}  // namespace

int main(int argc, char** argv) {
    // Gone with the player, however the player ends.
    const pid_t player = ::getppid();
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != player) return 1;
    const QByteArray folder = ReadAll(stdin);

    QApplication app(argc, argv);
    // The toolkit is up: a crash from here on is the dialog's, which the player must not
    // run itself. A NUL byte says so; no path holds one.
    if (std::fputc('\0', stdout) == EOF || std::fflush(stdout) != 0) return 1;
    // The player's own names: the window manager groups the dialog with the player's window
    // (WM_CLASS, the desktop entry), and a screen reader names the player.
    QCoreApplication::setApplicationName(QStringLiteral("sonvik"));
    QGuiApplication::setDesktopFileName(QStringLiteral("sonvik"));
    SongFileDialog dialog(PathFromNative(folder));
    std::unique_ptr<CentreOver> centre;
    std::unique_ptr<StandOver> standOver;
    if (argc > 1 && QGuiApplication::platformName() == QLatin1String("wayland"))
        standOver = std::make_unique<StandOver>(&dialog, QString::fromUtf8(argv[1]));
    if (argc > 1 && QGuiApplication::platformName() == QLatin1String("xcb")) {
        bool isNumber = false;
        const WId over = QByteArray(argv[1]).toULongLong(&isNumber);
        dialog.winId();  // the dialog's own window, made now so that it can be told whose it is
        if (isNumber && dialog.windowHandle() != nullptr) {
            if (QWindow* playerWindow = QWindow::fromWinId(over)) dialog.windowHandle()->setTransientParent(playerWindow);
        }
        const QRect place = argc > 5 ? PlaceFrom(argv + 2) : QRect();
        if (place.isValid()) centre = std::make_unique<CentreOver>(&dialog, place);
    }
    if (dialog.exec() != QDialog::Accepted || dialog.ChosenPath().isEmpty()) return 1;
    const QByteArray chosen = NativePath(dialog.ChosenPath());
    return std::fwrite(chosen.constData(), 1, static_cast<size_t>(chosen.size()), stdout) ==
                           static_cast<size_t>(chosen.size()) &&
                   std::fflush(stdout) == 0
               ? 0
               : 1;
}
