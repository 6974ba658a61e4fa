#include "auth_api.h"

#include "crypto.h"
#include "database.h"
#include "http_server.h"
#include "http_util.h"
#include "jwt.h"
#include "mailbox.h"

#include <algorithm>
#include <cctype>
#include <iostream>
#include <regex>

namespace pictally::backend {

using nlohmann::json;

namespace {

constexpr int maxFailedCodes = 5;           // wrong codes per address ...
constexpr int failedCodeWindowMinutes = 15; // ... within this window
constexpr int flowStateLifetime = 300;      // seconds an auth code may wait for its exchange

struct AuthError {
    int status;
    std::string code;
    std::string message;
    bool oauth = false; // {"error", "error_description"} instead of the usual envelope
};

void sendError(const http::Request& req, http::Response& res, const AuthError& e) {
    if (e.oauth) {
        http::sendJson(res, e.status, json{{"error", e.code}, {"error_description", e.message}});
        return;
    }
    res.set_header("x-sb-error-code", e.code);
    const auto version = req.get_header_value("X-Supabase-Api-Version");
    if (!version.empty()) {
        res.set_header("X-Supabase-Api-Version", "2024-01-01");
        http::sendJson(res, e.status, json{{"code", e.code}, {"message", e.message}});
    } else {
        http::sendJson(res, e.status, json{{"code", e.status}, {"error_code", e.code}, {"msg", e.message}});
    }
}

json objectBody(const http::Request& req) {
    auto body = http::parseBody(req.body, json::object());
    if (!body.is_object()) {
        throw AuthError{400, "bad_json", "Could not parse request body as JSON"};
    }
    return body;
}

std::string stringField(const json& body, const char* key) {
    const auto it = body.find(key);
    return (it != body.end() && it->is_string()) ? it->get<std::string>() : std::string();
}

std::string normalizeEmail(std::string email) {
    const auto a = email.find_first_not_of(" \t");
    const auto b = email.find_last_not_of(" \t");
    email = a == std::string::npos ? std::string() : email.substr(a, b - a + 1);
    std::transform(email.begin(), email.end(), email.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    return email;
}

void validateEmail(const std::string& email) {
    static const std::regex pattern(R"(^[^\s@"<>,;:\\]+@[^\s@"<>,;:\\]+\.[^\s@"<>,;:\\]+$)");
    // A control character (NUL above all) would end the address early in SQL or in the mail
    // header, so the stored address and the recipient would differ.
    const bool control = std::any_of(email.begin(), email.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
    if (control || email.size() > 320 || !std::regex_match(email, pattern)) {
        throw AuthError{400, "validation_failed", "Unable to validate email address: invalid format"};
    }
}

struct Pkce {
    std::string challenge;
    std::string method;
    [[nodiscard]] bool used() const { return !challenge.empty(); }
};

Pkce pkceFrom(const json& body) {
    Pkce p{stringField(body, "code_challenge"), stringField(body, "code_challenge_method")};
    std::transform(p.method.begin(), p.method.end(), p.method.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    if (p.challenge.empty() && p.method.empty()) {
        return p;
    }
    if (p.challenge.empty() || p.method.empty()) {
        throw AuthError{400, "validation_failed",
                        "PKCE flow requires code_challenge_method and code_challenge"};
    }
    const bool allowed = p.challenge.size() >= 43 && p.challenge.size() <= 128 &&
                         std::all_of(p.challenge.begin(), p.challenge.end(), [](unsigned char c) {
                             return std::isalnum(c) || c == '.' || c == '_' || c == '~' || c == '-';
                         });
    if (!allowed) {
        throw AuthError{400, "validation_failed", "code challenge has to be between 43 and 128 characters"};
    }
    if (p.method != "s256" && p.method != "plain") {
        throw AuthError{400, "validation_failed", "code challenge method not supported"};
    }
    return p;
}

// `*` matches within one segment of a URL, `**` matches anything.
bool globMatch(const std::string& pattern, std::size_t p, const std::string& text, std::size_t t) {
    while (p < pattern.size()) {
        if (pattern.compare(p, 2, "**") == 0) {
            for (std::size_t k = t; k <= text.size(); ++k) {
                if (globMatch(pattern, p + 2, text, k)) {
                    return true;
                }
            }
            return false;
        }
        if (pattern[p] == '*') {
            for (std::size_t k = t; k <= text.size(); ++k) {
                if (globMatch(pattern, p + 1, text, k)) {
                    return true;
                }
                if (k < text.size() && (text[k] == '/' || text[k] == '.')) {
                    break;
                }
            }
            return false;
        }
        if (t >= text.size() || pattern[p] != text[t]) {
            return false;
        }
        ++p;
        ++t;
    }
    return t == text.size();
}

// Loopback addresses may use any port: "http://127.0.0.1:1234/x" → "http://127.0.0.1/x".
std::string withoutLoopbackPort(const std::string& url) {
    for (const char* prefix : {"http://127.0.0.1:", "http://localhost:", "http://[::1]:",
                               "https://127.0.0.1:", "https://localhost:", "https://[::1]:"}) {
        const std::string start(prefix);
        if (url.rfind(start, 0) != 0) {
            continue;
        }
        auto end = start.size();
        while (end < url.size() && std::isdigit(static_cast<unsigned char>(url[end]))) {
            ++end;
        }
        if (end == start.size() ||
            (end < url.size() && url[end] != '/' && url[end] != '?' && url[end] != '#')) {
            return url;
        }
        return start.substr(0, start.size() - 1) + url.substr(end);
    }
    return url;
}

std::string origin(const std::string& url) {
    const auto scheme = url.find("://");
    if (scheme == std::string::npos) {
        return {};
    }
    return url.substr(0, url.find_first_of("/?#", scheme + 3));
}

std::string formEncode(const std::string& text) {
    auto out = http::urlEncode(text);
    std::string result;
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (out.compare(i, 3, "%20") == 0) {
            result.push_back('+');
            i += 2;
        } else {
            result.push_back(out[i]);
        }
    }
    return result;
}

std::string withQuery(std::string url, const std::string& query) {
    url = url.substr(0, url.find('#'));
    return url + (url.find('?') == std::string::npos ? "?" : "&") + query;
}

const char* oauthErrorFor(int status) {
    switch (status) {
    case 401:
        return "unauthorized_client";
    case 403:
        return "access_denied";
    case 500:
        return "server_error";
    case 503:
        return "temporarily_unavailable";
    default:
        return "invalid_request";
    }
}

std::vector<std::string> tokenTypesFor(const std::string& type) {
    if (type == "email") {
        return {"confirmation_token", "recovery_token", "invitation_token"};
    }
    if (type == "signup" || type == "invite") {
        return {"confirmation_token"};
    }
    if (type == "magiclink") {
        return {"recovery_token", "invitation_token"};
    }
    if (type == "recovery") {
        return {"recovery_token"};
    }
    if (type == "email_change") {
        return {"email_change_token_new"};
    }
    return {};
}

std::string pgTextArray(const std::vector<std::string>& items) {
    std::string out = "{";
    for (std::size_t i = 0; i < items.size(); ++i) {
        out += (i ? ",\"" : "\"") + items[i] + "\""; // only our own hash and type names go here
    }
    return out + "}";
}

struct Verified {
    std::string userId;
    std::string method;
    bool pkce = false;
};

} // namespace

AuthApi::AuthApi(db::Pool& pool, const Keys& keys, SessionCheck& sessions, const Settings& settings,
                 Mailbox& mailbox)
    : m_pool(pool)
    , m_keys(keys)
    , m_sessions(sessions)
    , m_settings(settings)
    , m_mailbox(mailbox)
    , m_anonymousSignUps(settings.rateLimitAnonymousUsers, std::chrono::hours(1))
    , m_signInMails(settings.rateLimitOtp, std::chrono::minutes(5))
    , m_failedVerifications(settings.rateLimitVerify, std::chrono::minutes(5))
    , m_failedVerificationsPerAddress(settings.rateLimitVerify, std::chrono::minutes(5)) {
}

std::string AuthApi::codeHash(const std::string& email, const std::string& code) const {
    return crypto::hmacSha256Hex(m_keys.jwtSecret, "email-code:" + email + ":" + code).substr(0, 56);
}

std::string AuthApi::refreshTokenFromNonce(const std::string& nonce) const {
    return crypto::base64UrlEncode(crypto::hmacSha256(m_keys.jwtSecret, "refresh-token:" + nonce));
}

std::string AuthApi::newRefreshToken(db::Connection& c, const std::string& sessionId,
                                     const std::string& userId, const std::optional<std::string>& parent) {
    const auto nonce = crypto::randomToken(24);
    const auto token = refreshTokenFromNonce(nonce);
    c.exec("insert into auth.refresh_tokens (token_hash, nonce, user_id, session_id, parent) values ($1, $2, "
           "$3, $4, $5)",
           {crypto::sha256Hex(token), nonce, userId, sessionId, parent});
    return token;
}

json AuthApi::sessionResponse(db::Connection& c, const std::string& userId, const std::string& sessionId,
                              const std::string& refreshToken) {
    const auto row = c.exec("select auth.user_json(u.id)::text, case when u.email_confirmed_at is not null "
                            "then coalesce(u.email, '') else '' end,"
                            " s.amr::text from auth.users u join auth.sessions s on s.user_id = u.id where "
                            "u.id = $1 and s.id = $2",
                            {userId, sessionId});
    if (row.rows() == 0) {
        throw AuthError{403, "session_not_found", "Session not found"};
    }
    const auto user = json::parse(row.text(0, 0));
    const auto now = http::nowSeconds();
    const auto exp = now + m_settings.jwtExpiry;
    const json claims = {{"iss", m_settings.publicUrl + "/auth/v1"},
                         {"sub", userId},
                         {"aud", "authenticated"},
                         {"exp", exp},
                         {"iat", now},
                         {"email", row.text(0, 1)},
                         {"phone", ""},
                         {"app_metadata", user["app_metadata"]},
                         {"user_metadata", user["user_metadata"]},
                         {"role", "authenticated"},
                         {"aal", "aal1"},
                         {"amr", json::parse(row.text(0, 2))},
                         {"session_id", sessionId},
                         {"is_anonymous", user["is_anonymous"]}};
    return json{{"access_token", jwt::sign(claims, m_keys.jwtSecret)},
                {"token_type", "bearer"},
                {"expires_in", m_settings.jwtExpiry},
                {"expires_at", exp},
                {"refresh_token", refreshToken},
                {"user", user}};
}

json AuthApi::issueSession(db::Connection& c, const std::string& userId, const std::string& method) {
    const auto session =
        c.exec("insert into auth.sessions (user_id, amr) values ($1, jsonb_build_array(jsonb_build_object("
               "'method', $2::text, 'timestamp', extract(epoch from now())::bigint))) returning id",
               {userId, method});
    c.exec("update auth.users set last_sign_in_at = now(), updated_at = now() where id = $1", {userId});
    const auto sessionId = session.text(0, 0);
    return sessionResponse(c, userId, sessionId, newRefreshToken(c, sessionId, userId, std::nullopt));
}

std::optional<AuthApi::UserToken> AuthApi::requireUser(const http::Request& req, http::Response& res,
                                                       db::Connection& c) {
    const auto token = http::bearerToken(req);
    if (token.empty() || token == req.get_header_value("apikey")) {
        sendError(req, res, {401, "no_authorization", "This endpoint requires a valid Bearer token"});
        return std::nullopt;
    }
    const auto verified = jwt::verify(token, m_keys.jwtSecret, http::nowSeconds());
    if (verified.failure != jwt::Failure::None) {
        sendError(req, res,
                  {403, "bad_jwt", "invalid JWT: unable to parse or verify signature, " + verified.reason});
        return std::nullopt;
    }
    const auto sub = verified.claims.value("sub", std::string());
    const auto session = verified.claims.value("session_id", std::string());
    if (!crypto::isUuid(sub) || verified.claims.value("role", std::string()) != "authenticated") {
        sendError(req, res, {403, "bad_jwt", "invalid claim: missing sub claim"});
        return std::nullopt;
    }
    if (c.exec("select 1 from auth.users where id = $1", {sub}).rows() == 0) {
        sendError(req, res, {403, "user_not_found", "User from sub claim in JWT does not exist"});
        return std::nullopt;
    }
    if (!crypto::isUuid(session) ||
        c.exec("select 1 from auth.sessions where id = $1 and user_id = $2", {session, sub}).rows() == 0) {
        sendError(req, res,
                  {403, "session_not_found", "Session from session_id claim in JWT does not exist"});
        return std::nullopt;
    }
    return UserToken{sub, session};
}

bool AuthApi::isAdmin(const http::Request& req, KeyKind key) const {
    const auto token = http::bearerToken(req);
    if (key == KeyKind::Secret && (token.empty() || crypto::constantTimeEquals(token, m_keys.secret))) {
        return true;
    }
    if (token.empty() || !jwt::looksLikeJwt(token)) {
        return false;
    }
    const auto verified = jwt::verify(token, m_keys.jwtSecret, http::nowSeconds());
    return verified.failure == jwt::Failure::None &&
           verified.claims.value("role", std::string()) == "service_role";
}

std::string AuthApi::chooseRedirect(const std::string& requested) const {
    if (requested.empty() || requested.find_first_of("\r\n\t <>\"") != std::string::npos) {
        return m_settings.siteUrl;
    }
    if (!origin(requested).empty() && origin(requested) == origin(m_settings.siteUrl)) {
        return requested;
    }
    const auto candidate = withoutLoopbackPort(requested);
    for (const auto& pattern : m_settings.redirectUrls) {
        if (globMatch(withoutLoopbackPort(pattern), 0, candidate, 0)) {
            return requested;
        }
    }
    return m_settings.siteUrl;
}

std::string AuthApi::verifyLink(const std::string& tokenHash, const std::string& type,
                                const std::string& redirect) const {
    return m_settings.publicUrl + "/auth/v1/verify?token=" + http::urlEncode(tokenHash) + "&type=" + type +
           "&redirect_to=" + http::urlEncode(redirect);
}

void AuthApi::sendMail(const Mail& mail, const std::string& client) {
    try {
        m_mailbox.send(mail, client);
    } catch (const MailRateLimited&) {
        throw AuthError{429, "over_email_send_rate_limit", "Email rate limit exceeded"};
    } catch (const MailUnavailable& e) {
        std::cerr << "auth: " << e.what() << '\n';
        throw AuthError{500, "unexpected_failure", "Error sending email: this server has no mail relay"};
    } catch (const std::exception& e) {
        std::cerr << "auth: sending mail failed: " << e.what() << '\n';
        throw AuthError{500, "unexpected_failure", "Error sending email"};
    }
}

std::string AuthApi::signInTokenHash(db::Connection& c, const std::string& rawEmail) {
    const auto email = normalizeEmail(rawEmail);
    validateEmail(email);
    auto user = c.exec("select id from auth.users where lower(email) = $1 for update", {email});
    const auto userId =
        user.rows() > 0
            ? user.text(0, 0)
            : c.exec("insert into auth.users (email) values ($1) returning id", {email}).text(0, 0);
    const auto hashed = codeHash(email, crypto::randomToken(24));
    c.exec("insert into auth.one_time_tokens (user_id, token_type, token_hash, relates_to)"
           " values ($1, 'invitation_token', $2, $3)"
           " on conflict (user_id, token_type) do update set token_hash = excluded.token_hash,"
           " relates_to = excluded.relates_to, created_at = now()",
           {userId, hashed, email});
    return hashed;
}

AuthApi::EmailCode AuthApi::issueEmailCode(db::Connection& c, const std::string& userId, const std::string& tokenType,
                                    const std::string& email, bool pkce) {
    const auto recent = c.exec(
        "select ceil(extract(epoch from created_at + make_interval(secs => $3::int) - now()))::int"
        " from auth.one_time_tokens where user_id = $1 and token_type = $2"
        "   and created_at > now() - make_interval(secs => $3::int)",
        {userId, tokenType, std::to_string(m_settings.emailResendInterval)});
    if (recent.rows() > 0) {
        throw AuthError{429, "over_email_send_rate_limit",
                        "For security purposes, you can only request this after " + recent.text(0, 0) +
                            " seconds."};
    }
    const auto code = crypto::randomDigits(6);
    const auto stored = (pkce ? "pkce_" : "") + codeHash(email, code);
    c.exec("insert into auth.one_time_tokens (user_id, token_type, token_hash, relates_to) values "
           "($1, $2, $3, $4)"
           " on conflict (user_id, token_type) do update set token_hash = excluded.token_hash,"
           " relates_to = excluded.relates_to, created_at = now()",
           {userId, tokenType, stored, email});
    return {code, stored};
}

void AuthApi::mount(http::Server& server) {
    // Every endpoint: the gateway key check, then the handler; failures become auth errors.
    auto route = [this](const http::Request& req, http::Response& res,
                        const std::function<void(db::Connection&, KeyKind)>& body) {
        const auto key = checkApiKey(req, res, m_keys);
        if (!key) {
            return;
        }
        try {
            auto lease = m_pool.acquire();
            body(*lease, *key);
        } catch (const AuthError& e) {
            sendError(req, res, e);
        } catch (const db::Error& e) {
            std::cerr << "auth: database error " << e.sqlstate << ": " << e.what() << '\n';
            sendError(req, res,
                      {500, "unexpected_failure",
                       "Unexpected failure, please check server logs for more information"});
        }
    };

    // Finds, checks and spends a one-time token; records failed codes per address.
    auto spendToken = [this](db::Connection& c, const std::string& type,
                             const std::vector<std::string>& hashes, const std::string& email,
                             bool code) -> Verified {
        const auto types = tokenTypesFor(type);
        if (types.empty()) {
            throw AuthError{400, "validation_failed", "Unsupported verification type"};
        }
        const std::string expired =
            code ? "Token has expired or is invalid" : "Email link is invalid or has expired";
        if (code) {
            const auto attempts = c.exec("select count(*) from auth.otp_attempts where lower(email) = $1"
                                         " and attempted_at > now() - make_interval(mins => $2::int)",
                                         {email, std::to_string(failedCodeWindowMinutes)});
            if (std::stoi(attempts.text(0, 0)) >= maxFailedCodes) {
                throw AuthError{429, "over_request_rate_limit", "Request rate limit reached"};
            }
        }
        db::Transaction tx(c);
        const auto found =
            c.exec("select t.id, t.user_id, t.token_type, t.token_hash,"
                   " t.created_at < now() - make_interval(secs => $4::int) from auth.one_time_tokens t"
                   " where t.token_hash = any($1::text[]) and t.token_type = any($2::text[])"
                   "   and ($3::text is null or lower(t.relates_to) = $3::text)"
                   " for update",
                   {pgTextArray(hashes), pgTextArray(types), code ? db::Param(email) : std::nullopt,
                    std::to_string(m_settings.otpExpiry)});
        if (found.rows() == 0 || found.text(0, 4) == "t") {
            if (found.rows() > 0) {
                c.exec("delete from auth.one_time_tokens where id = $1", {found.text(0, 0)});
            }
            tx.commit();
            if (code) {
                c.exec("insert into auth.otp_attempts (email) values ($1)", {email});
            }
            throw AuthError{403, "otp_expired", expired};
        }
        const auto userId = found.text(0, 1);
        const auto tokenType = found.text(0, 2);
        c.exec("delete from auth.one_time_tokens where id = $1", {found.text(0, 0)});
        std::string method = code ? "otp" : "magiclink";
        // An invitation link, like a sign-up link, proves the address it was sent to.
        if (tokenType == "confirmation_token" || tokenType == "invitation_token") {
            c.exec("update auth.users set email_confirmed_at = coalesce(email_confirmed_at, now()), "
                   "updated_at = now(),"
                   " raw_app_meta_data = raw_app_meta_data || "
                   "'{\"provider\":\"email\",\"providers\":[\"email\"]}'::jsonb"
                   " where id = $1",
                   {userId});
        } else if (tokenType == "email_change_token_new") {
            try {
                c.exec(
                    "update auth.users set email = new_email, new_email = null, email_change_sent_at = null,"
                    " email_confirmed_at = now(), is_anonymous = false, updated_at = now(),"
                    " raw_app_meta_data = raw_app_meta_data || "
                    "'{\"provider\":\"email\",\"providers\":[\"email\"]}'::jsonb"
                    " where id = $1 and new_email is not null",
                    {userId});
            } catch (const db::Error& e) {
                if (e.sqlstate == "23505") {
                    throw AuthError{422, "email_exists",
                                    "A user with this email address has already been registered"};
                }
                throw;
            }
            method = "email_change";
        }
        if (code) {
            c.exec("delete from auth.otp_attempts where lower(email) = $1", {email});
        }
        tx.commit();
        return Verified{userId, method, found.text(0, 3).rfind("pkce_", 0) == 0};
    };

    server.Post("/auth/v1/signup", [=, this](const http::Request& req, http::Response& res) {
        route(req, res, [&](db::Connection& c, KeyKind) {
            const auto body = objectBody(req);
            if (!stringField(body, "email").empty() || !stringField(body, "phone").empty()) {
                throw AuthError{422, "validation_failed",
                                "Sign-up with a password is not supported; use an e-mail code"};
            }
            if (!m_anonymousSignUps.take(req.remoteAddress)) {
                throw AuthError{429, "over_request_rate_limit", "Request rate limit reached"};
            }
            const auto data =
                body.contains("data") && body["data"].is_object() ? body["data"] : json::object();
            db::Transaction tx(c);
            const auto user = c.exec("insert into auth.users (is_anonymous, raw_user_meta_data) values "
                                     "(true, $1::jsonb) returning id",
                                     {data.dump()});
            auto session = issueSession(c, user.text(0, 0), "anonymous");
            tx.commit();
            http::sendJson(res, 200, session);
        });
    });

    server.Post("/auth/v1/otp", [=, this](const http::Request& req, http::Response& res) {
        route(req, res, [&](db::Connection& c, KeyKind) {
            const auto body = objectBody(req);
            const auto email = normalizeEmail(stringField(body, "email"));
            if (email.empty()) {
                throw AuthError{422, "validation_failed", "An email address is required"};
            }
            validateEmail(email);
            const auto pkce = pkceFrom(body);
            const bool createUser = !body.contains("create_user") || !body["create_user"].is_boolean() ||
                                    body["create_user"].get<bool>();
            const auto data =
                body.contains("data") && body["data"].is_object() ? body["data"] : json::object();
            const auto redirect = chooseRedirect(req.get_param_value("redirect_to"));
            if (!m_signInMails.take(req.remoteAddress)) {
                throw AuthError{429, "over_request_rate_limit", "Request rate limit reached"};
            }

            db::Transaction tx(c);
            auto user = c.exec("select id, email_confirmed_at is not null from auth.users where lower(email) "
                               "= $1 for update",
                               {email});
            std::string userId;
            bool confirmed = false;
            if (user.rows() == 0) {
                if (!createUser) {
                    throw AuthError{422, "otp_disabled", "Signups not allowed for otp"};
                }
                userId = c.exec("insert into auth.users (email, raw_user_meta_data) values ($1, $2::jsonb) "
                                "returning id",
                                {email, data.dump()})
                             .text(0, 0);
            } else {
                userId = user.text(0, 0);
                confirmed = user.text(0, 1) == "t";
            }
            const std::string kind = confirmed ? "magiclink" : "signup";
            const std::string tokenType = confirmed ? "recovery_token" : "confirmation_token";
            const auto [code, stored] = issueEmailCode(c, userId, tokenType, email, pkce.used());
            if (!confirmed) {
                c.exec("update auth.users set confirmation_sent_at = now() where id = $1", {userId});
            }
            if (pkce.used()) {
                c.exec(
                    "insert into auth.flow_state (user_id, code_challenge, code_challenge_method, "
                    "authentication_method)"
                    " values ($1, $2, $3, $4)",
                    {userId, pkce.challenge, pkce.method, kind == "signup" ? "email/signup" : "magiclink"});
            }
            // Sent before the commit: when the mail cannot go out, no code is left behind.
            const auto link = verifyLink(stored, kind, redirect);
            sendMail({email, "Din innloggingskode for Pictally",
                      "Hei!\n\nKoden din er " + code +
                          "\n\nSkriv den inn i Pictally for å logge inn, eller bruk denne lenken:\n" + link +
                          "\n\nHar du ikke bedt om dette, kan du se bort fra denne e-posten.\n",
                      kind, code, link},
                     req.remoteAddress);
            tx.commit();
            http::sendJson(res, 200, json::object());
        });
    });

    server.Post("/auth/v1/verify", [=, this](const http::Request& req, http::Response& res) {
        route(req, res, [&](db::Connection& c, KeyKind) {
            const auto body = objectBody(req);
            const auto type = stringField(body, "type");
            const auto token = stringField(body, "token");
            const auto tokenHash = stringField(body, "token_hash");
            const auto email = normalizeEmail(stringField(body, "email"));
            if (type.empty()) {
                throw AuthError{400, "validation_failed", "Verify requires a verification type"};
            }
            if (token.empty() == tokenHash.empty()) {
                throw AuthError{400, "validation_failed", "Verify requires either a token or a token hash"};
            }
            // Codes and links share one limit of failures per client; codes also one per
            // e-mail address, so that guesses spread over many clients still run out.
            if (m_failedVerifications.exhausted(req.remoteAddress) ||
                (!token.empty() && !email.empty() && m_failedVerificationsPerAddress.exhausted(email))) {
                throw AuthError{429, "over_request_rate_limit", "Request rate limit reached"};
            }
            Verified verified;
            try {
                if (!tokenHash.empty()) {
                    if (!email.empty() || !stringField(body, "phone").empty() ||
                        !stringField(body, "redirect_to").empty()) {
                        throw AuthError{400, "validation_failed",
                                        "Only the token_hash and type should be provided"};
                    }
                    // A PKCE link is only worth a code for the code verifier's holder (the
                    // redirect of GET /verify); it never yields a session by itself. Left unspent.
                    if (tokenHash.rfind("pkce_", 0) == 0) {
                        throw AuthError{403, "bad_code_verifier",
                                        "This link must be opened in the app that asked for it"};
                    }
                    verified = spendToken(c, type, {tokenHash}, {}, false);
                } else {
                    if (email.empty()) {
                        throw AuthError{400, "validation_failed",
                                        "Verify requires an email address with a token"};
                    }
                    validateEmail(email);
                    const auto hash = codeHash(email, token);
                    verified = spendToken(c, type, {hash, "pkce_" + hash}, email, true);
                }
            } catch (const AuthError& e) {
                if (e.status == 403) {
                    m_failedVerifications.add(req.remoteAddress);
                    if (!token.empty() && !email.empty()) {
                        m_failedVerificationsPerAddress.add(email);
                    }
                }
                throw;
            }
            db::Transaction tx(c);
            auto session = issueSession(c, verified.userId, verified.method);
            tx.commit();
            http::sendJson(res, 200, session);
        });
    });

    // The link in an e-mail: opened by a browser, so no API key is needed.
    server.Get("/auth/v1/verify", [=, this](const http::Request& req, http::Response& res) {
        const auto token = req.get_param_value("token");
        const auto type = req.get_param_value("type");
        const auto redirect = chooseRedirect(req.get_param_value("redirect_to"));
        const bool pkce = token.rfind("pkce_", 0) == 0;
        auto fail = [&](int status, const std::string& code, const std::string& message) {
            const auto params = "error=" + std::string(oauthErrorFor(status)) + "&error_code=" + code +
                                "&error_description=" + formEncode(message);
            const auto base = pkce ? withQuery(redirect, params) : redirect.substr(0, redirect.find('#'));
            res.set_redirect(base + "#" + params + "&sb=", 303);
        };
        try {
            if (token.empty() || type.empty()) {
                fail(400, "validation_failed", "Verify requires a token and a verification type");
                return;
            }
            if (m_failedVerifications.exhausted(req.remoteAddress)) {
                fail(429, "over_request_rate_limit", "Request rate limit reached");
                return;
            }
            auto lease = m_pool.acquire();
            Verified verified;
            try {
                verified = spendToken(*lease, type, {token}, {}, false);
            } catch (const AuthError& e) {
                if (e.status == 403) {
                    m_failedVerifications.add(req.remoteAddress);
                }
                throw;
            }
            db::Transaction tx(*lease);
            if (verified.pkce) {
                const auto flow = lease->exec(
                    "update auth.flow_state set auth_code_issued_at = now() where id = ("
                    " select id from auth.flow_state where user_id = $1 and auth_code_issued_at is null"
                    "   and created_at > now() - make_interval(secs => $2::int) order by created_at desc "
                    "limit 1)"
                    " returning auth_code",
                    {verified.userId, std::to_string(m_settings.otpExpiry)});
                if (flow.rows() == 0) {
                    fail(404, "flow_state_not_found", "invalid flow state, no valid flow state found");
                    return;
                }
                tx.commit();
                res.set_redirect(withQuery(redirect, "code=" + flow.text(0, 0)), 303);
                return;
            }
            const auto session = issueSession(*lease, verified.userId, verified.method);
            tx.commit();
            const auto fragment = "access_token=" + session["access_token"].get<std::string>() +
                                  "&expires_at=" + std::to_string(session["expires_at"].get<long long>()) +
                                  "&expires_in=" + std::to_string(session["expires_in"].get<long long>()) +
                                  "&refresh_token=" + session["refresh_token"].get<std::string>() +
                                  "&sb=&token_type=bearer&type=" + http::urlEncode(type);
            res.set_redirect(redirect.substr(0, redirect.find('#')) + "#" + fragment, 303);
        } catch (const AuthError& e) {
            fail(e.status, e.code, e.message);
        } catch (const db::Error& e) {
            std::cerr << "auth: database error " << e.sqlstate << ": " << e.what() << '\n';
            fail(500, "unexpected_failure", "Unexpected failure");
        }
    });

    server.Post("/auth/v1/token", [=, this](const http::Request& req, http::Response& res) {
        route(req, res, [&](db::Connection& c, KeyKind) {
            const auto grant = req.get_param_value("grant_type");
            const auto body = objectBody(req);
            if (grant == "refresh_token") {
                const auto token = stringField(body, "refresh_token");
                if (token.empty()) {
                    throw AuthError{400, "invalid_request", "refresh_token required", true};
                }
                db::Transaction tx(c);
                const auto row =
                    c.exec("select id, user_id, session_id, revoked, updated_at > now() - make_interval(secs "
                           "=> $2::int)"
                           " from auth.refresh_tokens where token_hash = $1 for update",
                           {crypto::sha256Hex(token), std::to_string(m_settings.refreshReuseInterval)});
                if (row.rows() == 0) {
                    throw AuthError{400, "refresh_token_not_found",
                                    "Invalid Refresh Token: Refresh Token Not Found"};
                }
                const auto id = row.text(0, 0);
                const auto userId = row.text(0, 1);
                const auto sessionId = row.text(0, 2);
                if (row.text(0, 3) == "t") {
                    // Concurrent refreshes within the reuse window get the token that replaced this one.
                    const auto child = c.exec("select nonce from auth.refresh_tokens where parent = $1 and "
                                              "not revoked order by id desc limit 1",
                                              {id});
                    if (row.text(0, 4) == "t" && child.rows() > 0) {
                        auto session =
                            sessionResponse(c, userId, sessionId, refreshTokenFromNonce(child.text(0, 0)));
                        tx.commit();
                        http::sendJson(res, 200, session);
                        return;
                    }
                    // Reuse of a spent token outside the window: treat the session as stolen.
                    c.exec("delete from auth.sessions where id = $1", {sessionId});
                    tx.commit();
                    m_sessions.forgetUser(userId);
                    throw AuthError{400, "refresh_token_already_used", "Invalid Refresh Token: Already Used"};
                }
                c.exec("update auth.refresh_tokens set revoked = true, updated_at = now() where id = $1",
                       {id});
                c.exec("update auth.sessions set refreshed_at = now() where id = $1", {sessionId});
                auto session =
                    sessionResponse(c, userId, sessionId, newRefreshToken(c, sessionId, userId, id));
                tx.commit();
                http::sendJson(res, 200, session);
                return;
            }
            if (grant == "pkce") {
                const auto code = stringField(body, "auth_code");
                const auto verifier = stringField(body, "code_verifier");
                if (code.empty() || verifier.empty()) {
                    throw AuthError{400, "validation_failed",
                                    "invalid request: both auth code and code verifier should be non-empty"};
                }
                db::Transaction tx(c);
                const auto flow =
                    crypto::isUuid(code)
                        ? c.exec(
                              "select id, user_id, code_challenge, code_challenge_method, "
                              "authentication_method,"
                              " auth_code_issued_at < now() - make_interval(secs => $2::int)"
                              " from auth.flow_state where auth_code = $1 and auth_code_issued_at is not null"
                              " for update",
                              {code, std::to_string(flowStateLifetime)})
                        : c.exec("select 1 where false");
                if (flow.rows() == 0) {
                    throw AuthError{404, "flow_state_not_found",
                                    "invalid flow state, no valid flow state found"};
                }
                if (flow.text(0, 5) == "t") {
                    c.exec("delete from auth.flow_state where id = $1", {flow.text(0, 0)});
                    tx.commit();
                    throw AuthError{422, "flow_state_expired", "invalid flow state, flow state has expired"};
                }
                const auto challenge =
                    flow.text(0, 3) == "s256" ? crypto::base64UrlEncode(crypto::sha256(verifier)) : verifier;
                if (!crypto::constantTimeEquals(challenge, flow.text(0, 2))) {
                    throw AuthError{400, "bad_code_verifier",
                                    "code challenge does not match previously saved code verifier"};
                }
                c.exec("delete from auth.flow_state where id = $1", {flow.text(0, 0)});
                const auto method = flow.text(0, 4) == "email_change" ? "email_change" : "magiclink";
                auto session = issueSession(c, flow.text(0, 1), method);
                tx.commit();
                http::sendJson(res, 200, session);
                return;
            }
            throw AuthError{400, "invalid_credentials", "unsupported_grant_type"};
        });
    });

    server.Get("/auth/v1/user", [=, this](const http::Request& req, http::Response& res) {
        route(req, res, [&](db::Connection& c, KeyKind) {
            const auto user = requireUser(req, res, c);
            if (!user) {
                return;
            }
            http::sendJson(res, 200, c.exec("select auth.user_json($1)::text", {user->userId}).text(0, 0));
        });
    });

    server.Put("/auth/v1/user", [=, this](const http::Request& req, http::Response& res) {
        route(req, res, [&](db::Connection& c, KeyKind) {
            const auto user = requireUser(req, res, c);
            if (!user) {
                return;
            }
            const auto body = objectBody(req);
            if (body.contains("app_metadata") && !body["app_metadata"].is_null()) {
                throw AuthError{403, "not_admin", "Updating app_metadata requires admin privileges"};
            }
            db::Transaction tx(c);
            const auto current =
                c.exec("select coalesce(email, ''), is_anonymous from auth.users where id = $1 for update",
                       {user->userId});
            if (body.contains("password") && !body["password"].is_null()) {
                if (current.text(0, 0).empty()) {
                    throw AuthError{
                        422, "validation_failed",
                        "Updating password of an anonymous user without an email or phone is not allowed"};
                }
                throw AuthError{422, "validation_failed",
                                "Passwords are not supported; sign in with an e-mail code"};
            }
            if (body.contains("data") && body["data"].is_object()) {
                c.exec("update auth.users set raw_user_meta_data = (raw_user_meta_data || $2::jsonb)"
                       " - array(select key from jsonb_each($2::jsonb) where value = 'null'::jsonb), "
                       "updated_at = now()"
                       " where id = $1",
                       {user->userId, body["data"].dump()});
            }
            std::optional<Mail> mail;
            const auto email = normalizeEmail(stringField(body, "email"));
            if (!email.empty() && email != current.text(0, 0)) {
                validateEmail(email);
                const auto pkce = pkceFrom(body);
                if (c.exec("select 1 from auth.users where lower(email) = $1 and id <> $2",
                           {email, user->userId})
                        .rows() > 0) {
                    throw AuthError{422, "email_exists",
                                    "A user with this email address has already been registered"};
                }
                const auto [code, stored] =
                    issueEmailCode(c, user->userId, "email_change_token_new", email, pkce.used());
                c.exec("update auth.users set new_email = $2, email_change_sent_at = now(), updated_at = "
                       "now() where id = $1",
                       {user->userId, email});
                if (pkce.used()) {
                    c.exec("insert into auth.flow_state (user_id, code_challenge, code_challenge_method, "
                           "authentication_method)"
                           " values ($1, $2, $3, 'email_change')",
                           {user->userId, pkce.challenge, pkce.method});
                }
                const auto link =
                    verifyLink(stored, "email_change", chooseRedirect(req.get_param_value("redirect_to")));
                mail =
                    Mail{email,
                         "Bekreft e-postadressen din for Pictally",
                         "Koden din er " + code + ".\n\nDu kan også bekrefte adressen med denne lenken:\n" +
                             link + "\n\nHar du ikke bedt om dette, kan du se bort fra denne e-posten.\n",
                         "email_change",
                         code,
                         link};
            }
            const auto updated = c.exec("select auth.user_json($1)::text", {user->userId}).text(0, 0);
            if (mail) {
                sendMail(*mail, req.remoteAddress);
            }
            tx.commit();
            http::sendJson(res, 200, updated);
        });
    });

    server.Post("/auth/v1/logout", [=, this](const http::Request& req, http::Response& res) {
        route(req, res, [&](db::Connection& c, KeyKind) {
            const auto user = requireUser(req, res, c);
            if (!user) {
                return;
            }
            const auto scope = req.has_param("scope") ? req.get_param_value("scope") : std::string("global");
            if (scope == "global") {
                c.exec("delete from auth.sessions where user_id = $1", {user->userId});
            } else if (scope == "local") {
                c.exec("delete from auth.sessions where id = $1", {user->sessionId});
            } else if (scope == "others") {
                c.exec("delete from auth.sessions where user_id = $1 and id <> $2",
                       {user->userId, user->sessionId});
            } else {
                throw AuthError{400, "validation_failed", "Unsupported logout scope \"" + scope + "\""};
            }
            m_sessions.forgetUser(user->userId);
            res.status = 204;
        });
    });

    server.Post(
        "/auth/v1/admin/generate_link", [=, this](const http::Request& req, http::Response& res) {
            route(req, res, [&](db::Connection& c, KeyKind key) {
                if (!isAdmin(req, key)) {
                    throw AuthError{403, "not_admin", "User not allowed"};
                }
                const auto body = objectBody(req);
                auto type = stringField(body, "type");
                if (type != "magiclink" && type != "signup" && type != "recovery") {
                    throw AuthError{400, "validation_failed",
                                    "Invalid email action link type requested: " + type};
                }
                const auto email = normalizeEmail(stringField(body, "email"));
                validateEmail(email);
                const auto redirect =
                    chooseRedirect(req.has_param("redirect_to") ? req.get_param_value("redirect_to")
                                                                : stringField(body, "redirect_to"));
                const auto data =
                    body.contains("data") && body["data"].is_object() ? body["data"] : json::object();
                db::Transaction tx(c);
                const auto user = c.exec("select id, email_confirmed_at is not null from auth.users where "
                                         "lower(email) = $1 for update",
                                         {email});
                std::string userId;
                bool confirmed = false;
                if (user.rows() == 0) {
                    if (type == "recovery") {
                        throw AuthError{404, "user_not_found", "User with this email not found"};
                    }
                    userId = c.exec("insert into auth.users (email, raw_user_meta_data) values ($1, "
                                    "$2::jsonb) returning id",
                                    {email, data.dump()})
                                 .text(0, 0);
                } else {
                    userId = user.text(0, 0);
                    confirmed = user.text(0, 1) == "t";
                }
                if (type == "signup" && confirmed) {
                    throw AuthError{422, "email_exists",
                                    "A user with this email address has already been registered"};
                }
                if (!confirmed) {
                    type = "signup";
                } else if (type == "recovery") {
                    type = "magiclink";
                }
                const auto code = crypto::randomDigits(6);
                const auto hashed = codeHash(email, code);
                c.exec("insert into auth.one_time_tokens (user_id, token_type, token_hash, relates_to) "
                       "values ($1, $2, $3, $4)"
                       " on conflict (user_id, token_type) do update set token_hash = excluded.token_hash,"
                       " relates_to = excluded.relates_to, created_at = now()",
                       {userId, type == "signup" ? "confirmation_token" : "recovery_token", hashed, email});
                auto out = json::parse(c.exec("select auth.user_json($1)::text", {userId}).text(0, 0));
                tx.commit();
                out["action_link"] = verifyLink(hashed, type, redirect);
                out["email_otp"] = code;
                out["hashed_token"] = hashed;
                out["verification_type"] = type;
                out["redirect_to"] = redirect;
                http::sendJson(res, 200, out);
            });
        });

    server.Delete(R"(/auth/v1/admin/users/([^/]+))",
                  [=, this](const http::Request& req, http::Response& res) {
                      route(req, res, [&](db::Connection& c, KeyKind key) {
                          if (!isAdmin(req, key)) {
                              throw AuthError{403, "not_admin", "User not allowed"};
                          }
                          const std::string id = req.matches[1];
                          if (!crypto::isUuid(id)) {
                              throw AuthError{404, "validation_failed", "user_id must be an UUID"};
                          }
                          if (c.exec("delete from auth.users where id = $1 returning id", {id}).rows() == 0) {
                              throw AuthError{404, "user_not_found", "User not found"};
                          }
                          m_sessions.forgetUser(id);
                          http::sendJson(res, 200, json::object());
                      });
                  });

    server.Get("/auth/v1/.well-known/jwks.json", [](const http::Request&, http::Response& res) {
        http::sendJson(res, 200, json{{"keys", json::array()}});
    });

    server.Get("/auth/v1/settings", [=, this](const http::Request& req, http::Response& res) {
        route(req, res, [&](db::Connection&, KeyKind) {
            http::sendJson(res, 200,
                           json{{"external", {{"email", true}, {"phone", false}, {"anonymous_users", true}}},
                                {"disable_signup", false},
                                {"mailer_autoconfirm", false},
                                {"phone_autoconfirm", false}});
        });
    });

    server.Get("/auth/v1/health", [](const http::Request&, http::Response& res) {
        http::sendJson(
            res, 200,
            json{{"name", "pictally-auth"}, {"description", "Local auth service of pictally-backend"}});
    });
}

} // namespace pictally::backend
