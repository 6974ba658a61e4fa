// Resumable uploads (TUS 1.0.0) at /storage/v1/upload/resumable of pictally-backend: a round
// trip in chunks stores a byte-identical object that appears only at the end; the protocol's
// refusals (version, stranger, offset, length, type, size); the insert rule checked again on
// completion; uploads left untouched past their expiry (3 s here) removed with their parts.

#include "group_world.h"

#include <QTest>
#include <atomic>
#include <thread>

using namespace backendtest;

namespace {

std::string sampleBytes(std::size_t size) {
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        out[i] = static_cast<char>((i * 13 + i / 509) & 0xff);
    }
    return out;
}

std::string base64(const std::string& text) {
    return QByteArray::fromStdString(text).toBase64().toStdString();
}

std::size_t partsIn(const std::filesystem::path& folder) {
    std::size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        n += entry.path().extension() == ".part" ? 1 : 0;
    }
    return n;
}

std::size_t filesIn(const std::filesystem::path& folder) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) {
        ++n;
    }
    return n;
}

} // namespace

class BackendResumableTest : public QObject {
    Q_OBJECT

private:
    Client api;
    GroupWorld world{api};
    httplib::Client http{env("PICTALLY_TEST_BACKEND_URL")};

    // One request of the protocol; `tus` false leaves Tus-Resumable out.
    Reply tus(const std::string& method, const std::string& path, const As& as, httplib::Headers headers = {},
              const std::string& body = {}, bool version = true) {
        headers.emplace("apikey", as.kind == As::Service ? api.secretKey() : api.publishableKey());
        if (as.kind == As::User) {
            headers.emplace("Authorization", "Bearer " + as.token);
        }
        if (version) {
            headers.emplace("Tus-Resumable", "1.0.0");
        }
        httplib::Result result(nullptr, httplib::Error::Unknown);
        const bool chunk = method == "PATCH" || !body.empty();
        const std::string type = chunk ? "application/offset+octet-stream" : "";
        if (method == "POST") {
            result = http.Post(path, headers, body, type);
        } else if (method == "PATCH") {
            result = http.Patch(path, headers, body, headers.count("Content-Type") ? "" : type);
        } else if (method == "HEAD") {
            result = http.Head(path, headers);
        } else if (method == "DELETE") {
            result = http.Delete(path, headers);
        } else if (method == "OPTIONS") {
            result = http.Options(path, headers);
        } else if (method == "GET") {
            result = http.Get(path, headers);
        }
        return Reply::of(result);
    }

    std::string metadata(const std::string& name, const std::string& type = "video/mp4") const {
        return "bucketName " + base64("photos") + ",objectName " + base64(name) + ",contentType " +
               base64(type) + ",cacheControl " + base64("3600");
    }

    Reply create(const As& as, const std::string& name, std::size_t length, const std::string& body = {}) {
        return tus("POST", "/storage/v1/upload/resumable", as,
                   {{"Upload-Length", std::to_string(length)},
                    {"Upload-Metadata", metadata(name)},
                    {"x-upsert", "false"}},
                   body);
    }

    Reply patch(const As& as, const std::string& url, std::size_t offset, const std::string& bytes) {
        return tus("PATCH", url, as, {{"Upload-Offset", std::to_string(offset)}}, bytes);
    }

    std::string offsetOf(const As& as, const std::string& url) {
        return tus("HEAD", url, as).header("Upload-Offset");
    }

    Reply download(const As& as, const std::string& name) {
        return api.call("GET", "/storage/v1/object/authenticated/photos/" + name, std::nullopt, as);
    }

    std::string bobPath(const std::string& file) const { return world.fill("{G}/{R}/{BOB}/") + file; }
    std::filesystem::path resumableFolder() const { return api.dataDir() / "storage" / "resumable"; }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(api.configured(), "run through tests/backend/with-backend.sh");
        http.set_read_timeout(30, 0);
        world.build();
    }

    void optionsDescribeTheProtocol() {
        const auto r = tus("OPTIONS", "/storage/v1/upload/resumable", As::anon(), {}, {}, false);
        QCOMPARE(r.status, 204);
        QCOMPARE(r.header("Tus-Version"), std::string("1.0.0"));
        QVERIFY(r.header("Tus-Extension").find("creation") != std::string::npos);
        QCOMPARE(r.header("Tus-Max-Size"), std::string("8000000"));
    }

    void chunksMakeAByteIdenticalObjectOnlyAtTheEnd() {
        const auto name = bobPath("1700000000000-0-film.mp4");
        const auto bytes = sampleBytes(3 * 1024 * 1024 + 17);
        const auto objectsBefore = filesIn(api.dataDir() / "storage" / "objects");
        const auto created = create(world.who("B"), name, bytes.size());
        QCOMPARE(created.status, 201);
        QCOMPARE(created.header("Tus-Resumable"), std::string("1.0.0"));
        const auto url = created.header("Location");
        QVERIFY2(url.rfind("/storage/v1/upload/resumable/", 0) == 0, url.c_str());
        QVERIFY(!created.header("Upload-Expires").empty());

        const auto head = tus("HEAD", url, world.who("B"));
        QCOMPARE(head.status, 200);
        QCOMPARE(head.header("Upload-Offset"), std::string("0"));
        QCOMPARE(head.header("Upload-Length"), std::to_string(bytes.size()));
        QCOMPARE(head.header("Cache-Control"), std::string("no-store"));

        const std::size_t chunk = 1024 * 1024;
        for (std::size_t at = 0; at < bytes.size(); at += chunk) {
            // Nothing of it is an object until the last byte is there.
            QCOMPARE(download(world.who("B"), name).status, 400);
            QCOMPARE(filesIn(api.dataDir() / "storage" / "objects"), objectsBefore);
            const auto piece = bytes.substr(at, chunk);
            const auto r = patch(world.who("B"), url, at, piece);
            QCOMPARE(r.status, 204);
            QCOMPARE(r.header("Upload-Offset"), std::to_string(at + piece.size()));
        }
        const auto stored = download(world.who("A"), name);
        QCOMPARE(stored.status, 200);
        QVERIFY(stored.raw == bytes);
        QCOMPARE(stored.header("Content-Type"), std::string("video/mp4"));
        QCOMPARE(stored.header("Cache-Control"), std::string("max-age=3600"));
        QCOMPARE(partsIn(resumableFolder()), std::size_t{0});
        // A client whose last answer was lost learns that the upload is whole; repeating the
        // last step changes nothing.
        QCOMPARE(offsetOf(world.who("B"), url), std::to_string(bytes.size()));
        QCOMPARE(patch(world.who("B"), url, bytes.size(), "").status, 204);
        QCOMPARE(patch(world.who("B"), url, bytes.size(), "more").status, 413);

        // The first bytes may come with the creation; an empty upload is stored at once.
        const auto small = bobPath("1700000000000-1-kort.mp4");
        const auto withData = create(world.who("B"), small, 5000, sampleBytes(5000));
        QCOMPARE(withData.status, 201);
        QCOMPARE(withData.header("Upload-Offset"), std::string("5000"));
        QVERIFY(download(world.who("B"), small).raw == sampleBytes(5000));
        const auto empty = bobPath("1700000000000-2-tom.mp4");
        QCOMPARE(create(world.who("B"), empty, 0).status, 201);
        QCOMPARE(download(world.who("B"), empty).status, 200);
        // Creating an object that exists already is refused at once.
        QCOMPARE(create(world.who("B"), small, 10).status, 409);

        // Termination removes the upload and its part.
        const auto ended =
            create(world.who("B"), bobPath("1700000000000-3-avbrutt.mp4"), 100).header("Location");
        QCOMPARE(patch(world.who("B"), ended, 0, sampleBytes(40)).status, 204);
        QCOMPARE(tus("DELETE", ended, world.who("B")).status, 204);
        QCOMPARE(tus("HEAD", ended, world.who("B")).status, 404);
        QCOMPARE(partsIn(resumableFolder()), std::size_t{0});
    }

    void refusals() {
        const auto name = bobPath("1700000000000-4-nekt.mp4");
        const auto url = create(world.who("B"), name, 1000).header("Location");
        QVERIFY(!url.empty());

        // No protocol version, on every step.
        const auto bare =
            tus("POST", "/storage/v1/upload/resumable", world.who("B"),
                {{"Upload-Length", "10"}, {"Upload-Metadata", metadata(bobPath("v.mp4"))}}, {}, false);
        QCOMPARE(bare.status, 412);
        QCOMPARE(bare.header("Tus-Version"), std::string("1.0.0"));
        QCOMPARE(tus("HEAD", url, world.who("B"), {}, {}, false).status, 412);
        QCOMPARE(tus("PATCH", url, world.who("B"), {{"Upload-Offset", "0"}}, "abc", false).status, 412);

        // Strangers: another user's upload does not exist for them, and they may not create
        // one where they may not upload.
        for (const auto& who : {world.who("C"), world.who("A"), As::anon()}) {
            QCOMPARE(tus("HEAD", url, who).status, 404);
            QCOMPARE(patch(who, url, 0, "abc").status, 404);
            QCOMPARE(tus("DELETE", url, who).status, 404);
        }
        QCOMPARE(offsetOf(world.who("B"), url), std::string("0"));
        QCOMPARE(create(world.who("C"), bobPath("c.mp4"), 10).status, 403);
        QCOMPARE(create(world.who("A"), bobPath("a.mp4"), 10).status, 403);
        QCOMPARE(create(As::anon(), bobPath("anon.mp4"), 10).status, 403);
        QCOMPARE(tus("HEAD", "/storage/v1/upload/resumable/AAAAAAAAAAAAAAAAAAAAAAAA", world.who("B")).status,
                 404);

        // A chunk at another offset than the server's.
        QCOMPARE(patch(world.who("B"), url, 5, "abc").status, 409);
        QCOMPARE(patch(world.who("B"), url, 0, sampleBytes(600)).status, 204);
        QCOMPARE(patch(world.who("B"), url, 0, sampleBytes(600)).status, 409);
        QCOMPARE(patch(world.who("B"), url, 601, "abc").status, 409);
        QCOMPARE(offsetOf(world.who("B"), url), std::string("600"));

        // A chunk past the declared length, with a length and chunked: nothing of it is kept.
        QCOMPARE(patch(world.who("B"), url, 600, sampleBytes(401)).status, 413);
        httplib::Headers headers{{"apikey", api.publishableKey()},
                                 {"Authorization", "Bearer " + world.tokens.at("B")},
                                 {"Tus-Resumable", "1.0.0"},
                                 {"Upload-Offset", "600"}};
        const auto chunked = http.Patch(
            url, headers,
            [sent = false](std::size_t, httplib::DataSink& sink) mutable {
                if (!sent) {
                    const auto bytes = sampleBytes(500);
                    sink.write(bytes.data(), bytes.size());
                    sent = true;
                } else {
                    sink.done();
                }
                return true;
            },
            "application/offset+octet-stream");
        QVERIFY(chunked);
        QCOMPARE(chunked->status, 413);
        QCOMPARE(offsetOf(world.who("B"), url), std::string("600"));

        // The data's type, the declared length, the metadata, replacing.
        QCOMPARE(tus("PATCH", url, world.who("B"), {{"Upload-Offset", "600"}, {"Content-Type", "image/jpeg"}},
                     "abc")
                     .status,
                 415);
        QCOMPARE(tus("PATCH", url, world.who("B"), {}, "abc").status, 400);
        const auto tooLarge = create(world.who("B"), bobPath("stor.mp4"), 8000001);
        QCOMPARE(tooLarge.status, 413);
        QCOMPARE(tus("POST", "/storage/v1/upload/resumable", world.who("B"),
                     {{"Upload-Metadata", metadata(bobPath("l.mp4"))}})
                     .status,
                 400);
        QCOMPARE(tus("POST", "/storage/v1/upload/resumable", world.who("B"),
                     {{"Upload-Length", "10"}, {"Upload-Metadata", "bucketName cGhvdG9z,objectName %%%"}})
                     .status,
                 400);
        QCOMPARE(tus("POST", "/storage/v1/upload/resumable", world.who("B"),
                     {{"Upload-Length", "10"}, {"Upload-Metadata", metadata(bobPath("../x.mp4"))}})
                     .status,
                 400);
        QCOMPARE(tus("POST", "/storage/v1/upload/resumable", world.who("B"),
                     {{"Upload-Length", "10"},
                      {"Upload-Metadata", metadata(bobPath("u.mp4"))},
                      {"x-upsert", "true"}})
                     .status,
                 400);

        // The rest completes it, as the first bytes were kept.
        QCOMPARE(patch(world.who("B"), url, 600, sampleBytes(1000).substr(600)).status, 204);
        QVERIFY(download(world.who("B"), name).raw == sampleBytes(600) + sampleBytes(1000).substr(600));
    }

    void insertRuleIsCheckedAgainOnCompletion() {
        // Two uploads to one name: the second to finish finds the object there.
        const auto name = bobPath("1700000000000-5-dobbel.mp4");
        const auto first = create(world.who("B"), name, 10).header("Location");
        const auto second = create(world.who("B"), name, 10).header("Location");
        QCOMPARE(patch(world.who("B"), first, 0, "0123456789").status, 204);
        QCOMPARE(patch(world.who("B"), second, 0, "abcdefghij").status, 409);
        QCOMPARE(download(world.who("B"), name).raw, std::string("0123456789"));
        QCOMPARE(tus("HEAD", second, world.who("B")).status, 404);

        // The request is gone before the last byte: Bob may no longer upload there.
        const auto request = world.request("A", world.ids["G"], world.ids["ANN"], nullptr);
        const auto late = world.fill("{G}/") + request + world.fill("/{BOB}/sen.mp4");
        const auto url = create(world.who("B"), late, 10).header("Location");
        QVERIFY(!url.empty());
        QCOMPARE(patch(world.who("B"), url, 0, "01234").status, 204);
        QCOMPARE(
            api.call("DELETE", "/rest/v1/requests?id=eq." + request, std::nullopt, world.who("A")).status,
            204);
        QCOMPARE(patch(world.who("B"), url, 5, "56789").status, 403);
        QCOMPARE(tus("HEAD", url, world.who("B")).status, 404);
        QCOMPARE(partsIn(resumableFolder()), std::size_t{0});
    }

    // Names, types and cache controls come base64-encoded, so any bytes can arrive: only text
    // names and well-formed header values are kept, the rest is refused before anything is.
    void badMetadataIsRefused_data() {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<QByteArray>("cache");
        QTest::addColumn<int>("status");
        const QByteArray name = "1700000000000-8-meta.mp4";
        const QByteArray mp4 = "video/mp4";
        QTest::addRow("name that is no UTF-8")
            << QByteArray("\xff\xfe.mp4") << mp4 << QByteArray("3600") << 400;
        QTest::addRow("name with an overlong slash")
            << QByteArray("a\xc0\xaf.mp4") << mp4 << QByteArray("3600") << 400;
        QTest::addRow("type with NUL") << name << QByteArray("video/mp4\0", 10) << QByteArray("3600") << 400;
        QTest::addRow("type with a line break")
            << name << QByteArray("video/mp4\r\nX-Injected: 1") << QByteArray("3600") << 400;
        QTest::addRow("type that is no media type") << name << QByteArray("mp4") << QByteArray("3600") << 400;
        QTest::addRow("cache control with a line break")
            << name << mp4 << QByteArray("max-age=60\r\nSet-Cookie: a=b") << 400;
        QTest::addRow("cache control with NUL") << name << mp4 << QByteArray("no-store\0", 9) << 400;
        QTest::addRow("type with a parameter, cache control as a directive")
            << name << QByteArray(R"(video/mp4; codecs="avc1.42E01E")") << QByteArray("no-store") << 201;
    }
    void badMetadataIsRefused() {
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, type);
        QFETCH(QByteArray, cache);
        QFETCH(int, status);
        const auto path = bobPath(name.toStdString());
        const auto meta = "bucketName " + base64("photos") + ",objectName " + base64(path) + ",contentType " +
                          base64(type.toStdString()) + ",cacheControl " + base64(cache.toStdString());
        const auto created = tus("POST", "/storage/v1/upload/resumable", world.who("B"),
                                 {{"Upload-Length", "4"}, {"Upload-Metadata", meta}}, "data");
        QVERIFY2(created.status == status, created.raw.c_str());
        QCOMPARE(partsIn(resumableFolder()), std::size_t{0});
        if (status == 201) {
            const auto got = download(world.who("B"), path);
            QCOMPARE(got.raw, std::string("data"));
            QCOMPARE(got.header("Content-Type"), type.toStdString());
            QCOMPARE(got.header("Cache-Control"), cache.toStdString());
        }
    }

    // This server allows 4 open uploads and 16,000,000 declared bytes per user. What is done
    // or ended no longer counts, and one user's uploads leave another's room alone.
    void openUploadsArePerUserQuota() {
        const auto claimed =
            api.call("POST", "/rest/v1/rpc/claim_member_with_code",
                     json{{"code", world.ids["CODE"]}, {"p_member_id", world.ids["FREE"]}}, world.who("C"));
        QCOMPARE(claimed.raw, std::string("true"));
        const auto carl = world.who("C");
        const auto path = [&](int n) {
            return world.fill("{G}/{R}/{FREE}/") + "1700000000000-9-" + std::to_string(n) + ".mp4";
        };

        const auto big1 = create(carl, path(1), 8000000);
        const auto big2 = create(carl, path(2), 8000000);
        QCOMPARE(big1.status, 201);
        QCOMPARE(big2.status, 201);
        const auto overBytes = create(carl, path(3), 1);
        QCOMPARE(overBytes.status, 413);
        JCOMPARE(overBytes.body["statusCode"], "413");

        QCOMPARE(tus("DELETE", big2.header("Location"), carl).status, 204);
        std::vector<std::string> small;
        for (int n = 3; n <= 5; ++n) {
            const auto r = create(carl, path(n), 10);
            QCOMPARE(r.status, 201);
            small.push_back(r.header("Location"));
        }
        const auto overCount = create(carl, path(6), 10);
        QCOMPARE(overCount.status, 429);
        JCOMPARE(overCount.body["statusCode"], "429");

        // Bob's room is his own.
        const auto bobs = create(world.who("B"), bobPath("1700000000000-9-egen.mp4"), 10);
        QCOMPARE(bobs.status, 201);
        QCOMPARE(tus("DELETE", bobs.header("Location"), world.who("B")).status, 204);

        // A finished upload frees its place.
        QCOMPARE(patch(carl, small[0], 0, "0123456789").status, 204);
        QCOMPARE(create(carl, path(6), 10).status, 201);
        QCOMPARE(create(carl, path(7), 10).status, 429);

        // Creations arriving together cannot all pass the same check.
        for (const auto& url : small) {
            (void)tus("DELETE", url, carl);
        }
        (void)tus("DELETE", big1.header("Location"), carl);
        std::vector<std::thread> threads;
        std::atomic<int> created{0};
        for (int n = 0; n < 12; ++n) {
            threads.emplace_back([&, n] {
                httplib::Client own(env("PICTALLY_TEST_BACKEND_URL"));
                const auto r = own.Post("/storage/v1/upload/resumable",
                                        {{"apikey", api.publishableKey()},
                                         {"Authorization", "Bearer " + world.tokens.at("C")},
                                         {"Tus-Resumable", "1.0.0"},
                                         {"Upload-Length", "10"},
                                         {"Upload-Metadata", metadata(path(100 + n))}},
                                        "", "");
                created += r && r->status == 201 ? 1 : 0;
            });
        }
        for (auto& thread : threads) {
            thread.join();
        }
        // Path 6 is open still: three more fit.
        QCOMPARE(created.load(), 3);
    }

    void abandonedUploadsExpireWithTheirParts() {
        const auto url =
            create(world.who("B"), bobPath("1700000000000-6-glemt.mp4"), 1000).header("Location");
        QCOMPARE(patch(world.who("B"), url, 0, sampleBytes(300)).status, 204);
        QVERIFY(partsIn(resumableFolder()) >= 1);
        // One that keeps moving stays; the abandoned one goes with the sweep after its expiry.
        const auto busy =
            create(world.who("B"), bobPath("1700000000000-7-aktiv.mp4"), 1000).header("Location");
        for (int i = 0; i < 5; ++i) {
            QTest::qWait(1000);
            QCOMPARE(patch(world.who("B"), busy, std::size_t(i) * 100, sampleBytes(100)).status, 204);
        }
        // Nothing asked for the abandoned one meanwhile: the sweep took it.
        QTRY_COMPARE_WITH_TIMEOUT(partsIn(resumableFolder()), std::size_t{1}, 5000);
        QCOMPARE(tus("HEAD", url, world.who("B")).status, 404);
        QCOMPARE(offsetOf(world.who("B"), busy), std::string("500"));
        QCOMPARE(patch(world.who("B"), url, 300, sampleBytes(100)).status, 404);
    }
};

QTEST_GUILESS_MAIN(BackendResumableTest)
#include "backend_resumable_test.moc"
