// Put into a player that plays through libpulse-simple (mpg123 -o pulse) with LD_PRELOAD,
// so that the bench can time its first sound as it times ours: by the server's own account
// of what its playback stream has played (what was written less the stream's latency),
// which on a null sink is when the sink plays it. Prints to standard error
//
//     heard BYTES NS
//
// each time that account first passes the next 10 ms of the stream (CLOCK_MONOTONIC).
// Only the last playback stream opened is followed: out123 opens one to try the format and
// closes it before it opens the one it plays.
#include <dlfcn.h>
#include <pthread.h>
#include <pulse/simple.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

namespace {

pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
pa_simple* g_stream = nullptr;
pa_sample_spec g_format {};
uint64_t g_written = 0;

int64_t nowNs() {
    timespec t {};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

void* followHeard(void*) {
    uint64_t next = 0;
    for (;;) {
        usleep(2000);
        pthread_mutex_lock(&g_lock);
        int error = 0;
        const pa_usec_t latency = g_stream != nullptr ? pa_simple_get_latency(g_stream, &error) : static_cast<pa_usec_t>(-1);
        const int64_t heard = latency == static_cast<pa_usec_t>(-1)
                                  ? -1
                                  : static_cast<int64_t>(g_written) - static_cast<int64_t>(pa_usec_to_bytes(latency, &g_format));
        const uint64_t step = pa_usec_to_bytes(10000, &g_format);
        pthread_mutex_unlock(&g_lock);
        for (; heard >= 0 && static_cast<uint64_t>(heard) >= next; next += step)
            std::fprintf(stderr, "heard %llu %lld\n", static_cast<unsigned long long>(next), static_cast<long long>(nowNs()));
    }
    return nullptr;
}

template <typename Function>
Function real(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

pa_simple* pa_simple_new(const char* server, const char* name, pa_stream_direction_t dir, const char* dev,
                         const char* stream_name, const pa_sample_spec* ss, const pa_channel_map* map,
                         const pa_buffer_attr* attr, int* error) {
    using New = pa_simple* (*)(const char*, const char*, pa_stream_direction_t, const char*, const char*,
                               const pa_sample_spec*, const pa_channel_map*, const pa_buffer_attr*, int*);
    pa_simple* stream = real<New>("pa_simple_new")(server, name, dir, dev, stream_name, ss, map, attr, error);
    if (stream == nullptr || dir != PA_STREAM_PLAYBACK) return stream;
    static int following;
    pthread_mutex_lock(&g_lock);
    g_stream = stream;
    g_format = *ss;
    g_written = 0;
    pthread_mutex_unlock(&g_lock);
    if (!following++) {
        pthread_t thread;
        pthread_create(&thread, nullptr, followHeard, nullptr);
    }
    return stream;
}

int pa_simple_write(pa_simple* stream, const void* data, size_t bytes, int* error) {
    using Write = int (*)(pa_simple*, const void*, size_t, int*);
    const int result = real<Write>("pa_simple_write")(stream, data, bytes, error);
    pthread_mutex_lock(&g_lock);
    if (stream == g_stream && result == 0) g_written += bytes;
    pthread_mutex_unlock(&g_lock);
    return result;
}

void pa_simple_free(pa_simple* stream) {
    pthread_mutex_lock(&g_lock);
    if (stream == g_stream) g_stream = nullptr;
    pthread_mutex_unlock(&g_lock);
    real<void (*)(pa_simple*)>("pa_simple_free")(stream);
}

}  // extern "C"
