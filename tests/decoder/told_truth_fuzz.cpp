// Plays streams made by splicing and damaging the test songs, and checks on each what the
// player tells (told_rules.h): the figures a desktop shows must hold for any input, and
// the player must end every one in a reported state. Every fifth input also plays on a
// sink paced in real time, where nothing told as heard may run ahead of the sound played.
// The inputs follow from the seed, so a failure can be played again; failing inputs are
// kept in the folder given, as told_truth_fuzz_SEED_INDEX.mp3.
//
//   told_truth_fuzz FIXTURES [--seed N] [--count N] [--keep DIR]
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "decoder.h"
#include "decoder_inbox.h"
#include "told_rules.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<unsigned char>;

// Songs of every layer, version and rate, streams that change format, and damaged files.
const char* const kBases[] = {
    "mpeg1_l3_cbr_stereo.mp3", "mpeg1_l3_vbr_stereo.mp3", "mpeg2_l3_cbr_mono.mp3",  "mpeg25_l3_cbr_mono.mp3",
    "mpeg1_l2_cbr_stereo.mp2", "mpeg2_l2_cbr_mono.mp2",   "format_change.mp3",      "mixed_formats_62_frames.mp3",
    "mixed_formats_seek.mp3",  "mixed_every_frame.mp3",   "mixed_every_5_frames.mp3", "mixed_channels.mp3",
    "free_format_200k.mp3",    "claims_one_frame.mp3",    "truncated_gapless.mp3",  "song_a.mp3",
};

Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool writeFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

class Mutator {
public:
    Mutator(std::vector<Bytes> bases, uint32_t seed) : m_bases(std::move(bases)), m_random(seed) {}

    // One to three changes to one of the songs: a stretch of another song put in, bytes
    // flipped, a stretch of noise, zeros or a copy put in, the end cut off.
    Bytes next() {
        Bytes input = m_bases[pick(m_bases.size())];
        const size_t changes = 1 + pick(3);
        for (size_t i = 0; i < changes && !input.empty(); ++i) {
            switch (pick(6)) {
            case 0: {  // a stretch of another song, from anywhere in it
                const Bytes& other = m_bases[pick(m_bases.size())];
                const size_t from = pick(other.size());
                const size_t length = std::min(other.size() - from, 1 + pick(20000));
                input.insert(input.begin() + static_cast<long>(pick(input.size() + 1)),
                             other.begin() + static_cast<long>(from), other.begin() + static_cast<long>(from + length));
                break;
            }
            case 1:  // bytes flipped here and there
                for (size_t n = 1 + pick(64); n > 0; --n) input[pick(input.size())] ^= static_cast<unsigned char>(1 + pick(255));
                break;
            case 2:  // noise
                putIn(input, [this] { return static_cast<unsigned char>(pick(256)); });
                break;
            case 3:  // zeros, as a download not written yet
                putIn(input, [] { return static_cast<unsigned char>(0); });
                break;
            case 4: {  // a stretch of the song again
                const size_t from = pick(input.size());
                const Bytes copy(input.begin() + static_cast<long>(from),
                                 input.begin() + static_cast<long>(std::min(input.size(), from + 1 + pick(8000))));
                input.insert(input.begin() + static_cast<long>(pick(input.size() + 1)), copy.begin(), copy.end());
                break;
            }
            default:  // cut short
                input.resize(pick(input.size()) + 1);
                break;
            }
        }
        return input;
    }

private:
    size_t pick(size_t count) { return count == 0 ? 0 : std::uniform_int_distribution<size_t>(0, count - 1)(m_random); }
    template <typename Byte>
    void putIn(Bytes& input, Byte byte) {
        const size_t at = pick(input.size() + 1);
        Bytes run(1 + pick(4000));
        for (unsigned char& b : run) b = byte();
        input.insert(input.begin() + static_cast<long>(at), run.begin(), run.end());
    }

    std::vector<Bytes> m_bases;
    std::mt19937 m_random;
};

// Plays one input to its end; returns the rules it broke.
std::vector<std::string> play(const std::string& path, bool paced) {
    DecoderInbox inbox;
    const decoder_window window = inbox.window();
    player_handle* player = nullptr;
    if (player_new(&player, &window) != 0) return {"no player"};
    inbox.attach(player);
    decoder_use_sink(player, paced ? DECODER_SINK_SILENCE_PACED : DECODER_SINK_SILENCE_FAST, "");
    control_message_send(player, DECODER_CMD_OPEN, path.c_str());
    const auto played = DecoderInbox::Clock::now();
    control_message_send(player, DECODER_CMD_PLAY);
    std::vector<std::string> broken;
    // The end, or (nothing playable) the stopped state with the reason: what Play answers.
    bool playable = true;
    const auto over = inbox.waitFor(
        [&](const decoder_record& r) {
            if (r.code == DECODER_NOTIFY_INPUT && r.payload[0] != 0) playable = false;
            return r.code == DECODER_NOTIFY_STATE && (r.payload[0] == DECODER_STATE_ENDED || !playable);
        },
        played + (paced ? 30s : 10s));
    if (!over) broken.push_back("no end within the time allowed");
    int64_t lengthMicroseconds = 0;
    decoder_length_microseconds(player, &lengthMicroseconds);
    player_delete(player);

    std::vector<decoder_record> notes;
    for (const auto& a : inbox.all()) notes.push_back(a.record);
    for (std::string& b : ToldRulesBroken(notes)) broken.push_back(std::move(b));
    if (paced && playable)
        for (std::string& b : ToldAheadOfPlay(inbox.all(), played, static_cast<double>(lengthMicroseconds) / 1e6))
            broken.push_back(std::move(b));
    return broken;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: told_truth_fuzz FIXTURES [--seed N] [--count N] [--keep DIR]\n";
        return 2;
    }
    const std::string fixtures = argv[1];
    uint32_t seed = 1;
    int count = 200;
    std::string keep = ".";
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--seed") seed = static_cast<uint32_t>(std::stoul(argv[i + 1]));
        else if (option == "--count") count = std::stoi(argv[i + 1]);
        else if (option == "--keep") keep = argv[i + 1];
    }
    std::vector<Bytes> bases;
    for (const char* name : kBases) {
        bases.push_back(readFile(fixtures + "/" + name));
        if (bases.back().empty()) {
            std::cerr << "missing test song " << name << "\n";
            return 2;
        }
    }
    // The inputs follow from the seed alone; they are played eight at a time (a paced
    // sink waits on the clock, not on the processor).
    Mutator mutator(std::move(bases), seed);
    std::vector<std::string> paths;
    for (int i = 0; i < count; ++i) {
        paths.push_back(keep + "/told_truth_fuzz_" + std::to_string(seed) + "_" + std::to_string(i) + ".mp3");
        if (!writeFile(paths.back(), mutator.next())) {
            std::cerr << "cannot write " << paths.back() << "\n";
            return 2;
        }
    }
    std::vector<std::vector<std::string>> broken(paths.size());
    std::atomic<size_t> next {0};
    std::vector<std::thread> players;
    for (int t = 0; t < 8; ++t)
        players.emplace_back([&] {
            for (size_t i = next++; i < paths.size(); i = next++) broken[i] = play(paths[i], i % 5 == 0);
        });
    for (std::thread& t : players) t.join();
    int failed = 0;
    for (size_t i = 0; i < paths.size(); ++i) {
        if (broken[i].empty()) {
            std::remove(paths[i].c_str());
            continue;
        }
        ++failed;
        std::cout << "input " << i << (i % 5 == 0 ? " (paced)" : "") << ", kept as " << paths[i] << ":\n";
        for (const std::string& b : broken[i]) std::cout << "  " << b << "\n";
    }
    std::cout << count << " inputs from seed " << seed << ": " << failed << " broke a rule\n";
    return failed == 0 ? 0 : 1;
}
