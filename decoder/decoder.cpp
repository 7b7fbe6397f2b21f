// The library's entry points: thin checks in front of Player.
#include "decoder.h"
#include "decoder_codec.h"

#include <mpg123.h>

#include <atomic>
#include <mutex>
#include <new>

#include "player.h"

struct player_handle {
    player_handle(const decoder_window& window, uint64_t id) : player(window, id) {}
    sonvik_decoder::Player player;
};

namespace {

constexpr uint32_t kPatchLevel = 2;  // 2: volume, and the heard clock read at any time

bool isCommand(int code) {
    switch (code) {
    case DECODER_CMD_PLAY:
    case DECODER_CMD_PAUSE:
    case DECODER_CMD_STOP:
    case DECODER_CMD_SEEK:
    case DECODER_CMD_OPEN:
    case DECODER_CMD_MUTE:
    case DECODER_CMD_UNMUTE:
    case DECODER_CMD_VOLUME: return true;
    default: return false;
    }
}

int queue(player_handle* player, sonvik_decoder::Command command) {
    if (player == nullptr || (command.code != sonvik_decoder::kSelectSinkCommand && !isCommand(command.code)))
        return -1;
    player->player.send(std::move(command));
    return 0;
}

}  // namespace

uint32_t decoder_get_api_version(uint32_t) {
    return (DECODER_API_MAJOR << 16) | (DECODER_API_MINOR << 8) | kPatchLevel;
}

int player_new(player_handle** player, const decoder_window* window) {
    if (player == nullptr || window == nullptr) return -1;
    static std::once_flag initOnce;
    std::call_once(initOnce, [] { mpg123_init(); });
    static std::atomic<uint64_t> nextId {1};
    auto* created = new (std::nothrow) player_handle(*window, nextId++);
    if (created == nullptr) return -1;
    *player = created;
    return 0;
}

int player_delete(player_handle* player) {
    if (player == nullptr) return -1;
    delete player;
    return 0;
}

int control_message_send(player_handle* player, int code) {
    sonvik_decoder::Command command;
    command.code = code;
    const bool needsArguments = code == DECODER_CMD_SEEK || code == DECODER_CMD_OPEN || code == DECODER_CMD_VOLUME;
    return needsArguments ? -1 : queue(player, std::move(command));
}

int control_message_send(player_handle* player, int code, int32_t offset, int32_t range) {
    sonvik_decoder::Command command;
    command.code = code;
    command.offset = offset;
    command.range = range;
    return code != DECODER_CMD_SEEK && code != DECODER_CMD_VOLUME ? -1 : queue(player, std::move(command));
}

int control_message_send(player_handle* player, int code, const char* path) {
    sonvik_decoder::Command command;
    command.code = code;
    command.path = path != nullptr ? path : "";
    return code != DECODER_CMD_OPEN ? -1 : queue(player, std::move(command));
}

int decoder_heard_microseconds(player_handle* player, int64_t* microseconds) {
    if (player == nullptr || microseconds == nullptr) return -1;
    *microseconds = player->player.heardMicroseconds();
    return 0;
}

int decoder_length_microseconds(player_handle* player, int64_t* microseconds) {
    if (player == nullptr || microseconds == nullptr) return -1;
    *microseconds = player->player.toldLengthMicroseconds();
    return 0;
}

int decoder_params_to_message(player_handle* player, decoder_record* record, uint32_t message, uint64_t wparam,
                              uint64_t lparam) {
    if (player == nullptr || record == nullptr) return -1;
    if (message < DECODER_MESSAGE_BASE || message >= DECODER_MESSAGE_BASE + DECODER_MESSAGE_COUNT) return 1;
    if (lparam != player->player.id()) return 1;  // another player's message
    record->code = message - DECODER_MESSAGE_BASE;
    decoder_unpack_payload(wparam, record);
    return 0;
}

int decoder_use_sink(player_handle* player, decoder_sink_kind kind, const char* wav_path) {
    sonvik_decoder::Command command;
    command.code = sonvik_decoder::kSelectSinkCommand;
    command.sink = kind;
    command.path = wav_path != nullptr ? wav_path : "";
    return queue(player, std::move(command));
}
