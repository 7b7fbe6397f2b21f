// A song file opened once and read through libmpg123 by descriptor.
//
// The path is opened one time, non-blocking and close-on-exec, and checked on the
// descriptor, so a FIFO or device swapped in under the name can neither block the
// player nor be read. Each decoder reads through its own SongReader: a buffer over
// pread() with an offset of its own, so the player and the length scan share the
// descriptor, and damaged data that libmpg123 reads byte by byte costs no system call
// per byte. A reader can be cancelled from another thread; its reads then fail.
#pragma once

#include <mpg123.h>
#include <sys/types.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace sonvik_decoder {

class SongFile {
public:
    // Null when the path is not a readable regular file.
    static std::shared_ptr<SongFile> open(const std::string& path);
    ~SongFile();
    SongFile(const SongFile&) = delete;
    SongFile& operator=(const SongFile&) = delete;

    int descriptor() const { return m_fd; }
    off_t size() const { return m_size; }
    // The size less an ID3v2 tag at the start and ID3v1 and APE tags at the end: what
    // the audio frames take (a VBR song's average bit rate is this over its length).
    off_t audioBytes() const;

private:
    SongFile(int fd, off_t size) : m_fd(fd), m_size(size) {}
    const int m_fd;
    const off_t m_size;
};

// A decoder set up as the player's are: gapless, quiet, 16-bit output at the file's own
// rate and channel count. Null when libmpg123 cannot make one.
mpg123_handle* newDecoder();

class SongReader {
public:
    explicit SongReader(std::shared_ptr<SongFile> file) : m_file(std::move(file)) {}
    SongReader(const SongReader&) = delete;
    SongReader& operator=(const SongReader&) = delete;

    // Replaces the handle's reader with this one and opens the song on it.
    bool openOn(mpg123_handle* handle);
    void cancel() { m_cancelled = true; }  // any thread
    bool cancelled() const { return m_cancelled; }
    // Whether the file itself could not be read (an I/O error, not damaged data).
    bool readFailed() const { return m_readFailed; }

private:
    static mpg123_ssize_t read(void* self, void* into, size_t bytes);
    static off_t seek(void* self, off_t offset, int whence);

    std::shared_ptr<SongFile> m_file;
    std::atomic<bool> m_cancelled {false};
    bool m_readFailed = false;  // the reading thread's own
    off_t m_position = 0;
    std::vector<char> m_buffer;
    off_t m_bufferStart = 0;
    size_t m_bufferLength = 0;
};

}  // namespace sonvik_decoder
