#include "client_fixture.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QTest>
#include <QWebSocket>
#include <QWebSocketServer>

using namespace testing;
using backend::PostgresChange;
using backend::PostgresChangesFilter;
using backend::RealtimeChannel;
using backend::RealtimeClient;

namespace {

//! The value at a path of keys in nested objects.
QJsonValue at(const QJsonObject& object, std::initializer_list<const char*> path) {
    QJsonValue value = object;
    for (const char* key : path) {
        value = value.toObject().value(QLatin1StringView(key));
    }
    return value;
}

//! A realtime server on a free loopback port that records every message it receives and
//! answers joins and heartbeats the way the test sets, always from the event loop.
class FakeRealtimeServer : public QObject {
public:
    //! Whether joins are answered with "ok" (true), refused (false), or not at all (none).
    QList<std::optional<bool>> joinAnswers;
    bool answerHeartbeats = true;
    //! Every message received, with the index of the connection it came on.
    QList<std::pair<int, QJsonObject>> received;
    //! The request address of each connection.
    QList<QUrl> connections;

    FakeRealtimeServer()
        : m_server(QStringLiteral("fake realtime"), QWebSocketServer::NonSecureMode) {
        m_server.setProxy(QNetworkProxy::NoProxy);
        QVERIFY(m_server.listen(QHostAddress::LocalHost));
        connect(&m_server, &QWebSocketServer::newConnection, this, [this] {
            while (QWebSocket* socket = m_server.nextPendingConnection()) {
                const int index = int(connections.size());
                connections.append(socket->requestUrl());
                m_sockets.append(socket);
                connect(socket, &QWebSocket::textMessageReceived, this,
                        [this, index](const QString& text) { onMessage(index, text); });
            }
        });
    }

    [[nodiscard]] QUrl projectUrl() const {
        return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()));
    }

    //! Sends a message on the newest connection.
    void send(const QJsonObject& message) {
        m_sockets.constLast()->sendTextMessage(QString::fromUtf8(QJsonDocument(message).toJson()));
    }

    //! Drops the newest connection from the server's side.
    void dropNewest() { m_sockets.constLast()->abort(); }

    //! The received messages with this event.
    [[nodiscard]] QList<QJsonObject> events(const QString& event) const {
        QList<QJsonObject> found;
        for (const auto& [connection, message] : received) {
            if (message.value("event").toString() == event) {
                found.append(message);
            }
        }
        return found;
    }

private:
    void onMessage(int index, const QString& text) {
        const QJsonObject message = QJsonDocument::fromJson(text.toUtf8()).object();
        received.append({index, message});
        const QString event = message.value("event").toString();
        if (event == "heartbeat" && answerHeartbeats) {
            reply(message, true, {});
        } else if (event == "phx_join") {
            const std::optional<bool> answer =
                joinAnswers.isEmpty() ? std::optional(true) : joinAnswers.takeFirst();
            if (!answer) {
                return;
            }
            QJsonArray ids;
            qint64 id = 100;
            for (const auto& filter : at(message, {"payload", "config", "postgres_changes"}).toArray()) {
                QJsonObject subscription = filter.toObject();
                subscription.insert("id", ++id);
                ids.append(subscription);
            }
            reply(message, *answer,
                  *answer ? QJsonObject{{"postgres_changes", ids}}
                          : QJsonObject{{"reason", "Invalid token"}});
        }
    }

    void reply(const QJsonObject& to, bool ok, const QJsonObject& response) {
        QJsonObject message{{"topic", to.value("topic")},
                            {"event", "phx_reply"},
                            {"payload", QJsonObject{{"status", ok ? "ok" : "error"}, {"response", response}}},
                            {"ref", to.value("ref")}};
        if (to.contains("join_ref")) {
            message.insert("join_ref", to.value("join_ref"));
        }
        send(message);
    }

    QWebSocketServer m_server;
    QList<QWebSocket*> m_sockets;
};

//! A realtime client against the fake realtime server, with the session of a client whose
//! auth service is the fake HTTP server; timings short enough for a test.
struct RealtimeFixture {
    ClientFixture http;
    FakeRealtimeServer server;
    backend::ClientContext context;
    RealtimeClient realtime;

    explicit RealtimeFixture(std::chrono::milliseconds heartbeat = std::chrono::milliseconds(10000))
        : context(options(server.projectUrl()), &http.manager)
        , realtime(&context, &http.client->auth(),
                   backend::RealtimeOptions{.heartbeatInterval = heartbeat,
                                            .retryDelayFirst = std::chrono::milliseconds(40),
                                            .retryDelayCap = std::chrono::milliseconds(200),
                                            .joinTimeout = std::chrono::milliseconds(300)}) {
        http.startWithSession("access-1", "refresh-1", secondsFromNow(3600));
    }

    static backend::ClientOptions options(const QUrl& url) {
        backend::ClientOptions options;
        options.projectUrl = url;
        options.publishableKey = QStringLiteral("sb_publishable_test+key");
        return options;
    }

    RealtimeChannel* subscribe() {
        RealtimeChannel* channel = realtime.channel(
            "pictally",
            {PostgresChangesFilter{.table = "groups"},
             PostgresChangesFilter{.event = "UPDATE", .table = "members", .filter = "group_id=eq.g1"}});
        channel->subscribe();
        return channel;
    }
};

QString lastJoinToken(const FakeRealtimeServer& server) {
    return at(server.events("phx_join").constLast(), {"payload", "access_token"}).toString();
}

QString lastJoinRef(const FakeRealtimeServer& server) {
    return server.events("phx_join").constLast().value("ref").toString();
}

QJsonObject changeMessage(const QJsonObject& data) {
    return {{"topic", "realtime:pictally"},
            {"event", "postgres_changes"},
            {"payload", QJsonObject{{"data", data}, {"ids", QJsonArray{101}}}},
            {"ref", QJsonValue::Null}};
}

} // namespace

class RealtimeTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void joinsWithKeyVersionSubscriptionsAndToken() {
        RealtimeFixture f;
        RealtimeChannel* channel = f.subscribe();
        QSignalSpy subscribed(channel, &RealtimeChannel::subscribed);
        QVERIFY(subscribed.wait(3000));

        QCOMPARE(f.server.connections.size(), 1);
        const QUrl address = f.server.connections.first();
        QCOMPARE(address.path(), QStringLiteral("/realtime/v1/websocket"));
        QCOMPARE(address.query(QUrl::FullyEncoded),
                 QStringLiteral("apikey=sb_publishable_test%2Bkey&vsn=1.0.0"));

        const QJsonObject join = f.server.events("phx_join").first();
        QCOMPARE(join.value("topic").toString(), QStringLiteral("realtime:pictally"));
        QVERIFY(!join.value("ref").toString().isEmpty());
        QCOMPARE(join.value("join_ref").toString(), join.value("ref").toString());
        QCOMPARE(at(join, {"payload", "access_token"}).toString(), QStringLiteral("access-1"));
        const QJsonArray changes = at(join, {"payload", "config", "postgres_changes"}).toArray();
        QCOMPARE(changes, (QJsonArray{QJsonObject{{"event", "*"}, {"schema", "public"}, {"table", "groups"}},
                                      QJsonObject{{"event", "UPDATE"},
                                                  {"schema", "public"},
                                                  {"table", "members"},
                                                  {"filter", "group_id=eq.g1"}}}));
        QCOMPARE(channel->state(), RealtimeChannel::State::Joined);
        QCOMPARE(channel->subscriptionIds(), (QList<qint64>{101, 102}));

        QSignalSpy changed(channel, &RealtimeChannel::changeReceived);
        f.server.send(changeMessage({{"schema", "public"},
                                     {"table", "groups"},
                                     {"commit_timestamp", "2026-12-15T10:00:00Z"},
                                     {"eventType", "INSERT"},
                                     {"new", QJsonObject{{"id", "g9"}, {"name", "Hytta"}}},
                                     {"old", QJsonObject{}},
                                     {"errors", QJsonValue::Null}}));
        QVERIFY(changed.wait(3000));
        const auto change = changed.first().first().value<PostgresChange>();
        QCOMPARE(change.table, QStringLiteral("groups"));
        QCOMPARE(change.record.value("name").toString(), QStringLiteral("Hytta"));
        QCOMPARE(change.subscriptionIds, QList<qint64>{101});
    }

    void readsChangePayloads_data() {
        QTest::addColumn<QJsonObject>("data");
        QTest::addColumn<bool>("readable");
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("key");

        const QJsonObject row{{"id", "r1"}, {"title", "Lørdag"}};
        const QJsonObject key{{"id", "r1"}};
        QTest::addRow("insert as documented") << QJsonObject{{"table", "requests"},
                                                             {"eventType", "INSERT"},
                                                             {"new", row},
                                                             {"old", QJsonObject{}}}
                                              << true << int(PostgresChange::Type::Insert) << "r1";
        QTest::addRow("update as the wire spells it")
            << QJsonObject{{"table", "requests"}, {"type", "UPDATE"}, {"record", row}, {"old_record", key}}
            << true << int(PostgresChange::Type::Update) << "r1";
        QTest::addRow("delete with only the key") << QJsonObject{{"table", "requests"},
                                                                 {"eventType", "DELETE"},
                                                                 {"new", QJsonObject{}},
                                                                 {"old", key}}
                                                  << true << int(PostgresChange::Type::Delete) << "r1";
        QTest::addRow("delete without a key")
            << QJsonObject{{"table", "requests"}, {"eventType", "DELETE"}, {"old", QJsonObject{}}} << false
            << 0 << "";
        QTest::addRow("an error instead of a row") << QJsonObject{{"table", "requests"},
                                                                  {"eventType", "INSERT"},
                                                                  {"new", row},
                                                                  {"errors", "Error 401"}}
                                                   << false << 0 << "";
        QTest::addRow("unknown event")
            << QJsonObject{{"table", "requests"}, {"eventType", "TRUNCATE"}, {"new", row}} << false << 0
            << "";
    }

    void readsChangePayloads() {
        QFETCH(QJsonObject, data);
        QFETCH(bool, readable);
        const auto change = PostgresChange::fromPayload(QJsonObject{{"data", data}, {"ids", QJsonArray{7}}});
        QCOMPARE(change.has_value(), readable);
        if (readable) {
            QFETCH(int, type);
            QFETCH(QString, key);
            QCOMPARE(int(change->type), type);
            const QJsonObject& row =
                change->type == PostgresChange::Type::Delete ? change->oldRecord : change->record;
            QCOMPARE(row.value("id").toString(), key);
            QCOMPARE(change->subscriptionIds, QList<qint64>{7});
        }
    }

    void retryDelaysGrowToTheCapWithJitter_data() {
        QTest::addColumn<int>("attempt");
        QTest::addColumn<double>("random");
        QTest::addColumn<int>("expectedMs");
        QTest::addRow("first, lowest") << 0 << 0.0 << 500;
        QTest::addRow("first, highest") << 0 << 0.999 << 999;
        QTest::addRow("third doubles twice") << 2 << 0.5 << 3000;
        QTest::addRow("capped") << 10 << 0.0 << 15000;
        QTest::addRow("capped, highest") << 40 << 1.0 << 30000;
        QTest::addRow("negative attempt is the first") << -3 << 0.0 << 500;
    }

    void retryDelaysGrowToTheCapWithJitter() {
        QFETCH(int, attempt);
        QFETCH(double, random);
        QFETCH(int, expectedMs);
        QCOMPARE(backend::retryDelay(attempt, std::chrono::milliseconds(1000),
                                     std::chrono::milliseconds(30000), random)
                     .count(),
                 expectedMs);
    }

    void sendsHeartbeatsAndReconnectsWhenOneIsNotAnswered() {
        RealtimeFixture f(std::chrono::milliseconds(100));
        RealtimeChannel* channel = f.subscribe();
        QSignalSpy subscribed(channel, &RealtimeChannel::subscribed);
        QVERIFY(subscribed.wait(3000));
        QTRY_VERIFY_WITH_TIMEOUT(f.server.events("heartbeat").size() >= 2, 3000);
        const QJsonObject beat = f.server.events("heartbeat").first();
        QCOMPARE(beat.value("topic").toString(), QStringLiteral("phoenix"));
        QCOMPARE(beat.value("payload").toObject(), QJsonObject());
        QVERIFY(!beat.value("ref").toString().isEmpty());
        QCOMPARE(f.server.connections.size(), 1);

        // A server that stops answering is left for a new connection, and the channel joins again.
        f.server.answerHeartbeats = false;
        QTRY_COMPARE_WITH_TIMEOUT(f.server.connections.size(), 2, 3000);
        QTRY_COMPARE_WITH_TIMEOUT(subscribed.size(), 2, 3000);
        QCOMPARE(f.server.received.constLast().first, 1);
    }

    void reconnectsAndJoinsAgainAfterTheConnectionDrops() {
        RealtimeFixture f;
        RealtimeChannel* channel = f.subscribe();
        QSignalSpy subscribed(channel, &RealtimeChannel::subscribed);
        QSignalSpy connection(&f.realtime, &RealtimeClient::connectionChanged);
        QVERIFY(subscribed.wait(3000));

        f.server.dropNewest();
        QTRY_COMPARE_WITH_TIMEOUT(subscribed.size(), 2, 3000);
        QCOMPARE(f.server.connections.size(), 2);
        QCOMPARE(f.server.events("phx_join").size(), 2);
        QCOMPARE(lastJoinToken(f.server), QStringLiteral("access-1"));
        QCOMPARE(connection.size(), 3); // up, down, up
        QCOMPARE(connection.at(1).first().toBool(), false);

        // Changes on the new connection reach the same channel.
        QSignalSpy changed(channel, &RealtimeChannel::changeReceived);
        f.server.send(changeMessage({{"table", "groups"},
                                     {"eventType", "DELETE"},
                                     {"old", QJsonObject{{"id", "g1"}}},
                                     {"new", QJsonObject{}}}));
        QVERIFY(changed.wait(3000));
    }

    void joinsAgainAfterARefusalAnErrorAndAClose() {
        RealtimeFixture f;
        f.server.joinAnswers = {false, std::nullopt, true};
        RealtimeChannel* channel = f.subscribe();
        QSignalSpy subscribed(channel, &RealtimeChannel::subscribed);
        QSignalSpy errors(channel, &RealtimeChannel::channelError);
        // Refused, then not answered (time-out), then joined: all on one connection.
        QVERIFY(subscribed.wait(5000));
        QCOMPARE(errors.size(), 2);
        QCOMPARE(errors.first().first().toString(), QStringLiteral("Invalid token"));
        QCOMPARE(f.server.events("phx_join").size(), 3);
        QCOMPARE(f.server.connections.size(), 1);

        for (const char* event : {"phx_error", "system", "phx_close"}) {
            const int before = int(subscribed.size());
            QJsonObject payload;
            if (QByteArray(event) == "system") {
                payload = {
                    {"status", "error"}, {"extension", "postgres_changes"}, {"message", "Token has expired"}};
            }
            f.server.send({{"topic", "realtime:pictally"},
                           {"event", event},
                           {"payload", payload},
                           {"ref", lastJoinRef(f.server)},
                           {"join_ref", lastJoinRef(f.server)}});
            QTRY_COMPARE_WITH_TIMEOUT(int(subscribed.size()), before + 1, 3000);
        }
        QCOMPARE(channel->state(), RealtimeChannel::State::Joined);
        QCOMPARE(f.server.events("phx_join").size(), 6);
    }

    void handsARefreshedTokenToTheJoinedChannel() {
        RealtimeFixture f;
        f.http.server.setHandler([](const RecordedRequest&) {
            return ScriptedReply::json(
                200, ClientFixture::sessionReply("access-2", "refresh-2", secondsFromNow(3600)));
        });
        RealtimeChannel* channel = f.subscribe();
        QSignalSpy subscribed(channel, &RealtimeChannel::subscribed);
        QVERIFY(subscribed.wait(3000));

        QVERIFY(run(f.http.client->auth().refreshSession()).value);
        QTRY_COMPARE_WITH_TIMEOUT(f.server.events("access_token").size(), 1, 3000);
        const QJsonObject message = f.server.events("access_token").first();
        QCOMPARE(message.value("topic").toString(), QStringLiteral("realtime:pictally"));
        QCOMPARE(at(message, {"payload", "access_token"}).toString(), QStringLiteral("access-2"));
        QCOMPARE(message.value("join_ref").toString(), lastJoinRef(f.server));
        // The same user: the channel stays joined, no second join.
        QCOMPARE(f.server.events("phx_join").size(), 1);

        // After a reconnection the join carries the refreshed token.
        f.server.dropNewest();
        QTRY_COMPARE_WITH_TIMEOUT(subscribed.size(), 2, 3000);
        QCOMPARE(lastJoinToken(f.server), QStringLiteral("access-2"));
    }

    void leavesOnUnsubscribeAndStaysAwayAfterDisconnect() {
        RealtimeFixture f;
        RealtimeChannel* channel = f.subscribe();
        QSignalSpy subscribed(channel, &RealtimeChannel::subscribed);
        QVERIFY(subscribed.wait(3000));
        channel->unsubscribe();
        QTRY_COMPARE_WITH_TIMEOUT(f.server.events("phx_leave").size(), 1, 3000);
        QCOMPARE(f.server.events("phx_leave").constFirst().value("topic").toString(),
                 QStringLiteral("realtime:pictally"));

        f.realtime.disconnectFromServer();
        QTRY_VERIFY_WITH_TIMEOUT(!f.realtime.isConnected(), 3000);
        QTest::qWait(400);
        QCOMPARE(f.server.connections.size(), 1);
    }
};

QTEST_GUILESS_MAIN(RealtimeTest)
#include "realtime_test.moc"
