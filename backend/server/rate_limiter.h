#pragma once

#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

namespace pictally::backend {

// Counts events per key (a client address) within a sliding window, in memory: one process
// serves the whole API. Each key keeps at most `limit` times, so memory stays bounded by the
// number of keys seen within one window.
class RateLimiter {
public:
    RateLimiter(int limit, std::chrono::seconds window);

    // Records an event for `key` unless it already reached the limit; false then.
    [[nodiscard]] bool take(const std::string& key);
    // Records an event (a failure) whatever the count.
    void add(const std::string& key);
    // True when `key` reached the limit within the window.
    [[nodiscard]] bool exhausted(const std::string& key);

private:
    using Clock = std::chrono::steady_clock;
    void prune(std::deque<Clock::time_point>& times, Clock::time_point now) const;
    void sweep(Clock::time_point now);

    const std::size_t m_limit;
    const std::chrono::seconds m_window;
    std::mutex m_mutex;
    std::unordered_map<std::string, std::deque<Clock::time_point>> m_events;
    Clock::time_point m_lastSweep = Clock::now();
};

} // namespace pictally::backend
