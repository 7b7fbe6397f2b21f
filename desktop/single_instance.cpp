#include "single_instance.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QUrl>

#include "local_path.h"
#include "song_intake.h"
#include "sonvik_dlg.h"

namespace {

const QString kInstanceName = QStringLiteral("io.github.sonvik.Sonvik");
const QString kInstancePath = QStringLiteral("/io/github/sonvik/Sonvik");
// A player that is still building its window answers once its event loop runs.
constexpr int kHandOverTimeoutMs = 20000;

}  // namespace

class InstanceAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "io.github.sonvik.Sonvik")
public:
    explicit InstanceAdaptor(SingleInstance* instance) : QDBusAbstractAdaptor(instance), m_instance(instance) {}
public slots:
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

void SingleInstance::attach(CSonvikDlg* dlg) {
    m_dlg = dlg;
    if (m_pendingRaise) raise();
    const QStringList uris = std::exchange(m_pendingUris, {});
    if (!uris.isEmpty()) openUris(uris);
}

void SingleInstance::openUris(const QStringList& uris) {
    if (m_dlg == nullptr) {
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
    if (!refusal.isEmpty()) m_dlg->ShowRefusedInput(refusal);
    OpenSongs(m_dlg, paths);
}

void SingleInstance::raise() {
    if (m_dlg == nullptr) {
        m_pendingRaise = true;
        return;
    }
    m_pendingRaise = false;
    m_dlg->showNormal();
    m_dlg->raise();
    m_dlg->activateWindow();
}

bool HandOverToRunningPlayer(const QStringList& files) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    QDBusMessage call;
    if (files.isEmpty()) {
        call = QDBusMessage::createMethodCall(kInstanceName, kInstancePath, kInstanceName, QStringLiteral("Raise"));
    } else {
        QStringList uris;
        for (const QString& file : files) uris << UrlFromPath(file).toString(QUrl::FullyEncoded);
        call = QDBusMessage::createMethodCall(kInstanceName, kInstancePath, kInstanceName, QStringLiteral("OpenUris"));
        call << uris;
    }
    return bus.call(call, QDBus::Block, kHandOverTimeoutMs).type() == QDBusMessage::ReplyMessage;
}

#include "single_instance.moc"
