// One player per desktop session. The first launch takes the bus name
// io.github.sonvik.Sonvik before it builds its window; a later launch, however
// close behind, finds the name taken and hands its songs over (OpenUris), or with no
// songs raises the window that is there. The bus daemon gives the name to exactly one
// of two launches that ask at once. UI thread only.
#pragma once

#include <QDBusMessage>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

class PlayerWindow;

class SingleInstance : public QObject {
    Q_OBJECT
public:
    SingleInstance();
    ~SingleInstance() override;

    // True when this process now holds the name (or there is no session bus to share).
    bool claim();
    // Songs and raises that came before the window: they are carried out once it is set up.
    void attach(PlayerWindow* window);

    // What the interface's methods do (the adaptor calls them). The platform data is the
    // launcher's, as org.freedesktop.Application carries it: "activation-token" (Wayland's
    // xdg-activation, or a startup id), with which the window may take the focus.
    void openUris(const QStringList& uris);
    void raise(const QVariantMap& platformData = {});

private:
    PlayerWindow* m_window = nullptr;
    QStringList m_pendingUris;
    bool m_pendingRaise = false;
    QString m_pendingToken;  // a launcher's, for the window once it is there
    bool m_registered = false;
};

// The second launch's side: gives the running player the songs (as file: URLs, in
// order, in one call) and the launcher's token, or asks it to come to the front with the
// token. False when it did not answer.
bool HandOverToRunningPlayer(const QStringList& files);
// The call that does it, with the token the launcher gave this process (if any).
QDBusMessage HandOverCall(const QStringList& files);
