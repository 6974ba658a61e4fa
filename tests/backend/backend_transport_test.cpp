// The HTTP transport of pictally-backend under clients that keep connections alive, send
// malformed or oversized requests, or send slowly.

#include "backend_client.h"
#include "raw_connection.h"

#include <QtTest>
#include <algorithm>
#include <chrono>
#include <vector>

using namespace backendtest;
using namespace std::chrono_literals;

class BackendTransportTest : public QObject {
    Q_OBJECT

private:
    Client m_client;

    [[nodiscard]] std::string url() const { return env("PICTALLY_TEST_BACKEND_URL"); }

    [[nodiscard]] std::string get(const std::string& target) const {
        return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\napikey: " + m_client.publishableKey() +
               "\r\n\r\n";
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY2(m_client.configured(), "run through with-backend.sh"); }

    void keptAliveRequestsAnswerWithoutDelay() {
        // Nagle's algorithm against the client's delayed ACK costs ~40 ms per request after a
        // connection's first; a busy machine may slow one round, the fault slows every round.
        std::chrono::milliseconds best = 1h;
        for (int round = 0; round < 3 && best >= 20ms; ++round) {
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
};

QTEST_GUILESS_MAIN(BackendTransportTest)
#include "backend_transport_test.moc"
