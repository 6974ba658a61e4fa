#include "rate_limiter.h"

#include <algorithm>

namespace pictally::backend {

RateLimiter::RateLimiter(int limit, std::chrono::seconds window)
    : m_limit(static_cast<std::size_t>(std::max(1, limit)))
    , m_window(window) {
}

void RateLimiter::prune(std::deque<Clock::time_point>& times, Clock::time_point now) const {
    while (!times.empty() && times.front() <= now - m_window) {
        times.pop_front();
    }
}

void RateLimiter::sweep(Clock::time_point now) {
    // Keys whose events all left the window go, so a stream of new addresses cannot grow the map.
    if (now - m_lastSweep < m_window) {
        return;
    }
    m_lastSweep = now;
    for (auto it = m_events.begin(); it != m_events.end();) {
        prune(it->second, now);
        it = it->second.empty() ? m_events.erase(it) : std::next(it);
    }
}

bool RateLimiter::take(const std::string& key) {
    std::lock_guard lock(m_mutex);
    const auto now = Clock::now();
    sweep(now);
    auto& times = m_events[key];
    prune(times, now);
    if (times.size() >= m_limit) {
        return false;
    }
    times.push_back(now);
    return true;
}

void RateLimiter::add(const std::string& key) {
    std::lock_guard lock(m_mutex);
    const auto now = Clock::now();
    sweep(now);
    auto& times = m_events[key];
    prune(times, now);
    times.push_back(now);
    while (times.size() > m_limit) {
        times.pop_front();
    }
}

bool RateLimiter::exhausted(const std::string& key) {
    std::lock_guard lock(m_mutex);
    const auto it = m_events.find(key);
    if (it == m_events.end()) {
        return false;
    }
    prune(it->second, Clock::now());
    return it->second.size() >= m_limit;
}

} // namespace pictally::backend
