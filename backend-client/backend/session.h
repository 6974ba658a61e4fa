#pragma once

#include <QJsonObject>
#include <QString>
#include <optional>

namespace backend {

//! The signed-in user as the auth service describes it.
struct User {
    QString id;
    //! Empty when the user has no confirmed address (anonymous users).
    QString email;
    bool isAnonymous = false;
    QJsonObject userMetadata;
    //! The whole user object as received, so nothing the service sends is lost.
    QJsonObject raw;

    //! Reads a user object (bare or wrapped in {"user": …}); none without an `id`.
    [[nodiscard]] static std::optional<User> fromJson(const QJsonObject& object);
};

//! Tokens of a signed-in session and its user. Value type; the auth client keeps the current one.
struct Session {
    QString accessToken;
    QString refreshToken;
    QString tokenType = QStringLiteral("bearer");
    qint64 expiresIn = 0;
    //! Unix seconds at which the access token expires.
    qint64 expiresAt = 0;
    User user;

    //! Reads a session reply or a stored session; none unless it has tokens, an expiry and a user.
    //! `expires_at` defaults to `now + expires_in` when absent.
    [[nodiscard]] static std::optional<Session> fromJson(const QJsonObject& object, qint64 nowSeconds);
    //! The session as stored: the reply's fields with `expires_at` filled in and the user
    //! reduced to its identity, address, flags and metadata.
    [[nodiscard]] QJsonObject toJson() const;
    //! Whether the access token expires within `marginSeconds` of `nowSeconds`.
    [[nodiscard]] bool expiresWithin(qint64 marginSeconds, qint64 nowSeconds) const {
        return expiresAt - nowSeconds < marginSeconds;
    }
};

} // namespace backend
