// Whether a sound server has stopped taking a playing stream's sound, judged from what the
// server says rather than from a fixed time without a request. The same for every server;
// each sink only tells it what it sees (and asks the question it is told to ask).
//
//   progress(t)     the server took sound at t (a request, a graph cycle, a read index
//                   that moved), or ours started or started again then
//   shouldAsk(now)  the server has been quiet beyond its pace: ask whether it is there
//   asked(now)      the question went out; answered() when its answer came
//   sinkStartsBy(t) the server says its sink takes our sound by t (it still plays out what
//                   it rendered before ours: up to 2 s for an idle null sink); a server
//                   that answers and says nothing of its sink is given kLongestSinkStart
//   stalled(now)    a question unanswered for kAnswerTimeout (a frozen server), or, once
//                   the server has spoken of its sink, quiet past what it said the sink
//                   needs (kLongestSinkStart at most); quiet alone is never a stall
//   nextLook()      when the above may next change, for a sink that watches by a timer
//   restart(now)    a new stream: nothing said before counts
//
// Plain data: the owner's lock guards it.
#pragma once

#include <algorithm>
#include <chrono>
#include <optional>

#include "server_timing.h"

namespace sonvik_decoder {

class StallJudge {
public:
    using Clock = std::chrono::steady_clock;

    // `pace`: how often the server takes sound while all is well (its request interval).
    explicit StallJudge(Clock::duration pace) : m_quietBeforeAsking(pace + kQuietBeforeAsking) {}

    void progress(Clock::time_point at) {
        if (at <= m_progressAt) return;
        m_progressAt = at;
        m_startsBy.reset();
        m_lastAskedAt.reset();
    }

    bool shouldAsk(Clock::time_point now) const {
        if (m_waitingSince || now - m_progressAt < m_quietBeforeAsking) return false;
        return !m_lastAskedAt || now - *m_lastAskedAt >= kAnswerTimeout;  // one question each timeout at most
    }

    void asked(Clock::time_point now) {
        m_waitingSince = now;
        m_lastAskedAt = now;
    }

    void answered() { m_waitingSince.reset(); }

    void sinkStartsBy(Clock::time_point at) { m_startsBy = at; }

    // A server that answered and said nothing of its sink.
    void sinkStartsWhenItCan() { m_startsBy = Clock::time_point::max(); }

    bool stalled(Clock::time_point now) const {
        if (now - m_progressAt < m_quietBeforeAsking) return false;
        if (m_waitingSince && now - *m_waitingSince > kAnswerTimeout) return true;
        return m_startsBy && now > takesBy();
    }

    Clock::time_point nextLook() const {
        if (m_waitingSince) return *m_waitingSince + kAnswerTimeout + std::chrono::milliseconds(1);
        Clock::time_point look = m_progressAt + m_quietBeforeAsking;
        if (m_lastAskedAt) look = std::max(look, *m_lastAskedAt + kAnswerTimeout);
        if (m_startsBy) look = std::min(look, takesBy() + std::chrono::milliseconds(1));
        return look;
    }

    void restart(Clock::time_point now) {
        m_progressAt = now;
        m_waitingSince.reset();
        m_lastAskedAt.reset();
        m_startsBy.reset();
    }

private:
    // The time by which the sink is to have taken sound, after the quiet began.
    Clock::time_point takesBy() const {
        return std::clamp(*m_startsBy, m_progressAt, m_progressAt + kLongestSinkStart) + kAnswerTimeout;
    }

    Clock::duration m_quietBeforeAsking;
    Clock::time_point m_progressAt {};
    std::optional<Clock::time_point> m_waitingSince;  // a question not answered yet
    std::optional<Clock::time_point> m_lastAskedAt;   // since the last progress
    std::optional<Clock::time_point> m_startsBy;      // what the server said of its sink
};

}  // namespace sonvik_decoder
