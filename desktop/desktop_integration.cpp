#include "desktop_integration.h"

#include "mpris.h"
#include "player_window.h"
#include "single_instance.h"
#include "song_intake.h"

void StartDesktopIntegration(PlayerWindow* window, const QStringList& files, SingleInstance* instance) {
    QMetaObject::invokeMethod(
        window,
        [window, files, instance] {
            new MprisService(window);
            TakeSongDrops(window);
            OpenSongs(window, files);
            if (instance != nullptr) instance->attach(window);
        },
        Qt::QueuedConnection);
}
