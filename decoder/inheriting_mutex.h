// A mutex that a realtime thread shares with an ordinary one: while the realtime thread
// waits for it, the thread holding it runs at the waiter's priority (priority
// inheritance). A plain mutex leaves the holder to the ordinary scheduler, and on a busy
// machine a holder preempted for a few milliseconds makes the waiter miss its deadline.
// Taking it uncontended costs what a plain mutex does. Where the system refuses priority
// inheritance, it is a plain mutex.
#pragma once

#include <pthread.h>

namespace sonvik_decoder {

class InheritingMutex {
public:
    InheritingMutex() {
        pthread_mutexattr_t attributes;
        pthread_mutexattr_init(&attributes);
        const bool inherits = pthread_mutexattr_setprotocol(&attributes, PTHREAD_PRIO_INHERIT) == 0 &&
                              pthread_mutex_init(&m_mutex, &attributes) == 0;
        pthread_mutexattr_destroy(&attributes);
        if (!inherits) pthread_mutex_init(&m_mutex, nullptr);
    }
    ~InheritingMutex() { pthread_mutex_destroy(&m_mutex); }
    InheritingMutex(const InheritingMutex&) = delete;
    InheritingMutex& operator=(const InheritingMutex&) = delete;

    void lock() { pthread_mutex_lock(&m_mutex); }
    bool try_lock() { return pthread_mutex_trylock(&m_mutex) == 0; }
    void unlock() { pthread_mutex_unlock(&m_mutex); }

private:
    pthread_mutex_t m_mutex;
};

}  // namespace sonvik_decoder
