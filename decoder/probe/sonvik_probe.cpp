// sonvik-probe: plays one file through the decoding library and prints every
// notification on its own line. A short script of timed commands drives it:
//   sonvik-probe song.mp3 --at 2.0 pause --at 3.0 play --at 4.0 seek 200 400 --at 6 stop
// It ends at the end of the stream, when the file cannot be played, or at "--at T quit".
//
// With --stdin it reads the same commands from standard input instead, one a line
// ("seek 200 400", "open song.mp3", "quit"; "heard" and "length" print the place heard
// and the song's exact length, in microseconds), and runs until "quit" or the end of input;
// it then prints how long deleting the player took ("deleted 3.2 ms"). --clock prints
// each line's time on the system's monotonic clock, so another program can line the
// notifications up with what it recorded.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "decoder.h"
#include "decoder_codec.h"
#include "decoder_inbox.h"

namespace {

// Being global, it outlives the player made in main(), which is given its window. The main thread
// takes notifications from it, and the input thread only wakes it.
DecoderInbox g_inbox(DecoderInbox::Keep::Unread);  // runs for as long as it is fed
// Set by the input thread, read by the main loop after each wait.
std::atomic<bool> g_inputEnded {false};
// Both threads print. One hold covers a time and the line it belongs to, so that the two cannot
// come apart.
std::mutex g_printMutex;

// One --at command. For seek, a and b are the offset and range; for open, a is an index into
// main()'s list of paths, so the second open on the command line has a = 1.
struct Step {
    double at = 0;
    std::string verb;
    int32_t a = 0;
    int32_t b = 0;
};

// Returns the exit code for a bad command line, so that main() can return the call itself; 1 is
// left for a missing player or a file that cannot be played.
int usage() {
    std::fprintf(stderr,
                 "usage: sonvik-probe FILE [--then FILE]... [--sink device|paced|held|fast|wav:PATH] [--timestamps|--clock]\n"
                 "                    [--no-play] [--stdin]\n"
                 "                    [--at SECONDS play|pause|stop|mute|unmute|quit|seek OFFSET RANGE|open FILE]...\n"
                 "With --stdin also: volume OFFSET RANGE, and heard (prints where the listener is, in us)\n");
    return 2;
}

// Sends one command line ("seek 200 400"); false for a line it does not know.
bool sendLine(player_handle* player, const std::string& line) {
    // Without a space, find() gives npos, so the verb is the whole line and the rest is empty.
    // "seek 200 400" splits into "seek" and "200 400".
    const size_t space = line.find(' ');
    const std::string verb = line.substr(0, space);
    const std::string rest = space == std::string::npos ? std::string() : line.substr(space + 1);
    // A command that could not be sent gives false too, so the caller prints it just like an
    // unknown one.
    if (verb == "play") return control_message_send(player, DECODER_CMD_PLAY) == 0;
    if (verb == "pause") return control_message_send(player, DECODER_CMD_PAUSE) == 0;
    if (verb == "stop") return control_message_send(player, DECODER_CMD_STOP) == 0;
    if (verb == "mute") return control_message_send(player, DECODER_CMD_MUTE) == 0;
    if (verb == "unmute") return control_message_send(player, DECODER_CMD_UNMUTE) == 0;
    // The path is everything after the first space, so it may contain spaces and needs no quotes.
    if (verb == "open") return control_message_send(player, DECODER_CMD_OPEN, rest.c_str()) == 0;
    if (verb == "seek" || verb == "volume") {
        int32_t offset = 0;
        int32_t range = 0;
        // Both numbers must be there: "seek 200" converts only one, and nothing is sent.
        if (std::sscanf(rest.c_str(), "%d %d", &offset, &range) != 2) return false;
        return control_message_send(player, verb == "seek" ? DECODER_CMD_SEEK : DECODER_CMD_VOLUME, offset, range) == 0;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const std::string file = argv[1];
    std::vector<Step> steps;
    std::vector<std::string> opens;
    std::vector<std::string> following;
    decoder_sink_kind sink = DECODER_SINK_DEVICE;
    std::string wavPath;
    bool timestamps = false;
    bool monotonicClock = false;
    bool fromStdin = false;
    bool autoPlay = true;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--timestamps") {
            timestamps = true;
        } else if (arg == "--clock") {
            timestamps = true;
            monotonicClock = true;
        } else if (arg == "--stdin") {
            fromStdin = true;
        } else if (arg == "--then" && i + 1 < argc) {
            following.push_back(argv[++i]);  // at the end of the stream: stop, open it, play
        } else if (arg == "--no-play") {
            autoPlay = false;
        } else if (arg == "--sink" && i + 1 < argc) {
            const std::string kind = argv[++i];
            if (kind == "paced") sink = DECODER_SINK_SILENCE_PACED;
            else if (kind == "fast") sink = DECODER_SINK_SILENCE_FAST;
            else if (kind == "held") sink = DECODER_SINK_SILENCE_HELD;
            else if (kind.rfind("wav:", 0) == 0) { sink = DECODER_SINK_WAV_FILE; wavPath = kind.substr(4); }
            else if (kind != "device") return usage();
        } else if (arg == "--at" && i + 2 < argc) {
            Step step;
            step.at = std::atof(argv[++i]);
            step.verb = argv[++i];
            if (step.verb == "seek") {
                if (i + 2 >= argc) return usage();
                step.a = std::atoi(argv[++i]);
                step.b = std::atoi(argv[++i]);
            } else if (step.verb == "open") {
                if (i + 1 >= argc) return usage();
                opens.push_back(argv[++i]);
                step.a = static_cast<int32_t>(opens.size() - 1);
            }
            steps.push_back(step);
        } else {
            return usage();
        }
    }

    const decoder_window window = g_inbox.window();
    player_handle* player = nullptr;
    if (player_new(&player, &window) != 0) {
        std::fprintf(stderr, "sonvik-probe: no player\n");
        return 1;
    }
    g_inbox.attach(player);
    if (sink != DECODER_SINK_DEVICE) decoder_use_sink(player, sink, wavPath.c_str());
    const auto start = std::chrono::steady_clock::now();
    // The steps' times count from the probe's start; only the printed times follow --clock.
    const auto sinceStart = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
    const auto elapsed = [&] {
        return monotonicClock ? std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count()
                              : sinceStart();
    };
    control_message_send(player, DECODER_CMD_OPEN, file.c_str());
    if (autoPlay) control_message_send(player, DECODER_CMD_PLAY);

    std::thread input;
    if (fromStdin) {
        input = std::thread([&] {
            std::string line;
            while (std::getline(std::cin, line) && line != "quit") {
                int64_t heard = 0;
                int64_t length = 0;
                const bool asksHeard = line == "heard" && decoder_heard_microseconds(player, &heard) == 0;
                const bool asksLength = line == "length" && decoder_length_microseconds(player, &length) == 0;
                const bool known = asksHeard || asksLength || sendLine(player, line);
                std::lock_guard<std::mutex> print(g_printMutex);
                if (asksHeard || asksLength) {
                    if (timestamps) std::printf("%.3f ", elapsed());
                    std::printf("%s %lld\n", asksHeard ? "heard" : "length", static_cast<long long>(asksHeard ? heard : length));
                }
                if (timestamps) std::printf("%.3f ", elapsed());
                std::printf(known ? "> %s\n" : "? %s\n", line.c_str());
                std::fflush(stdout);
            }
            g_inputEnded = true;
            g_inbox.wake();
        });
    }

    size_t next = 0;
    bool done = false;
    int status = 0;
    while (!done) {
        // Until the next step is due (or, with no steps left, until a notification or
        // the end of the input).
        const auto deadline = next < steps.size()
                                  ? start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                std::chrono::duration<double>(steps[next].at))
                                  : DecoderInbox::Clock::time_point::max();
        const std::vector<DecoderInbox::Arrival> arrived = g_inbox.takeUnread(deadline);
        if (fromStdin && g_inputEnded) done = true;
        std::lock_guard<std::mutex> print(g_printMutex);

        for (const DecoderInbox::Arrival& a : arrived) {
            const decoder_record& r = a.record;
            if (timestamps) std::printf("%.3f ", elapsed());
            const uint8_t* b = r.payload;  // record bytes 4..19
            const auto i32 = [&r] { return decoder_payload_int32(r); };
            switch (r.code) {
            case DECODER_NOTIFY_INPUT:
                std::printf("input %u\n", b[0]);
                if (b[0] != 0) status = 1;
                break;
            case DECODER_NOTIFY_DURATION: std::printf("duration %d\n", i32()); break;
            case DECODER_NOTIFY_STREAM:
                std::printf("stream %u %u %u %u\n", b[0], b[1], decoder_payload_uint16(r, 2), decoder_payload_uint16(r, 4));
                break;
            case DECODER_NOTIFY_STATE:
                std::printf("state %u\n", b[0]);
                if (b[0] == DECODER_STATE_ENDED && !following.empty()) {
                    control_message_send(player, DECODER_CMD_STOP);
                    control_message_send(player, DECODER_CMD_OPEN, following.front().c_str());
                    control_message_send(player, DECODER_CMD_PLAY);
                    following.erase(following.begin());
                } else if (!fromStdin && (b[0] == DECODER_STATE_ENDED || (b[0] == DECODER_STATE_STOPPED && status == 1))) {
                    done = next >= steps.size();
                }
                break;
            case DECODER_NOTIFY_POSITION: std::printf("position %d\n", i32()); break;
            case DECODER_NOTIFY_TIMECODE: std::printf("time %u %u %u\n", b[0], b[1], b[2]); break;
            case DECODER_NOTIFY_VOLUME: std::printf("volume %d\n", i32()); break;
            default: std::printf("code %u\n", r.code); break;
            }
        }
        while (next < steps.size() && sinceStart() >= steps[next].at) {
            const Step& s = steps[next++];
            if (timestamps) std::printf("%.3f ", elapsed());
            std::printf("> %s\n", s.verb.c_str());
            if (s.verb == "play") control_message_send(player, DECODER_CMD_PLAY);
            else if (s.verb == "pause") control_message_send(player, DECODER_CMD_PAUSE);
            else if (s.verb == "stop") control_message_send(player, DECODER_CMD_STOP);
            else if (s.verb == "mute") control_message_send(player, DECODER_CMD_MUTE);
            else if (s.verb == "unmute") control_message_send(player, DECODER_CMD_UNMUTE);
            else if (s.verb == "seek") control_message_send(player, DECODER_CMD_SEEK, s.a, s.b);
            else if (s.verb == "open") control_message_send(player, DECODER_CMD_OPEN, opens[static_cast<size_t>(s.a)].c_str());
            else if (s.verb == "quit") done = true;
        }
        std::fflush(stdout);
    }
    const auto deleting = std::chrono::steady_clock::now();
    player_delete(player);
    if (fromStdin) {
        input.join();
        std::printf("deleted %.1f ms\n",
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - deleting).count());
    }
    return status;
}
