#include "client_fixture.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>

using namespace testing;
using backend::AuthClient;
using backend::BackendError;

Q_DECLARE_METATYPE(ScriptedReply)

namespace {

ScriptedReply versionedError(int status, const QByteArray& body) {
    auto reply = ScriptedReply::json(status, body);
    reply.headers.append(qMakePair(QByteArray("X-Supabase-Api-Version"), QByteArray("2024-01-01")));
    return reply;
}

QString queryValue(const RecordedRequest& request, const QString& key) {
    return QUrlQuery(QString::fromLatin1(request.query())).queryItemValue(key, QUrl::FullyDecoded);
}

} // namespace

class AuthTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void anonymousSignInSendsAuthHeadersAndStoresSession() {
        ClientFixture f;
        f.server.setHandler([](const RecordedRequest&) {
            return ScriptedReply::json(
                200, ClientFixture::sessionReply("access-1", "refresh-1", secondsFromNow(3600)));
        });
        QSignalSpy changed(&f.client->auth(), &AuthClient::sessionChanged);

        const auto outcome = run(f.client->auth().signInAnonymously());

        QVERIFY(outcome.value);
        QCOMPARE(f.server.requests().size(), 1);
        const auto& request = f.server.requests().first();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.path(), QByteArray("/auth/v1/signup"));
        QCOMPARE(request.header("apikey"), QByteArray("sb_publishable_test_key"));
        QCOMPARE(request.header("authorization"), QByteArray("Bearer sb_publishable_test_key"));
        QCOMPARE(request.header("x-client-info"), QByteArray("backend-client-test/1"));
        QCOMPARE(request.header("x-supabase-api-version"), QByteArray("2024-01-01"));
        QVERIFY(request.header("content-type").startsWith("application/json"));
        QCOMPARE(request.json().toObject().value("data").toObject(), QJsonObject());
        QVERIFY(request.json().toObject().value("gotrue_meta_security").isObject());

        const auto user = f.client->auth().user();
        QVERIFY(user);
        QCOMPARE(user->id, QStringLiteral("6c2af544-0b45-4ed4-9b37-aa894bbf5fd1"));
        QVERIFY(user->isAnonymous);
        QVERIFY(user->email.isEmpty());
        QCOMPARE(f.storedAccessToken(), QStringLiteral("access-1"));
        // The stored user keeps what identifies it and stays small enough for any keychain.
        const auto stored = QJsonDocument::fromJson(f.store.items().value(ClientFixture::sessionKey())).object();
        QCOMPARE(stored.value("user").toObject().value("is_anonymous").toBool(), true);
        QVERIFY(!stored.value("user").toObject().contains("identities"));
        QVERIFY(stored.value("expires_at").isDouble());
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.first().first().value<AuthClient::Event>(), AuthClient::Event::SignedIn);
    }

    void authErrorsAreReadFromEitherEnvelope_data() {
        QTest::addColumn<ScriptedReply>("reply");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("retryable");

        QTest::addRow("versioned {code, message}")
            << versionedError(
                   422,
                   R"({"code":"anonymous_provider_disabled","message":"Anonymous sign-ins are disabled"})")
            << 422 << "anonymous_provider_disabled"
            << "Anonymous sign-ins are disabled" << false;
        QTest::addRow("legacy {code: int, error_code, msg}")
            << ScriptedReply::json(
                   429,
                   R"({"code":429,"error_code":"over_request_rate_limit","msg":"Request rate limit reached"})")
            << 429 << "over_request_rate_limit"
            << "Request rate limit reached" << false;
        QTest::addRow("OAuth-style {error, error_description}")
            << ScriptedReply::json(
                   400, R"({"error":"invalid_request","error_description":"refresh_token required"})")
            << 400 << "invalid_request"
            << "refresh_token required" << false;
        ScriptedReply html;
        html.status = 502;
        html.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("text/html")));
        html.body = "<html><body>Bad gateway</body></html>";
        QTest::addRow("non-JSON gateway page") << html << 502 << ""
                                               << "<html><body>Bad gateway</body></html>" << true;
    }

    void authErrorsAreReadFromEitherEnvelope() {
        QFETCH(ScriptedReply, reply);
        ClientFixture f;
        f.server.setHandler([reply](const RecordedRequest&) { return reply; });

        const auto error = run(f.client->auth().signInAnonymously()).backendError();

        QVERIFY(error);
        QCOMPARE(error->kind(), BackendError::Kind::Http);
        QCOMPARE(error->service(), backend::Service::Auth);
        QTEST(error->httpStatus(), "status");
        QTEST(error->code(), "code");
        QTEST(error->message(), "message");
        QTEST(error->isRetryable(), "retryable");
        QVERIFY(!f.client->auth().session());
    }

    void emailOtpStoresVerifierAndSendsItsChallenge() {
        ClientFixture f;
        f.server.setHandler([](const RecordedRequest&) { return ScriptedReply::json(200, "{}"); });

        const auto outcome =
            run(f.client->auth().signInWithOtp("kari@example.no", "pictally://auth-callback?x=1"));

        QVERIFY(outcome.value);
        const auto request = f.server.requests().first();
        QCOMPARE(request.path(), QByteArray("/auth/v1/otp"));
        QCOMPARE(request.query(), QByteArray("redirect_to=pictally%3A%2F%2Fauth-callback%3Fx%3D1"));
        const auto body = request.json().toObject();
        QCOMPARE(body.value("email").toString(), QStringLiteral("kari@example.no"));
        QCOMPARE(body.value("create_user").toBool(), true);
        QCOMPARE(body.value("code_challenge_method").toString(), QStringLiteral("s256"));

        const QByteArray verifier = f.store.items().value(ClientFixture::verifierKey());
        QVERIFY(
            QRegularExpression("^[A-Za-z0-9._~-]{43,128}$").match(QString::fromLatin1(verifier)).hasMatch());
        const auto challenge = QCryptographicHash::hash(verifier, QCryptographicHash::Sha256)
                                   .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
        QCOMPARE(body.value("code_challenge").toString().toLatin1(), challenge);
        QCOMPARE(body.value("code_challenge").toString().size(), 43);
    }

    void callbackCodeIsExchangedOnceWithTheStoredVerifier_data() {
        QTest::addColumn<ScriptedReply>("reply");
        QTest::addColumn<QString>("errorCode");
        QTest::addRow("accepted") << ScriptedReply::json(
                                         200, ClientFixture::sessionReply("a", "r", secondsFromNow(3600)))
                                  << QString();
        QTest::addRow("flow state gone")
            << versionedError(
                   404,
                   R"({"code":"flow_state_not_found","message":"invalid flow state, no valid flow state found"})")
            << "flow_state_not_found";
    }

    void callbackCodeIsExchangedOnceWithTheStoredVerifier() {
        QFETCH(ScriptedReply, reply);
        QFETCH(QString, errorCode);
        ClientFixture f;
        run(f.store.write(ClientFixture::verifierKey(),
                          "stored-verifier-0123456789012345678901234567890123"));
        f.server.setHandler([reply](const RecordedRequest&) { return reply; });

        const auto outcome = run(f.client->handleLink(QUrl("pictally://auth-callback?code=9f1c-77aa")));

        QCOMPARE(f.server.requests().size(), 1);
        const auto request = f.server.requests().first();
        QCOMPARE(request.path(), QByteArray("/auth/v1/token"));
        QCOMPARE(request.query(), QByteArray("grant_type=pkce"));
        QCOMPARE(request.json().toObject().value("auth_code").toString(), QStringLiteral("9f1c-77aa"));
        QCOMPARE(request.json().toObject().value("code_verifier").toString(),
                 QStringLiteral("stored-verifier-0123456789012345678901234567890123"));
        QVERIFY2(!f.store.items().contains(ClientFixture::verifierKey()),
                 "verifier must go after any attempt");
        if (errorCode.isEmpty()) {
            QCOMPARE(outcome.value, std::optional<bool>(true));
            QCOMPARE(f.client->auth().session()->accessToken, QStringLiteral("a"));
        } else {
            QCOMPARE(outcome.backendError()->code(), errorCode);
            QVERIFY(!f.client->auth().session());
        }
    }

    void exchangeWithoutStoredVerifierFailsWithoutRequest() {
        ClientFixture f;
        const auto error = run(f.client->auth().exchangeCodeForSession("9f1c")).backendError();
        QVERIFY(error);
        QCOMPARE(error->kind(), BackendError::Kind::Rejected);
        QCOMPARE(error->message(), QStringLiteral("PKCE code verifier not found in storage"));
        QVERIFY(f.server.requests().isEmpty());
    }

    void recognisesSignInCallbacks_data() {
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("callback");
        QTest::addRow("code in query") << "pictally://auth-callback?code=abc" << true;
        QTest::addRow("access_token in fragment only")
            << "pictally://auth-callback#access_token=t&expires_in=3600" << true;
        QTest::addRow("only error keys") << "pictally://auth-callback#error=access_denied&sb=" << true;
        QTest::addRow("error_description in query") << "pictally://auth-callback?error_description=x" << true;
        QTest::addRow("error_code alone") << "pictally://auth-callback?error_code=otp_expired" << true;
        QTest::addRow("app link without the keys") << "pictally://join/ABC123?m=1" << false;
        QTest::addRow("similar key names") << "pictally://auth-callback?codes=1&access=2#token=3" << false;
        QTest::addRow("no query at all") << "pictally://auth-callback" << false;
    }

    void recognisesSignInCallbacks() {
        QFETCH(QString, link);
        QTEST(AuthClient::isAuthCallback(QUrl(link)), "callback");
    }

    void errorLinkFailsWithItsDescriptionAndKeepsTheSession() {
        ClientFixture f;
        f.startWithSession("kept", "r", secondsFromNow(3600));

        const auto error = run(f.client->handleLink(
                                   QUrl("pictally://auth-callback?error=access_denied&error_code=otp_expired"
                                        "&error_description=Email+link+is+invalid+or+has+expired"
                                        "#error=access_denied&error_code=otp_expired&sb=")))
                               .backendError();

        QVERIFY(error);
        QCOMPARE(error->code(), QStringLiteral("otp_expired"));
        QCOMPARE(error->message(), QStringLiteral("Email link is invalid or has expired"));
        QVERIFY(f.server.requests().isEmpty());
        QCOMPARE(f.client->auth().session()->accessToken, QStringLiteral("kept"));
    }

    void linkCarryingTokensIsRefusedAndKeepsTheSession_data() {
        QTest::addColumn<QString>("link");
        QTest::addRow("tokens in the fragment")
            << "pictally://auth-callback#access_token=t&expires_at=9999999999&expires_in=3000"
               "&refresh_token=r&sb=&token_type=bearer&type=magiclink";
        QTest::addRow("tokens in the query") << "pictally://auth-callback?access_token=t&refresh_token=r"
                                                "&expires_in=3600&token_type=bearer";
        QTest::addRow("refresh token alone") << "pictally://auth-callback?refresh_token=r";
    }

    void linkCarryingTokensIsRefusedAndKeepsTheSession() {
        // A web page can open such a link; it must not sign the app into another account.
        QFETCH(QString, link);
        ClientFixture f;
        f.startWithSession("kept", "r", secondsFromNow(3600));
        f.server.setHandler(
            [](const RecordedRequest&) { return ScriptedReply::json(200, fixture("user.json")); });

        const auto error = run(f.client->handleLink(QUrl(link))).backendError();

        QVERIFY(error);
        QCOMPARE(error->kind(), BackendError::Kind::Rejected);
        QVERIFY(f.server.requests().isEmpty());
        QCOMPARE(f.client->auth().session()->accessToken, QStringLiteral("kept"));
        QCOMPARE(f.storedAccessToken(), QStringLiteral("kept"));
    }

    void linkSignInOfAnotherUserIsAskedFirst_data() {
        QTest::addColumn<QString>("incomingUser");
        QTest::addColumn<bool>("approve");
        QTest::addColumn<bool>("asked");
        QTest::addColumn<QString>("sessionAfter");
        QTest::addRow("same user: not asked") << "" << false << false << "new";
        QTest::addRow("another user, approved") << "other-user" << true << true << "new";
        QTest::addRow("another user, declined") << "other-user" << false << true << "kept";
    }

    void linkSignInOfAnotherUserIsAskedFirst() {
        QFETCH(QString, incomingUser);
        QFETCH(bool, approve);
        QFETCH(bool, asked);
        QFETCH(QString, sessionAfter);
        ClientFixture f;
        f.startWithSession("kept", "r", secondsFromNow(3600));
        const QString currentId = f.client->auth().user()->id;
        auto reply = QJsonDocument::fromJson(ClientFixture::sessionReply("new", "r2", secondsFromNow(3600))).object();
        if (!incomingUser.isEmpty()) {
            auto user = reply.value("user").toObject();
            user.insert("id", incomingUser);
            user.insert("email", "ola@example.no");
            reply.insert("user", user);
        }
        f.server.setHandler([reply](const RecordedRequest& request) {
            return request.path() == "/auth/v1/logout"
                       ? ScriptedReply{.status = 204}
                       : ScriptedReply::json(200, QJsonDocument(reply).toJson(QJsonDocument::Compact));
        });
        QList<std::pair<QString, QString>> questions;
        f.client->auth().setSwitchApproval([&](backend::User current, backend::User incoming) -> QCoro::Task<bool> {
            questions.append({current.id, incoming.email});
            co_return approve;
        });
        run(f.store.write(ClientFixture::verifierKey(), "stored-verifier-0123456789012345678901234567890123"));

        const auto outcome = run(f.client->handleLink(QUrl("pictally://auth-callback?code=9f1c")));

        QCOMPARE(questions.size(), asked ? 1 : 0);
        if (asked) {
            QCOMPARE(questions[0], (std::pair<QString, QString>{currentId, "ola@example.no"}));
        }
        QCOMPARE(f.client->auth().session()->accessToken, sessionAfter);
        QCOMPARE(f.storedAccessToken(), sessionAfter);
        if (sessionAfter == "kept") {
            QCOMPARE(outcome.backendError()->code(), QString(AuthClient::SwitchDeclinedCode));
            // The declined session is ended on the server, and only that one.
            const auto logout = f.server.requests().last();
            QCOMPARE(logout.path(), QByteArray("/auth/v1/logout"));
            QCOMPARE(logout.query(), QByteArray("scope=local"));
            QCOMPARE(logout.header("authorization"), QByteArray("Bearer new"));
        } else {
            QCOMPARE(outcome.value, std::optional<bool>(true));
        }
    }

    void verificationSendsCodeOrTokenHash() {
        ClientFixture f;
        f.server.setHandler([](const RecordedRequest&) {
            return ScriptedReply::json(200, ClientFixture::sessionReply("v", "r", secondsFromNow(3600)));
        });

        QVERIFY(run(f.client->auth().verifyEmailCode("kari@example.no", "123456")).value);
        QVERIFY(run(f.client->auth().verifyTokenHash("pkce_5e1f0c")).value);

        const auto code = f.server.requests().at(0).json().toObject();
        QCOMPARE(f.server.requests().at(0).path(), QByteArray("/auth/v1/verify"));
        QCOMPARE(code.value("email").toString(), QStringLiteral("kari@example.no"));
        QCOMPARE(code.value("token").toString(), QStringLiteral("123456"));
        QCOMPARE(code.value("type").toString(), QStringLiteral("email"));
        const auto hash = f.server.requests().at(1).json().toObject();
        QCOMPARE(hash.value("token_hash").toString(), QStringLiteral("pkce_5e1f0c"));
        QCOMPARE(hash.value("type").toString(), QStringLiteral("email"));
        // The service refuses a token hash that comes with an address.
        QVERIFY(!hash.contains("email"));
        QVERIFY(!hash.contains("token"));
    }

    void updateUserSendsNameAndEmailChange() {
        ClientFixture f;
        f.startWithSession("user-token", "r", secondsFromNow(3600));
        f.server.setHandler(
            [](const RecordedRequest&) { return ScriptedReply::json(200, fixture("user.json")); });
        QSignalSpy changed(&f.client->auth(), &AuthClient::sessionChanged);

        backend::UserAttributes name;
        name.data = QJsonObject{{"name", "Kari"}};
        QVERIFY(run(f.client->auth().updateUser(name)).value);
        backend::UserAttributes email;
        email.email = QStringLiteral("kari@example.no");
        QVERIFY(run(f.client->auth().updateUser(email, "pictally://auth-callback")).value);

        const auto first = f.server.requests().at(0);
        QCOMPARE(first.method, QByteArray("PUT"));
        QCOMPARE(first.path(), QByteArray("/auth/v1/user"));
        QCOMPARE(first.query(), QByteArray());
        QCOMPARE(first.header("authorization"), QByteArray("Bearer user-token"));
        QCOMPARE(first.json().toObject().value("data").toObject().value("name").toString(),
                 QStringLiteral("Kari"));
        QVERIFY(first.json().toObject().value("code_challenge").isNull());
        QVERIFY(!first.json().toObject().contains("email"));

        const auto second = f.server.requests().at(1);
        QCOMPARE(queryValue(second, "redirect_to"), QStringLiteral("pictally://auth-callback"));
        QCOMPARE(second.json().toObject().value("email").toString(), QStringLiteral("kari@example.no"));
        QCOMPARE(second.json().toObject().value("code_challenge").toString().size(), 43);
        QVERIFY(f.store.items().contains(ClientFixture::verifierKey()));

        QCOMPARE(f.client->auth().user()->userMetadata.value("name").toString(), QStringLiteral("Kari"));
        const auto stored =
            QJsonDocument::fromJson(f.store.items().value(ClientFixture::sessionKey())).object();
        QCOMPARE(stored.value("user").toObject().value("new_email").toString(),
                 QStringLiteral("kari@example.no"));
        QCOMPARE(changed.size(), 2);
        QCOMPARE(changed.last().first().value<AuthClient::Event>(), AuthClient::Event::UserUpdated);
    }

    void signOut_data() {
        QTest::addColumn<ScriptedReply>("reply");
        QTest::addColumn<bool>("signedOut");
        ScriptedReply noContent;
        noContent.status = 204;
        QTest::addRow("204") << noContent << true;
        QTest::addRow("session already gone")
            << versionedError(
                   403,
                   R"({"code":"session_not_found","message":"Session from session_id claim in JWT does not exist"})")
            << true;
        QTest::addRow("token refused")
            << versionedError(401, R"({"code":"no_authorization","message":"x"})") << true;
        QTest::addRow("server down keeps the session")
            << ScriptedReply::json(503, R"({"message":"unavailable"})") << false;
    }

    void signOut() {
        QFETCH(ScriptedReply, reply);
        QFETCH(bool, signedOut);
        ClientFixture f;
        f.startWithSession("user-token", "r", secondsFromNow(3600));
        run(f.store.write(ClientFixture::verifierKey(), "v"));
        f.server.setHandler([reply](const RecordedRequest&) { return reply; });

        const auto outcome = run(f.client->auth().signOut());

        const auto request = f.server.requests().first();
        QCOMPARE(request.path(), QByteArray("/auth/v1/logout"));
        QCOMPARE(request.query(), QByteArray("scope=global"));
        QCOMPARE(request.header("authorization"), QByteArray("Bearer user-token"));
        QCOMPARE(outcome.error == nullptr, signedOut);
        QCOMPARE(!f.client->auth().session(), signedOut);
        QCOMPARE(f.store.items().isEmpty(), signedOut);
    }
};

QTEST_GUILESS_MAIN(AuthTest)
#include "auth_test.moc"
