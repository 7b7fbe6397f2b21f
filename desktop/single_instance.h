// One player per desktop session. The first launch takes the bus name
// io.github.sonvik.Sonvik before it builds its window; a later launch, however
// close behind, finds the name taken and hands its songs over (OpenUris), or with no
// songs raises the window that is there. The bus daemon gives the name to exactly one
// of two launches that ask at once. UI thread only.
#pragma once

#include <QObject>
#include <QStringList>

class CSonvikDlg;

class SingleInstance : public QObject {
    Q_OBJECT
public:
    SingleInstance();
    ~SingleInstance() override;

    // True when this process now holds the name (or there is no session bus to share).
    bool claim();
    // Songs and raises that came before the window: they are carried out once it is set up.
    void attach(CSonvikDlg* dlg);

    // What the interface's methods do (the adaptor calls them).
    void openUris(const QStringList& uris);
    void raise();

private:
    CSonvikDlg* m_dlg = nullptr;
    QStringList m_pendingUris;
    bool m_pendingRaise = false;
    bool m_registered = false;
};

// The second launch's side: gives the running player the songs (as file: URLs, in
// order, in one call), or asks it to come to the front. False when it did not answer.
bool HandOverToRunningPlayer(const QStringList& files);
