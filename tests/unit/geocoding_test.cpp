#include "fake_server.h"
#include "services/geocoding_service.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QTest>

using testing::FakeServer;
using testing::ScriptedReply;

// The place lookup against a local server standing in for the search service.
class GeocodingTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void sendsTheSearchRequestInOrder();
    void repliesBecomeAPlaceOrNone_data();
    void repliesBecomeAPlaceOrNone();
    void silentServerGivesNoneAfterTheLimit();
    void ownBackendFollowsTheBackendInUse_data();
    void ownBackendFollowsTheBackendInUse();
    void namesShorterThanTwoCharactersAreNotSearched();

private:
    [[nodiscard]] GeocodingService service(std::chrono::milliseconds limit = GeocodingService::exchangeLimit)
    {
        return {m_network, "http", m_server->url().authority(), "Pictally-test/1 (test@example.com)", limit};
    }

    std::unique_ptr<FakeServer> m_server;
    QNetworkAccessManager m_network;
};

void GeocodingTest::init()
{
    m_network.setProxy(QNetworkProxy::NoProxy);
    m_server = std::make_unique<FakeServer>();
}

void GeocodingTest::sendsTheSearchRequestInOrder()
{
    m_server->setHandler([](const auto&) { return ScriptedReply::json(200, "[]"); });
    const auto result = testing::run(service().lookup(u"Ålesund sentrum & havn+"_qs));
    QVERIFY(result.finished);
    QCOMPARE(m_server->requests().size(), 1);
    const auto& request = m_server->requests().first();
    QCOMPARE(request.method, "GET");
    QCOMPARE(request.path(), "/search");
    QCOMPARE(request.query(), "q=%C3%85lesund+sentrum+%26+havn%2B&format=json&limit=1");
    QCOMPARE(request.header("User-Agent"), "Pictally-test/1 (test@example.com)");
}

void GeocodingTest::repliesBecomeAPlaceOrNone_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("name");
    QTest::addColumn<double>("lat");
    QTest::addColumn<double>("lng");
    QTest::addRow("first match") << 200
                                 << QByteArray(R"([{"lat":"59.91","lon":"10.75","display_name":"Oslo, Norge"},)"
                                               R"({"lat":"1","lon":"2","display_name":"Other"}])")
                                 << "Oslo" << 59.91 << 10.75;
    QTest::addRow("no comma") << 200 << QByteArray(R"([{"lat":"-33.5","lon":"151","display_name":"  Sydney "}])")
                              << "Sydney" << -33.5 << 151.0;
    QTest::addRow("empty list") << 200 << QByteArray("[]") << "" << 0.0 << 0.0;
    QTest::addRow("too many requests") << 429 << QByteArray(R"([{"lat":"1","lon":"2","display_name":"x"}])") << ""
                                       << 0.0 << 0.0;
    QTest::addRow("server error") << 500 << QByteArray("oops") << "" << 0.0 << 0.0;
    QTest::addRow("lat as number") << 200 << QByteArray(R"([{"lat":59.91,"lon":"10.75","display_name":"Oslo"}])")
                                   << "" << 0.0 << 0.0;
    QTest::addRow("unparsable number") << 200
                                       << QByteArray(R"([{"lat":"nord","lon":"10.75","display_name":"Oslo"}])")
                                       << "" << 0.0 << 0.0;
    QTest::addRow("no display name") << 200 << QByteArray(R"([{"lat":"1","lon":"2"}])") << "" << 0.0 << 0.0;
    QTest::addRow("not json") << 200 << QByteArray("<html>") << "" << 0.0 << 0.0;
    QTest::addRow("object, not list") << 200 << QByteArray(R"({"lat":"1","lon":"2","display_name":"x"})") << ""
                                      << 0.0 << 0.0;
}

void GeocodingTest::repliesBecomeAPlaceOrNone()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, name);
    QFETCH(double, lat);
    QFETCH(double, lng);
    m_server->setHandler([&](const auto&) { return ScriptedReply::json(status, body); });
    const auto result = testing::run(service().lookup(u"Oslo"_qs));
    QVERIFY(result.finished && !result.error);
    if (name.isEmpty()) {
        QVERIFY(!result.value->has_value());
    } else {
        QCOMPARE(**result.value, (GeocodeResult{lat, lng, name}));
    }
}

void GeocodingTest::silentServerGivesNoneAfterTheLimit()
{
    m_server->setHandler([](const auto&) {
        ScriptedReply reply;
        reply.mode = ScriptedReply::Mode::Silent;
        return reply;
    });
    const auto result = testing::run(service(std::chrono::milliseconds(300)).lookup(u"Oslo"_qs), 3000);
    QVERIFY(result.finished && !result.error);
    QVERIFY(!result.value->has_value());
}

void GeocodingTest::ownBackendFollowsTheBackendInUse_data()
{
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("inUse");
    QTest::addColumn<QString>("expected");
    const QString own = QStringLiteral("127.0.0.1:54321");
    QTest::newRow("own backend, moved") << "http" << own << "http://127.0.0.1:42659" << "http://127.0.0.1:42659";
    QTest::newRow("own backend, not moved") << "http" << own << "" << "http://127.0.0.1:54321";
    QTest::newRow("own backend, moved to a hosted one")
        << "http" << own << "https://x.example.org" << "https://x.example.org";
    QTest::newRow("public service stays") << "https" << "nominatim.openstreetmap.org" << "http://127.0.0.1:42659"
                                          << "https://nominatim.openstreetmap.org";
    QTest::newRow("another port is another service") << "http" << "127.0.0.1:8080" << "http://127.0.0.1:42659"
                                                     << "http://127.0.0.1:8080";
    QTest::newRow("another scheme is another service") << "https" << own << "http://127.0.0.1:42659"
                                                       << "https://127.0.0.1:54321";
}

void GeocodingTest::ownBackendFollowsTheBackendInUse()
{
    QFETCH(QString, scheme);
    QFETCH(QString, host);
    QFETCH(QString, inUse);
    QFETCH(QString, expected);
    const PlaceServiceAddress address =
        placeServiceFor(scheme, host, QUrl(QStringLiteral("http://127.0.0.1:54321")), QUrl(inUse));
    QCOMPARE(address.scheme + QStringLiteral("://") + address.host, expected);
}

void GeocodingTest::namesShorterThanTwoCharactersAreNotSearched()
{
    m_server->setHandler(
        [](const auto&) { return ScriptedReply::json(200, R"([{"lat":"1","lon":"2","display_name":"Å"}])"); });
    for (const auto& query : {u"Å"_qs, u" s "_qs, u"😀"_qs}) {
        const auto result = testing::run(service().lookup(query));
        QVERIFY(result.finished && !result.error);
        QVERIFY(!result.value->has_value());
    }
    QCOMPARE(m_server->requests().size(), 0);
    // Two characters are enough.
    const auto result = testing::run(service().lookup(u"Ås"_qs));
    QVERIFY(result.finished && result.value->has_value());
    QCOMPARE(m_server->requests().size(), 1);
}

QTEST_GUILESS_MAIN(GeocodingTest)
#include "geocoding_test.moc"
