#include "mpris.h"

#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusError>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QUrl>

#include <limits>

#include "decoder.h"
#include "detached_work.h"
#include "local_path.h"
#include "player_window.h"
#include "song_intake.h"

namespace {

const QString kServiceName = QStringLiteral("org.mpris.MediaPlayer2.sonvik");
const QString kObjectPath = QStringLiteral("/org/mpris/MediaPlayer2");
const QString kRootInterface = QStringLiteral("org.mpris.MediaPlayer2");
const QString kPlayerInterface = QStringLiteral("org.mpris.MediaPlayer2.Player");

}  // namespace

// org.mpris.MediaPlayer2
class MprisRootAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
    Q_PROPERTY(bool CanQuit READ CanQuit)
    Q_PROPERTY(bool CanRaise READ CanRaise)
    Q_PROPERTY(bool HasTrackList READ HasTrackList)
    Q_PROPERTY(QString Identity READ Identity)
    Q_PROPERTY(QString DesktopEntry READ DesktopEntry)
    Q_PROPERTY(QStringList SupportedUriSchemes READ SupportedUriSchemes)
    Q_PROPERTY(QStringList SupportedMimeTypes READ SupportedMimeTypes)
public:
    explicit MprisRootAdaptor(MprisService* service) : QDBusAbstractAdaptor(service), m_service(service) {}
    bool CanQuit() const { return true; }
    bool CanRaise() const { return true; }
    bool HasTrackList() const { return false; }
    QString Identity() const { return QStringLiteral("Sonvik"); }
    QString DesktopEntry() const { return QStringLiteral("sonvik"); }
    QStringList SupportedUriSchemes() const { return {QStringLiteral("file")}; }
    QStringList SupportedMimeTypes() const {
        // Songs, and what stands for several: a folder, an .m3u or .m3u8 list, a .pls list.
        return {QStringLiteral("audio/mpeg"),      QStringLiteral("audio/x-mpeg"),
                QStringLiteral("audio/mp3"),       QStringLiteral("audio/x-mp3"),
                QStringLiteral("inode/directory"), QStringLiteral("audio/x-mpegurl"),
                QStringLiteral("audio/mpegurl"),   QStringLiteral("application/vnd.apple.mpegurl"),
                QStringLiteral("audio/x-scpls")};
    }
public slots:
    void Raise() { m_service->raise(); }
    void Quit() { m_service->quit(); }

private:
    MprisService* m_service;
};

// org.mpris.MediaPlayer2.Player
class MprisPlayerAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
    Q_PROPERTY(QString PlaybackStatus READ PlaybackStatus)
    Q_PROPERTY(double Rate READ Rate WRITE SetRate)
    Q_PROPERTY(double MinimumRate READ Rate)
    Q_PROPERTY(double MaximumRate READ Rate)
    Q_PROPERTY(QVariantMap Metadata READ Metadata)
    Q_PROPERTY(double Volume READ Volume WRITE SetVolume)
    Q_PROPERTY(QString LoopStatus READ LoopStatus WRITE SetLoopStatus)
    Q_PROPERTY(qlonglong Position READ Position)
    Q_PROPERTY(bool CanGoNext READ CanGoNext)
    Q_PROPERTY(bool CanGoPrevious READ CanGoPrevious)
    Q_PROPERTY(bool CanPlay READ CanPlay)
    Q_PROPERTY(bool CanPause READ CanPause)
    Q_PROPERTY(bool CanSeek READ CanSeek)
    Q_PROPERTY(bool CanControl READ CanControl)
public:
    explicit MprisPlayerAdaptor(MprisService* service) : QDBusAbstractAdaptor(service), m_service(service) {}
    QString PlaybackStatus() const { return get("PlaybackStatus").toString(); }
    double Rate() const { return 1.0; }
    void SetRate(double) {}  // one speed only
    QVariantMap Metadata() const { return get("Metadata").toMap(); }
    double Volume() const { return get("Volume").toDouble(); }
    void SetVolume(double volume) { m_service->setVolume(volume); }
    QString LoopStatus() const { return get("LoopStatus").toString(); }
    void SetLoopStatus(const QString& status) { m_service->setLoopStatus(status); }
    qlonglong Position() const { return m_service->position(); }
    bool CanGoNext() const { return get("CanGoNext").toBool(); }
    bool CanGoPrevious() const { return get("CanGoPrevious").toBool(); }
    bool CanPlay() const { return get("CanPlay").toBool(); }
    bool CanPause() const { return get("CanPause").toBool(); }
    bool CanSeek() const { return get("CanSeek").toBool(); }
    bool CanControl() const { return true; }
public slots:
    void Next() { m_service->next(); }
    void Previous() { m_service->previous(); }
    void Pause() { m_service->pause(); }
    void PlayPause() { m_service->playPause(); }
    void Stop() { m_service->stop(); }
    void Play() { m_service->play(); }
    void Seek(qlonglong offset) { m_service->seek(offset); }
    void SetPosition(const QDBusObjectPath& track, qlonglong position) { m_service->setPosition(track.path(), position); }
    void OpenUri(const QString& uri) { m_service->openUri(uri); }
signals:
    void Seeked(qlonglong position);

private:
    QVariant get(const char* name) const { return m_service->playerProperties().value(QString::fromLatin1(name)); }
    MprisService* m_service;
};

MprisService::MprisService(PlayerWindow* window) : QObject(window), m_window(window) {
    new MprisRootAdaptor(this);
    m_playerAdaptor = new MprisPlayerAdaptor(this);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;  // no session bus: the player runs without it
    // A second window (started without files) takes a name of its own.
    const QString name = bus.registerService(kServiceName)
                             ? kServiceName
                             : kServiceName + QStringLiteral(".instance%1").arg(QCoreApplication::applicationPid());
    if (name != kServiceName && !bus.registerService(name)) return;
    if (!bus.registerObject(kObjectPath, this)) return;
    m_registered = true;
    m_announced = playerProperties();
    connect(window, &PlayerWindow::ShownStateChanged, this, &MprisService::scheduleCheck);
    connect(window, &PlayerWindow::Finishing, this, [this] {
        QDBusConnection::sessionBus().unregisterObject(kObjectPath);
        m_registered = false;
    });
}

MprisService::~MprisService() = default;

// Something the window shows may have changed the properties. One check after the
// change has been handled covers a burst of them.
void MprisService::scheduleCheck() {
    if (m_checkPending || !m_registered) return;
    m_checkPending = true;
    QMetaObject::invokeMethod(this, &MprisService::announceChanges, Qt::QueuedConnection);
}

void MprisService::announceChanges() {
    m_checkPending = false;
    if (!m_registered || !m_window->HasPlayer()) return;
    const QVariantMap now = playerProperties();
    QVariantMap changed;
    for (auto it = now.constBegin(); it != now.constEnd(); ++it)
        if (m_announced.value(it.key()) != it.value()) changed.insert(it.key(), it.value());
    m_announced = now;
    announceSeek();
    if (changed.isEmpty()) return;
    QDBusMessage signal = QDBusMessage::createSignal(kObjectPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                     QStringLiteral("PropertiesChanged"));
    signal << kPlayerInterface << changed << QStringList();
    QDBusConnection::sessionBus().send(signal);
}

// A jump of the place within the same song (a seek from here, the window's bar or
// buttons, the keyboard) is told with Seeked, once the first time code from the new
// place has come; a new song or a stop is told by its properties instead.
void MprisService::announceSeek() {
    if (m_window->PlaceCommands() == m_seekAnnounced || !m_window->HasPositionFromThisPlace()) return;
    m_seekAnnounced = m_window->PlaceCommands();
    const bool sameSong = m_track == m_seekTrack;  // playerProperties() has just counted the tracks
    m_seekTrack = m_track;
    if (sameSong && m_window->PlayState() != DECODER_STATE_STOPPED) emit m_playerAdaptor->Seeked(position());
}

QString MprisService::trackId() const {
    return QStringLiteral("/org/sonvik/Track/%1").arg(m_track);
}

QVariantMap MprisService::playerProperties() const {
    QVariantMap p;
    const uint32_t state = m_window->PlayState();
    const bool opened = m_window->SongOpened();
    const QString path = m_window->SongPath();
    p[QStringLiteral("PlaybackStatus")] = state == DECODER_STATE_PLAYING  ? QStringLiteral("Playing")
                                          : state == DECODER_STATE_PAUSED ? QStringLiteral("Paused")
                                                             : QStringLiteral("Stopped");
    QVariantMap metadata;
    if (opened) {
        // A new song is a new track; the id only has to differ from the last one's.
        auto* self = const_cast<MprisService*>(this);  // the track count and the tags are caches
        if (path != m_lastPath) {
            self->m_lastPath = path;
            ++self->m_track;
        }
        metadata[QStringLiteral("mpris:trackid")] = QVariant::fromValue(QDBusObjectPath(trackId()));
        // The exact length, which a song that could not be opened does not have.
        const int64_t length = m_window->LengthMicroseconds();
        if (length > 0) metadata[QStringLiteral("mpris:length")] = static_cast<qlonglong>(length);
        metadata[QStringLiteral("xesam:url")] = UrlFromPath(path).toString(QUrl::FullyEncoded);
        // The tags once read (a worker reads them: the file may be slow to reach); until
        // then, and where a song has no title, the name the window shows.
        const bool tagsRead = m_tagsPath == path;
        if (!tagsRead) self->readTags(path);
        metadata[QStringLiteral("xesam:title")] = tagsRead && !m_tags.title.isEmpty() ? m_tags.title : m_window->SongTitle();
        if (tagsRead && !m_tags.artist.isEmpty()) metadata[QStringLiteral("xesam:artist")] = QStringList {m_tags.artist};
        if (tagsRead && !m_tags.album.isEmpty()) metadata[QStringLiteral("xesam:album")] = m_tags.album;
        if (tagsRead && m_tags.trackNumber > 0) metadata[QStringLiteral("xesam:trackNumber")] = m_tags.trackNumber;
        if (tagsRead && m_tags.discNumber > 0) metadata[QStringLiteral("xesam:discNumber")] = m_tags.discNumber;
        if (tagsRead && !m_tags.artUrl.isEmpty()) metadata[QStringLiteral("mpris:artUrl")] = m_tags.artUrl;
    }
    p[QStringLiteral("Metadata")] = metadata;
    p[QStringLiteral("Volume")] = m_window->Volume();
    p[QStringLiteral("LoopStatus")] = m_window->IsRepeat() ? QStringLiteral("Track") : QStringLiteral("None");
    const bool playing = opened && state == DECODER_STATE_PLAYING;
    // Media keys act whenever the play list has a line to go to, playing or not.
    p[QStringLiteral("CanGoNext")] = opened && m_window->HasNextLine();
    p[QStringLiteral("CanGoPrevious")] = opened && m_window->HasPreviousLine();
    // Play refuses only with nothing opened; while playing it does nothing, and says so
    // with no box (desktop tools take CanPlay as "this player is usable").
    p[QStringLiteral("CanPlay")] = opened;
    p[QStringLiteral("CanPause")] = playing;
    p[QStringLiteral("CanSeek")] = opened && state != DECODER_STATE_STOPPED;
    return p;
}

// What the listener hears now, read from the library at the moment of the call.
qlonglong MprisService::position() const {
    if (!m_window->SongOpened() || m_window->PlayState() == DECODER_STATE_STOPPED) return 0;
    return m_window->HeardMicroseconds();
}

void MprisService::readTags(const QString& path) {
    if (m_tagsPath == path || m_readingTagsOf == path || path.isEmpty()) return;
    m_tagsPath = QString();  // none yet for this song
    m_tags = {};
    // Nothing waits for the reader (a file on a stalled disk holds no Exit); tags that come
    // after the service has gone are dropped.
    RunDetached(
        this, [path] { return ReadSongTags(path); }, [this, path](const SongTags& tags) { tagsRead(path, tags); });
    m_readingTagsOf = path;
}

void MprisService::tagsRead(const QString& path, const SongTags& tags) {
    if (path != m_readingTagsOf) return;  // another song came meanwhile
    m_tagsPath = path;
    m_tags = tags;
    scheduleCheck();
}

bool MprisService::canControl() const { return m_window->HasPlayer(); }

// No launcher's token comes with it: on Wayland the compositor decides (see the README).
void MprisService::raise() { m_window->Raise(QString()); }

void MprisService::quit() { m_window->Quit(); }

void MprisService::play() {
    if (canControl() && playerProperties().value("CanPlay").toBool()) m_window->Play();
}

void MprisService::pause() {
    if (canControl() && playerProperties().value("CanPause").toBool()) m_window->Pause();
}

void MprisService::playPause() {
    if (!canControl()) return;
    if (m_window->PlayState() == DECODER_STATE_PLAYING) {
        pause();
    } else {
        play();
    }
}

void MprisService::stop() {
    if (canControl() && m_window->SongOpened() && m_window->PlayState() != DECODER_STATE_STOPPED) m_window->Stop();
}

void MprisService::next() {
    if (canControl() && playerProperties().value("CanGoNext").toBool()) m_window->NextLine();
}

void MprisService::previous() {
    if (canControl() && playerProperties().value("CanGoPrevious").toBool()) m_window->PreviousLine();
}

// A seek goes to the place in time asked, to the millisecond. Before the start is the
// start; the end (or past it) ends the song, and the end of a song moves a play list on
// or stops.
void MprisService::seekToMicroseconds(qlonglong microseconds) {
    if (!canControl() || !playerProperties().value("CanSeek").toBool()) return;
    m_window->SeekToMicroseconds(microseconds);
}

void MprisService::seek(qlonglong offsetMicroseconds) {
    qlonglong target = 0;
    if (__builtin_add_overflow(position(), offsetMicroseconds, &target))
        target = offsetMicroseconds > 0 ? std::numeric_limits<qlonglong>::max() : 0;
    seekToMicroseconds(target);
}

// MPRIS ignores a place before the start or past the length, and one for a track that is
// no longer the current one.
void MprisService::setPosition(const QString& track, qlonglong positionMicroseconds) {
    if (track != trackId() || positionMicroseconds < 0 || !canControl()) return;
    if (positionMicroseconds > m_window->LengthMicroseconds()) return;
    seekToMicroseconds(positionMicroseconds);
}

void MprisService::openUri(const QString& uri) {
    const OutsidePath file = PathFromUrlText(uri);
    if (file.path.isEmpty()) {
        m_window->ShowRefusedInput(file.refusal);
        if (calledFromDBus()) sendErrorReply(QDBusError::InvalidArgs, file.refusal);
        return;
    }
    OpenSongs(m_window, {file.path});
}

// The stream's own volume (the one the desktop's mixer shows); Mute stays the window's.
void MprisService::setVolume(double volume) {
    if (!canControl()) return;
    m_window->SetVolume(volume);
}

void MprisService::setLoopStatus(const QString& status) {
    if (status != QStringLiteral("None") && status != QStringLiteral("Track")) return;  // no loop over the list
    if ((status == QStringLiteral("Track")) != m_window->IsRepeat()) m_window->ToggleRepeat();
    scheduleCheck();
}

#include "mpris.moc"
