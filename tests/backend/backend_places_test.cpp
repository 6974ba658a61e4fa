// Place search and reverse look-up over the GeoNames places that with-places.sh loaded:
// the search endpoint's answers, the place a photo's position gets, and a photo whose EXIF
// block carries a position getting its place name through extract-photo-exif.

#include "exif_jpeg.h"
#include "group_world.h"
#include "raw_connection.h"

#include <QTest>

using namespace backendtest;

class BackendPlacesTest : public QObject {
    Q_OBJECT

private:
    Client api;
    GroupWorld world{api};

    // The display name the search finds for `query`, or "" for none.
    std::string search(const std::string& query, const char* path = "/search") {
        const auto r = api.call("GET", std::string(path) + "?q=" + enc(query) + "&format=json&limit=1", std::nullopt,
                                As::noKey());
        if (r.status != 200 || !r.body.is_array()) {
            QTest::qFail(("search answered " + std::to_string(r.status) + ": " + r.raw).c_str(), __FILE__, __LINE__);
            return "?";
        }
        if (r.body.empty()) {
            return "";
        }
        const auto& place = r.body[0];
        // The same shape as the public service: coordinates as text.
        if (!place["lat"].is_string() || !place["lon"].is_string()) {
            QTest::qFail("coordinates are not text", __FILE__, __LINE__);
        }
        return place.value("display_name", "");
    }

private Q_SLOTS:
    void initTestCase() { world.build(); }

    void searchRanksExactAndPrefixMatchesByPopulation_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("found");
        QTest::addRow("exact, the largest of its name") << "Bergen" << "Bergen, NO";
        QTest::addRow("case and spaces") << "  bERGEN " << "Bergen, NO";
        QTest::addRow("without diacritics") << "alesund" << "Ålesund, NO";
        QTest::addRow("ø written as o") << "tromso" << "Tromsø, NO";
        QTest::addRow("prefix") << "Trondh" << "Trondheim, NO";
        QTest::addRow("exact before a larger prefix match") << "Oslo" << "Oslo, NO";
        QTest::addRow("unknown") << "Xqzzyplace"
                                 << "";
        QTest::addRow("SQL-looking") << "x' or '1'='1" << "";
        QTest::addRow("LIKE wildcards are literal") << "o%"
                                                    << "";
    }

    void searchRanksExactAndPrefixMatchesByPopulation() {
        QFETCH(QString, query);
        QFETCH(QString, found);
        QCOMPARE(QString::fromStdString(search(query.toStdString())), found);
    }

    // A single character matches a good part of the world and costs as much to sort.
    void queriesShorterThanTwoCharactersAreRefused() {
        for (const std::string query : {"", "   ", "s", " S ", "%", "\xc3\x85"}) {
            const auto r = api.call("GET", "/search?q=" + enc(query) + "&format=json&limit=1", std::nullopt,
                                    As::noKey());
            QVERIFY2(r.status == 400 && r.body.contains("error"), (query + ": " + r.raw).c_str());
        }
        const auto two =
            api.call("GET", "/search?q=" + enc("Ås") + "&format=json", std::nullopt, As::noKey());
        QVERIFY2(two.status == 200 && two.body.is_array() && two.body.size() == 1, two.raw.c_str());
    }

    // Each client address has its own budget of searches (20 a minute in this test).
    void searchesAreLimitedPerClient() {
        const auto searchFrom = [this](const char* source) {
            RawConnection connection(env("PICTALLY_TEST_BACKEND_URL"), source);
            (void)connection.send("GET /search?q=Oslo&format=json HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
            return connection.read().status;
        };
        for (int n = 0; n < 20; ++n) {
            QCOMPARE(searchFrom("127.0.0.5"), 200);
        }
        QCOMPARE(searchFrom("127.0.0.5"), 429);
        QCOMPARE(searchFrom("127.0.0.6"), 200);
    }

    void searchAnswersUnderItsOwnPathToo() { QCOMPARE(search("Bergen", "/places/v1/search"), std::string("Bergen, NO")); }

    void photoPositionsGetTheNearestPlaceWithin15Km_data() {
        QTest::addColumn<double>("lat");
        QTest::addColumn<double>("lng");
        QTest::addColumn<QString>("place"); // "" for none
        QTest::addRow("in Oslo") << 59.9139 << 10.7522 << "Oslo";
        QTest::addRow("far out at sea") << 66.0 << 2.0 << "";
        QTest::addRow("on a border, the nearer side") << 41.9 << 12.45 << "Vatican City";
        QTest::addRow("near the Swedish border") << 59.0917 << 11.2767 << "Halden";
        QTest::addRow("a name the country has twice") << 61.0571 << 6.5781 << "Vik, NO-46";
    }

    void photoPositionsGetTheNearestPlaceWithin15Km() {
        QFETCH(double, lat);
        QFETCH(double, lng);
        QFETCH(QString, place);
        const std::string path = world.fill("{G}/{R}/{BOB}/") + std::to_string(qHash(QString::number(lat) + QString::number(lng))) + ".jpg";
        const auto r = api.call("POST", "/rest/v1/photo_meta",
                                json{{"storage_path", path}, {"group_id", world.ids["G"]}, {"lat", lat}, {"lng", lng}},
                                As::service(), {{"Prefer", "return=representation"}});
        QCOMPARE(r.status, 201);
        const json stored = r.body.is_array() ? r.body[0]["place"] : r.body["place"];
        QCOMPARE(QString::fromStdString(stored.is_null() ? std::string() : stored.get<std::string>()), place);
    }

    void extractedPhotoShowsItsPlaceName() {
        const auto path = world.fill("{G}/{R}/{BOB}/1700000000000-0-oslo.jpg");
        QCOMPARE(api.call("POST", "/storage/v1/object/photos/" + path, std::nullopt, world.who("B"),
                          {{"Content-Type", "image/jpeg"}}, exifJpeg(true))
                     .status,
                 200);
        const auto r = api.call("POST", "/functions/v1/extract-photo-exif",
                                json{{"groupId", world.ids["G"]}, {"paths", json::array({path})}}, world.who("A"));
        QCOMPARE(r.status, 200);
        const auto meta = api.call("GET", "/rest/v1/photo_meta?select=place&storage_path=eq." + enc(path), std::nullopt,
                                   world.who("A"));
        QCOMPARE(meta.status, 200);
        QCOMPARE(meta.body.size(), std::size_t(1));
        JCOMPARE(meta.body[0]["place"], "Oslo");
    }
};

QTEST_GUILESS_MAIN(BackendPlacesTest)
#include "backend_places_test.moc"
