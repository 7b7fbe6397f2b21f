#include "song_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace sonvik_decoder {
namespace {

constexpr size_t kBufferBytes = 64 * 1024;
// How far libmpg123 may search for the next frame header in damaged data.
constexpr long kResyncLimitBytes = 16384;

}  // namespace

std::shared_ptr<SongFile> SongFile::open(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return nullptr;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    return std::shared_ptr<SongFile>(new SongFile(fd, st.st_size));
}

SongFile::~SongFile() { ::close(m_fd); }

off_t SongFile::audioBytes() const {
    off_t start = 0;
    off_t end = m_size;
    unsigned char head[10];
    if (::pread(m_fd, head, sizeof head, 0) == static_cast<ssize_t>(sizeof head) && std::memcmp(head, "ID3", 3) == 0) {
        const off_t size = (head[6] & 0x7f) << 21 | (head[7] & 0x7f) << 14 | (head[8] & 0x7f) << 7 | (head[9] & 0x7f);
        start = 10 + size + ((head[5] & 0x10) != 0 ? 10 : 0);  // the footer, when the flags say so
    }
    unsigned char tail[128];
    if (end - start >= 128 && ::pread(m_fd, tail, 3, end - 128) == 3 && std::memcmp(tail, "TAG", 3) == 0) end -= 128;
    unsigned char ape[32];
    if (end - start >= 32 && ::pread(m_fd, ape, sizeof ape, end - 32) == static_cast<ssize_t>(sizeof ape) &&
        std::memcmp(ape, "APETAGEX", 8) == 0) {
        const off_t size = ape[12] | ape[13] << 8 | ape[14] << 16 | static_cast<off_t>(ape[15]) << 24;
        end -= size + ((ape[23] & 0x80) != 0 ? 32 : 0);  // the header too, when there is one
    }
    return std::max<off_t>(0, end - start);
}

mpg123_handle* newDecoder() {
    int error = MPG123_OK;
    mpg123_handle* handle = mpg123_new(nullptr, &error);
    if (handle == nullptr) return nullptr;
    mpg123_param(handle, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_GAPLESS | MPG123_SKIP_ID3V2, 0.0);
    mpg123_param(handle, MPG123_RESYNC_LIMIT, kResyncLimitBytes, 0.0);
    // One output encoding, every rate and channel count: the sink follows the file.
    mpg123_format_none(handle);
    const long* rates = nullptr;
    size_t rateCount = 0;
    mpg123_rates(&rates, &rateCount);
    for (size_t i = 0; i < rateCount; ++i)
        mpg123_format(handle, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
    return handle;
}

bool SongReader::openOn(mpg123_handle* handle) {
    return mpg123_replace_reader_handle(handle, &SongReader::read, &SongReader::seek, nullptr) == MPG123_OK &&
           mpg123_open_handle(handle, this) == MPG123_OK;
}

mpg123_ssize_t SongReader::read(void* self, void* into, size_t bytes) {
    auto* r = static_cast<SongReader*>(self);
    if (r->m_cancelled) return -1;
    char* out = static_cast<char*>(into);
    size_t done = 0;
    while (done < bytes) {
        const off_t inBuffer = r->m_position - r->m_bufferStart;
        if (inBuffer >= 0 && static_cast<size_t>(inBuffer) < r->m_bufferLength) {
            const size_t n = std::min(bytes - done, r->m_bufferLength - static_cast<size_t>(inBuffer));
            std::memcpy(out + done, r->m_buffer.data() + inBuffer, n);
            done += n;
            r->m_position += static_cast<off_t>(n);
            continue;
        }
        if (r->m_buffer.empty()) r->m_buffer.resize(kBufferBytes);
        ssize_t got = 0;
        do {
            got = ::pread(r->m_file->descriptor(), r->m_buffer.data(), kBufferBytes, r->m_position);
        } while (got < 0 && errno == EINTR);
        if (got < 0) {
            r->m_readFailed = true;
            return done > 0 ? static_cast<mpg123_ssize_t>(done) : -1;
        }
        r->m_bufferStart = r->m_position;
        r->m_bufferLength = static_cast<size_t>(got);
        if (got == 0) break;  // the end of the file
    }
    return static_cast<mpg123_ssize_t>(done);
}

off_t SongReader::seek(void* self, off_t offset, int whence) {
    auto* r = static_cast<SongReader*>(self);
    off_t to = offset;
    if (whence == SEEK_CUR) to = r->m_position + offset;
    else if (whence == SEEK_END) to = r->m_file->size() + offset;
    else if (whence != SEEK_SET) return -1;
    if (to < 0) return -1;
    r->m_position = to;
    return to;
}

}  // namespace sonvik_decoder
