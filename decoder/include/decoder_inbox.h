// A client's inbox for one player's notifications, for programs without a window
// system (the probe, the benchmark, the tests): its post function translates each
// message on the player's thread and queues the record with the time it arrived; the
// client takes them on its own thread, waiting as long as it chooses. A test keeps
// every arrival to look back on; a long-running client keeps only what it has not read.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "decoder.h"

class DecoderInbox {
public:
    using Clock = std::chrono::steady_clock;
    struct Arrival {
        Clock::time_point at;
        decoder_record record;
    };
    enum class Keep { Everything, Unread };
    explicit DecoderInbox(Keep keep = Keep::Everything) : m_keep(keep) {}

    // Where the player posts: give it to player_new, then attach the player made.
    decoder_window window() { return {&DecoderInbox::post, reinterpret_cast<uintptr_t>(this)}; }
    void attach(player_handle* player) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_player = player;
    }

    // The next arrival that matches, skipping the others; nothing after the deadline.
    std::optional<Arrival> waitFor(const std::function<bool(const decoder_record&)>& match, Clock::time_point deadline) {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            while (m_read < m_arrivals.size()) {
                const Arrival a = m_arrivals[m_read++];
                forgetRead();
                if (match(a.record)) return a;
            }
            if (!m_arrived.wait_until(lock, deadline, [this] { return m_read < m_arrivals.size(); })) return std::nullopt;
        }
    }

    // Waits until something unread arrives, wake() is called, or the deadline passes;
    // then returns what is unread (perhaps nothing).
    std::vector<Arrival> takeUnread(Clock::time_point deadline = Clock::time_point::max()) {
        std::unique_lock<std::mutex> lock(m_mutex);
        const auto ready = [this] { return m_read < m_arrivals.size() || m_woken; };
        if (deadline == Clock::time_point::max())
            m_arrived.wait(lock, ready);  // a wait until "max" can overflow the clock's arithmetic
        else
            m_arrived.wait_until(lock, deadline, ready);
        m_woken = false;
        std::vector<Arrival> unread(m_arrivals.begin() + static_cast<long>(m_read), m_arrivals.end());
        m_read = m_arrivals.size();
        forgetRead();
        return unread;
    }

    void wake() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_woken = true;
        }
        m_arrived.notify_all();
    }

    // Everything that arrived and is kept: read or not, or only the unread.
    std::vector<Arrival> all() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return {m_arrivals.begin(), m_arrivals.end()};
    }

private:
    static void post(uintptr_t window, uint32_t message, uint64_t wparam, uint64_t lparam) {
        auto* self = reinterpret_cast<DecoderInbox*>(window);
        std::lock_guard<std::mutex> lock(self->m_mutex);
        Arrival a {Clock::now(), {}};
        if (decoder_params_to_message(self->m_player, &a.record, message, wparam, lparam) != 0) return;
        self->m_arrivals.push_back(a);
        self->m_arrived.notify_all();
    }

    void forgetRead() {  // with m_mutex held
        if (m_keep != Keep::Unread) return;
        m_arrivals.erase(m_arrivals.begin(), m_arrivals.begin() + static_cast<long>(m_read));
        m_read = 0;
    }

    const Keep m_keep;
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    player_handle* m_player = nullptr;
    std::deque<Arrival> m_arrivals;
    size_t m_read = 0;
    bool m_woken = false;
};
