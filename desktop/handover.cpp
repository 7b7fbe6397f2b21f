#include "handover.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusReply>
#include <QUrl>

#include "local_path.h"
bool HandOverToRunningPlayer(const QStringList& files) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || bus.interface() == nullptr) return false;
    const QString service = QStringLiteral("org.mpris.MediaPlayer2.sonvik");
    if (!bus.interface()->isServiceRegistered(service).value()) return false;
    QDBusInterface player(service, QStringLiteral("/org/mpris/MediaPlayer2"),
                          QStringLiteral("org.mpris.MediaPlayer2.Player"), bus);
    player.setTimeout(3000);
    for (const QString& file : files) {
        const QDBusMessage reply = player.call(QStringLiteral("OpenUri"), UrlFromPath(file).toString());
        if (reply.type() == QDBusMessage::ErrorMessage) return false;
    }
    QDBusInterface root(service, QStringLiteral("/org/mpris/MediaPlayer2"), QStringLiteral("org.mpris.MediaPlayer2"), bus);
    root.call(QDBus::NoBlock, QStringLiteral("Raise"));
    return true;
}
