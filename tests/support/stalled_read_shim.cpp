// A disk that stops answering, for the end-to-end tests, put into the program with
// LD_PRELOAD: a read() of a regular file whose name ends in "stalled.mp3" never returns,
// as a read from a hung network share or a dying disk does not. The first such read
// writes its file's name to $SONVIK_STALL_NOTE, so that a test can wait until the stall
// has begun.
//
// Only read() stalls: the tag reader reads with it (libmpg123 on a descriptor), while the
// decoder reads with pread(), so that the song itself still plays.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using ReadFunction = ssize_t (*)(int, void*, size_t);

bool IsStalled(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return false;
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char path[PATH_MAX];
    const ssize_t length = ::readlink(link, path, sizeof path - 1);
    if (length < 0) return false;
    path[length] = '\0';
    const char* const ending = "stalled.mp3";
    return static_cast<size_t>(length) >= std::strlen(ending) && std::strcmp(path + length - std::strlen(ending), ending) == 0;
}

void NoteTheStall() {
    static std::atomic<bool> noted {false};
    const char* note = std::getenv("SONVIK_STALL_NOTE");
    if (note == nullptr || noted.exchange(true)) return;
    const int fd = ::open(note, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const char text[] = "stalled\n";
    if (::write(fd, text, sizeof text - 1) < 0) {
        // The test then waits in vain and says so.
    }
    ::close(fd);
}

}  // namespace

extern "C" ssize_t read(int fd, void* buffer, size_t bytes) {
    static const auto real = reinterpret_cast<ReadFunction>(::dlsym(RTLD_NEXT, "read"));
    if (IsStalled(fd)) {
        NoteTheStall();
        for (;;) ::pause();  // until the process ends
    }
    return real(fd, buffer, bytes);
}
