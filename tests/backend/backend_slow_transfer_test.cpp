// Uploads and downloads of clients that stall or crawl: they hold no handler thread, so
// another client's requests are answered at once, and they are ended once they stall past the
// idle timeout or fall below the minimum rate. Run with 64 handler threads, an idle timeout of
// 3 s and a minimum rate of 1024 bytes a second (see CMakeLists.txt).

#include "backend_client.h"
#include "group_world.h"
#include "raw_connection.h"

#include <QtTest>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

using namespace backendtest;
using namespace std::chrono_literals;

namespace {

// More than the server's 64 handler threads.
constexpr int crowd = 70;

} // namespace

class BackendSlowTransferTest : public QObject {
    Q_OBJECT

private:
    Client api;
    GroupWorld world{api};
    int m_files = 0;

    [[nodiscard]] std::string url() const { return env("PICTALLY_TEST_BACKEND_URL"); }

    // The health check from another client address, and how long it took.
    std::pair<int, std::chrono::milliseconds> healthFromElsewhere() const {
        const auto start = std::chrono::steady_clock::now();
        RawConnection connection(url(), "127.0.0.2");
        if (!connection.connected() ||
            !connection.send("GET /auth/v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\napikey: " + api.publishableKey() +
                             "\r\n\r\n")) {
            return {0, 0ms};
        }
        const auto reply = connection.read(5s);
        return {reply.status,
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)};
    }

    std::string newPath() { return world.fill("{G}/{R}/{BOB}/") + "17000000000" + std::to_string(m_files++) + "-0-x.jpg"; }

    // The start of an upload Bob may make: its header and the first bytes of a larger body.
    std::string uploadStart(const std::string& path, std::size_t declared, const std::string& first) const {
        return "POST /storage/v1/object/photos/" + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\napikey: " +
               api.publishableKey() + "\r\nAuthorization: Bearer " + world.tokens.at("B") +
               "\r\nContent-Type: image/jpeg\r\nContent-Length: " + std::to_string(declared) + "\r\n\r\n" + first;
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(api.configured(), "run through tests/backend/with-backend.sh");
        world.build();
    }

    void stalledUploadsDelayNobody() {
        std::vector<std::unique_ptr<RawConnection>> uploads;
        for (int i = 0; i < crowd; ++i) {
            uploads.push_back(std::make_unique<RawConnection>(url()));
            QVERIFY(uploads.back()->connected());
            QVERIFY(uploads.back()->send(uploadStart(newPath(), 1000000, "0123456789")));
        }
        std::this_thread::sleep_for(500ms); // every upload reached the server
        const auto [status, took] = healthFromElsewhere();
        QCOMPARE(status, 200);
        QVERIFY2(took < 1s, qPrintable(QStringLiteral("health check took %1 ms").arg(took.count())));
    }

    void slowDownloadsDelayNobody() {
        const auto path = newPath();
        const std::string bytes(16 * 1024 * 1024, 'p');
        QCOMPARE(api.call("POST", "/storage/v1/object/photos/" + path, std::nullopt, world.who("B"),
                          {{"Content-Type", "image/jpeg"}}, bytes)
                     .status,
                 200);
        const auto signedUrl = api.call("POST", "/storage/v1/object/sign/photos/" + path, json{{"expiresIn", 600}},
                                        world.who("B"))
                                   .body.value("signedURL", std::string());
        QVERIFY(!signedUrl.empty());
        const auto get = "GET /storage/v1" + signedUrl + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

        {
            // Clients that ask for the file and take in next to nothing of it.
            std::vector<std::unique_ptr<RawConnection>> downloads;
            for (int i = 0; i < crowd; ++i) {
                downloads.push_back(std::make_unique<RawConnection>(url(), nullptr, 4096));
                QVERIFY(downloads.back()->connected());
                QVERIFY(downloads.back()->send(get));
            }
            std::this_thread::sleep_for(500ms);
            const auto [status, took] = healthFromElsewhere();
            QCOMPARE(status, 200);
            QVERIFY2(took < 1s, qPrintable(QStringLiteral("health check took %1 ms").arg(took.count())));
        }
        // Once they are gone, the same client gets the whole file.
        const auto whole = api.call("GET", "/storage/v1" + signedUrl, std::nullopt, As::noKey());
        QCOMPARE(whole.status, 200);
        QCOMPARE(whole.raw.size(), bytes.size());
    }

    // An upload that stops is ended after the idle timeout; one that keeps sending a byte now
    // and then is ended once it falls below the minimum rate.
    void stalledAndCrawlingUploadsAreEnded() {
        RawConnection stalled(url(), "127.0.0.3");
        QVERIFY(stalled.send(uploadStart(newPath(), 1000000, "0123456789")));
        const auto start = std::chrono::steady_clock::now();
        QVERIFY2(stalled.closedWithin(8s), "a stalled upload was not ended");
        QVERIFY(std::chrono::steady_clock::now() - start > 2s);

        RawConnection crawling(url(), "127.0.0.4");
        QVERIFY(crawling.send(uploadStart(newPath(), 1000000, "0")));
        bool ended = false;
        for (int i = 0; i < 20 && !ended; ++i) {
            ended = !crawling.send("1") || crawling.closedWithin(500ms);
        }
        QVERIFY2(ended, "an upload of two bytes a second was not ended");
    }
};

QTEST_GUILESS_MAIN(BackendSlowTransferTest)
#include "backend_slow_transfer_test.moc"
