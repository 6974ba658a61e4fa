// /storage/v1 of pictally-backend: uploads streamed into place, duplicates, signing and signed
// downloads (headers, ranges, tokens bound to one path), removal, the bucket policies with an
// owner, a member and an outsider, path checks, and an upload cut off mid-body.

#include "group_world.h"
#include "raw_connection.h"

#include <QTest>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace backendtest;

namespace {

const std::string storageErrorText = "Either the object does not exist or you do not have access to it";

std::string sampleBytes(std::size_t size) {
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        out[i] = static_cast<char>((i * 7 + i / 251) & 0xff); // zero bytes included
    }
    return out;
}

// A plain TCP connection to the server, for requests no HTTP client would send.
int connectToServer() {
    const auto url = env("PICTALLY_TEST_BACKEND_URL");
    const auto port = std::stoi(url.substr(url.rfind(':') + 1));
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        return -1;
    }
    return fd;
}

std::size_t filesIn(const std::filesystem::path& folder) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) {
        ++n;
    }
    return n;
}

// Files the server holds open in its spool folder (request bodies on their way in; they have
// no name, so only the server's descriptors show them).
std::size_t openSpoolFiles() {
    const auto pid = qEnvironmentVariable("PICTALLY_TEST_SERVER_PID").toStdString();
    std::size_t n = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + pid + "/fd", error)) {
        std::error_code ignored;
        const auto target = std::filesystem::read_symlink(entry.path(), ignored).string();
        if (target.find("/spool/") != std::string::npos) {
            ++n;
        }
    }
    return n;
}

} // namespace

class BackendStorageTest : public QObject {
    Q_OBJECT

private:
    Client api;
    GroupWorld world{api};
    int m_headerCase = 0; // each case of storedHeadersAreChecked uploads under a name of its own

    Reply upload(const As& as, const std::string& path, const std::string& bytes,
                 const std::string& type = "image/jpeg") {
        return api.call("POST", "/storage/v1/object/photos/" + path, std::nullopt, as,
                        {{"cache-control", "max-age=3600"}, {"x-upsert", "false"}, {"Content-Type", type}},
                        bytes);
    }

    json sign(const As& as, const std::vector<std::string>& paths, int expiresIn = 60) {
        const auto r = api.call("POST", "/storage/v1/object/sign/photos",
                                json{{"expiresIn", expiresIn}, {"paths", paths}}, as);
        if (r.status != 200) {
            QTest::qFail(("sign failed: " + r.raw).c_str(), __FILE__, __LINE__);
        }
        return r.body;
    }

    // True when the service role still finds the object.
    bool exists(const std::string& path) { return !sign(As::service(), {path})[0]["signedURL"].is_null(); }

    std::string bobPath(const std::string& file) const { return world.fill("{G}/{R}/{BOB}/") + file; }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(api.configured(), "run through tests/backend/with-backend.sh");
        world.build();
    }

    void uploadSignAndDownload() {
        const auto path = bobPath("1700000000000-0-strand.jpg");
        const auto bytes = sampleBytes(3 * 1024 * 1024 + 17); // more than the 1 MiB limit of other bodies
        const auto up = upload(world.who("B"), path, bytes);
        QCOMPARE(up.status, 200);
        QVERIFY(up.body["Id"].is_string());
        JCOMPARE(up.body["Key"], "photos/" + path);

        const auto again = upload(world.who("B"), path, "other");
        QCOMPARE(again.status, 400);
        JCOMPARE(again.body["statusCode"], "409");
        JCOMPARE(again.body["error"], "Duplicate");

        // The owner signs; one entry per path, in order, the unknown one with an error.
        const auto missing = bobPath("missing.jpg");
        const auto signedList = sign(world.who("A"), {missing, path});
        QCOMPARE(signedList.size(), std::size_t(2));
        JCOMPARE(signedList[0],
                 (json{{"error", storageErrorText}, {"path", missing}, {"signedURL", nullptr}}));
        JCOMPARE(signedList[1]["path"], path);
        const auto url = signedList[1]["signedURL"].get<std::string>();
        QVERIFY(url.rfind("/object/sign/photos/" + path + "?token=", 0) == 0);

        const auto got = api.call("GET", "/storage/v1" + url, std::nullopt, As::noKey());
        QCOMPARE(got.status, 200);
        QVERIFY(got.raw == bytes);
        QCOMPARE(got.header("Content-Type"), std::string("image/jpeg"));
        QCOMPARE(got.header("Content-Length"), std::to_string(bytes.size()));
        const auto etag = got.header("ETag");
        QVERIFY(etag.size() > 2 && etag.front() == '"');

        // A file of any type is served so that it cannot run as a page of this origin.
        const auto page = bobPath("1700000000000-1-side.html");
        QCOMPARE(upload(world.who("B"), page, "<script>fetch('/_dev/mail')</script>", "text/html").status,
                 200);
        const auto html =
            api.call("GET", "/storage/v1/object/authenticated/photos/" + page, std::nullopt, world.who("A"));
        QCOMPARE(html.status, 200);
        QCOMPARE(html.header("Content-Security-Policy"), std::string("default-src 'none'; sandbox"));
        QCOMPARE(html.header("X-Content-Type-Options"), std::string("nosniff"));

        const auto part =
            api.call("GET", "/storage/v1" + url, std::nullopt, As::noKey(), {{"Range", "bytes=100-199"}});
        QCOMPARE(part.status, 206);
        QVERIFY(part.raw == bytes.substr(100, 100));
        QCOMPARE(part.header("Content-Range"), "bytes 100-199/" + std::to_string(bytes.size()));

        const auto cached =
            api.call("GET", "/storage/v1" + url, std::nullopt, As::noKey(), {{"If-None-Match", etag}});
        QCOMPARE(cached.status, 304);

        const auto single = api.call("POST", "/storage/v1/object/sign/photos/" + path,
                                     json{{"expiresIn", 30}}, world.who("B"));
        QCOMPARE(single.status, 200);
        QVERIFY(single.body["signedURL"].get<std::string>().find("?token=") != std::string::npos);

        const auto direct =
            api.call("GET", "/storage/v1/object/authenticated/photos/" + path, std::nullopt, world.who("A"));
        QCOMPARE(direct.status, 200);
        QVERIFY(direct.raw == bytes);
        QCOMPARE(direct.header("Cache-Control"), std::string("max-age=3600"));
    }

    void signedTokensServeOnlyTheirPath() {
        const auto first = bobPath("1700000000001-0-a.jpg");
        const auto second = bobPath("1700000000001-1-b.jpg");
        QCOMPARE(upload(world.who("B"), first, "first").status, 200);
        QCOMPARE(upload(world.who("B"), second, "second").status, 200);
        const auto url = sign(world.who("B"), {first})[0]["signedURL"].get<std::string>();
        const auto token = url.substr(url.find("?token=") + 7);

        const auto other = api.call("GET", "/storage/v1/object/sign/photos/" + second + "?token=" + token,
                                    std::nullopt, As::noKey());
        QCOMPARE(other.status, 400);
        JCOMPARE(other.body["code"], "InvalidSignature");

        auto forged = token;
        forged.back() = forged.back() == 'A' ? 'B' : 'A';
        const auto bad = api.call("GET", "/storage/v1/object/sign/photos/" + first + "?token=" + forged,
                                  std::nullopt, As::noKey());
        QCOMPARE(bad.status, 400);
        JCOMPARE(bad.body["code"], "InvalidJWT");

        // A token made with the access-token secret is not a URL signature.
        const auto session = world.tokens.at("B");
        const auto wrongKey = api.call("GET", "/storage/v1/object/sign/photos/" + first + "?token=" + session,
                                       std::nullopt, As::noKey());
        QCOMPARE(wrongKey.status, 400);
    }

    void outsidersAndOtherSlotsAreRefused() {
        const auto path = bobPath("1700000000002-0-c.jpg");
        QCOMPARE(upload(world.who("B"), path, "bob's").status, 200);

        struct Attempt {
            const char* name;
            std::string user;
            std::string path;
        };
        // Uploads: outsider anywhere, a member into another slot's folder, into a request of
        // another group, and anonymous callers.
        for (const auto& a :
             {Attempt{"outsider into Bob's folder", "C", world.fill("{G}/{R}/{BOB}/x.jpg")},
              Attempt{"member into Ann's folder", "B", world.fill("{G}/{R}/{ANN}/x.jpg")},
              Attempt{"member outside a request", "B", world.fill("{G}/{BOB}/x.jpg")},
              Attempt{"member into a made-up request", "B", world.fill("{G}/{A}/{BOB}/x.jpg")}}) {
            const auto r = upload(world.who(a.user), a.path, "nope");
            QVERIFY2(r.status == 400 && r.body.value("statusCode", "") == "403", a.name);
        }
        const auto anon = upload(As::anon(), world.fill("{G}/{R}/{BOB}/anon.jpg"), "nope");
        QCOMPARE(anon.body.value("statusCode", ""), std::string("403"));

        // Reading and signing: the outsider sees nothing.
        JCOMPARE(sign(world.who("C"), {path})[0]["error"], storageErrorText);
        const auto single = api.call("POST", "/storage/v1/object/sign/photos/" + path,
                                     json{{"expiresIn", 30}}, world.who("C"));
        QCOMPARE(single.status, 400);
        JCOMPARE(single.body["statusCode"], "404");
        const auto read =
            api.call("GET", "/storage/v1/object/authenticated/photos/" + path, std::nullopt, world.who("C"));
        QCOMPARE(read.status, 400);
        JCOMPARE(read.body["statusCode"], "404");

        // Deleting: neither the outsider nor the group's owner removes Bob's file; Bob does.
        for (const char* user : {"C", "A"}) {
            const auto r =
                api.call("DELETE", "/storage/v1/object/photos", json{{"prefixes", {path}}}, world.who(user));
            QCOMPARE(r.status, 200);
            JCOMPARE(r.body, json::array());
            QVERIFY(exists(path));
        }
        const auto filesBefore = filesIn(api.dataDir() / "storage" / "objects");
        const auto removed = api.call("DELETE", "/storage/v1/object/photos",
                                      json{{"prefixes", {path, bobPath("never.jpg")}}}, world.who("B"));
        QCOMPARE(removed.status, 200);
        QCOMPARE(removed.body.size(), std::size_t(1));
        JCOMPARE(removed.body[0]["name"], path);
        QVERIFY(!exists(path));
        QCOMPARE(filesIn(api.dataDir() / "storage" / "objects"), filesBefore - 1);
    }

    // Once a request is deleted, its answers' files may be removed by any member of the group
    // (whoever deleted it cleans up files others uploaded); a stranger still removes nothing,
    // and files of a request that exists stay the uploader's alone.
    void filesOfADeletedRequestGoWithAnyMember() {
        const auto request = world.request("A", world.ids.at("G"), world.ids.at("ANN"), nullptr);
        const auto path = world.fill("{G}/") + request + world.fill("/{BOB}/1700000000003-0-d.jpg");
        QCOMPARE(upload(world.who("B"), path, "bob's").status, 200);
        const auto remove = [&](const std::string& user) {
            return api.call("DELETE", "/storage/v1/object/photos", json{{"prefixes", {path}}},
                            world.who(user));
        };
        JCOMPARE(remove("A").body, json::array());
        QVERIFY(exists(path));

        const auto deleted =
            api.call("DELETE", "/rest/v1/requests?id=eq." + request, std::nullopt, world.who("A"));
        QCOMPARE(deleted.status, 204);
        JCOMPARE(remove("C").body, json::array());
        QVERIFY(exists(path));
        const auto removed = remove("A");
        QCOMPARE(removed.body.size(), std::size_t(1));
        QVERIFY(!exists(path));
    }

    // The answer echoes every asked name exactly, whatever characters it holds, and a page
    // is at most 1,000 names.
    void signingEchoesOddNamesAndCapsThePage() {
        const std::string file = "1700000000000-0-\"quoted\" æøå.jpg";
        const auto path = bobPath(file);
        QCOMPARE(upload(world.who("B"), bobPath(enc(file)), "x").status, 200);
        const std::vector<std::string> asked = {bobPath("tab\there.jpg"), path, "\x01\x1f\"\\/"};
        const auto answer = sign(world.who("B"), asked);
        QCOMPARE(answer.size(), asked.size());
        for (std::size_t i = 0; i < asked.size(); ++i) {
            JCOMPARE(answer[i]["path"], asked[i]);
            QCOMPARE(answer[i]["signedURL"].is_string(), asked[i] == path);
            QCOMPARE(answer[i]["error"].is_null(), asked[i] == path);
        }
        QVERIFY(answer[1]["signedURL"].get<std::string>().rfind("/object/sign/photos/" + path + "?token=",
                                                                0) == 0);

        const auto tooMany = api.call(
            "POST", "/storage/v1/object/sign/photos",
            json{{"expiresIn", 60}, {"paths", std::vector<std::string>(1001, path)}}, world.who("B"));
        QCOMPARE(tooMany.status, 400);
        JCOMPARE(tooMany.body["statusCode"], "400");
        QCOMPARE(sign(world.who("B"), std::vector<std::string>(1000, path)).size(), std::size_t(1000));
    }

    void pathsAreCheckedBeforeAnything_data() {
        QTest::addColumn<QString>("path");
        QTest::addRow("dot-dot segment") << "{G}/{R}/{BOB}/%2E%2E/%2E%2E/x.jpg";
        QTest::addRow("dot segment") << "{G}/{R}/{BOB}/./x.jpg";
        QTest::addRow("empty segment") << "{G}/{R}//x.jpg";
        QTest::addRow("trailing slash") << "{G}/{R}/{BOB}/";
        QTest::addRow("backslash") << "{G}/{R}/{BOB}/..%5C..%5Cx.jpg";
        QTest::addRow("control character") << "{G}/{R}/{BOB}/a%01b.jpg";
        QTest::addRow("byte that is no UTF-8") << "{G}/{R}/{BOB}/a%ffb.jpg";
        QTest::addRow("UTF-8 sequence cut short") << "{G}/{R}/{BOB}/a%c3.jpg";
        QTest::addRow("UTF-8 overlong slash") << "{G}/{R}/{BOB}/a%c0%afb.jpg";
        QTest::addRow("UTF-16 surrogate as UTF-8") << "{G}/{R}/{BOB}/a%ed%a0%80b.jpg";
        QTest::addRow("too long") << QString::fromStdString("{G}/{R}/{BOB}/" + std::string(1100, 'x'));
    }

    void pathsAreCheckedBeforeAnything() {
        QFETCH(QString, path);
        const auto objects = filesIn(api.dataDir() / "storage" / "objects");
        // The service role passes every policy, so only the path check can refuse.
        const auto r = upload(As::service(), world.fill(path.toStdString()), "x");
        QCOMPARE(r.status, 400);
        JCOMPARE(r.body["statusCode"], "400");
        JCOMPARE(r.body["code"], "InvalidKey");
        QCOMPARE(filesIn(api.dataDir() / "storage" / "objects"), objects);
    }

    // The content type and cache control of an upload come back as headers of every download:
    // only well-formed values are stored, anything else is refused before the body is taken.
    void storedHeadersAreChecked_data() {
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<QByteArray>("cache");
        QTest::addColumn<QString>("code"); // empty: stored, and served back as sent
        QTest::addRow("type with a parameter")
            << QByteArray("text/plain;charset=UTF-8") << QByteArray("max-age=3600") << "";
        QTest::addRow("quoted parameter, directive list")
            << QByteArray(R"(video/mp4; codecs="avc1.42E01E, mp4a.40.2")") << QByteArray("public, max-age=60")
            << "";
        QTest::addRow("type without subtype")
            << QByteArray("image") << QByteArray("max-age=3600") << "InvalidMimeType";
        QTest::addRow("space in the type")
            << QByteArray("image /jpeg") << QByteArray("max-age=3600") << "InvalidMimeType";
        QTest::addRow("parameter without value")
            << QByteArray("text/plain; charset") << QByteArray("max-age=3600") << "InvalidMimeType";
        QTest::addRow("byte past ASCII in the type")
            << QByteArray("image/jp\xc3\xa6g") << QByteArray("max-age=3600") << "InvalidMimeType";
        QTest::addRow("cache control not a list")
            << QByteArray("image/jpeg") << QByteArray("max-age=3600 no-store") << "InvalidRequest";
        QTest::addRow("byte past ASCII in the cache control")
            << QByteArray("image/jpeg") << QByteArray("max-age=\xff") << "InvalidRequest";
    }
    void storedHeadersAreChecked() {
        QFETCH(QByteArray, type);
        QFETCH(QByteArray, cache);
        QFETCH(QString, code);
        const auto path = bobPath("1700000000009-" + std::to_string(m_headerCase++) + "-typer.jpg");
        const auto objects = filesIn(api.dataDir() / "storage" / "objects");
        const auto r =
            api.call("POST", "/storage/v1/object/photos/" + path, std::nullopt, world.who("B"),
                     {{"cache-control", cache.toStdString()}, {"Content-Type", type.toStdString()}}, "bytes");
        if (!code.isEmpty()) {
            QCOMPARE(r.status, 400);
            JCOMPARE(r.body["code"], code.toStdString());
            QCOMPARE(filesIn(api.dataDir() / "storage" / "objects"), objects);
            return;
        }
        QVERIFY2(r.status == 200, r.raw.c_str());
        const auto got =
            api.call("GET", "/storage/v1/object/authenticated/photos/" + path, std::nullopt, world.who("A"));
        QCOMPARE(got.status, 200);
        QCOMPARE(got.header("Content-Type"), type.toStdString());
        QCOMPARE(got.header("Cache-Control"), cache.toStdString());
    }

    // `download` asks for the file to be saved: as the object's own file name when empty, else
    // as the name given, which reaches the ASCII form without quotes or path separators and the
    // exact form percent-encoded.
    void downloadsAskedForAreAttachments_data() {
        QTest::addColumn<QString>("query"); // after the token; percent-encoded as a client sends it
        QTest::addColumn<QString>("disposition");
        QTest::addRow("not asked") << ""
                                   << "";
        QTest::addRow("the object's own name")
            << "&download="
            << R"(attachment; filename="1700000000010-0-fjell.jpg"; filename*=UTF-8''1700000000010-0-fjell.jpg)";
        QTest::addRow("a name of its own")
            << "&download=Tur%202026.jpg"
            << R"(attachment; filename="Tur 2026.jpg"; filename*=UTF-8''Tur%202026.jpg)";
        QTest::addRow("letters past ASCII")
            << "&download=bl%C3%A5b%C3%A6r.jpg"
            << R"(attachment; filename="bl__b__r.jpg"; filename*=UTF-8''bl%C3%A5b%C3%A6r.jpg)";
        QTest::addRow("quotes, separators, line breaks")
            << "&download=%22..%2F..%2Fa%5Cb%22%0D%0AX-Evil%3A%201.jpg"
            << R"(attachment; filename="_.._.._a_b___X-Evil: 1.jpg"; filename*=UTF-8''%22..%2F..%2Fa%5Cb%22%0D%0AX-Evil%3A%201.jpg)";
        QTest::addRow("a name that is no UTF-8")
            << "&download=%ff.jpg"
            << R"(attachment; filename="1700000000010-0-fjell.jpg"; filename*=UTF-8''1700000000010-0-fjell.jpg)";
    }
    void downloadsAskedForAreAttachments() {
        QFETCH(QString, query);
        QFETCH(QString, disposition);
        const auto path = bobPath("1700000000010-0-fjell.jpg");
        if (!exists(path)) {
            QCOMPARE(upload(world.who("B"), path, "jpeg bytes").status, 200);
        }
        const auto url = sign(world.who("B"), {path})[0]["signedURL"].get<std::string>();
        // Read off the wire: the test's HTTP client would decode percent signs in headers.
        const auto dispositionOf = [&](const std::string& target, const std::string& headers) {
            RawConnection connection(env("PICTALLY_TEST_BACKEND_URL"));
            if (!connection.send("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n")) {
                return QStringLiteral("(not sent)");
            }
            const auto reply = connection.read();
            if (reply.status != 200 || reply.body != "jpeg bytes") {
                return QStringLiteral("(status %1)").arg(reply.status);
            }
            const std::string name = "\r\nContent-Disposition: ";
            const auto at = reply.headers.find(name);
            if (at == std::string::npos) {
                return QString();
            }
            const auto start = at + name.size();
            return QString::fromStdString(
                reply.headers.substr(start, reply.headers.find("\r\n", start) - start));
        };
        QCOMPARE(dispositionOf("/storage/v1" + url + query.toStdString(), ""), disposition);
        QCOMPARE(
            dispositionOf("/storage/v1/object/authenticated/photos/" + path + "?x=1" + query.toStdString(),
                          "apikey: " + api.publishableKey() + "\r\nAuthorization: Bearer " +
                              world.tokens.at("B") + "\r\n"),
            disposition);
    }

    // Only uploads (POST) stream to disk; any other body above 1 MiB is read, dropped and
    // answered with 413, so the client that sent it gets the answer.
    void otherBodiesKeepTheirLimit_data() {
        QTest::addColumn<QString>("request");
        QTest::addRow("rpc") << "POST /rest/v1/rpc/set_group_icon";
        QTest::addRow("replacing an object") << "PUT /storage/v1/object/photos/a/b.jpg";
    }

    void otherBodiesKeepTheirLimit() {
        QFETCH(QString, request);
        const int fd = connectToServer();
        QVERIFY(fd >= 0);
        const auto body = std::string(2 * 1024 * 1024, 'x');
        const auto message =
            request.toStdString() + " HTTP/1.1\r\nHost: 127.0.0.1\r\napikey: " + api.publishableKey() +
            "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
            "\r\n\r\n" + body;
        std::size_t sent = 0;
        while (sent < message.size()) {
            const auto n = ::send(fd, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
            QVERIFY(n > 0);
            sent += static_cast<std::size_t>(n);
        }
        std::string answer(64, '\0');
        const auto n = ::recv(fd, answer.data(), answer.size(), 0);
        ::close(fd);
        QVERIFY(n > 12);
        QCOMPARE(answer.substr(0, 12), std::string("HTTP/1.1 413"));
    }

    void interruptedUploadLeavesNothing() {
        const auto path = bobPath("1700000000003-0-cut.jpg");
        const int fd = connectToServer();
        QVERIFY(fd >= 0);
        const std::string head = "POST /storage/v1/object/photos/" + path +
                                 " HTTP/1.1\r\nHost: 127.0.0.1\r\napikey: " + api.publishableKey() +
                                 "\r\nAuthorization: Bearer " + world.tokens.at("B") +
                                 "\r\nContent-Type: image/jpeg\r\nContent-Length: 4000000\r\n\r\n";
        const auto partial = head + sampleBytes(2000000);
        std::size_t sent = 0;
        while (sent < partial.size()) {
            const auto n = ::send(fd, partial.data() + sent, partial.size() - sent, MSG_NOSIGNAL);
            QVERIFY(n > 0);
            sent += static_cast<std::size_t>(n);
        }
        // Wait until the server keeps the body in a file (past what it holds in memory), then
        // cut the connection.
        const auto incoming = api.dataDir() / "storage" / "incoming";
        QTRY_VERIFY_WITH_TIMEOUT(openSpoolFiles() == 1, 5000);
        ::close(fd);
        QTRY_VERIFY_WITH_TIMEOUT(openSpoolFiles() == 0, 5000);
        QCOMPARE(filesIn(incoming), 0);
        QCOMPARE(filesIn(api.dataDir() / "spool"), 0);
        QVERIFY(!exists(path));
        // The name is still free.
        QCOMPARE(upload(world.who("B"), path, "whole").status, 200);
    }

    // Byte ranges of a 1000-byte object: a start past the end is unsatisfiable (416 with the
    // size), an end past the end is clamped to the last byte, a malformed range is ignored.
    void rangesStayInsideTheObject_data() {
        QTest::addColumn<QString>("range");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("contentRange");
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("length");
        QTest::newRow("inside") << "bytes=10-19" << 206 << "bytes 10-19/1000" << 10 << 10;
        QTest::newRow("open end") << "bytes=990-" << 206 << "bytes 990-999/1000" << 990 << 10;
        QTest::newRow("last byte") << "bytes=999-999" << 206 << "bytes 999-999/1000" << 999 << 1;
        QTest::newRow("end past the end") << "bytes=995-1500" << 206 << "bytes 995-999/1000" << 995 << 5;
        QTest::newRow("end far past the end")
            << "bytes=0-99999999999999999999999" << 206 << "bytes 0-999/1000" << 0 << 1000;
        QTest::newRow("suffix") << "bytes=-4" << 206 << "bytes 996-999/1000" << 996 << 4;
        QTest::newRow("suffix longer than the object")
            << "bytes=-5000" << 206 << "bytes 0-999/1000" << 0 << 1000;
        QTest::newRow("start at the size") << "bytes=1000-" << 416 << "bytes */1000" << 0 << 0;
        QTest::newRow("start past the end") << "bytes=1200-1300" << 416 << "bytes */1000" << 0 << 0;
        QTest::newRow("start far past the end")
            << "bytes=99999999999999999999999-" << 416 << "bytes */1000" << 0 << 0;
        QTest::newRow("empty suffix") << "bytes=-0" << 416 << "bytes */1000" << 0 << 0;
        QTest::newRow("end before start") << "bytes=20-10" << 200 << "" << 0 << 1000;
        QTest::newRow("other unit") << "items=0-1" << 200 << "" << 0 << 1000;
    }

    void rangesStayInsideTheObject() {
        QFETCH(QString, range);
        QFETCH(int, status);
        QFETCH(QString, contentRange);
        QFETCH(int, from);
        QFETCH(int, length);
        static const auto bytes = sampleBytes(1000);
        static const auto url = [this] {
            const auto path = bobPath("1700000000004-0-ranges.jpg");
            if (upload(world.who("B"), path, bytes).status != 200) {
                return std::string();
            }
            return sign(world.who("B"), {path})[0]["signedURL"].get<std::string>();
        }();
        QVERIFY(!url.empty());
        const auto got =
            api.call("GET", "/storage/v1" + url, std::nullopt, As::noKey(), {{"Range", range.toStdString()}});
        QCOMPARE(got.status, status);
        QCOMPARE(got.header("Content-Range"), contentRange.toStdString());
        QCOMPARE(got.header("Content-Length"), std::to_string(length));
        QVERIFY(got.raw == bytes.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(length)));
        // The connection stays usable after every answer.
        QCOMPARE(api.call("GET", "/storage/v1" + url, std::nullopt, As::noKey()).status, 200);
    }

    void errorsHaveTheStorageShape() {
        const auto noKey = api.call("POST", "/storage/v1/object/sign/photos",
                                    json{{"expiresIn", 1}, {"paths", {"a"}}}, As::noKey());
        QCOMPARE(noKey.status, 401);
        const auto badToken = api.call("POST", "/storage/v1/object/sign/photos",
                                       json{{"expiresIn", 1}, {"paths", {"a"}}}, As::bearer("not.a.jwt"));
        QCOMPARE(badToken.status, 400);
        JCOMPARE(badToken.body["statusCode"], "403");
        const auto badExpiry = api.call("POST", "/storage/v1/object/sign/photos",
                                        json{{"expiresIn", 0}, {"paths", {"a"}}}, world.who("A"));
        QCOMPARE(badExpiry.status, 400);
        const auto noBucket = api.call("POST", "/storage/v1/object/nobucket/x.jpg", std::nullopt,
                                       world.who("B"), {{"Content-Type", "image/jpeg"}}, "x");
        QCOMPARE(noBucket.status, 400);
        JCOMPARE(noBucket.body["code"], "NoSuchBucket");
    }
};

QTEST_GUILESS_MAIN(BackendStorageTest)
#include "backend_storage_test.moc"
