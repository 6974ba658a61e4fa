#pragma once

#include "gateway.h"
#include "rate_limiter.h"
#include "settings.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace pictally::backend {

namespace http {
class Server;
struct Request;
struct Response;
} // namespace http

class Mailbox;
struct Mail;

namespace db {
class Connection;
class Pool;
} // namespace db

// The auth service under /auth/v1: anonymous users, refresh-token rotation, e-mail codes and
// links (with PKCE), user read and update, logout and the two admin calls the functions use.
class AuthApi {
public:
    AuthApi(db::Pool& pool, const Keys& keys, SessionCheck& sessions, const Settings& settings,
            Mailbox& mailbox);
    void mount(http::Server& server);

    // A one-time sign-in link token for `email` (making the user when there is none yet), as
    // admin generate_link makes it, kept apart from the user's own sign-in codes; verifiable
    // with type "magiclink" (or "email"). Runs on the caller's connection and transaction,
    // which must not be acting as an API role.
    [[nodiscard]] std::string signInTokenHash(db::Connection& c, const std::string& email);

private:
    struct UserToken {
        std::string userId;
        std::string sessionId;
    };

    [[nodiscard]] nlohmann::json issueSession(db::Connection& c, const std::string& userId,
                                              const std::string& method);
    [[nodiscard]] nlohmann::json sessionResponse(db::Connection& c, const std::string& userId,
                                                 const std::string& sessionId,
                                                 const std::string& refreshToken);
    [[nodiscard]] std::string newRefreshToken(db::Connection& c, const std::string& sessionId,
                                              const std::string& userId,
                                              const std::optional<std::string>& parent);
    [[nodiscard]] std::string refreshTokenFromNonce(const std::string& nonce) const;
    [[nodiscard]] std::optional<UserToken> requireUser(const http::Request& req, http::Response& res,
                                                       db::Connection& c);
    [[nodiscard]] bool isAdmin(const http::Request& req, KeyKind key) const;
    [[nodiscard]] std::string chooseRedirect(const std::string& requested) const;
    // Charged to `client` and the recipient; refused with 429 past their limits.
    void sendMail(const Mail& mail, const std::string& client);
    struct EmailCode {
        std::string code;
        // What is stored, and what the e-mailed link carries.
        std::string tokenHash;
    };
    // A new six-digit code of `tokenType` for `email`, stored hashed (replacing the user's
    // earlier one of that type); refused with 429 within the resend interval.
    [[nodiscard]] EmailCode issueEmailCode(db::Connection& c, const std::string& userId,
                                             const std::string& tokenType, const std::string& email,
                                             bool pkce);
    [[nodiscard]] std::string verifyLink(const std::string& tokenHash, const std::string& type,
                                         const std::string& redirect) const;
    // What is stored for an e-mailed code, and what its link carries: keyed with a server
    // secret, so that knowing the address and guessing the six digits does not give the link.
    [[nodiscard]] std::string codeHash(const std::string& email, const std::string& code) const;

    db::Pool& m_pool;
    const Keys& m_keys;
    SessionCheck& m_sessions;
    const Settings& m_settings;
    Mailbox& m_mailbox;
    RateLimiter m_anonymousSignUps;
    RateLimiter m_signInMails;
    RateLimiter m_failedVerifications;
    RateLimiter m_failedVerificationsPerAddress;
};

} // namespace pictally::backend
