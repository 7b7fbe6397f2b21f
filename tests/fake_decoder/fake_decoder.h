// A stand-in for the decoding library, for the engine and window tests: it records
// every call with its arguments, answers with the version and player_new result a
// test chooses, and posts notifications through the real hidden-window path.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace fake_decoder {

void Reset();  // forgets calls, restores version 3.2 and player_new success
void SetVersion(uint32_t version);
void SetPlayerNewResult(int result);

// Every call in order: "version 2", "player_new", "player_delete", "send play",
// "send seek 400/400", "send open /path", "translate 36933".
std::vector<std::string> Calls();
// Only the commands sent, as "play", "seek 400/400", "open /path".
std::vector<std::string> Commands();
void ClearCalls();
bool PlayerExists();
// Runs inside player_delete, before the player is freed (to see what still exists then).
void SetOnDelete(std::function<void()> hook);

// How many stop, seek and open commands the live player has been sent (modulo 65536):
// what its positions and time codes carry in bytes 8-9.
uint16_t PlaceCommands();

// What decoder_heard_microseconds answers.
void SetHeardMicroseconds(int64_t microseconds);
// What decoder_length_microseconds answers.
void SetLengthMicroseconds(int64_t microseconds);

// Posts a notification of the live player, as its thread would (any thread). A
// position or time code of up to 4 bytes gets the current command count appended.
void Post(uint32_t code, std::vector<uint8_t> payload = {});
void PostState(uint8_t state);
void PostInt(uint32_t code, int32_t value);
// Posts a raw message with the live player's tag; tag false posts one it will not translate.
void PostRaw(uint32_t message, uint64_t wparam, bool tag = true);

}  // namespace fake_decoder
