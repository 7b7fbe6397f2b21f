// What each notification of the decoder stores, and how the main window shows it.
#include "audio_player.h"
#include "decoder_codec.h"
#include "player_view.h"
#include "resource.h"

IPlayerView* g_pMainDlg = nullptr;

namespace {

// Why a song cannot be played, as the state part's tooltip and description say it.
QString FailureText(uint8_t reason) {
    switch (reason) {
    case DECODER_REASON_NOT_MPEG_AUDIO: return QStringLiteral("Not an MPEG audio file");
    case DECODER_REASON_UNREADABLE: return QStringLiteral("Cannot read the file");
    case DECODER_REASON_NO_OUTPUT: return QStringLiteral("No sound output");
    case DECODER_REASON_NOTHING_OPEN: return QStringLiteral("No song is open");
    default: return QStringLiteral("Cannot play the file");
    }
}

void Enable(int commandId) { g_pMainDlg->EnableCommand(commandId, true); }
void Gray(int commandId) { g_pMainDlg->EnableCommand(commandId, false); }

}  // namespace

void CAudioPlayer::OnNotify(const NotifyRecord& record) {
    // With no window (the engine on its own), what is stored is all.
    if (StoreNotification(record) && g_pMainDlg != nullptr) ShowNotification(record.code);
    if (record.code != DECODER_NOTIFY_POSITION && m_notified) m_notified();
}

// Stores what a notification reports; false for the codes that are ignored, and for a
// position or time code made before the last stop, seek or open: it tells of a place
// the listener has left (after a release of the thumb it would move the thumb back).
bool CAudioPlayer::StoreNotification(const NotifyRecord& record) {
    const bool aboutPlace = record.code == DECODER_NOTIFY_POSITION || record.code == DECODER_NOTIFY_TIMECODE;
    if (aboutPlace && decoder_place_commands(record) != m_nPlaceCommands) return false;
    switch (record.code) {
    case DECODER_NOTIFY_STATE:
        m_nState = record.payload[0];
        m_nFailure = record.payload[1];
        return true;
    case DECODER_NOTIFY_INPUT:
        m_nInputFlag = record.payload[0];
        m_nFailure = m_nInputFlag != 0 ? record.payload[1] : static_cast<uint8_t>(DECODER_REASON_NONE);
        return true;
    case DECODER_NOTIFY_POSITION:
        m_nPosition = decoder_payload_int32(record);
        return true;
    case DECODER_NOTIFY_TIMECODE: {
        const int32_t h = record.payload[0];
        const int32_t m = record.payload[1];
        const int32_t s = record.payload[2];
        m_nHeardSeconds = h * 3600 + m * 60 + s;
        m_bPositionFromThisPlace = true;
        m_nRemaining = m_nDuration - m_nHeardSeconds;
        m_nHours = m_nRemaining / 3600;
        m_nMinutes = (m_nRemaining - m_nHours * 3600) / 60;
        m_nSeconds = m_nRemaining - m_nHours * 3600 - m_nMinutes * 60;
        return true;
    }
    case DECODER_NOTIFY_DURATION: m_nDuration = decoder_payload_int32(record); return true;
    case DECODER_NOTIFY_STREAM:
        m_nLevel = record.payload[0];
        m_nLayer = record.payload[1];
        m_nBitrate = decoder_payload_uint16(record, 2);
        m_nFrequency = decoder_payload_uint16(record, 4);
        return true;
    case DECODER_NOTIFY_VOLUME:
        // For the desktop (MPRIS); the window shows no volume.
        m_nVolume = static_cast<uint32_t>(decoder_payload_int32(record));
        return false;
    default: return false;  // every other code is ignored
    }
}

// Shows in the main window what the last notification of this code stored.
void CAudioPlayer::ShowNotification(uint32_t code) {
    switch (code) {
    case DECODER_NOTIFY_STATE: ShowStateChange(); break;
    case DECODER_NOTIFY_INPUT:
        if (m_nInputFlag == 0) {
            Enable(ID_PLAYER_PLAY);
            Enable(ID_PLAYER_MUTE);
            Enable(ID_PLAYER_REPEAT);
            g_pMainDlg->ShowFailure(QString());
        } else {
            Gray(ID_PLAYER_PLAY);
            Gray(ID_PLAYER_STOP);
            Gray(ID_PLAYER_PAUSE);
            Gray(ID_PLAYER_MUTE);
            g_pMainDlg->ShowFailure(FailureText(m_nFailure));
            // One line that cannot be played does not end the list: the next one plays.
            if (g_pMainDlg->IsListMode()) g_pMainDlg->PlayNextFromList();
        }
        break;
    case DECODER_NOTIFY_POSITION: g_pMainDlg->ShowPosition(m_nPosition); break;
    case DECODER_NOTIFY_TIMECODE: WriteTimeText(); break;
    case DECODER_NOTIFY_STREAM:
        // The library reports kbit/s, so the unit reads kbits/sec.
        g_pMainDlg->SetStreamInfoText(QString::asprintf("MPEG-%d Layer-%d   %dkbits/sec  %d.%dKHz", m_nLevel, m_nLayer,
                                                        m_nBitrate, m_nFrequency / 1000, (m_nFrequency % 1000) / 100));
        break;
    case DECODER_NOTIFY_DURATION: g_pMainDlg->ShowDuration(m_nDuration); break;
    default: break;
    }
}

void CAudioPlayer::ShowStateChange() {
    switch (m_nState) {
    case DECODER_STATE_STOPPED:
        g_pMainDlg->ShowPosition(0);
        Gray(ID_PLAYER_STOP);
        Enable(ID_PLAYER_PLAY);
        Gray(ID_PLAYER_PAUSE);
        WriteModeText();
        g_pMainDlg->SetStateText("STOPPED");
        if (m_nFailure != DECODER_REASON_NONE) g_pMainDlg->ShowFailure(FailureText(m_nFailure));
        break;
    case DECODER_STATE_PLAYING:
        SetPlaying(1);
        Gray(ID_PLAYER_PLAY);
        Enable(ID_PLAYER_STOP);
        Enable(ID_PLAYER_PAUSE);
        WriteModeText();
        g_pMainDlg->SetStateText(" PLAYING");
        g_pMainDlg->ShowFailure(QString());  // it plays: an output that failed before works now
        break;
    case DECODER_STATE_PAUSED:
        SetPlaying(0);
        Gray(ID_PLAYER_PAUSE);
        Enable(ID_PLAYER_PLAY);
        WriteModeText();
        g_pMainDlg->SetStateText(" PAUSED");
        break;
    case DECODER_STATE_ENDED:
        m_nSeconds = 0;
        WriteTimeText();
        Stop();
        switch (g_pMainDlg->AfterSongEnded()) {
        case CPlayListCursor::AfterEnd::SameSong: Play(); break;
        case CPlayListCursor::AfterEnd::NextLine: g_pMainDlg->PlayNextFromList(); break;
        case CPlayListCursor::AfterEnd::Nothing: break;
        }
        break;
    default: break;  // stored, nothing shown
    }
}

void CAudioPlayer::WriteModeText() { g_pMainDlg->SetModeText(g_pMainDlg->IsListMode() ? "Play List" : "Single File"); }

void CAudioPlayer::WriteTimeText() {
    g_pMainDlg->SetTimeText(QString::asprintf("Time Remaining  %02d:%02d:%02d", m_nHours, m_nMinutes, m_nSeconds));
}
