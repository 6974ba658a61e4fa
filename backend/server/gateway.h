#pragma once

#include "http_server.h"
#include "jwt.h"

#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <unordered_map>

namespace pictally::backend {

// The project's keys. The publishable key is public; the secret key and the JWT secret are
// generated at first start and live only in the data folder.
struct Keys {
    std::string publishable;
    std::string secret;
    std::string jwtSecret;
    std::string urlSigning; // HS256 key of signed storage URLs, also only in the data folder
};

enum class KeyKind { Publishable, Secret };

// Who is calling, as the database will see it.
struct Caller {
    KeyKind key = KeyKind::Publishable;
    std::string role = "anon"; // anon | authenticated | service_role
    nlohmann::json claims;     // becomes request.jwt.claims
    bool userToken = false;    // true when a verified access token was presented
};

namespace db {
class Pool;
}

// Whether the session a user's access token belongs to still exists: signing out or deleting
// the account ends it, and its tokens with it, on every service. The answer is kept for a
// moment per session, and forgotten at once where this server ends sessions itself.
class SessionCheck {
public:
    explicit SessionCheck(db::Pool& pool, std::chrono::milliseconds keep = std::chrono::seconds(2));
    // True for tokens that are not a user's (no sub, or a role other than authenticated), and
    // for a user's whose session_id names one of its live sessions.
    [[nodiscard]] bool alive(const nlohmann::json& claims);
    void forgetUser(const std::string& userId);

private:
    struct Known {
        std::string userId;
        bool alive = false;
        std::chrono::steady_clock::time_point until;
    };
    db::Pool& m_pool;
    const std::chrono::milliseconds m_keep;
    std::mutex m_mutex;
    std::unordered_map<std::string, Known> m_known; // by session id
};

// The gateway check every API request passes: an `apikey` header (or ?apikey=) that is one of
// the two keys. On failure the 401 answer is already written into `res`.
std::optional<KeyKind> checkApiKey(const http::Request& req, http::Response& res, const Keys& keys);

// The access token a request presents in Authorization, verified; none when there is no bearer
// token or the bearer is the API key itself (as the official clients send before sign-in).
std::optional<jwt::Verified> presentedToken(const http::Request& req, const Keys& keys);

// The role a verified token acts as: its "role" claim (`whenMissing` when it has none) if that
// is anon, authenticated or service_role; empty for a token that failed or names another role.
std::string tokenRole(const jwt::Verified& token, const std::string& whenMissing);

// The caller of a request with only an API key, and of one with a token acting as `role`.
Caller keyCaller(KeyKind key);
Caller tokenCaller(KeyKind key, const jwt::Verified& token, const std::string& role);

// The caller of a data request (REST): the key's role, or the role of a valid access token in
// Authorization. Forged, malformed and expired tokens, and those of ended sessions, get the REST
// service's 401 answers.
std::optional<Caller> restCaller(const http::Request& req, http::Response& res, const Keys& keys,
                                 SessionCheck& sessions);

namespace db {
class Connection;
}

// Makes the open transaction act as `caller`: its role and request.jwt.claims, so that the
// row-level security of the migrations decides (SET LOCAL semantics: ends with the transaction).
// Goes out with the transaction's next statement, in the same round trip.
void actAs(db::Connection& connection, const Caller& caller, const http::Request& req);

} // namespace pictally::backend
