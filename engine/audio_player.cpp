#include "audio_player.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "prompt.h"

const char* const kHiddenWindowClass = "Dummy_Window";

namespace {

constexpr uint32_t kRequestedApiVersion = 2;

}  // namespace

CPlayerHandle::~CPlayerHandle() {
    if (m_handle != nullptr) player_delete(m_handle);
}

int CPlayerHandle::Create(const WindowHandle* window) {
    const decoder_window target {&PostNotifyMessage, *window};
    const int result = player_new(&m_handle, &target);
    if (result != 0) m_handle = nullptr;
    return result;
}

CAudioPlayer::CAudioPlayer() {
    const uint32_t version = decoder_get_api_version(kRequestedApiVersion);
    if (((version >> 16) & 0xFF) != DECODER_API_MAJOR || ((version >> 8) & 0xFF) != DECODER_API_MINOR) {
        CurrentPrompt().Show(nullptr, "Xaudio DLL API version mismatch", "Xaudio Error",
                             MB_TOPMOST | MB_SETFOREGROUND | MB_ICONERROR);
        return;  // inert: no window, no player
    }
    RegisterHiddenWindowClass(kHiddenWindowClass, &CAudioPlayer::NotifyWndProc);  // once per run; repeats are refused
    m_hWnd = CreateHiddenWindow(kHiddenWindowClass);
    if (m_hWnd != 0) WindowFromHandle(m_hWnd)->SetUserData(this);
    m_player.Create(&m_hWnd);
}

CAudioPlayer::~CAudioPlayer() {
    if (m_hWnd != 0) DestroyHiddenWindow(m_hWnd);
    m_hWnd = 0;
    // m_player goes last, as a member: the library's player is deleted after the window.
}

void CAudioPlayer::Play() {
    if (m_player) control_message_send(m_player.get(), DECODER_CMD_PLAY);
}

void CAudioPlayer::Pause() {
    if (m_player) control_message_send(m_player.get(), DECODER_CMD_PAUSE);
}

// Stop, seek and open are counted as the library counts them: a position made before
// the last of them is dropped when it arrives (see StoreNotification).
void CAudioPlayer::Stop() {
    if (m_player && control_message_send(m_player.get(), DECODER_CMD_STOP) == 0) MovedPlace(true);
}

void CAudioPlayer::Seek(int32_t offset, int32_t range) {
    if (m_player && control_message_send(m_player.get(), DECODER_CMD_SEEK, offset, range) == 0) MovedPlace(false);
}

void CAudioPlayer::SeekToMicroseconds(int64_t microseconds) {
    const int64_t length = GetLengthMicroseconds();
    if (length <= 0) return;
    // The library seeks to a share of the length: in milliseconds of it, a place lands
    // within a millisecond of the one asked, whatever the song's length.
    const int64_t range = std::min<int64_t>((length + 500) / 1000, std::numeric_limits<int32_t>::max());
    int64_t offset = range;  // the end
    if (microseconds < length) offset = std::clamp<int64_t>((std::max<int64_t>(microseconds, 0) + 500) / 1000, 0, range - 1);
    Seek(static_cast<int32_t>(offset), static_cast<int32_t>(range));
}

void CAudioPlayer::Open(const char* path) {
    if (m_player && control_message_send(m_player.get(), DECODER_CMD_OPEN, path) == 0) MovedPlace(true);
}

void CAudioPlayer::MovedPlace(bool toStart) {
    ++m_nPlaceCommands;
    m_bPositionFromThisPlace = false;
    if (toStart) m_nHeardSeconds = 0;
}

void CAudioPlayer::Mute() {
    if (m_player) control_message_send(m_player.get(), DECODER_CMD_MUTE);
}

void CAudioPlayer::Unmute() {
    if (m_player) control_message_send(m_player.get(), DECODER_CMD_UNMUTE);
}

void CAudioPlayer::SetVolume(double volume) {
    if (!m_player || std::isnan(volume)) return;  // NaN says nothing
    const double held = volume < 0.0 ? 0.0 : volume > 1.0 ? 1.0 : volume;
    const auto full = static_cast<int32_t>(DECODER_VOLUME_FULL);
    control_message_send(m_player.get(), DECODER_CMD_VOLUME, static_cast<int32_t>(held * full + 0.5), full);
}

int64_t CAudioPlayer::GetHeardMicroseconds() const {
    int64_t microseconds = 0;
    if (!m_player || decoder_heard_microseconds(m_player.get(), &microseconds) != 0) return 0;
    return microseconds;
}

int64_t CAudioPlayer::GetLengthMicroseconds() const {
    int64_t microseconds = 0;
    if (!m_player || decoder_length_microseconds(m_player.get(), &microseconds) != 0) return 0;
    return microseconds;
}

intptr_t CAudioPlayer::NotifyWndProc(CNotifyWindow* window, uint32_t message, uint64_t wParam, uint64_t lParam) {
    auto* self = static_cast<CAudioPlayer*>(window->GetUserData());
    if (self == nullptr || message < kFirstNotifyMessage || !self->m_player)
        return window->DefWindowProc(message, wParam, lParam);
    NotifyRecord record {};
    if (decoder_params_to_message(self->m_player.get(), &record, message, wParam, lParam) != 0)
        return window->DefWindowProc(message, wParam, lParam);
    self->OnNotify(record);
    return 0;
}
