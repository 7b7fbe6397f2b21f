// Finds a song's exact length on a thread of its own, so that the song sounds at once
// and the player takes commands while a long file is read to its end. It walks the
// frames without decoding them and also gives each one's place in time. Most songs are
// walked in a few milliseconds: the player can wait that long for the exact figures
// before it reports any (waitUntilDone), and takes a long scan's result later.
//
// Threads: made and destroyed on the player thread; `found` is called on the scan's
// thread (it should only queue a command). The destructor cancels the scan's reads and
// joins, so it is prompt whatever the file's size.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "song_file.h"
#include "timeline.h"

namespace sonvik_decoder {

class LengthScan {
public:
    struct Result {
        off_t length = 0;
        Timeline timeline;
        bool bitRateVaries = false;  // frames of more than one bit rate: VBR, header or not
    };

    LengthScan(std::shared_ptr<SongFile> file, std::function<void(Result)> found);
    ~LengthScan();
    LengthScan(const LengthScan&) = delete;
    LengthScan& operator=(const LengthScan&) = delete;

    // Waits at most `bound` for the walk to end; its result when it found the length.
    std::optional<Result> waitUntilDone(std::chrono::milliseconds bound);

private:
    SongReader m_reader;
    std::mutex m_mutex;
    std::condition_variable m_ended;
    bool m_done = false;             // guarded by m_mutex
    std::optional<Result> m_result;  // guarded by m_mutex
    std::thread m_thread;            // last: starts when everything above exists
};

}  // namespace sonvik_decoder
