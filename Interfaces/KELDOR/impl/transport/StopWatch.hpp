// Start time and time-out of one time-limited phase (connect, one reply).
#pragma once

#include <cstdint>
#include <sys/time.h>

namespace support {

class StopWatch {
public:
    static constexpr unsigned NoTimeout = 0xFFFFFFFFu;

    // `timeout` in milliseconds; NoTimeout means none.
    explicit StopWatch(unsigned timeout = NoTimeout) : m_start(nowMillis()), m_timeout(timeout) {}

    static uint64_t nowMillis() {
        timeval tv;
        gettimeofday(&tv, nullptr);
        return static_cast<uint64_t>(tv.tv_sec) * 1000 + static_cast<uint64_t>(tv.tv_usec) / 1000;
    }

    bool hasTimeout() const { return m_timeout != NoTimeout; }
    // start + time-out - now in 32 bits; 0 once that moment has passed.
    unsigned timeLeft() const {
        uint64_t end = m_start + m_timeout, now = nowMillis();
        return now >= end ? 0u : static_cast<unsigned>(end - now);
    }
    bool expired() const { return hasTimeout() && nowMillis() > m_start + m_timeout; }
    // The time-out for the next step: what is left, or NoTimeout without one.
    unsigned remainingOrNone() const { return hasTimeout() ? timeLeft() : NoTimeout; }

private:
    uint64_t m_start;
    unsigned m_timeout;
};

}  // namespace support
