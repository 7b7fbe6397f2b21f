// The transport commands: what each checks, what it sends, how it refuses. None of
// them waits for the decoder or writes the status display; the notifications that
// follow show what a command brought about.
#include <QPushButton>

#include "audio_player.h"
#include "main_menu.h"
#include "prompt.h"
#include "resource.h"
#include "sonvik_dlg.h"
#include "track_bar.h"

namespace {

constexpr int32_t kSkipStep = 10;

}  // namespace

void CSonvikDlg::OnPlay() {
    const uint32_t state = m_pPlayer->GetState();
    if (state == DECODER_STATE_PAUSED) {
        m_pPlayer->Play();
    } else if (state == DECODER_STATE_PLAYING) {
        // already playing
    } else if (m_bFileOpened) {
        m_pPlayer->Play();
    } else {
        ShowRefusal(this, "No file to play.", "Play");
    }
}

void CSonvikDlg::OnStop() {
    // Stop alone: a seek to the end first would be reported as the end of the song,
    // which plays it again with Repeat on, or the next one in list mode.
    if (m_pPlayer->GetState() != DECODER_STATE_STOPPED && m_bFileOpened) {
        m_pPlayer->Stop();
    } else {
        ShowRefusal(this, "No file to stop playing.", "Stop");
    }
}

void CSonvikDlg::OnPause() {
    const uint32_t state = m_pPlayer->GetState();
    if (state == DECODER_STATE_PLAYING || state == DECODER_STATE_PAUSED) {
        if (m_pPlayer->IsPlaying() == 1) {
            m_pPlayer->Pause();
        } else {
            m_pPlayer->Play();
        }
    } else {
        ShowRefusal(this, "No file is playing.", "Pause");
    }
}

void CSonvikDlg::OnMute() {
    if (!m_bFileOpened) {
        ShowRefusal(this, "No audio output to mute.", "Play");
        return;
    }
    if (m_pPlayer->IsAudioOn() == 1) {
        m_pPlayer->Mute();
        SetMuteIcon(true);
        m_pPlayer->SetAudioOn(0);
        m_pMenu->CheckMenuItem(ID_PLAYER_MUTE, MF_CHECKED);
    } else {
        m_pPlayer->Unmute();
        SetMuteIcon(false);
        m_pPlayer->SetAudioOn(1);
        m_pMenu->CheckMenuItem(ID_PLAYER_MUTE, MF_UNCHECKED);
    }
}

void CSonvikDlg::OnFastForward() {
    if (m_pPlayer->GetState() == DECODER_STATE_PLAYING && m_bFileOpened) {
        m_pPlayer->AddPosition(kSkipStep);
        if (m_pPlayer->GetPosition() < kPositionRange) {
            m_pPlayer->Seek(m_pPlayer->GetPosition(), kPositionRange);
        } else {
            // Past the end: the end of the song, and on to what follows it.
            m_pPlayer->Seek(kPositionRange, kPositionRange);
            m_pPlayer->Stop();
        }
    } else {
        ShowRefusal(this, "No file is playing.", "Skip Forward");
    }
}

void CSonvikDlg::OnRewind() {
    if (m_pPlayer->GetState() == DECODER_STATE_PLAYING && m_bFileOpened) {
        m_pPlayer->SubPosition(kSkipStep);
        if (m_pPlayer->GetPosition() > 0) {
            m_pPlayer->Seek(m_pPlayer->GetPosition(), kPositionRange);
        } else {
            m_pPlayer->Seek(0, kPositionRange);
        }
    } else {
        ShowRefusal(this, "No file is playing.", "Skip Backward");
    }
}

void CSonvikDlg::OnNext() {
    if (m_pPlayer->GetState() == DECODER_STATE_PLAYING && m_bFileOpened) {
        if (m_playList.IsListMode()) {
            m_pPlayer->Seek(kPositionRange, kPositionRange);  // the end of the song moves the list on
        } else {
            ShowRefusal(this, "Play List is not being played", "Play Next");
        }
    } else {
        ShowRefusal(this, "No file is playing.", "Play Next");
    }
}

void CSonvikDlg::OnPrevious() {
    if (m_pPlayer->GetState() == DECODER_STATE_PLAYING && m_bFileOpened) {
        if (!m_playList.IsListMode()) {
            ShowRefusal(this, "Play List is not being played", "Play Previous");
        } else if (m_bRepeat) {
            m_pPlayer->Seek(kPositionRange, kPositionRange);
        } else {
            m_pPlayer->Stop();
            m_playList.BackToPrevious();
            PlayNextFromList();
        }
    } else {
        ShowRefusal(this, "No file is playing.", "Play Previous");
    }
}

void CSonvikDlg::OnSliderScroll(unsigned nSBCode, unsigned nPos, CTrackBar* pScrollBar) {
    if (m_bFileOpened) {
        switch (nSBCode) {
        case SB_THUMBTRACK: m_pPlayer->Seek(static_cast<int32_t>(nPos), kPositionRange); break;
        case SB_THUMBPOSITION: m_pPlayer->Seek(static_cast<int32_t>(nPos) + kSkipStep, kPositionRange); break;
        case SB_ENDSCROLL: m_pPlayer->Seek(m_slider->GetPos(), kPositionRange); break;
        default: break;
        }
    }
    // The default handling of a scroll: the trackbar has already moved itself.
    (void)pScrollBar;
}

void CSonvikDlg::OnRepeat() {
    if (m_bRepeat) {
        m_bRepeat = false;
        m_pMenu->CheckMenuItem(ID_PLAYER_REPEAT, MF_UNCHECKED);
    } else {
        m_bRepeat = true;
        m_pMenu->CheckMenuItem(ID_PLAYER_REPEAT, MF_CHECKED);
    }
}
