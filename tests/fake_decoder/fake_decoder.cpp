/*
 * Answers the decoding library's functions from values kept at file scope, and writes version,
 * player, control and translate calls as lines of text that tests read back. Notifications go the
 * other way: a payload is packed into one number and posted through the live player's window
 * callback with the player's tag, and decoder_params_to_message unpacks it only if that tag
 * matches. The state is shared by the whole process, so Reset has to run between tests. The mutex
 * guards the call list and the live player, and is not held while a hook or callback runs.
 */
#include "fake_decoder.h"

#include <atomic>
#include <mutex>

#include "decoder.h"
#include "decoder_codec.h"

// The tag travels as lparam with each posted message and tells this player's messages from those
// of another one.
struct player_handle {
    decoder_window window;
    uint64_t tag;
};

namespace {

// Not recursive: Record takes it too, so a function that locks it must call Record before, as
// player_new does.
std::mutex g_mutex;
std::vector<std::string> g_calls;      // guarded by g_mutex
// The major number sits from bit 16 and the minor from bit 8, so 3.2 is 0x030200.
uint32_t g_version = (DECODER_API_MAJOR << 16) | (DECODER_API_MINOR << 8);
int g_playerNewResult = 0;
// The player made last, or null. It does not own the player; player_delete frees it.
player_handle* g_live = nullptr;       // guarded by g_mutex
// Reset leaves this alone, so tags do not start over and a late message of an earlier player is
// not taken for the current one's.
uint64_t g_nextTag = 100;
std::function<void()> g_onDelete;
std::atomic<uint16_t> g_placeCommands {0};  // stop, seek and open sent to the live player
std::atomic<int64_t> g_heardMicroseconds {0};
std::atomic<int64_t> g_lengthMicroseconds {0};

void Record(std::string call) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_calls.push_back(std::move(call));
}

}  // namespace

uint32_t decoder_get_api_version(uint32_t requested) {
    Record("version " + std::to_string(requested));
    return g_version;
}

int player_new(player_handle** player, const decoder_window* window) {
    Record("player_new");
    // A failure chosen by the test is still recorded as a call, but makes no player and leaves the
    // caller's pointer untouched.
    if (g_playerNewResult != 0) return g_playerNewResult;
    std::lock_guard<std::mutex> lock(g_mutex);
    *player = new player_handle {*window, g_nextTag++};
    g_live = *player;
    // The count belongs to one player, so a new one starts from 0.
    g_placeCommands = 0;
    return 0;
}

int player_delete(player_handle* player) {
    Record("player_delete");
    // Runs before the lock is taken, so the hook can call PlayerExists or Calls; under the lock it
    // would wait for itself forever.
    if (g_onDelete) g_onDelete();
    std::lock_guard<std::mutex> lock(g_mutex);
    // Deleting an older player leaves a newer live one in place.
    if (g_live == player) g_live = nullptr;
    delete player;
    return 0;
}

// A command in words, as tests expect it: "play", "seek 400/400", "open /path".
std::string CommandWord(int code) {
    // Unknown codes keep their number, so an unexpected command shows in a failed comparison
    // instead of vanishing.
    switch (code) {
    case DECODER_CMD_PLAY: return "play";
    case DECODER_CMD_PAUSE: return "pause";
    case DECODER_CMD_STOP: return "stop";
    case DECODER_CMD_SEEK: return "seek";
    case DECODER_CMD_OPEN: return "open";
    case DECODER_CMD_MUTE: return "mute";
    case DECODER_CMD_UNMUTE: return "unmute";
    case DECODER_CMD_VOLUME: return "volume";
    default: return "command " + std::to_string(code);
    }
}

int control_message_send(player_handle*, int code) {
    Record("send " + CommandWord(code));
    // Only commands that change the place in the song count; play, pause and volume do not.
    if (code == DECODER_CMD_STOP) ++g_placeCommands;
    return 0;
}

int control_message_send(player_handle*, int code, int32_t offset, int32_t range) {
    Record("send " + CommandWord(code) + " " + std::to_string(offset) + "/" + std::to_string(range));
    if (code == DECODER_CMD_SEEK) ++g_placeCommands;
    return 0;
}

int control_message_send(player_handle*, int code, const char* path) {
    // The path is appended to a std::string, so it must not be null.
    Record("send " + CommandWord(code) + " " + path);
    if (code == DECODER_CMD_OPEN) ++g_placeCommands;
    return 0;
}

int decoder_params_to_message(player_handle* player, decoder_record* record, uint32_t message, uint64_t wparam,
                              uint64_t lparam) {
    Record("translate " + std::to_string(message));
    // A null player, a message outside the library's range or another player's tag returns 1 and
    // leaves the record as it was. Otherwise the code is the distance from the base:
    // DECODER_MESSAGE_BASE + 5 gives 5.
    if (player == nullptr || message < DECODER_MESSAGE_BASE || message >= DECODER_MESSAGE_BASE + DECODER_MESSAGE_COUNT ||
        lparam != player->tag)
        return 1;
    record->code = message - DECODER_MESSAGE_BASE;
    decoder_unpack_payload(wparam, record);
    return 0;
}

int decoder_use_sink(player_handle*, decoder_sink_kind, const char*) { return 0; }

int decoder_heard_microseconds(player_handle* player, int64_t* microseconds) {
    if (player == nullptr || microseconds == nullptr) return -1;
    *microseconds = g_heardMicroseconds;
    return 0;
}

int decoder_length_microseconds(player_handle* player, int64_t* microseconds) {
    if (player == nullptr || microseconds == nullptr) return -1;
    *microseconds = g_lengthMicroseconds;
    return 0;
}

namespace fake_decoder {

// A player that is still live stays live, and its command count goes on.
void Reset() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_calls.clear();
    g_version = (DECODER_API_MAJOR << 16) | (DECODER_API_MINOR << 8);
    g_playerNewResult = 0;
    g_onDelete = nullptr;
    g_heardMicroseconds = 0;
    g_lengthMicroseconds = 0;
}

void SetOnDelete(std::function<void()> hook) { g_onDelete = std::move(hook); }

void SetHeardMicroseconds(int64_t microseconds) { g_heardMicroseconds = microseconds; }

void SetLengthMicroseconds(int64_t microseconds) { g_lengthMicroseconds = microseconds; }

uint16_t PlaceCommands() { return g_placeCommands; }

void SetVersion(uint32_t version) { g_version = version; }
void SetPlayerNewResult(int result) { g_playerNewResult = result; }

std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_calls;
}

std::vector<std::string> Commands() {
    std::vector<std::string> commands;
    // Searching from position 0 matches the prefix only. "send seek 400/400" loses its first five
    // characters and becomes "seek 400/400"; other calls are skipped.
    for (const std::string& call : Calls())
        if (call.rfind("send ", 0) == 0) commands.push_back(call.substr(5));
    return commands;
}

void ClearCalls() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_calls.clear();
}

bool PlayerExists() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_live != nullptr;
}

void PostRaw(uint32_t message, uint64_t wparam, bool tag) {
    decoder_window window {};
    uint64_t lparam = 0;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (g_live == nullptr) return;
        window = g_live->window;
        // The inverted tag can never equal the real one, so translation is sure to refuse the
        // message.
        lparam = tag ? g_live->tag : ~g_live->tag;
    }
    // Works on copies with the lock released, so the callback may call back into the fake without
    // a deadlock.
    if (window.post != nullptr && window.window != 0) window.post(window.window, message, wparam, lparam);
}

void Post(uint32_t code, std::vector<uint8_t> payload) {
    // Positions and time codes carry the count of stop, seek and open commands, as the
    // library's do, unless a test gives its own.
    if ((code == DECODER_NOTIFY_POSITION || code == DECODER_NOTIFY_TIMECODE) && payload.size() <= 4) {
        // Filled up to four bytes first, so the count always lands in the fifth and sixth, low
        // byte first: {7} with a count of 258 becomes 7, 0, 0, 0, 2, 1.
        payload.resize(4);
        const uint16_t count = PlaceCommands();
        payload.push_back(static_cast<uint8_t>(count & 0xFF));
        payload.push_back(static_cast<uint8_t>(count >> 8));
    }
    PostRaw(DECODER_MESSAGE_BASE + code, decoder_pack_payload(payload.data(), static_cast<int>(payload.size())));
}

void PostState(uint8_t state) { Post(DECODER_NOTIFY_STATE, {state}); }

void PostInt(uint32_t code, int32_t value) {
    // Shifted as unsigned to get the two's complement bytes, low byte first: -2 goes out as FE FF
    // FF FF.
    const auto v = static_cast<uint32_t>(value);
    Post(code, {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                static_cast<uint8_t>(v >> 24)});
}

}  // namespace fake_decoder
