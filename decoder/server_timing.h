// What every sound-server sink holds to, PulseAudio's and PipeWire's alike.
#pragma once

#include <chrono>
#include <thread>

namespace sonvik_decoder {

// A server that is there answers within a few milliseconds: the first Play waits this
// long to know, and no longer, so that a frozen server does not hold up the player.
constexpr auto kConnectWait = std::chrono::milliseconds(30);
// Waits up to kConnectWait for `answered()` (a server's first answer, or its failure).
template <typename Answered>
void awaitFirstAnswer(Answered&& answered) {
    const auto until = std::chrono::steady_clock::now() + kConnectWait;
    while (!answered() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}
// After this long, a connection the server took and never answered counts as failed.
constexpr auto kConnectTimeout = std::chrono::seconds(3);
// Whether a server still takes a playing stream's sound is judged from what it says, not
// from a fixed time without a request: taken nothing for kQuietBeforeAsking beyond the
// server's own pace, the server is asked about the stream, and one that does not answer
// within kAnswerTimeout has stopped (frozen): the player is told, rather than play on in
// silence. A server answers within milliseconds, even on a busy machine.
constexpr auto kQuietBeforeAsking = std::chrono::milliseconds(100);
constexpr auto kAnswerTimeout = std::chrono::milliseconds(300);
// A sink that answers but takes nothing, however long it says it still holds: it
// stopped. (An idle null sink on PulseAudio has rendered up to 2 s ahead when a stream
// joins it, and takes that stream's first sound only then; so does one that has just
// started, or that runs beside a stream of PulseAudio's default latency.)
constexpr auto kLongestSinkStart = std::chrono::milliseconds(3000);
// A paused stream is kept ready this long, so that a quick resume or the next song of the
// same format continues it; then it is released (PulseAudio) or goes idle (PipeWire).
constexpr auto kIdleRelease = std::chrono::milliseconds(500);

}  // namespace sonvik_decoder
