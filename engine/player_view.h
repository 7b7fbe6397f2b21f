// What the engine shows its notifications on: the main window, reached only through
// these methods of its own, never through its widgets. UI thread only.
#pragma once

#include <QString>

#include <cstdint>

#include "play_list_cursor.h"

class IPlayerView {
public:
    virtual ~IPlayerView() = default;

    // A menu command (an ID_ value of resource.h) and the button that mirrors it.
    virtual void EnableCommand(int commandId, bool enabled) = 0;
    virtual void ShowPosition(int32_t position) = 0;  // on 0..400: the trackbar and the progress bar
    virtual void ShowDuration(int32_t seconds) = 0;    // what the trackbar reads out as its length
    virtual void SetStreamInfoText(QString text) = 0;
    virtual void SetStateText(QString text) = 0;
    virtual void SetModeText(QString text) = 0;
    virtual void SetTimeText(QString text) = 0;
    // Why the song cannot be played (empty: it can), beside the state text.
    virtual void ShowFailure(const QString& reason) = 0;
    virtual bool IsRepeat() const = 0;
    virtual bool IsListMode() const = 0;
    // What the end of a song leads to: the same song again, the play list's next line, or nothing.
    virtual CPlayListCursor::AfterEnd AfterSongEnded() const = 0;
    virtual void PlayNextFromList() = 0;
};

// The main window while it exists (null before and after, and for the engine on its
// own): the engine's notifications reach the window through it.
extern IPlayerView* g_pMainDlg;
