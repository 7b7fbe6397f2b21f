// Work that can wait on a slow disk (reading a folder, a song's tags) runs on a thread of
// its own that nothing waits for: neither the window's end nor the program's is held by
// a file. Its result comes back on the receiver's thread, unless the receiver is gone by
// then; what the thread still holds at the program's end goes with the process.
#pragma once

#include <QMetaObject>
#include <QObject>

#include <atomic>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

// How many such jobs are running now (any thread).
int DetachedJobsRunning();

namespace detached_work {

extern std::atomic<int> g_running;

// What a job hands its result back through: the receiver, while it stands.
struct Handback {
    std::mutex lock;
    QObject* receiver = nullptr;
    QMetaObject::Connection watch;  // of the receiver's end; the receiver's thread's alone
};

}  // namespace detached_work

// Runs `work()` on a new thread, then `done(result)` on `receiver`'s thread.
template <class Work, class Done>
void RunDetached(QObject* receiver, Work work, Done done) {
    using detached_work::Handback;
    auto handback = std::make_shared<Handback>();
    handback->receiver = receiver;
    handback->watch = QObject::connect(receiver, &QObject::destroyed, [handback] {
        const std::lock_guard<std::mutex> hold(handback->lock);
        handback->receiver = nullptr;
    });
    ++detached_work::g_running;
    auto job = [handback, work = std::move(work), done = std::move(done)]() mutable {
        auto result = work();
        const std::lock_guard<std::mutex> hold(handback->lock);
        --detached_work::g_running;
        if (handback->receiver == nullptr) return;
        // Posted while the receiver stands; a receiver that ends before it is delivered
        // takes the posted call with it.
        QMetaObject::invokeMethod(
            handback->receiver,
            [handback, done = std::move(done), result = std::move(result)]() mutable {
                QObject::disconnect(handback->watch);
                done(result);
            },
            Qt::QueuedConnection);
    };
    try {
        std::thread(job).detach();
    } catch (const std::system_error&) {
        job();  // no thread to be had (the system's limit): the work waits here instead
    }
}
