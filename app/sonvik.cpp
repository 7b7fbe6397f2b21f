// Start-up and shutdown: the application object runs the main window as a modal
// dialog, and the program ends when that dialog ends.
#include <QApplication>

#include "prompt.h"
#include "resource.h"
#include "sonvik_app.h"
#include "sonvik_dlg.h"

CSonvikApp::CSonvikApp(int& argc, char** argv) : QApplication(argc, argv) {}

bool CSonvikApp::InitInstance() {
    // Windows Sockets, embedded-control hosting and 3-D controls: nothing to prepare on
    // this platform; the sockets message stays for one where it can fail.
    if (!InitSockets()) {
        ShowRefusal(nullptr, LoadResourceString(IDP_SOCKETS_INIT_FAILED), applicationName());
        return false;
    }
    auto* dlg = new CSonvikDlg(nullptr);
    // Published before the modal run: the engine's notifications reach the window
    // through it. (Qt keeps no main-window record; the menu bar is the window's own.)
    g_pMainDlg = dlg;
    dlg->exec();
    delete dlg;
    return false;
}

bool CSonvikApp::InitSockets() { return true; }

int main(int argc, char** argv) {
    CSonvikApp app(argc, argv);
    app.InitInstance();
    return 0;
}
