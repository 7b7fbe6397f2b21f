#include "desktop_integration.h"

#include "mpris.h"
#include "single_instance.h"
#include "song_intake.h"
#include "sonvik_dlg.h"

void StartDesktopIntegration(CSonvikDlg* dlg, const QStringList& files, SingleInstance* instance) {
    QMetaObject::invokeMethod(
        dlg,
        [dlg, files, instance] {
            new MprisService(dlg);
            new SongDropTarget(dlg);
            OpenSongs(dlg, files);
            if (instance != nullptr) instance->attach(dlg);
        },
        Qt::QueuedConnection);
}
