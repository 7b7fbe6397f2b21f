// Finds a song's exact length on a thread of its own, so that the song sounds at once
// and the player takes commands while a long file is read to its end. It walks the
// frames without decoding them and also gives each one's place in time. Most songs are
// walked in a few milliseconds; the player tells a song's figures when the result it
// queues arrives.
//
// Threads: made and destroyed on the player thread; `found` is called once on the scan's
// thread (it should only queue a command), with nothing when the walk failed, and not at
// all when the scan is cancelled. The destructor cancels the scan's reads and
// joins, so it is prompt whatever the file's size.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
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

    LengthScan(std::shared_ptr<SongFile> file, std::function<void(std::optional<Result>)> found);
    ~LengthScan();
    LengthScan(const LengthScan&) = delete;
    LengthScan& operator=(const LengthScan&) = delete;

private:
    SongReader m_reader;
    std::thread m_thread;
};

}  // namespace sonvik_decoder
