#include "open_dialog_process.h"

#include <QApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QStringList>
#include <QWidget>
#include <QWindow>

#include <cstdio>
#include <memory>

#include "local_path.h"
#include "wayland_parent.h"

namespace {

QProcess* g_running = nullptr;
bool g_cancelled = false;

// The input an application-modal dialog keeps from the windows beneath it. Windows that
// open while it runs (a box a notification brings) take input as they would over it.
class InputBlock final : public QObject {
public:
    InputBlock() {
        for (QWidget* widget : QApplication::topLevelWidgets()) m_blocked << widget;
        qApp->installEventFilter(this);
    }
    ~InputBlock() override { qApp->removeEventFilter(this); }

    bool eventFilter(QObject* target, QEvent* event) override {
        if (g_cancelled) return false;  // the program is ending the dialog, and may close its windows
        switch (event->type()) {
        case QEvent::Shortcut:
        case QEvent::ShortcutOverride: return IsBlocked(QApplication::activeWindow());
        case QEvent::Close:  // the close box
            return IsBlocked(WidgetOf(target));
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ContextMenu:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TabletPress:
        case QEvent::TabletMove:
        case QEvent::TabletRelease:
        case QEvent::Enter:
        case QEvent::HoverEnter:
        case QEvent::HoverMove:
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop: return IsBlocked(WidgetOf(target));
        default: return false;
        }
    }

private:
    // The top-level widget an event is for: a widget's window, or the widget a
    // platform window stands for.
    static QWidget* WidgetOf(QObject* target) {
        if (auto* widget = qobject_cast<QWidget*>(target)) return widget->window();
        if (auto* window = qobject_cast<QWindow*>(target)) {
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (widget->windowHandle() == window) return widget;
        }
        return nullptr;
    }
    bool IsBlocked(QWidget* window) const { return window == nullptr || m_blocked.contains(window); }

    QList<QPointer<QWidget>> m_blocked;
};

// The window the dialog stands over.
QWidget* WindowUnderTheDialog() {
    QWidget* over = QApplication::activeWindow();
    if (over == nullptr) {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->isVisible()) over = widget;
    }
    return over;
}

// On X11, for the window manager and for where the dialog opens: the window's id and
// its place on the screen.
QStringList X11ParentArguments(QWidget* over) {
    const QRect place(over->mapToGlobal(QPoint(0, 0)), over->size());
    return {QString::number(over->winId()), QString::number(place.x()), QString::number(place.y()),
            QString::number(place.width()), QString::number(place.height())};
}

}  // namespace

OpenDialogResult RunOpenDialogProcess(const QString& program, const QString& startFolder, QString* chosenPath) {
    if (g_running != nullptr) return OpenDialogResult::Cancelled;  // one dialog at a time
    QWidget* over = WindowUnderTheDialog();
    QStringList arguments;
    // On Wayland another client's window stands over ours only through the compositor's
    // xdg-foreign: ours is exported while the dialog runs, and its handle is the argument.
    std::unique_ptr<ExportedWindow> exported;
    if (QGuiApplication::platformName() == QLatin1String("wayland")) {
        exported = std::make_unique<ExportedWindow>(over != nullptr ? over->windowHandle() : nullptr);
        if (!exported->Handle().isEmpty()) {
            arguments << exported->Handle();
        } else if (exported->CompositorHasSeat()) {
            return OpenDialogResult::CannotAttach;  // the same dialog in the player, attached
        }
        // (A compositor with no seat: Qt's text fields crash there, which the dialog's own
        // process contains; it runs unattached.)
    } else if (QGuiApplication::platformName() == QLatin1String("xcb") && over != nullptr) {
        arguments = X11ParentArguments(over);
    }
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start();
    if (!process.waitForStarted(-1)) return OpenDialogResult::NotStarted;

    g_running = &process;
    g_cancelled = false;
    process.write(NativePath(startFolder));
    process.closeWriteChannel();
    {
        InputBlock block;
        QEventLoop loop;
        QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
        if (process.state() != QProcess::NotRunning) loop.exec();
    }
    g_running = nullptr;

    if (g_cancelled) return OpenDialogResult::Cancelled;
    QByteArray chosen = process.readAllStandardOutput();
    const bool started = chosen.startsWith('\0');  // its toolkit was up
    if (started) chosen.remove(0, 1);
    const bool answered = process.exitStatus() == QProcess::NormalExit && (process.exitCode() == 0 || process.exitCode() == 1);
    if (!answered) {
        std::fputs(started ? "sonvik: the Open dialog's program crashed\n"
                           : "sonvik: the Open dialog's program ended unexpectedly\n",
                   stderr);
        return started && process.exitStatus() == QProcess::CrashExit ? OpenDialogResult::Crashed
                                                                      : OpenDialogResult::Failed;
    }
    if (process.exitCode() != 0 || chosen.isEmpty()) return OpenDialogResult::Cancelled;
    *chosenPath = PathFromNative(chosen);
    return OpenDialogResult::Chosen;
}

void CancelOpenDialogProcess() {
    if (g_running == nullptr) return;
    g_cancelled = true;
    g_running->terminate();
}

QString OpenDialogProgram() {
    const QString own = QCoreApplication::applicationDirPath();
    for (const QString& path : {own + QStringLiteral("/" SONVIK_BIN_TO_LIB "/sonvik-open-dialog"),
                                own + QStringLiteral("/sonvik-open-dialog")}) {
        if (QFileInfo(path).isExecutable()) return path;
    }
    return {};
}
