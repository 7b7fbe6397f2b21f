// bench/decode: what the decoding library costs, against the mpg123 program on the same
// files in the same run. Prints figures; no pass or fail.
//   decode_bench SONGS_DIR
// The latency figures use the default sound device, so run it with a sound server.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "decoder.h"
#include "decoder_codec.h"
#include "decoder_inbox.h"

namespace {

using Clock = std::chrono::steady_clock;

// Waits for a notification that matches; returns when it arrived.
Clock::time_point WaitFor(DecoderInbox& inbox, const std::function<bool(const decoder_record&)>& match, const char* what,
                          double timeoutSeconds = 10) {
    const auto deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeoutSeconds));
    const auto found = inbox.waitFor(match, deadline);
    if (!found) {
        std::fprintf(stderr, "timed out waiting for %s\n", what);
        std::exit(1);
    }
    return found->at;
}

Clock::time_point WaitState(DecoderInbox& inbox, uint8_t state, double timeoutSeconds = 10) {
    return WaitFor(
        inbox, [state](const decoder_record& r) { return r.code == DECODER_NOTIFY_STATE && r.payload[0] == state; },
        "a state", timeoutSeconds);
}

Clock::time_point WaitPosition(DecoderInbox& inbox, int32_t position) {
    return WaitFor(
        inbox,
        [position](const decoder_record& r) {
            return r.code == DECODER_NOTIFY_POSITION && decoder_payload_int32(r) == position;
        },
        "a position");
}

double CpuSeconds(int who) {
    rusage u {};
    getrusage(who, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Spread {
    double median;
    double max;
};

Spread Summarise(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v.back()};
}

struct Player {
    explicit Player(decoder_sink_kind sink) {
        const decoder_window w = inbox.window();
        player_new(&player, &w);
        inbox.attach(player);
        if (sink != DECODER_SINK_DEVICE) decoder_use_sink(player, sink, nullptr);
    }
    ~Player() { player_delete(player); }
    DecoderInbox inbox {DecoderInbox::Keep::Unread};
    player_handle* player = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: decode_bench SONGS_DIR\n");
        return 2;
    }
    const std::string ten = std::string(argv[1]) + "/ten_minutes.mp3";
    const std::string one = std::string(argv[1]) + "/one_minute.mp3";

    // 1. Decoding cost: the library into a sink that takes sound as fast as it comes,
    // against mpg123 -q -t (decode, no output), on the same 10-minute file.
    const double before = CpuSeconds(RUSAGE_SELF);
    {
        Player p(DECODER_SINK_SILENCE_FAST);
        control_message_send(p.player, DECODER_CMD_OPEN, ten.c_str());
        control_message_send(p.player, DECODER_CMD_PLAY);
        WaitState(p.inbox, DECODER_STATE_ENDED, 120);
    }
    const double ours = (CpuSeconds(RUSAGE_SELF) - before) / 10.0;
    const double childBefore = CpuSeconds(RUSAGE_CHILDREN);
    const std::string cmd = "mpg123 -q -t '" + ten + "'";
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "mpg123 failed\n");
    const double theirs = (CpuSeconds(RUSAGE_CHILDREN) - childBefore) / 10.0;
    std::printf("decoding, CPU seconds per minute of audio: sonvik %.3f  mpg123 -t %.3f  ratio %.2f\n", ours, theirs,
                ours / theirs);

    // 2. Open to playing, 10-minute CBR file, default device.
    std::vector<double> openTimes;
    for (int i = 0; i < 5; ++i) {
        Player p(DECODER_SINK_DEVICE);
        const auto sent = Clock::now();
        control_message_send(p.player, DECODER_CMD_OPEN, ten.c_str());
        control_message_send(p.player, DECODER_CMD_PLAY);
        openTimes.push_back(Ms(WaitState(p.inbox, DECODER_STATE_PLAYING) - sent));
    }
    const Spread open = Summarise(openTimes);
    std::printf("open to playing (10-minute CBR, default device): median %.1f ms  max %.1f ms\n", open.median, open.max);

    // 3. Command to answer with the default device, 200 tries each.
    std::vector<double> pause, seek, stop;
    {
        Player p(DECODER_SINK_DEVICE);
        control_message_send(p.player, DECODER_CMD_OPEN, one.c_str());
        control_message_send(p.player, DECODER_CMD_PLAY);
        WaitState(p.inbox, DECODER_STATE_PLAYING);
        std::this_thread::sleep_for(std::chrono::seconds(1));  // the stream settles
        for (int i = 0; i < 200; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(15 + i % 20));  // somewhere inside a frame
            auto sent = Clock::now();
            control_message_send(p.player, DECODER_CMD_PAUSE);
            pause.push_back(Ms(WaitState(p.inbox, DECODER_STATE_PAUSED) - sent));
            control_message_send(p.player, DECODER_CMD_PLAY);
            WaitState(p.inbox, DECODER_STATE_PLAYING);
            std::this_thread::sleep_for(std::chrono::milliseconds(15 + i % 20));
            const int32_t target = 10 + (i * 37) % 300;
            sent = Clock::now();
            control_message_send(p.player, DECODER_CMD_SEEK, target, 400);
            seek.push_back(Ms(WaitPosition(p.inbox, target) - sent));
            std::this_thread::sleep_for(std::chrono::milliseconds(15 + i % 20));
            sent = Clock::now();
            control_message_send(p.player, DECODER_CMD_STOP);
            stop.push_back(Ms(WaitState(p.inbox, DECODER_STATE_STOPPED) - sent));
            control_message_send(p.player, DECODER_CMD_PLAY);
            WaitState(p.inbox, DECODER_STATE_PLAYING);
        }
    }
    for (const auto& [name, v] : {std::pair<const char*, std::vector<double>&> {"pause", pause}, {"seek", seek}, {"stop", stop}}) {
        const Spread s = Summarise(v);
        std::printf("%s to its answer (default device, 200 tries): median %.1f ms  max %.1f ms\n", name, s.median, s.max);
    }

    // 4. A paused player over 10 seconds.
    {
        Player p(DECODER_SINK_DEVICE);
        control_message_send(p.player, DECODER_CMD_OPEN, one.c_str());
        control_message_send(p.player, DECODER_CMD_PLAY);
        WaitState(p.inbox, DECODER_STATE_PLAYING);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        control_message_send(p.player, DECODER_CMD_PAUSE);
        WaitState(p.inbox, DECODER_STATE_PAUSED);
        const double pausedBefore = CpuSeconds(RUSAGE_SELF);
        std::this_thread::sleep_for(std::chrono::seconds(10));
        std::printf("paused player, CPU over 10 s: %.4f s\n", CpuSeconds(RUSAGE_SELF) - pausedBefore);
    }
    return 0;
}
