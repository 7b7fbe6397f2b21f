// The window's side of PlayerWindow: reads what CSonvikDlg shows and runs its handlers.
// A child of the window, made with it.
#pragma once

#include "player_window.h"

// A declaration is enough here, since the header only holds and passes a pointer.
class CSonvikDlg;

// Nothing is cached: each query asks the dialog anew, so an answer holds only for the moment of
// the call.
class CWindowForDesktop final : public PlayerWindow {
    Q_OBJECT
public:
    explicit CWindowForDesktop(CSonvikDlg* dlg);

    // While this is false, PlayState reports stopped, times are 0 and the volume is 1.0; NextLine,
    // PreviousLine, PlayListFrom, SeekToMicroseconds and SetVolume do nothing.
    bool HasPlayer() const override;
    uint32_t PlayState() const override;
    bool SongOpened() const override;
    QString SongPath() const override;
    QString SongTitle() const override;
    int64_t LengthMicroseconds() const override;
    int64_t HeardMicroseconds() const override;
    double Volume() const override;
    bool IsRepeat() const override;
    bool HasNextLine() const override;
    bool HasPreviousLine() const override;
    uint16_t PlaceCommands() const override;
    bool HasPositionFromThisPlace() const override;
    int PlayListCount() const override;
    QString PlayListPath(int line) const override;
    bool IsInPlayList(const QString& path) const override;

    void Play() override;
    void Pause() override;
    void Stop() override;
    void ToggleRepeat() override;
    void NextLine() override;
    void PreviousLine() override;
    void SeekToMicroseconds(int64_t microseconds) override;
    void SetVolume(double volume) override;
    void OpenSong(const QString& path) override;
    void AddLastOpenedToPlayList() override;
    void PlayTheList() override;
    void PlayListFrom(int line) override;
    void ShowRefusedInput(const QString& reason) override;
    void Raise(const QString& activationToken) override;
    void Quit() override;
    void AcceptSongDrops() override;

private:
    // Not owned and must not be null: the methods use it without a check. Set once, by the
    // constructor.
    CSonvikDlg* m_dlg;
};
