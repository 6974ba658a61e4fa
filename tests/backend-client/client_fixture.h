#pragma once

#include "backend/backend_client.h"
#include "fake_server.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <memory>

namespace testing {

//! A client wired to a fresh fake server and an in-memory session store.
struct ClientFixture {
    FakeServer server;
    QNetworkAccessManager manager;
    backend::MemorySessionStore store;
    std::unique_ptr<backend::Client> client;

    explicit ClientFixture(const QString& key = QStringLiteral("sb_publishable_test_key"),
                           int timeoutMs = 3000) {
        manager.setProxy(QNetworkProxy::NoProxy);
        backend::ClientOptions options;
        options.projectUrl = server.url();
        options.publishableKey = key;
        options.clientInfo = QStringLiteral("backend-client-test/1");
        options.timeout = std::chrono::milliseconds(timeoutMs);
        options.autoRefresh = false;
        client = std::make_unique<backend::Client>(options, &manager, &store);
    }

    [[nodiscard]] static QString sessionKey() { return QStringLiteral("sb-127-auth-token"); }
    [[nodiscard]] static QString verifierKey() { return QStringLiteral("sb-127-auth-token-code-verifier"); }

    //! A session reply as the auth service sends it, with the given tokens and expiry.
    [[nodiscard]] static QByteArray sessionReply(const QString& access, const QString& refresh,
                                                 qint64 expiresAt) {
        auto object = QJsonDocument::fromJson(fixture(QStringLiteral("session.json"))).object();
        object.insert(QStringLiteral("access_token"), access);
        object.insert(QStringLiteral("refresh_token"), refresh);
        object.insert(QStringLiteral("expires_at"), expiresAt);
        object.insert(QStringLiteral("expires_in"), expiresAt - QDateTime::currentSecsSinceEpoch());
        return QJsonDocument(object).toJson(QJsonDocument::Compact);
    }

    //! Puts a stored session in place and starts the client on it, as at app start.
    void startWithSession(const QString& access, const QString& refresh, qint64 expiresAt) {
        run(store.write(sessionKey(), sessionReply(access, refresh, expiresAt)));
        run(client->start());
    }

    //! The access token of the stored session, empty when none is stored.
    [[nodiscard]] QString storedAccessToken() const {
        return QJsonDocument::fromJson(store.items().value(sessionKey()))
            .object()
            .value(QStringLiteral("access_token"))
            .toString();
    }
};

inline qint64 secondsFromNow(qint64 seconds) {
    return QDateTime::currentSecsSinceEpoch() + seconds;
}

} // namespace testing
