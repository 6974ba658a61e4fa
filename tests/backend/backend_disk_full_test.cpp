// A server whose disk has no room left beyond the free space it must keep (here more than any
// disk has): uploads are refused before their bytes are taken, and nothing is left behind.

#include "group_world.h"

#include <QTest>

using namespace backendtest;

class BackendDiskFullTest : public QObject {
    Q_OBJECT

private:
    Client api;
    GroupWorld world{api};
    httplib::Client http{env("PICTALLY_TEST_BACKEND_URL")};

    httplib::Headers bob(httplib::Headers more = {}) const {
        more.emplace("apikey", api.publishableKey());
        more.emplace("Authorization", "Bearer " + world.tokens.at("B"));
        more.emplace("Tus-Resumable", "1.0.0");
        return more;
    }

    std::string metadata(const std::string& name) const {
        const auto base64 = [](const std::string& text) {
            return QByteArray::fromStdString(text).toBase64().toStdString();
        };
        return "bucketName " + base64("photos") + ",objectName " +
               base64(world.fill("{G}/{R}/{BOB}/") + name) + ",contentType " + base64("video/mp4");
    }

    [[nodiscard]] std::size_t filesUnder(const std::filesystem::path& folder) const {
        std::size_t n = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
            ++n;
        }
        return n;
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(api.configured(), "run through tests/backend/with-backend.sh");
        http.set_read_timeout(30, 0);
        world.build();
    }

    void bytesAreRefusedWhenTheDiskHasNoRoom() {
        const auto objects = api.dataDir() / "storage" / "objects";
        const auto objectsBefore = filesUnder(objects);

        // Creation alone writes no bytes of the file and goes through; its chunk does not.
        const auto created =
            http.Post("/storage/v1/upload/resumable",
                      bob({{"Upload-Length", "5"}, {"Upload-Metadata", metadata("a.mp4")}}), "", "");
        QVERIFY(created);
        QCOMPARE(created->status, 201);
        const auto url = created->get_header_value("Location");
        const auto chunk =
            http.Patch(url, bob({{"Upload-Offset", "0"}}), "abcde", "application/offset+octet-stream");
        QVERIFY(chunk);
        QCOMPARE(chunk->status, 507);
        JCOMPARE(json::parse(chunk->body, nullptr, false)["statusCode"], "507");
        const auto head = http.Head(url, bob());
        QVERIFY(head);
        QCOMPARE(head->get_header_value("Upload-Offset"), std::string("0"));

        // Creation with its bytes: refused whole.
        const auto withData = http.Post("/storage/v1/upload/resumable",
                                        bob({{"Upload-Length", "5"}, {"Upload-Metadata", metadata("b.mp4")}}),
                                        "abcde", "application/offset+octet-stream");
        QVERIFY(withData);
        QCOMPARE(withData->status, 507);

        // A plain upload, in the storage error shape.
        const auto plain = api.call("POST", world.fill("/storage/v1/object/photos/{G}/{R}/{BOB}/c.jpg"),
                                    std::nullopt, world.who("B"), {{"Content-Type", "image/jpeg"}}, "jpeg");
        QCOMPARE(plain.status, 400);
        JCOMPARE(plain.body["statusCode"], "507");

        QCOMPARE(filesUnder(objects), objectsBefore);
        QCOMPARE(filesUnder(api.dataDir() / "storage" / "incoming"), std::size_t{0});
        // Only the empty part of the first upload and its state.
        QCOMPARE(filesUnder(api.dataDir() / "storage" / "resumable"), std::size_t{2});
    }
};

QTEST_GUILESS_MAIN(BackendDiskFullTest)
#include "backend_disk_full_test.moc"
