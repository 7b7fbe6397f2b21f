#include "desktop_integration.h"

#include "mpris.h"
#include "song_intake.h"
#include "sonvik_dlg.h"

void StartDesktopIntegration(CSonvikDlg* dlg, const QStringList& files) {
    QMetaObject::invokeMethod(
        dlg,
        [dlg, files] {
            new MprisService(dlg);
            new SongDropTarget(dlg);
            OpenSongs(dlg, files);
        },
        Qt::QueuedConnection);
}
