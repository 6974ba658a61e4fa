#include "backend/session.h"

#include <QStringList>

namespace backend {

using namespace Qt::StringLiterals;

namespace {

// The user fields worth keeping between runs. Identities and timestamps are left out to keep
// the item small: Windows Credential Manager holds at most 2560 bytes per credential.
QJsonObject storedUser(const QJsonObject& raw) {
    static const QStringList kept{u"id"_s,           u"aud"_s,          u"role"_s,
                                  u"email"_s,        u"phone"_s,        u"new_email"_s,
                                  u"is_anonymous"_s, u"app_metadata"_s, u"user_metadata"_s};
    QJsonObject user;
    for (const auto& key : kept) {
        if (raw.contains(key)) {
            user.insert(key, raw.value(key));
        }
    }
    return user;
}

} // namespace

std::optional<User> User::fromJson(const QJsonObject& object) {
    const QJsonObject raw = object.value(QLatin1String("user")).isObject()
                                ? object.value(QLatin1String("user")).toObject()
                                : object;
    const QString id = raw.value(QLatin1String("id")).toString();
    if (id.isEmpty()) {
        return std::nullopt;
    }
    User user;
    user.id = id;
    user.email = raw.value(QLatin1String("email")).toString();
    user.isAnonymous = raw.value(QLatin1String("is_anonymous")).toBool();
    user.userMetadata = raw.value(QLatin1String("user_metadata")).toObject();
    user.raw = raw;
    return user;
}

std::optional<Session> Session::fromJson(const QJsonObject& object, qint64 nowSeconds) {
    Session session;
    session.accessToken = object.value(QLatin1String("access_token")).toString();
    session.refreshToken = object.value(QLatin1String("refresh_token")).toString();
    const auto expiresIn = object.value(QLatin1String("expires_in"));
    const auto expiresAt = object.value(QLatin1String("expires_at"));
    if (session.accessToken.isEmpty() || session.refreshToken.isEmpty() ||
        (!expiresIn.isDouble() && !expiresAt.isDouble())) {
        return std::nullopt;
    }
    session.expiresIn = expiresIn.toInteger();
    session.expiresAt = expiresAt.isDouble() ? expiresAt.toInteger() : nowSeconds + session.expiresIn;
    if (object.value(QLatin1String("token_type")).isString()) {
        session.tokenType = object.value(QLatin1String("token_type")).toString();
    }
    const auto user = object.value(QLatin1String("user"));
    auto parsedUser = user.isObject() ? User::fromJson(user.toObject()) : std::nullopt;
    if (!parsedUser) {
        return std::nullopt;
    }
    session.user = std::move(*parsedUser);
    return session;
}

QJsonObject Session::toJson() const {
    return {
        {u"access_token"_s, accessToken}, {u"refresh_token"_s, refreshToken},
        {u"token_type"_s, tokenType},     {u"expires_in"_s, expiresIn},
        {u"expires_at"_s, expiresAt},     {u"user"_s, storedUser(user.raw)},
    };
}

} // namespace backend
