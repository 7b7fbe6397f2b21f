// Start-up and shutdown: the application object runs the main window as a modal
// dialog, and the program ends when that dialog ends.
#include <QApplication>
#include <QThreadPool>

#include <cstdio>
#include <memory>
#include <vector>

#include "command_line.h"
#include "desktop_integration.h"
#include "prompt.h"
#include "resource.h"
#include "single_instance.h"
#include "sonvik_app.h"
#include "sonvik_dlg.h"

CSonvikApp::CSonvikApp(int& argc, char** argv, QStringList files)
    : QApplication(argc, argv), m_startupFiles(std::move(files)) {
    // The desktop knows the player by its desktop file's name, whatever the program file
    // is called (a copy named Sonvik-0.9): the Wayland app id, the X11 window class, the
    // name a screen reader and the sound server's mixer show.
    setApplicationName(QStringLiteral("sonvik"));
    setDesktopFileName(QStringLiteral("sonvik"));
}

void CSonvikApp::SetInstance(SingleInstance* instance) { m_instance = instance; }

bool CSonvikApp::InitInstance() {
    // Windows Sockets, embedded-control hosting and 3-D controls: nothing to prepare on
    // this platform; the sockets message stays for one where it can fail.
    if (!InitSockets()) {
        ShowRefusal(nullptr, LoadResourceString(IDP_SOCKETS_INIT_FAILED), applicationName());
        return false;
    }
    auto dlg = std::make_unique<CSonvikDlg>(nullptr);
    // Published before the modal run: the engine's notifications reach the window
    // through it. (Qt keeps no main-window record; the menu bar is the window's own.)
    g_pMainDlg = dlg.get();
    // Around the window: MPRIS, drops and the command line's files, once it is set up.
    StartDesktopIntegration(dlg->Desktop(), m_startupFiles, m_instance);
    dlg->exec();  // tears the window's engine, store and menu down as it ends
    g_pMainDlg = nullptr;
    dlg.reset();
    return false;
}

bool CSonvikApp::InitSockets() { return true; }

int main(int argc, char** argv) {
    // Read before the application object, which needs a display.
    const CommandLine line = ParseCommandLine(argc, argv);
    switch (line.action) {
    case CommandLine::Help: std::fputs(UsageText().toLocal8Bit().constData(), stdout); return 0;
    case CommandLine::Version: std::fputs(VersionText().toLocal8Bit().constData(), stdout); return 0;
    case CommandLine::Usage:
        std::fprintf(stderr, "sonvik: unknown option %s\n%s", line.unknown.toLocal8Bit().constData(),
                     UsageText().toLocal8Bit().constData());
        return 2;
    case CommandLine::Run: break;
    }
    for (const QString& refusal : line.refused) std::fprintf(stderr, "%s\n", refusal.toLocal8Bit().constData());
    if (!DisplayAvailable()) {
        std::fputs("sonvik: no display to show the window on (neither DISPLAY nor WAYLAND_DISPLAY is set)\n", stderr);
        return 1;
    }
    // Qt's GTK platform theme (the GNOME desktop's) starts GTK, whose own accessibility
    // bridge would put a second, empty "sonvik" beside Qt's on the accessibility bus:
    // screen readers then find the wrong one. Qt's bridge is the one that knows the window.
    if (!qEnvironmentVariableIsSet("NO_AT_BRIDGE")) qputenv("NO_AT_BRIDGE", "1");
    // On X11 the window's repaints while a song plays are strips a few pixels wide, where
    // the trackbar's thumb was and is. Through shared memory, each strip that overlaps the
    // one before costs a round trip to the X server first (so that it has read the old
    // pixels); sent in the request itself it costs none: 5-8% less CPU while playing a
    // one-minute song, and less for the X server too. The user's own setting stands, and
    // the Open dialog's program (whose views scroll whole) gets the user's environment.
    const bool strips = !qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM");
    if (strips) qputenv("QT_XCB_NO_MITSHM", "1");
    // The toolkit reads its own options only before "--": what follows is files. X11's
    // window class is named after the program file unless told: "-name sonvik" keeps a
    // copy named Sonvik-0.9 "sonvik" to the desktop (an environment variable would name
    // the Open dialog's program too). The user's own RESOURCE_NAME stands.
    std::vector<char*> toolkitArgv(argv, argv + argc + 1);
    char nameOption[] = "-name";
    char ownName[] = "sonvik";
    const bool named = qEnvironmentVariableIsSet("RESOURCE_NAME");
    if (!named) toolkitArgv.insert(toolkitArgv.begin() + 1, {nameOption, ownName});
    int toolkitArgc = line.toolkitArgc + (named ? 0 : 2);
    CSonvikApp app(toolkitArgc, toolkitArgv.data(), line.files);
    if (strips) qunsetenv("QT_XCB_NO_MITSHM");  // read by now, by the X11 connection
    // Qt's painter splits a fill of many spans (the progress bar's first paint) across
    // the global thread pool, which then starts up to one thread per CPU (four here),
    // each with its own stack and malloc arena, for fills that take microseconds. One
    // pool thread does them as well, and the window keeps some 60 KiB less resident.
    QThreadPool::globalInstance()->setMaxThreadCount(1);
    // Before any window: a second launch, however close behind the first, hands over.
    SingleInstance instance;
    if (!instance.claim() && HandOverToRunningPlayer(line.files)) return 0;
    app.SetInstance(&instance);
    app.InitInstance();
    return 0;
}
