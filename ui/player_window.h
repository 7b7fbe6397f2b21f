// The player's window as the desktop layer (desktop/: MPRIS, the song intake, the single
// instance) sees it: what it shows, the commands it takes, and a signal for each change
// that layer must tell. The desktop layer knows nothing else of the window, so the window
// can change inside without it, and a test can stand in for either side. UI thread only.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>

class PlayerWindow : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // What the window shows.
    // The engine is up (from the window's set-up to its teardown); until then, and after,
    // nothing below acts and the figures are those of a stopped player.
    virtual bool HasPlayer() const = 0;
    virtual uint32_t PlayState() const = 0;  // DECODER_STATE_*
    virtual bool SongOpened() const = 0;     // a song was opened (it may have failed to play)
    virtual QString SongPath() const = 0;
    virtual QString SongTitle() const = 0;  // the name the window shows for it
    virtual int64_t LengthMicroseconds() const = 0;  // 0 until the exact length is known
    virtual int64_t HeardMicroseconds() const = 0;   // read at the moment of the call
    virtual double Volume() const = 0;               // the stream's, 0 to 1
    virtual bool IsRepeat() const = 0;
    virtual bool HasNextLine() const = 0;      // the play list has a line to go on to
    virtual bool HasPreviousLine() const = 0;  // ... and one to go back to
    // Stop, seek and open commands sent (modulo 65536), and whether a time code from the
    // place the last one asked for has come.
    virtual uint16_t PlaceCommands() const = 0;
    virtual bool HasPositionFromThisPlace() const = 0;
    // The play list's lines.
    virtual int PlayListCount() const = 0;
    virtual QString PlayListPath(int line) const = 0;
    virtual bool IsInPlayList(const QString& path) const = 0;

    // The commands. Each runs the window's own handler, which may refuse with a box; the
    // desktop layer asks the figures above first where a box would be wrong.
    virtual void Play() = 0;
    virtual void Pause() = 0;
    virtual void Stop() = 0;
    virtual void ToggleRepeat() = 0;
    // Playing, the Next and Previous buttons; paused or stopped (where they refuse), the
    // line is played as the end of a song would play it.
    virtual void NextLine() = 0;
    virtual void PreviousLine() = 0;
    virtual void SeekToMicroseconds(int64_t microseconds) = 0;
    virtual void SetVolume(double volume) = 0;
    // Open, with the path as the dialog's answer: the song enters the history and plays.
    virtual void OpenSong(const QString& path) = 0;
    // The history's last line (the song just opened) goes to the play list.
    virtual void AddLastOpenedToPlayList() = 0;
    // The play list plays from its first line, or from `line`.
    virtual void PlayTheList() = 0;
    virtual void PlayListFrom(int line) = 0;
    // A line in the stream part of the status bar, for input that was not taken.
    virtual void ShowRefusedInput(const QString& reason) = 0;
    // To the front and active; on Wayland only with a launcher's token (empty: none).
    virtual void Raise(const QString& activationToken) = 0;
    // Ends the program as the close box does, after any box or dialog over the window.
    virtual void Quit() = 0;
    // Songs dropped on the window are offered (SongsDropped); until then drops are refused.
    virtual void AcceptSongDrops() = 0;

signals:
    // Something shown may have changed: a decoder notification (a position aside), a
    // command enabled, grayed, checked or unchecked, or the caption.
    void ShownStateChanged();
    // Local files dropped on the window, in order, once the drag has ended.
    void SongsDropped(const QStringList& paths);
    // The window is finishing: nothing more is to be read from it.
    void Finishing();
};
