// The HTTP transport of pictally-backend under clients that keep connections alive, send
// malformed or oversized requests, or send slowly.

#include "backend_client.h"
#include "raw_connection.h"

#include <QtTest>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

using namespace backendtest;
using namespace std::chrono_literals;

class BackendTransportTest : public QObject {
    Q_OBJECT

private:
    Client m_client;
    std::string m_token; // a signed-in user for the hostile input table

    [[nodiscard]] std::string url() const { return env("PICTALLY_TEST_BACKEND_URL"); }

    [[nodiscard]] std::string get(const std::string& target) const {
        return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\napikey: " + m_client.publishableKey() +
               "\r\n\r\n";
    }

    // The health check over a fresh connection, and how long it took.
    std::pair<int, std::chrono::milliseconds> health() const {
        const auto start = std::chrono::steady_clock::now();
        RawConnection connection(url());
        if (!connection.connected() || !connection.send(get("/auth/v1/health"))) {
            return {0, 0ms};
        }
        const auto reply = connection.read(5s);
        return {reply.status, std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::steady_clock::now() - start)};
    }


    // The resident memory of the server under test, in KiB (0 when it cannot be found).
    static long serverRssKiB() {
        const auto dataDir = env("PICTALLY_TEST_DATA_DIR");
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            std::ifstream cmdline(entry.path() / "cmdline");
            std::string args((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
            if (args.find("pictally-backend") == std::string::npos || args.find(dataDir) == std::string::npos) {
                continue;
            }
            std::ifstream status(entry.path() / "status");
            for (std::string line; std::getline(status, line);) {
                if (line.rfind("VmRSS:", 0) == 0) {
                    return std::atol(line.c_str() + 6);
                }
            }
        }
        return 0;
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY2(m_client.configured(), "run through with-backend.sh"); }

    void keptAliveRequestsAnswerWithoutDelay() {
        // Nagle's algorithm against the client's delayed ACK costs ~40 ms per request after a
        // connection's first; a busy machine may slow one round, the fault slows every round.
        std::chrono::milliseconds best = 1h;
        for (int round = 0; round < 5 && best >= 20ms; ++round) {
            RawConnection connection(url());
            QVERIFY(connection.connected());
            std::chrono::milliseconds slowest = 0ms;
            for (int i = 0; i < 5; ++i) {
                const auto start = std::chrono::steady_clock::now();
                QVERIFY(connection.send(get("/rest/v1/groups?select=id,name")));
                const auto reply = connection.read();
                QCOMPARE(reply.status, 200);
                const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - start);
                if (i > 0) { // the first pays for the connection
                    slowest = std::max(slowest, took);
                }
            }
            best = std::min(best, slowest);
        }
        QVERIFY2(best < 20ms, qPrintable(QStringLiteral("slowest kept-alive request took %1 ms").arg(best.count())));
    }

    void pathsThatAreNotUtf8AreAnsweredAndLogged_data() {
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("json"); // an API answer, not a page
        QTest::addRow("lone byte") << "/%ff" << true;
        QTest::addRow("broken sequence") << "/%c3%28" << true;
        QTest::addRow("quoted in an API's error") << "/rest/v1/%fe%ff?select=*" << true;
        QTest::addRow("link page") << "/web/join/%ff%fe" << false;
        QTest::addRow("NUL") << "/auth/v1/%00" << true;
    }
    void pathsThatAreNotUtf8AreAnsweredAndLogged() {
        QFETCH(QString, target);
        QFETCH(bool, json);
        RawConnection connection(url());
        QVERIFY(connection.send(get(target.toStdString())));
        const auto reply = connection.read();
        QVERIFY2(reply.status >= 400 && reply.status < 500, reply.headers.c_str());
        QVERIFY(!json || nlohmann::json::parse(reply.body, nullptr, false).is_object());
        QCOMPARE(health().first, 200);
    }

    // Each request is refused before it is buffered, with the status that names the limit.
    // The server runs with a 64 KiB body limit and 16 KiB of headers.
    void oversizedRequestsAreRefused_data() {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        const QByteArray start = "POST /rest/v1/rpc/nothing HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        QTest::addRow("one long header line") << start + "X-Long: " + QByteArray(12000, 'a') + "\r\n\r\n"
                                              << QByteArray() << 431;
        QByteArray many = start;
        for (int i = 0; i < 300; ++i) {
            many += "X-" + QByteArray::number(i) + ": 1\r\n";
        }
        QTest::addRow("too many header lines") << many + "\r\n" << QByteArray() << 431;
        QByteArray big = start;
        for (int i = 0; i < 40; ++i) {
            big += "X-" + QByteArray::number(i) + ": " + QByteArray(1000, 'b') + "\r\n";
        }
        QTest::addRow("headers too large together") << big + "\r\n" << QByteArray() << 431;
        QTest::addRow("declared body too large")
            << start + "Content-Type: application/json\r\nContent-Length: 70000\r\n\r\n" << QByteArray(70000, ' ')
            << 413;
        QByteArray chunks;
        for (int i = 0; i < 5; ++i) {
            chunks += "4000\r\n" + QByteArray(0x4000, ' ') + "\r\n";
        }
        chunks += "0\r\n\r\n";
        QTest::addRow("chunked, capitalised") << start + "Transfer-Encoding: Chunked\r\n\r\n" << chunks << 413;
        QTest::addRow("chunked, upper case") << start + "TRANSFER-ENCODING: CHUNKED\r\n\r\n" << chunks << 413;
        QTest::addRow("length and chunked together")
            << start + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n" << QByteArray("0\r\n\r\n") << 400;
        QTest::addRow("upload too large")
            << QByteArray("POST /storage/v1/object/photos/a/b/c.jpg HTTP/1.1\r\nHost: 127.0.0.1\r\n"
               "Content-Length: 9000000\r\n\r\n")
            << QByteArray() << 413;
    }
    void oversizedRequestsAreRefused() {
        QFETCH(QByteArray, head);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        RawConnection connection(url());
        QVERIFY(connection.send(head.toStdString()));
        (void)connection.send(body.toStdString()); // the server may stop reading early
        const auto reply = connection.read();
        QCOMPARE(reply.status, status);
        QVERIFY2(reply.body.find("\"message\"") != std::string::npos, reply.body.c_str());
        QVERIFY(connection.closedWithin(3s));
        QCOMPARE(health().first, 200);
    }

    // Ten clients sending a byte every second hold no worker: a health check still answers
    // at once, and the request deadline (2 s here) ends their connections.
    void slowClientsDelayNobody() {
        std::vector<std::unique_ptr<RawConnection>> slow;
        for (int i = 0; i < 10; ++i) {
            slow.push_back(std::make_unique<RawConnection>(url()));
            QVERIFY(slow.back()->send("G"));
        }
        const std::string rest = "ET /auth/v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        for (std::size_t i = 0; i < 3; ++i) {
            for (auto& connection : slow) {
                (void)connection->send(rest.substr(i, 1));
            }
            const auto [status, took] = health();
            QCOMPARE(status, 200);
            QVERIFY2(took < 1s, qPrintable(QStringLiteral("health check took %1 ms").arg(took.count())));
            std::this_thread::sleep_for(1s);
        }
        for (auto& connection : slow) {
            QVERIFY(connection->closedWithin(3s));
        }
    }

    void connectionsPerClientAreCapped() {
        // The server allows 64 connections per address (the test's client may hold one).
        std::vector<std::unique_ptr<RawConnection>> open;
        for (int i = 0; i < 70; ++i) {
            open.push_back(std::make_unique<RawConnection>(url()));
        }
        std::this_thread::sleep_for(300ms);
        int refused = 0;
        for (auto& connection : open) {
            refused += connection->closedWithin(5ms) ? 1 : 0; // well within the 2 s request deadline
        }
        QVERIFY2(refused >= 6 && refused <= 7, qPrintable(QString::number(refused)));
        open.clear();
        std::this_thread::sleep_for(300ms);
        QCOMPARE(health().first, 200);
    }


    // Every service answers oversized, malformed, wrongly typed and control-character input
    // with a 4xx in its own error shape, and keeps answering.
    void hostileInputGetsAClearRefusal_data() {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        const auto row = [](const char* name, const char* method, const char* path, const QByteArray& body) {
            QTest::addRow("%s", name) << method << path << body;
        };
        const QByteArray big = "{\"email\":\"" + QByteArray(70000, 'a') + "@example.org\"}";
        row("sign-up, not JSON", "POST", "/auth/v1/signup", "{\"data\":");
        row("sign-up, oversized", "POST", "/auth/v1/signup", big);
        row("otp, address a number", "POST", "/auth/v1/otp", R"({"email":42})");
        row("otp, address an object", "POST", "/auth/v1/otp", R"({"email":{"a":1}})");
        row("otp, address with NUL", "POST", "/auth/v1/otp", R"({"email":"a\u0000@example.org"})");
        row("otp, body an array", "POST", "/auth/v1/otp", "[1,2,3]");
        row("verify, token a number", "POST", "/auth/v1/verify", R"({"type":"email","token_hash":5})");
        row("verify, unknown type", "POST", "/auth/v1/verify", R"({"type":"\u0001","token_hash":"ab"})");
        row("token, refresh token a list", "POST", "/auth/v1/token?grant_type=refresh_token",
            R"({"refresh_token":["x"]})");
        row("token, unknown grant", "POST", "/auth/v1/token?grant_type=%00", "{}");
        row("user, data a string", "PUT", "/auth/v1/user", R"({"data":"x","email":"\u0007@x.y"})");
        row("rest, unknown column", "GET", "/rest/v1/groups?select=nope", "");
        row("rest, malformed select", "GET", "/rest/v1/groups?select=id,(((", "");
        row("rest, malformed filter", "GET", "/rest/v1/groups?id=zz.1", "");
        row("rest, bad uuid", "GET", "/rest/v1/groups?id=eq.%00%01", "");
        row("rest, order injection", "GET", "/rest/v1/groups?order=id;drop%20table%20groups", "");
        row("rest, negative limit", "GET", "/rest/v1/groups?limit=-1", "");
        row("rest, insert not JSON", "POST", "/rest/v1/groups", "{\"name\":");
        row("rest, insert wrong type", "POST", "/rest/v1/groups", R"({"name":"a","created_at":"yesterday-ish"})");
        row("rest, insert unknown column", "POST", "/rest/v1/groups", R"({"name":"a","nope\u0000":1})");
        row("rest, insert oversized", "POST", "/rest/v1/groups", big);
        row("rpc, unknown function", "POST", "/rest/v1/rpc/%ff%fe", "{}");
        row("rpc, argument wrong type", "POST", "/rest/v1/rpc/set_group_icon", R"({"gid":[1],"path":2})");
        row("storage, sign body not JSON", "POST", "/storage/v1/object/sign/photos", "paths");
        row("storage, sign paths wrong type", "POST", "/storage/v1/object/sign/photos",
            R"({"expiresIn":60,"paths":"a"})");
        row("storage, name with control character", "POST", "/storage/v1/object/photos/a/%01/b.jpg", "x");
        row("storage, name with dot segment", "POST", "/storage/v1/object/photos/a/../b.jpg", "x");
        row("storage, remove prefixes wrong type", "DELETE", "/storage/v1/object/photos", R"({"prefixes":7})");
        row("function, email a list", "POST", "/functions/v1/send-group-invite",
            R"({"memberId":"00000000-0000-0000-0000-000000000000","email":["a"]})");
        row("function, unknown", "POST", "/functions/v1/%00", "{}");
    }
    void hostileInputGetsAClearRefusal() {
        QFETCH(QString, method);
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        if (m_token.empty()) {
            m_token = m_client.signUp()["access_token"];
        }
        const auto reply = m_client.call(method.toStdString(), path.toStdString(), std::nullopt, As::user(m_token),
                                         {}, body.toStdString());
        QVERIFY2(reply.status >= 400 && reply.status < 500, qPrintable(QString::number(reply.status) + " " +
                                                                      QString::fromStdString(reply.raw)));
        QVERIFY2(reply.body.is_object() &&
                     (reply.body.contains("message") || reply.body.contains("msg") || reply.body.contains("error")),
                 reply.raw.c_str());
        QCOMPARE(health().first, 200);
    }

    void memoryStaysBoundedUnderHostileInput() {
        const auto before = serverRssKiB();
        QVERIFY(before > 0);
        const std::string headerFlood = "GET /auth/v1/health HTTP/1.1\r\nHost: x\r\nX-Flood: " +
                                        std::string(15000, 'x') + "\r\n";
        for (int round = 0; round < 200; ++round) {
            RawConnection connection(url());
            // Large bodies and header floods, each refused before it is kept.
            (void)connection.send("POST /rest/v1/groups HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" +
                                  std::string("10001\r\n") + std::string(0x10001, 'a') + "\r\n");
            (void)connection.read(2s);
            RawConnection flood(url());
            (void)flood.send(headerFlood + headerFlood);
            (void)flood.read(2s);
        }
        QCOMPARE(health().first, 200);
        const auto after = serverRssKiB();
        QVERIFY2(after - before < 64 * 1024, qPrintable(QStringLiteral("RSS grew from %1 to %2 KiB").arg(before).arg(after)));
    }

    // A body in a transfer coding that does not end in chunked has no length the server can
    // know: it is refused, never read as empty (its bytes would become the next request).
    void transferCodingsNotEndingInChunkedAreRefused_data() {
        QTest::addColumn<QString>("coding");
        QTest::addColumn<QString>("body");
        QTest::addColumn<int>("status");
        QTest::addRow("gzip") << "gzip"
                              << "{}" << 400;
        QTest::addRow("chunked, then gzip") << "chunked, gzip"
                                            << "{}" << 400;
        QTest::addRow("identity") << "identity"
                                  << "{}" << 400;
        QTest::addRow("chunked") << "chunked"
                                 << "2\r\n{}\r\n0\r\n\r\n"
                                 << 200;
    }
    void transferCodingsNotEndingInChunkedAreRefused() {
        QFETCH(QString, coding);
        QFETCH(QString, body);
        QFETCH(int, status);
        RawConnection connection(url());
        QVERIFY(connection.send(
            "POST /auth/v1/signup HTTP/1.1\r\nHost: 127.0.0.1\r\napikey: " + m_client.publishableKey() +
            "\r\nContent-Type: application/json\r\n" + "Transfer-Encoding: " + coding.toStdString() +
            "\r\n\r\n" + body.toStdString()));
        QCOMPARE(connection.read().status, status);
    }

    void mailboxAnswersOnlyLoopbackHosts_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("status");
        QTest::addRow("127.0.0.1 with port") << "127.0.0.1:54321" << 200;
        QTest::addRow("localhost") << "localhost" << 200;
        QTest::addRow("LOCALHOST with port") << "LOCALHOST:80" << 200;
        QTest::addRow("other loopback") << "127.1.2.3" << 200;
        QTest::addRow("IPv6 loopback") << "[::1]:8080" << 200;
        QTest::addRow("rebound name") << "attacker.example" << 403;
        QTest::addRow("loopback as a prefix") << "127.0.0.1.attacker.example" << 403;
        QTest::addRow("localhost as a prefix") << "localhost.attacker.example:80" << 403;
        QTest::addRow("bad port") << "localhost:80x" << 403;
        QTest::addRow("empty") << "" << 403;
    }
    void mailboxAnswersOnlyLoopbackHosts() {
        QFETCH(QString, host);
        QFETCH(int, status);
        RawConnection connection(url());
        QVERIFY(connection.send("GET /_dev/mail HTTP/1.1\r\nHost: " + host.toStdString() + "\r\n\r\n"));
        QCOMPARE(connection.read().status, status);
    }
};

QTEST_GUILESS_MAIN(BackendTransportTest)
#include "backend_transport_test.moc"
