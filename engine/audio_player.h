// CAudioPlayer: the program's only contact with the decoding library. It checks the
// library's version, creates the hidden window that receives the library's messages,
// creates one player bound to that window, forwards the commands and caches what the
// notifications report. UI thread only; the library's own thread reaches it only
// through messages posted to the hidden window.
#pragma once

#include <cstdint>

#include "decoder.h"
#include "notify_window.h"

// The record a posted message is translated into: code, then 16 payload bytes.
using NotifyRecord = decoder_record;

class CPlayerHandle {
public:
    CPlayerHandle() = default;
    ~CPlayerHandle();
    CPlayerHandle(const CPlayerHandle&) = delete;
    CPlayerHandle& operator=(const CPlayerHandle&) = delete;

    // Creates the library's player bound to the window *window; on failure the handle
    // stays null. Returns the library's result.
    int Create(const WindowHandle* window);
    player_handle* get() const { return m_handle; }
    explicit operator bool() const { return m_handle != nullptr; }

private:
    player_handle* m_handle = nullptr;
};

class CAudioPlayer {
public:
    CAudioPlayer();
    ~CAudioPlayer();
    CAudioPlayer(const CAudioPlayer&) = delete;
    CAudioPlayer& operator=(const CAudioPlayer&) = delete;

    void Play();
    void Pause();
    void Stop();
    void Seek(int32_t offset, int32_t range);
    void Open(const char* path);
    void Mute();
    void Unmute();
    // The volume on the desktop mixer's scale, 0..1 (the mute stands apart from it).
    void SetVolume(double volume);
    double GetVolume() const { return static_cast<double>(m_nVolume) / DECODER_VOLUME_FULL; }
    // Where the listener is in the song now, in microseconds (0 with no player).
    int64_t GetHeardMicroseconds() const;
    // The open song's exact length in microseconds, as the library last told it (0 with
    // none told, and for a song that could not be opened).
    int64_t GetLengthMicroseconds() const;
    // A seek to a place in time, to the millisecond (the desktop asks in microseconds; the
    // position bar's 0..400 steps are its own). At or past the length: the song's end.
    void SeekToMicroseconds(int64_t microseconds);

    uint32_t GetState() const { return m_nState; }
    uint8_t IsPlaying() const { return m_bPlaying; }
    void SetPlaying(uint8_t flag) { m_bPlaying = flag; }
    uint8_t IsAudioOn() const { return m_bAudioOn; }
    void SetAudioOn(uint8_t flag) { m_bAudioOn = flag; }
    int32_t GetPosition() const { return m_nPosition; }
    void AddPosition(int32_t n) { m_nPosition += n; }
    void SubPosition(int32_t n) { m_nPosition -= n; }

    // Cached values, for the status display and for tests.
    int32_t GetFrequency() const { return m_nFrequency; }
    uint16_t GetBitrate() const { return m_nBitrate; }
    uint8_t GetLayer() const { return m_nLayer; }
    uint8_t GetLevel() const { return m_nLevel; }
    int32_t GetRemaining() const { return m_nRemaining; }
    int32_t GetDuration() const { return m_nDuration; }
    int32_t GetHours() const { return m_nHours; }
    int32_t GetMinutes() const { return m_nMinutes; }
    int32_t GetSeconds() const { return m_nSeconds; }
    // Where the listener is, in whole seconds (the last time code since the song's start).
    int32_t GetHeardSeconds() const { return m_nHeardSeconds; }
    // Stop, seek and open commands sent (modulo 65536), and whether a time code from the
    // place the last of them moved to has arrived yet.
    uint16_t GetPlaceCommands() const { return m_nPlaceCommands; }
    bool HasPositionFromThisPlace() const { return m_bPositionFromThisPlace; }
    uint32_t GetInputFlag() const { return m_nInputFlag; }
    // Why the last song or output failed (a DECODER_REASON_ value; 0 when nothing did).
    uint8_t GetFailure() const { return m_nFailure; }
    WindowHandle GetWindow() const { return m_hWnd; }
    bool HasPlayer() const { return static_cast<bool>(m_player); }
    player_handle* GetLibraryPlayer() const { return m_player.get(); }

    // The hidden window's procedure.
    static intptr_t NotifyWndProc(CNotifyWindow* window, uint32_t message, uint64_t wParam, uint64_t lParam);
    // Stores what a notification reports and shows it in the main window.
    void OnNotify(const NotifyRecord& record);
    // Called after each notification but a position (what the desktop shows may have
    // changed; a song's 400 positions change nothing it reads). UI thread.
    void SetNotifiedListener(std::function<void()> listener) { m_notified = std::move(listener); }

private:
    bool StoreNotification(const NotifyRecord& record);
    void MovedPlace(bool toStart);
    void ShowNotification(uint32_t code);
    void ShowStateChange();
    void WriteModeText();
    void WriteTimeText();

    CPlayerHandle m_player;
    int32_t m_nFrequency = 0;
    uint16_t m_nBitrate = 0;
    uint8_t m_nLayer = 0;
    uint8_t m_nLevel = 0;
    int32_t m_nRemaining = 0;
    int32_t m_nDuration = 0;
    int32_t m_nHours = 0;
    int32_t m_nMinutes = 0;
    int32_t m_nSeconds = 0;
    uint32_t m_nInputFlag = 0;
    uint8_t m_nFailure = 0;
    uint32_t m_nState = 0;
    uint8_t m_bAudioOn = 1;
    uint8_t m_bPlaying = 1;
    int32_t m_nPosition = 0;
    uint16_t m_nPlaceCommands = 0;  // stop, seek and open commands sent, modulo 65536
    bool m_bPositionFromThisPlace = false;
    int32_t m_nHeardSeconds = 0;
    uint32_t m_nVolume = DECODER_VOLUME_FULL;  // as the library last told it
    WindowHandle m_hWnd = 0;
    std::function<void()> m_notified;
};

// The trackbar's and progress bar's range: the library's position scale.
constexpr int32_t kPositionRange = DECODER_POSITION_RANGE;
// The messages the library posts: its notifications' codes above this base.
constexpr uint32_t kFirstNotifyMessage = DECODER_MESSAGE_BASE;
constexpr uint32_t kNotifyMessageCount = DECODER_MESSAGE_COUNT;
extern const char* const kHiddenWindowClass;  // "Dummy_Window"
