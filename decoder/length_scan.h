// Finds a song's exact length on a thread of its own, so that the song sounds at once
// and the player takes commands while a long file is read to its end. It walks the
// frames without decoding them and also gives each one's place in time. Most songs are
// walked in a few milliseconds: the player waits that long for the result it queues
// before it reports any figures, and takes a long scan's result later.
//
// Threads: made and destroyed on the player thread; `found` is called on the scan's
// thread (it should only queue a command). The destructor cancels the scan's reads and
// joins, so it is prompt whatever the file's size.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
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

private:
    SongReader m_reader;
    std::thread m_thread;
};

}  // namespace sonvik_decoder
