#include "gateway.h"

#include "crypto.h"
#include "database.h"
#include "http_util.h"
#include "jwt.h"

namespace pictally::backend {

using nlohmann::json;

SessionCheck::SessionCheck(db::Pool& pool, std::chrono::milliseconds keep)
    : m_pool(pool)
    , m_keep(keep) {
}

bool SessionCheck::alive(const json& claims) {
    if (!claims.is_object() || claims.value("role", std::string()) != "authenticated" ||
        !claims.contains("sub")) {
        return true;
    }
    const auto userId = claims.value("sub", std::string());
    const auto sessionId = claims.value("session_id", std::string());
    if (!crypto::isUuid(userId) || !crypto::isUuid(sessionId)) {
        return false;
    }
    const auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_known.find(sessionId);
        if (it != m_known.end() && it->second.until > now && it->second.userId == userId) {
            return it->second.alive;
        }
    }
    bool alive = false;
    {
        auto lease = m_pool.acquire();
        alive = lease->exec("select 1 from auth.sessions where id = $1 and user_id = $2", {sessionId, userId})
                    .rows() > 0;
    }
    std::lock_guard lock(m_mutex);
    if (m_known.size() > 100000) {
        std::erase_if(m_known, [now](const auto& entry) { return entry.second.until <= now; });
    }
    m_known[sessionId] = Known{userId, alive, now + m_keep};
    return alive;
}

void SessionCheck::forgetUser(const std::string& userId) {
    std::lock_guard lock(m_mutex);
    std::erase_if(m_known, [&userId](const auto& entry) { return entry.second.userId == userId; });
}

std::optional<KeyKind> checkApiKey(const http::Request& req, http::Response& res, const Keys& keys) {
    std::string key = req.get_header_value("apikey");
    if (key.empty() && req.has_param("apikey")) {
        key = req.get_param_value("apikey");
    }
    if (key.empty()) {
        http::sendJson(res, 401,
                       json{{"message", "No API key found in request"},
                            {"hint", "No `apikey` request header or url param was found."}});
        return std::nullopt;
    }
    if (crypto::constantTimeEquals(key, keys.publishable)) {
        return KeyKind::Publishable;
    }
    if (crypto::constantTimeEquals(key, keys.secret)) {
        return KeyKind::Secret;
    }
    http::sendJson(res, 401,
                   json{{"message", "Invalid API key"},
                        {"hint", "Use the project's publishable key or its secret key."}});
    return std::nullopt;
}

namespace {
void jwtError(http::Response& res, const char* code, const std::string& message) {
    res.set_header("WWW-Authenticate",
                   "Bearer error=\"invalid_token\", error_description=\"" + message + "\"");
    http::sendJson(res, 401,
                   json{{"code", code}, {"details", nullptr}, {"hint", nullptr}, {"message", message}});
}
} // namespace

std::optional<jwt::Verified> presentedToken(const http::Request& req, const Keys& keys) {
    const auto token = http::bearerToken(req);
    const auto apikey = req.get_header_value("apikey");
    if (token.empty() || (!apikey.empty() && crypto::constantTimeEquals(token, apikey))) {
        return std::nullopt;
    }
    return jwt::verify(token, keys.jwtSecret, http::nowSeconds());
}

std::string tokenRole(const jwt::Verified& token, const std::string& whenMissing) {
    if (token.failure != jwt::Failure::None || !token.claims.is_object()) {
        return {};
    }
    const auto role = token.claims.value("role", whenMissing);
    return role == "anon" || role == "authenticated" || role == "service_role" ? role : std::string();
}

Caller keyCaller(KeyKind key) {
    Caller caller;
    caller.key = key;
    caller.role = key == KeyKind::Secret ? "service_role" : "anon";
    caller.claims = json{{"role", caller.role}};
    return caller;
}

Caller tokenCaller(KeyKind key, const jwt::Verified& token, const std::string& role) {
    Caller caller;
    caller.key = key;
    caller.role = role;
    caller.claims = token.claims;
    caller.claims["role"] = role;
    caller.userToken = true;
    return caller;
}

std::optional<Caller> restCaller(const http::Request& req, http::Response& res, const Keys& keys,
                                 SessionCheck& sessions) {
    const auto key = checkApiKey(req, res, keys);
    if (!key) {
        return std::nullopt;
    }
    const auto token = presentedToken(req, keys);
    if (!token) {
        return keyCaller(*key);
    }
    switch (token->failure) {
    case jwt::Failure::None:
        break;
    case jwt::Failure::Expired:
    case jwt::Failure::NotYetValid:
        jwtError(res, "PGRST303", token->reason);
        return std::nullopt;
    case jwt::Failure::Malformed:
    case jwt::Failure::WrongKey:
    case jwt::Failure::BadSignature:
        jwtError(res, "PGRST301",
                 token->failure == jwt::Failure::BadSignature ? "JWSError JWSInvalidSignature" : token->reason);
        return std::nullopt;
    }
    // A token without a role acts as anon, as PostgREST's default role.
    const auto role = tokenRole(*token, "anon");
    if (role.empty()) {
        jwtError(res, "PGRST301", "The role in the JWT is not allowed");
        return std::nullopt;
    }
    if (!sessions.alive(token->claims)) {
        jwtError(res, "PGRST301", "The session of this JWT has ended");
        return std::nullopt;
    }
    return tokenCaller(*key, *token, role);
}

void actAs(db::Connection& connection, const Caller& caller, const http::Request& req) {
    connection.defer("select set_config('role', $1, true), set_config('request.jwt.claims', $2, true),"
                    " set_config('request.method', $3, true), set_config('request.path', $4, true),"
                    " set_config('statement_timeout', '15s', true)",
                    {caller.role, caller.claims.dump(), req.method, req.path});
}

} // namespace pictally::backend
