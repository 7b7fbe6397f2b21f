// What every sound-server sink holds to, PulseAudio's and PipeWire's alike.
#pragma once

#include <chrono>

namespace sonvik_decoder {

// A server that is there answers within a few milliseconds: the first Play waits this
// long to know, and no longer, so that a frozen server does not hold up the player.
constexpr auto kConnectWait = std::chrono::milliseconds(30);
// After this long, a connection the server took and never answered counts as failed.
constexpr auto kConnectTimeout = std::chrono::seconds(3);
// A playing stream the server takes nothing from for this long (a frozen server, a sink
// that stopped) plays nothing: the player is told, rather than play on in silence.
constexpr auto kStallTimeout = std::chrono::milliseconds(1500);
// A paused stream is kept ready this long, so that a quick resume or the next song of the
// same format continues it; then it is released (PulseAudio) or goes idle (PipeWire).
constexpr auto kIdleRelease = std::chrono::milliseconds(500);

}  // namespace sonvik_decoder
