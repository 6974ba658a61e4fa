#include "places_api.h"

#include "database.h"
#include "http_server.h"
#include "http_util.h"
#include "rate_limiter.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <iostream>
#include <list>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <unordered_map>

namespace pictally::backend {

namespace {

// Longer than any place name; a longer query finds nothing anyway.
constexpr std::size_t maxQueryBytes = 200;
// One letter matches a good part of the world's places, and costs as much to sort.
constexpr std::size_t minQueryCharacters = 2;

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

std::size_t characters(const std::string& text) {
    return static_cast<std::size_t>(std::count_if(
        text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The answers to the most recent queries: people type the same beginnings of the same names,
// and the places change only when they are loaded again.
class AnswerCache {
public:
    std::optional<std::string> find(const std::string& key) {
        std::lock_guard lock(m_mutex);
        const auto it = m_index.find(key);
        if (it == m_index.end()) {
            return std::nullopt;
        }
        if (std::chrono::steady_clock::now() > it->second->until) {
            m_entries.erase(it->second);
            m_index.erase(it);
            return std::nullopt;
        }
        m_entries.splice(m_entries.begin(), m_entries, it->second);
        return it->second->answer;
    }

    void put(const std::string& key, std::string answer) {
        std::lock_guard lock(m_mutex);
        if (const auto it = m_index.find(key); it != m_index.end()) {
            m_entries.erase(it->second);
            m_index.erase(it);
        }
        m_entries.push_front({key, std::move(answer), std::chrono::steady_clock::now() + keep});
        m_index[key] = m_entries.begin();
        if (m_entries.size() > capacity) {
            m_index.erase(m_entries.back().key);
            m_entries.pop_back();
        }
    }

private:
    static constexpr std::size_t capacity = 20000;
    static constexpr std::chrono::hours keep{1};
    struct Entry {
        std::string key;
        std::string answer;
        std::chrono::steady_clock::time_point until;
    };
    std::mutex m_mutex;
    std::list<Entry> m_entries; // most recently used first
    std::unordered_map<std::string, std::list<Entry>::iterator> m_index;
};

} // namespace

void mountPlaces(http::Server& server, db::Pool& pool, const Settings& settings) {
    auto cache = std::make_shared<AnswerCache>();
    auto limiter = std::make_shared<RateLimiter>(settings.rateLimitPlaceSearch, std::chrono::minutes(1));
    const auto search = [&pool, cache, limiter](const http::Request& req, http::Response& res) {
        auto query = trimmed(req.get_param_value("q"));
        if (characters(query) < minQueryCharacters) {
            http::sendJson(res, 400,
                           nlohmann::json{{"error", "a place search needs at least two characters"}});
            return;
        }
        if (!limiter->take(req.remoteAddress)) {
            res.set_header("Retry-After", "60");
            http::sendJson(res, 429,
                           nlohmann::json{{"error", "too many place searches; try again in a minute"}});
            return;
        }
        // The same name gives the same place until the data are loaded again.
        res.set_header("Cache-Control", "public, max-age=3600");
        if (query.size() > maxQueryBytes) {
            http::sendJson(res, 200, nlohmann::json::array());
            return;
        }
        // Letters' case never changes the answer (the database compares lower case).
        std::transform(query.begin(), query.end(), query.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (auto answer = cache->find(query)) {
            http::sendJson(res, 200, *answer);
            return;
        }
        try {
            auto lease = pool.acquire();
            const auto found = lease->exec("select lat, lon, display_name from geo.search_place($1)", {query});
            auto places = nlohmann::json::array();
            for (int row = 0; row < found.rows(); ++row) {
                places.push_back({{"lat", found.get(row, 0).value_or("")},
                                  {"lon", found.get(row, 1).value_or("")},
                                  {"display_name", found.get(row, 2).value_or("")}});
            }
            auto answer = places.dump();
            cache->put(query, answer);
            http::sendJson(res, 200, answer);
        } catch (const db::Error& e) {
            std::cerr << "places: database error " << e.sqlstate << '\n';
            http::sendJson(res, 500, nlohmann::json{{"error", "place search failed"}});
        }
    };
    server.Get("/search", search);
    server.Get("/places/v1/search", search);
}

} // namespace pictally::backend
