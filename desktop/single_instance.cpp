#include "single_instance.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QUrl>

#include <utility>

#include "local_path.h"
#include "song_intake.h"
#include "player_window.h"

namespace {

const QString kInstanceName = QStringLiteral("io.github.sonvik.Sonvik");
const QString kInstancePath = QStringLiteral("/io/github/sonvik/Sonvik");
// A player that is still building its window answers once its event loop runs.
constexpr int kHandOverTimeoutMs = 20000;

// The launcher's token: XDG_ACTIVATION_TOKEN on Wayland, DESKTOP_STARTUP_ID from GTK
// launchers and on X11 (a Wayland launcher puts its token there too).
QVariantMap LaunchPlatformData() {
    const QString activation = qEnvironmentVariable("XDG_ACTIVATION_TOKEN");
    const QString startup = qEnvironmentVariable("DESKTOP_STARTUP_ID");
    QVariantMap data;
    if (!activation.isEmpty() || !startup.isEmpty())
        data.insert(QStringLiteral("activation-token"), activation.isEmpty() ? startup : activation);
    if (!startup.isEmpty()) data.insert(QStringLiteral("desktop-startup-id"), startup);
    return data;
}

}  // namespace

class InstanceAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "io.github.sonvik.Sonvik")
public:
    explicit InstanceAdaptor(SingleInstance* instance) : QDBusAbstractAdaptor(instance), m_instance(instance) {}
public slots:
    // A second launch: its songs, and its window to the front (with songs or without).
    void Open(const QStringList& uris, const QVariantMap& platformData) {
        m_instance->openUris(uris);
        m_instance->raise(platformData);
    }
    void Activate(const QVariantMap& platformData) { m_instance->raise(platformData); }
    // Without a launcher's token (a player of an earlier version hands over so).
    void OpenUris(const QStringList& uris) { m_instance->openUris(uris); }
    void Raise() { m_instance->raise(); }

private:
    SingleInstance* m_instance;
};

SingleInstance::SingleInstance() { new InstanceAdaptor(this); }

SingleInstance::~SingleInstance() {
    if (!m_registered) return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.unregisterService(kInstanceName);
    bus.unregisterObject(kInstancePath);
}

bool SingleInstance::claim() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || bus.interface() == nullptr) return true;  // nothing to share with
    // The object first: a call that comes as soon as the name is ours finds it.
    if (!bus.registerObject(kInstancePath, this)) return true;
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply = bus.interface()->registerService(
        kInstanceName, QDBusConnectionInterface::DontQueueService, QDBusConnectionInterface::DontAllowReplacement);
    if (reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered) {
        m_registered = true;
        return true;
    }
    bus.unregisterObject(kInstancePath);
    return !reply.isValid();  // a bus that cannot say: run alone rather than not at all
}

void SingleInstance::attach(PlayerWindow* window) {
    m_window = window;
    if (m_pendingRaise) raise();
    const QStringList uris = std::exchange(m_pendingUris, {});
    if (!uris.isEmpty()) openUris(uris);
}

void SingleInstance::openUris(const QStringList& uris) {
    if (m_window == nullptr) {
        m_pendingUris += uris;
        return;
    }
    QStringList paths;
    QString refusal;
    for (const QString& uri : uris) {
        const OutsidePath file = PathFromUrlText(uri);
        if (file.path.isEmpty()) {
            refusal = file.refusal;
        } else {
            paths << file.path;
        }
    }
    if (!refusal.isEmpty()) m_window->ShowRefusedInput(refusal);
    OpenSongs(m_window, paths);
}

void SingleInstance::raise(const QVariantMap& platformData) {
    const QString token = platformData.value(QStringLiteral("activation-token")).toString();
    if (m_window == nullptr) {
        m_pendingRaise = true;
        if (!token.isEmpty()) m_pendingToken = token;
        return;
    }
    m_pendingRaise = false;
    m_window->Raise(token.isEmpty() ? std::exchange(m_pendingToken, {}) : token);
}

QDBusMessage HandOverCall(const QStringList& files) {
    const QString method = files.isEmpty() ? QStringLiteral("Activate") : QStringLiteral("Open");
    QDBusMessage call = QDBusMessage::createMethodCall(kInstanceName, kInstancePath, kInstanceName, method);
    if (!files.isEmpty()) {
        QStringList uris;
        for (const QString& file : files) uris << UrlFromPath(file).toString(QUrl::FullyEncoded);
        call << uris;
    }
    call << LaunchPlatformData();
    return call;
}

bool HandOverToRunningPlayer(const QStringList& files) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    return bus.call(HandOverCall(files), QDBus::Block, kHandOverTimeoutMs).type() == QDBusMessage::ReplyMessage;
}

#include "single_instance.moc"
