// MPRIS 2 on the session bus (org.mpris.MediaPlayer2.sonvik), so that media keys,
// headset buttons, playerctl and the desktop's media widgets see and drive the player.
//
// Every method runs the handler of the window's own button, on the UI thread. Where
// that handler would refuse with a box, the call does nothing instead; the Can*
// properties say beforehand which calls would act. The properties are read from what
// the window shows (player_window.h); whenever it says that may have changed
// (PlayerWindow::ShownStateChanged), they are compared with what was last announced and
// the differences go out in PropertiesChanged. UI thread only.
#pragma once

#include <QDBusContext>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <cstdint>

class MprisPlayerAdaptor;
class PlayerWindow;

#include "song_tags.h"

class MprisService : public QObject, protected QDBusContext {
    Q_OBJECT
public:
    // Registers the service for the window; without a session bus it stays silent.
    explicit MprisService(PlayerWindow* window);
    ~MprisService() override;
    bool registered() const { return m_registered; }

    // The methods, as the adaptors call them.
    void raise();
    void quit();
    void play();
    void pause();
    void playPause();
    void stop();
    void next();
    void previous();
    void seek(qlonglong offsetMicroseconds);
    void setPosition(const QString& trackId, qlonglong positionMicroseconds);
    void openUri(const QString& uri);
    void setVolume(double volume);
    void setLoopStatus(const QString& status);

    QVariantMap playerProperties() const;
    qlonglong position() const;

private:
    void scheduleCheck();
    void announceChanges();
    void announceSeek();
    void seekToMicroseconds(qlonglong microseconds);
    bool canControl() const;
    QString trackId() const;
    void readTags(const QString& path);
    void tagsRead(const QString& path, const SongTags& tags);

    PlayerWindow* m_window;
    bool m_registered = false;
    bool m_checkPending = false;
    QVariantMap m_announced;
    QString m_lastPath;
    int m_track = 0;
    QString m_tagsPath;  // the song the tags are of (read on a worker, then kept here)
    QString m_readingTagsOf;
    SongTags m_tags;
    MprisPlayerAdaptor* m_playerAdaptor = nullptr;  // a child: Qt deletes it
    uint16_t m_seekAnnounced = 0;  // the engine's place-command count last told
    int m_seekTrack = 0;           // the track it was told for
};
