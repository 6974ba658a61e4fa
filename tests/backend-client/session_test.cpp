/*
 * Checks how a login session is restored, refreshed, kept or dropped, and how the stores that hold
 * it behave. The client tests script a server through ClientFixture, put a session with a chosen
 * lifetime in the store, start the client, and compare the requests the server recorded with the
 * session in memory and the stored item. A session near its expiry is refreshed during the start,
 * so the handler has to be set before that. The last three tests use no client or server and drive
 * the file and fallback stores directly.
 */
#include "client_fixture.h"

#include <QFile>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace testing;
using backend::AuthClient;
using backend::BackendError;
using backend::StoreResult;

// QTest keeps table cells in QVariant, so addColumn and QFETCH need ScriptedReply as a metatype.
Q_DECLARE_METATYPE(ScriptedReply)

class SessionTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void restoreUsesAFreshStoredSessionWithoutRequests() {
        ClientFixture f;
        f.startWithSession("stored", "r", secondsFromNow(3600));
        QVERIFY(f.client->auth().session());
        QCOMPARE(f.client->auth().session()->accessToken, QStringLiteral("stored"));
        QVERIFY(f.server.requests().isEmpty());
    }

    // A bare expires_in counts from the moment of issue, which a stored item does not tell, so the
    // client cannot work out whether the token has run out. It treats the item as no session and
    // also deletes it from the store.
    void restoreDropsAnUnreadableStoredSession() {
        ClientFixture f;
        // No expires_at: a stored item must carry its expiry.
        run(f.store.write(ClientFixture::sessionKey(),
                          R"({"access_token":"a","refresh_token":"r","expires_in":3600})"));
        run(f.client->start());
        QVERIFY(!f.client->auth().session());
        QVERIFY(!f.store.items().contains(ClientFixture::sessionKey()));
    }

    // A token with 60 seconds left is already close enough to expiry to be replaced during the
    // start. The refresh is authorised by the publishable key, not by the old access token. The
    // new session must reach both memory and store, or a later start would offer the replaced
    // refresh-1.
    void restoreRefreshesASessionAboutToExpire() {
        ClientFixture f;
        f.server.setHandler([](const RecordedRequest&) {
            return ScriptedReply::json(200,
                                       ClientFixture::sessionReply("new", "refresh-2", secondsFromNow(3600)));
        });
        f.startWithSession("old", "refresh-1", secondsFromNow(60));

        QCOMPARE(f.server.requests().size(), 1);
        const auto request = f.server.requests().first();
        QCOMPARE(request.path(), QByteArray("/auth/v1/token"));
        QCOMPARE(request.query(), QByteArray("grant_type=refresh_token"));
        QCOMPARE(request.header("authorization"), QByteArray("Bearer sb_publishable_test_key"));
        QCOMPARE(request.json().toObject().value("refresh_token").toString(), QStringLiteral("refresh-1"));
        QCOMPARE(f.client->auth().session()->accessToken, QStringLiteral("new"));
        QCOMPARE(f.storedAccessToken(), QStringLiteral("new"));
    }

    // Requests begun near expiry must wait for one shared refresh. The start sends refresh-1 and
    // gets token-1 with 30 seconds left. The three calls then cause a single second refresh, which
    // sends refresh-2 and gets token-2 for an hour, and all three go out with token-2. That makes
    // two refreshes and three data requests, five in all.
    void concurrentRequestsShareOneRefresh() {
        ClientFixture f;
        int refreshes = 0;
        f.server.setHandler([&refreshes](const RecordedRequest& request) {
            if (request.path().endsWith("/token")) {
                ++refreshes;
                // The first refresh (at start) hands out another short-lived token, so the
                // next requests must refresh again.
                const qint64 lifetime = refreshes == 1 ? 30 : 3600;
                auto reply = ScriptedReply::json(
                    200, ClientFixture::sessionReply(QStringLiteral("token-%1").arg(refreshes),
                                                     QStringLiteral("refresh-%1").arg(refreshes + 1),
                                                     secondsFromNow(lifetime)));
                // Holds the refresh open for 150 ms, so that the other requests arrive while it is
                // still under way.
                reply.delayMs = 150;
                return reply;
            }
            if (request.path().contains("/object/sign/")) {
                return ScriptedReply::json(
                    200,
                    R"([{"error":null,"path":"a.jpg","signedURL":"/object/sign/photos/a.jpg?token=t"}])");
            }
            return ScriptedReply::json(200, "[]");
        });
        f.startWithSession("token-0", "refresh-1", secondsFromNow(30));
        QCOMPARE(f.client->auth().session()->accessToken, QStringLiteral("token-1"));

        // All three calls are made before the first run() waits; awaiting them one by one would no
        // longer test the sharing.
        auto first = f.client->from("groups").select().execute();
        auto second = f.client->from("members").select().execute();
        auto third = f.client->storage().createSignedUrls("photos", {"a.jpg"}, 60);
        const auto a = run(std::move(first));
        const auto b = run(std::move(second));
        const auto c = run(std::move(third));

        QVERIFY(a.value && b.value && c.value);
        QCOMPARE(refreshes, 2);
        const auto tokens = f.server.requestsTo("/token");
        QCOMPARE(tokens.at(1).json().toObject().value("refresh_token").toString(),
                 QStringLiteral("refresh-2"));
        for (const auto& request : f.server.requests()) {
            if (!request.path().endsWith("/token")) {
                QCOMPARE(request.header("authorization"), QByteArray("Bearer token-2"));
            }
        }
        QCOMPARE(f.server.requests().size(), 5);
    }

    // The last column is the total of refreshes after the start, a manual refresh and one data
    // request. With an expired token and a 503, each of the three steps tries once, giving 3. An
    // expired token that is refused loses its session at the start, so the total stays 1. With 40
    // seconds left, the start and the manual call are both refused, the session stays, and the
    // data request does not try again, giving 2.
    void refreshFailure_data() {
        QTest::addColumn<qint64>("expiresIn");
        QTest::addColumn<ScriptedReply>("reply");
        QTest::addColumn<bool>("kept");
        QTest::addColumn<int>("refreshesAfterRequest");

        ScriptedReply cut = ScriptedReply::json(200, R"({"access_token":"x")");
        cut.mode = ScriptedReply::Mode::CutShort;
        const auto refused = ScriptedReply::json(
            400,
            R"({"code":"refresh_token_not_found","message":"Invalid Refresh Token: Refresh Token Not Found"})");

        // A refused refresh token is not offered again before a request, a failed transfer is.
        QTest::addRow("server error, expired") << qint64(-30) << ScriptedReply::json(503, "{}") << true << 3;
        QTest::addRow("reply cut short, expired") << qint64(-30) << cut << true << 3;
        QTest::addRow("refused, expired") << qint64(-30) << refused << false << 1;
        QTest::addRow("refused, still valid") << qint64(40) << refused << true << 2;
    }

    void refreshFailure() {
        QFETCH(qint64, expiresIn);
        QFETCH(ScriptedReply, reply);
        QFETCH(bool, kept);
        ClientFixture f;
        f.server.setHandler([reply](const RecordedRequest&) { return reply; });
        // Attached before the start, because a refused refresh of an expired token signs out
        // during the start itself.
        QSignalSpy changed(&f.client->auth(), &AuthClient::sessionChanged);

        f.startWithSession("old", "refresh-1", secondsFromNow(expiresIn));
        const auto manual = run(f.client->auth().refreshSession());

        QVERIFY(manual.backendError());
        // Once the start has dropped the session, the manual refresh has no refresh token to
        // offer. It fails with session_missing and sends nothing, so the count stays at 1.
        QCOMPARE(f.server.requestsTo("/token").size(), kept ? 2 : 1);
        QCOMPARE(f.client->auth().session().has_value(), kept);
        QCOMPARE(f.store.items().contains(ClientFixture::sessionKey()), kept);
        if (!kept) {
            QCOMPARE(changed.last().first().value<AuthClient::Event>(), AuthClient::Event::SignedOut);
            QCOMPARE(manual.backendError()->code(), QStringLiteral("session_missing"));
        }

        run(f.client->from("groups").select().execute());
        QTEST(int(f.server.requestsTo("/token").size()), "refreshesAfterRequest");
    }

    // Builds a second client with a 50 ms tick on the fixture's manager and store, so the stored
    // token can still be read through the fixture. The start replaces token-0 with the short-lived
    // token-1. No request follows, so the move to token-2 can come only from the tick.
    void tickRefreshesAnExpiringSessionUnasked() {
        ClientFixture f;
        auto options = f.client->options();
        options.autoRefresh = true;
        options.refreshTick = std::chrono::milliseconds(50);
        backend::Client client(options, &f.manager, &f.store);
        int refreshes = 0;
        f.server.setHandler([&refreshes](const RecordedRequest&) {
            ++refreshes;
            // The refresh at start hands out another short-lived token; only the tick renews it.
            return ScriptedReply::json(
                200, ClientFixture::sessionReply(QStringLiteral("token-%1").arg(refreshes), "r",
                                                 secondsFromNow(refreshes == 1 ? 30 : 3600)));
        });
        run(f.store.write(ClientFixture::sessionKey(),
                          ClientFixture::sessionReply("token-0", "r", secondsFromNow(30))));

        run(client.start());
        QCOMPARE(client.auth().session()->accessToken, QStringLiteral("token-1"));
        spinUntil([&] { return refreshes == 2; }, 3000);
        // The predicate is never true, so this waits the full 200 ms, about four ticks. Token-2
        // has an hour left, and a tick that refreshed regardless would push the count past 2.
        spinUntil([] { return false; }, 200);

        QCOMPARE(refreshes, 2);
        QCOMPARE(client.auth().session()->accessToken, QStringLiteral("token-2"));
        QCOMPARE(f.storedAccessToken(), QStringLiteral("token-2"));
    }

    // By the client's clock token-1 has an hour left, so only the 401 shows that the server
    // regards it as expired. The caller sees one successful outcome, made of three requests in
    // order: the refused one, the refresh, and the repeat with token-2.
    void restRequestRefusedForAnExpiredTokenIsRefreshedAndSentAgain() {
        ClientFixture f;
        int restCalls = 0;
        f.server.setHandler([&restCalls](const RecordedRequest& request) {
            if (request.path().endsWith("/token")) {
                return ScriptedReply::json(
                    200, ClientFixture::sessionReply("token-2", "r2", secondsFromNow(3600)));
            }
            if (++restCalls == 1) {
                return ScriptedReply::json(
                    401, R"({"code":"PGRST303","details":null,"hint":null,"message":"JWT expired"})");
            }
            return ScriptedReply::json(200, R"([{"id":"g1"}])");
        });
        f.startWithSession("token-1", "r1", secondsFromNow(3600));

        const auto outcome = run(f.client->from("groups").select().execute());

        QVERIFY(outcome.value);
        QCOMPARE(outcome.value->toArray().size(), 1);
        QCOMPARE(f.server.requests().size(), 3);
        QCOMPARE(f.server.requests().at(0).header("authorization"), QByteArray("Bearer token-1"));
        QCOMPARE(f.server.requests().at(1).path(), QByteArray("/auth/v1/token"));
        QCOMPARE(f.server.requests().at(2).header("authorization"), QByteArray("Bearer token-2"));
    }

    // A refusal that names the refresh token or session as unknown is final, while 503, 429 and a
    // broken transfer may pass. The first row gives its reason in error_code beside a numeric
    // code, whereas refreshFailure_data gives it in code, so the client has to understand both
    // shapes.
    void aRefusedTokenWhoseRefreshIsRefusedForGoodEndsTheSession_data() {
        QTest::addColumn<ScriptedReply>("refresh");
        QTest::addColumn<bool>("ended");
        // The server was reset or restored: it knows neither the token nor the session.
        QTest::addRow("refresh token not found")
            << ScriptedReply::json(400, R"({"code":400,"error_code":"refresh_token_not_found","msg":"Invalid Refresh Token: Refresh Token Not Found"})")
            << true;
        QTest::addRow("session gone") << ScriptedReply::json(403, R"({"error_code":"session_not_found"})") << true;
        // Passing troubles never end a session.
        QTest::addRow("a busy auth service") << ScriptedReply::json(503, R"({"msg":"busy"})") << false;
        QTest::addRow("too many refreshes") << ScriptedReply::json(429, R"({"error_code":"over_request_rate_limit"})")
                                            << false;
        ScriptedReply cut = ScriptedReply::json(200, ClientFixture::sessionReply("never", "r2", secondsFromNow(3600)));
        cut.mode = ScriptedReply::Mode::CutShort;
        QTest::addRow("the connection drops") << cut << false;
    }

    // Each data request gets a 401, which makes the client try a refresh, and the row decides how
    // that ends. After a final refusal the session goes although its expiry is an hour ahead,
    // since the server has turned down both tokens. The data request fails in either case.
    void aRefusedTokenWhoseRefreshIsRefusedForGoodEndsTheSession() {
        QFETCH(ScriptedReply, refresh);
        QFETCH(bool, ended);
        ClientFixture f;
        f.server.setHandler([refresh](const RecordedRequest& request) {
            if (request.path().endsWith("/token")) {
                return refresh;
            }
            return ScriptedReply::json(
                401, R"({"code":"PGRST301","details":null,"hint":null,"message":"JWSError JWSInvalidSignature"})");
        });
        // By its own clock the token is good for an hour yet.
        f.startWithSession("token-1", "r1", secondsFromNow(3600));
        QSignalSpy changes(&f.client->auth(), &AuthClient::sessionChanged);

        const auto outcome = run(f.client->from("groups").select().execute());

        QVERIFY(!outcome.value);
        QVERIFY(f.server.requests().size() >= 2);
        QCOMPARE(bool(f.client->auth().session()), !ended);
        QCOMPARE(f.store.items().contains(ClientFixture::sessionKey()), !ended);
        QCOMPARE(changes.size(), ended ? 1 : 0);
        if (ended) {
            QCOMPARE(changes.first().first().value<AuthClient::Event>(), AuthClient::Event::SignedOut);
        }
    }

    // Here the refresh is refused for good too, but no request has been turned down with the
    // access token, which has an hour to run. The refusal alone therefore fails the manual call
    // and leaves the session in place.
    void aRefreshRefusedWhileTheTokenWorksKeepsTheSession() {
        ClientFixture f;
        f.server.setHandler([](const RecordedRequest&) {
            return ScriptedReply::json(400, R"({"error_code":"refresh_token_not_found"})");
        });
        f.startWithSession("token-1", "r1", secondsFromNow(3600));
        QVERIFY(!run(f.client->auth().refreshSession()).value);
        QVERIFY(f.client->auth().session());
    }

    // The refresh is begun first, its answer takes 300 ms, and sign-out is asked for meanwhile.
    // The refresh still reports success to its caller, but its session must be neither made
    // current nor stored, or the user would be signed in again after signing out.
    void lateRefreshDoesNotUndoSignOut() {
        ClientFixture f;
        f.server.setHandler([](const RecordedRequest& request) {
            if (request.path().endsWith("/token")) {
                auto reply =
                    ScriptedReply::json(200, ClientFixture::sessionReply("late", "r2", secondsFromNow(3600)));
                reply.delayMs = 300;
                return reply;
            }
            ScriptedReply noContent;
            noContent.status = 204;
            return noContent;
        });
        f.startWithSession("valid", "r1", secondsFromNow(3600));

        auto refresh = f.client->auth().refreshSession();
        const auto signOut = run(f.client->auth().signOut());
        const auto refreshed = run(std::move(refresh));

        QVERIFY(signOut.value);
        QVERIFY(refreshed.value);
        QVERIFY(!f.client->auth().session());
        QVERIFY(f.store.items().isEmpty());
    }

    // The first request goes out before a session exists and uses the publishable key as its
    // bearer; the user's token then takes that place, while apikey stays the same. A fresh session
    // causes no refresh, so the second data request is at index 1.
    void requestsCarryTheKeyWhenSignedOutAndTheTokenWhenSignedIn() {
        ClientFixture f;
        f.server.setHandler([](const RecordedRequest&) { return ScriptedReply::json(200, "[]"); });
        run(f.client->from("groups").select().execute());
        f.startWithSession("user-token", "r", secondsFromNow(3600));
        run(f.client->from("groups").select().execute());

        QCOMPARE(f.server.requests().at(0).header("authorization"),
                 QByteArray("Bearer sb_publishable_test_key"));
        QCOMPARE(f.server.requests().at(1).header("authorization"), QByteArray("Bearer user-token"));
        for (const auto& request : f.server.requests()) {
            QCOMPARE(request.header("apikey"), QByteArray("sb_publishable_test_key"));
            QCOMPARE(request.header("x-client-info"), QByteArray("backend-client-test/1"));
            QVERIFY(!request.hasHeader("x-supabase-api-version"));
        }
    }

    void fileStoreKeepsItemsPrivate() {
        QTemporaryDir dir;
        const QString folder = dir.filePath("session");
        backend::FileSessionStore store(folder);

        QCOMPARE(run(store.read("k")).value->status, StoreResult::Status::NotFound);
        QVERIFY(run(store.write("k", "secret-1")).value->ok());
        QVERIFY(run(store.write("k", "secret-2")).value->ok());
        QCOMPARE(run(store.read("k")).value->value, QByteArray("secret-2"));

        const auto path = store.filePath("k");
        // Qt can report the current user's rights as ReadUser and WriteUser beside the owner's.
        // Masking them out leaves exactly owner read and write to compare, 0600 in Unix terms.
        QCOMPARE(QFile::permissions(path) & ~(QFile::ReadUser | QFile::WriteUser),
                 QFile::ReadOwner | QFile::WriteOwner);
        QCOMPARE(QFile::permissions(folder) & (QFile::ReadGroup | QFile::ReadOther | QFile::ExeOther),
                 QFileDevice::Permissions());
        // A key cannot address a file outside the folder.
        QVERIFY(store.filePath("../../etc/passwd").startsWith(folder + "/"));

        QVERIFY(run(store.remove("k")).value->ok());
        QVERIFY(!QFile::exists(path));
        QVERIFY(run(store.remove("k")).value->ok());
    }

    // Two failures are told apart. On Failed the keychain has refused, so the error goes to the
    // caller and nothing reaches the file. On Unavailable the write goes to the file store
    // instead, and the store object keeps using that side from then on.
    void fallbackStoreSwitchesForGoodWhenNoKeychainAnswers() {
        auto primary = std::make_unique<backend::MemorySessionStore>();
        auto fallback = std::make_unique<backend::MemorySessionStore>();
        auto* keychain = primary.get();
        auto* file = fallback.get();
        backend::FallbackSessionStore store(std::move(primary), std::move(fallback));

        QVERIFY(run(store.write("k", "in-keychain")).value->ok());
        QVERIFY(!store.usingFallback());
        QCOMPARE(keychain->items().value("k"), QByteArray("in-keychain"));

        keychain->setFailure(StoreResult::Status::Failed);
        QCOMPARE(run(store.write("k", "x")).value->status, StoreResult::Status::Failed);
        QVERIFY2(file->items().isEmpty(), "a refusing keychain must not send secrets to the file");

        keychain->setFailure(StoreResult::Status::Unavailable);
        QVERIFY(run(store.write("k", "in-file")).value->ok());
        QVERIFY(store.usingFallback());
        QCOMPARE(file->items().value("k"), QByteArray("in-file"));

        // The keychain works again and still holds "in-keychain" under this key, so reading
        // "in-file" proves that the store has not switched back.
        keychain->setFailure(StoreResult::Status::Ok);
        QCOMPARE(run(store.read("k")).value->value, QByteArray("in-file"));
    }

    // A read that finds nothing in the keychain goes on to the file, copies the item into the
    // keychain and deletes the file's copy. The second read of the same key is then answered from
    // the keychain.
    void itemKeptInTheFileIsFoundAndMovedWhenTheKeychainWorksAgain() {
        // A run without a keychain kept the session in the file; this run's keychain works
        // and has nothing under the key.
        auto primary = std::make_unique<backend::MemorySessionStore>();
        auto fallback = std::make_unique<backend::MemorySessionStore>();
        auto* keychain = primary.get();
        auto* file = fallback.get();
        QVERIFY(run(file->write("k", "from-file")).value->ok());
        QVERIFY(run(file->write("stale", "old")).value->ok());
        backend::FallbackSessionStore store(std::move(primary), std::move(fallback));

        QCOMPARE(run(store.read("k")).value->value, QByteArray("from-file"));
        QCOMPARE(keychain->items().value("k"), QByteArray("from-file"));
        QVERIFY(!file->items().contains("k"));
        QCOMPARE(run(store.read("k")).value->value, QByteArray("from-file"));
        QCOMPARE(run(store.read("none")).value->status, StoreResult::Status::NotFound);

        // A new value replaces the file's copy, and removing removes it everywhere, so that a
        // signed-out session cannot come back from the file.
        QVERIFY(run(store.write("stale", "new")).value->ok());
        QVERIFY(!file->items().contains("stale"));
        // Puts a second copy in the file beside the one in the keychain. If remove cleared only
        // the keychain, the next read would find "again" in the file and bring it back.
        QVERIFY(run(file->write("k", "again")).value->ok());
        QVERIFY(run(store.remove("k")).value->ok());
        QVERIFY(!keychain->items().contains("k"));
        QVERIFY(!file->items().contains("k"));
        QCOMPARE(run(store.read("k")).value->status, StoreResult::Status::NotFound);

        // A keychain that refuses leaves the item in the file for a later run.
        QVERIFY(run(file->write("k", "from-file")).value->ok());
        keychain->setFailure(StoreResult::Status::Failed);
        QCOMPARE(run(store.read("k")).value->status, StoreResult::Status::Failed);
        QCOMPARE(file->items().value("k"), QByteArray("from-file"));
    }
};

QTEST_GUILESS_MAIN(SessionTest)
#include "session_test.moc"
