/*
 * Checks the storage and functions sides of the client by comparing what the scripted server
 * received with what the caller got back. A test sets a handler with a canned reply, makes one
 * call through the fixture's client, and then inspects the recorded request and the outcome, which
 * holds either a value or a backend error. Where a session is needed it has an hour left, so
 * starting sends no refresh and the first recorded request is the call under test. Some inputs
 * must be settled without the server, and there the request list has to stay empty.
 */
#include "client_fixture.h"

#include <QBuffer>
#include <QFile>
#include <QJsonArray>
#include <QRandomGenerator>
#include <QTemporaryFile>
#include <QTest>

using namespace testing;
using backend::BackendError;

Q_DECLARE_METATYPE(ScriptedReply)

namespace {

// A file that remembers the largest read asked of it: a sender that slurps the file would
// ask for all of it at once.
class ReadSpyFile : public QFile {
public:
    using QFile::QFile;
    qint64 largestRead = 0;

protected:
    // Notes the size asked for, not the size returned, so one oversized request shows up even if
    // the file delivers less.
    qint64 readData(char* data, qint64 maxSize) override {
        largestRead = std::max(largestRead, maxSize);
        return QFile::readData(data, maxSize);
    }
};

// The fixed seed gives the same bytes on each run, so a failure can be repeated. The buffer is
// filled in whole 32-bit words: 4 MiB takes 1,048,576 of them. Keep size a multiple of 4, because
// up to three bytes at the end would otherwise stay uninitialised.
QByteArray randomBytes(qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(42);
    generator.fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
    return bytes;
}

} // namespace

class StorageFunctionsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The object path is tidied before use: the leading slash goes and the doubled one collapses,
    // so "/g1//r 1/a+b.jpg" becomes "g1/r 1/a+b.jpg". In the address the space turns into %20 and
    // the plus into %2B, while slashes stay as separators. The result's fullPath includes the
    // bucket and its path does not. Since options leaves upsert alone, x-upsert must arrive as
    // false.
    void uploadStreamsTheFileWithItsHeaders() {
        ClientFixture f;
        f.startWithSession("user-token", "r", secondsFromNow(3600));
        f.server.setHandler([](const RecordedRequest&) {
            return ScriptedReply::json(
                200, R"({"Id":"0f3c1a2e-8d7b-4a57-9a0e-5d1c2b3a4f60","Key":"photos/g1/r 1/a+b.jpg"})");
        });
        QTemporaryFile temp;
        QVERIFY(temp.open());
        const auto content = randomBytes(4 * 1024 * 1024);
        temp.write(content);
        temp.close();
        // Reopens the temporary file by name through the spy. QTemporaryFile deletes its file when
        // destroyed, so temp has to outlive this object, which the order of declaration ensures.
        ReadSpyFile file(temp.fileName());
        QVERIFY(file.open(QIODevice::ReadOnly));
        backend::UploadOptions options;
        options.contentType = QStringLiteral("image/jpeg");
        options.cacheControlSeconds = 3600;

        const auto outcome =
            run(f.client->storage().upload("photos", "/g1//r 1/a+b.jpg", &file, options), 20000);

        QVERIFY(outcome.value);
        QCOMPARE(outcome.value->fullPath, QStringLiteral("photos/g1/r 1/a+b.jpg"));
        QCOMPARE(outcome.value->path, QStringLiteral("g1/r 1/a+b.jpg"));
        QCOMPARE(outcome.value->id, QStringLiteral("0f3c1a2e-8d7b-4a57-9a0e-5d1c2b3a4f60"));
        const auto request = f.server.requests().first();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.path(), QByteArray("/storage/v1/object/photos/g1/r%201/a%2Bb.jpg"));
        QCOMPARE(request.header("content-type"), QByteArray("image/jpeg"));
        QCOMPARE(request.header("cache-control"), QByteArray("max-age=3600"));
        QCOMPARE(request.header("x-upsert"), QByteArray("false"));
        QCOMPARE(request.header("authorization"), QByteArray("Bearer user-token"));
        QCOMPARE(request.header("apikey"), QByteArray("sb_publishable_test_key"));
        QCOMPARE(request.body.size(), content.size());
        QVERIFY(request.body == content);
        // Shows that the upload really read through the spy; with no reads at all, the upper limit
        // below, 1 MiB for this 4 MiB file, would hold trivially.
        QVERIFY(file.largestRead > 0);
        QVERIFY2(file.largestRead < content.size() / 4,
                 qPrintable(QStringLiteral("largest read %1 bytes").arg(file.largestRead)));
    }

    // Storage may answer HTTP 400 and put the real status in the body as a string, so both numbers
    // are kept: the duplicate row has httpStatus 400 and effectiveStatus 409. Without a code
    // field, the error text serves as the code. A body that is not JSON becomes the message, the
    // code stays empty and the effective status falls back to the HTTP one, 502 here.
    void storageErrorsUseTheBodysStatusCode_data() {
        QTest::addColumn<ScriptedReply>("reply");
        QTest::addColumn<int>("httpStatus");
        QTest::addColumn<int>("effectiveStatus");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");

        QTest::addRow("duplicate")
            << ScriptedReply::json(
                   400,
                   R"({"statusCode":"409","code":"KeyAlreadyExists","error":"Duplicate","message":"The resource already exists"})")
            << 400 << 409 << "KeyAlreadyExists"
            << "The resource already exists";
        QTest::addRow("row-level security")
            << ScriptedReply::json(
                   400,
                   R"({"statusCode":"403","code":"AccessDenied","error":"Unauthorized","message":"new row violates row-level security policy"})")
            << 400 << 403 << "AccessDenied"
            << "new row violates row-level security policy";
        QTest::addRow("legacy body without code")
            << ScriptedReply::json(
                   400, R"({"statusCode":"404","error":"Bucket not found","message":"Bucket not found"})")
            << 400 << 404 << "Bucket not found"
            << "Bucket not found";
        ScriptedReply proxy;
        proxy.status = 502;
        proxy.body = "Bad Gateway";
        QTest::addRow("non-JSON") << proxy << 502 << 502 << ""
                                  << "Bad Gateway";
    }

    void storageErrorsUseTheBodysStatusCode() {
        QFETCH(ScriptedReply, reply);
        ClientFixture f;
        f.server.setHandler([reply](const RecordedRequest&) { return reply; });
        QByteArray bytes("jpeg");
        // QBuffer works on the array it is given and does not copy it, so bytes must outlive the
        // buffer.
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);

        const auto error = run(f.client->storage().upload("photos", "a.jpg", &buffer)).backendError();

        QVERIFY(error);
        QCOMPARE(error->service(), backend::Service::Storage);
        QTEST(error->httpStatus(), "httpStatus");
        QTEST(error->effectiveStatus(), "effectiveStatus");
        QTEST(error->code(), "code");
        QTEST(error->message(), "message");
    }

    // Extra slashes are tolerated in an upload path, but "//" has no segment left once they are
    // dropped, so it names no object. Dot segments could make the address point at a different
    // object or bucket. These paths fail as Rejected before a request is made.
    void unsafeObjectPathsAreRefusedWithoutRequest_data() {
        QTest::addColumn<QString>("path");
        QTest::addRow("parent segment") << "g1/../../other/a.jpg";
        QTest::addRow("dot segment") << "./a.jpg";
        QTest::addRow("only slashes") << "//";
        QTest::addRow("control character") << "g1/a\nb.jpg";
    }

    void unsafeObjectPathsAreRefusedWithoutRequest() {
        QFETCH(QString, path);
        ClientFixture f;
        QByteArray bytes("x");
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        const auto error = run(f.client->storage().upload("photos", path, &buffer)).backendError();
        QVERIFY(error);
        QCOMPARE(error->kind(), BackendError::Kind::Rejected);
        QVERIFY(f.server.requests().isEmpty());
    }

    // The result has one entry per requested path, in the same order, and a path that cannot be
    // signed does not fail the call: its entry has an error and an empty url, while its neighbours
    // stay usable. The lifetime of 604800 seconds is seven days.
    void signingGivesFullAddressesInRequestOrder() {
        ClientFixture f;
        f.server.setHandler(
            [](const RecordedRequest&) { return ScriptedReply::json(200, fixture("signed_urls.json")); });
        const QStringList paths{"g1/r1/m1/a b.jpg", "g1/r1/m1/gone.jpg", "g1/r1/m1/c.jpg"};

        const auto outcome = run(f.client->storage().createSignedUrls("photos", paths, 604800));

        QVERIFY(outcome.value);
        const auto request = f.server.requests().first();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.path(), QByteArray("/storage/v1/object/sign/photos"));
        QCOMPARE(request.json().toObject().value("expiresIn").toInt(), 604800);
        QCOMPARE(request.json().toObject().value("paths").toArray(), QJsonArray::fromStringList(paths));

        const auto& urls = *outcome.value;
        QCOMPARE(urls.size(), 3);
        const QString base = f.server.url().toString() + "/storage/v1/object/sign/photos/g1/r1/m1/";
        QCOMPARE(urls[0].path, paths[0]);
        QVERIFY(urls[0].ok());
        QVERIFY(urls[0].url.startsWith(base + "a%20b.jpg?token=eyJ"));
        QCOMPARE(urls[1].path, paths[1]);
        QVERIFY(!urls[1].ok());
        QCOMPARE(urls[1].error,
                 QStringLiteral("Either the object does not exist or you do not have access to it"));
        QVERIFY(urls[1].url.isEmpty());
        QVERIFY(urls[2].url.startsWith(base + "c.jpg?token="));
    }

    // One path was asked for and the reply lists none. Signing owes one entry per path, so the
    // mismatch is reported as InvalidReply even though the status is 200 and the JSON is valid.
    void signingReplyOfTheWrongLengthIsInvalid() {
        ClientFixture f;
        f.server.setHandler([](const RecordedRequest&) { return ScriptedReply::json(200, "[]"); });
        const auto error = run(f.client->storage().createSignedUrls("photos", {"a.jpg"}, 60)).backendError();
        QVERIFY(error);
        QCOMPARE(error->kind(), BackendError::Kind::InvalidReply);
    }

    // Two paths are sent but the server reports one removed object. The result follows the
    // server's list, so a missing object shows up as a shorter list and not as an error.
    void removeSendsThePathsAsPrefixes() {
        ClientFixture f;
        f.server.setHandler([](const RecordedRequest&) {
            return ScriptedReply::json(200, R"([{"name":"g1/a.jpg","bucket_id":"photos","id":"1"}])");
        });

        const auto outcome = run(f.client->storage().remove("photos", {"g1/a.jpg", "g1/missing.jpg"}));

        QVERIFY(outcome.value);
        QCOMPARE(outcome.value->size(), 1);
        const auto request = f.server.requests().first();
        QCOMPARE(request.method, QByteArray("DELETE"));
        QCOMPARE(request.path(), QByteArray("/storage/v1/object/photos"));
        QCOMPARE(request.header("content-type"), QByteArray("application/json"));
        QCOMPARE(request.json().toObject().value("prefixes").toArray(),
                 QJsonArray({"g1/a.jpg", "g1/missing.jpg"}));
    }

    // An empty list succeeds at once with an empty result, so callers need no check of their own.
    void emptyPathListsMakeNoRequest() {
        ClientFixture f;
        QCOMPARE(run(f.client->storage().createSignedUrls("photos", {}, 60)).value->size(), 0);
        QCOMPARE(run(f.client->storage().remove("photos", {})).value->size(), 0);
        QVERIFY(f.server.requests().isEmpty());
    }

    // The content type decides, not the look of the body: text that happens to be valid JSON stays
    // a string when sent as text/plain. A 204 has no body and yields JSON null.
    void functionRepliesAreReadByContentType_data() {
        QTest::addColumn<ScriptedReply>("reply");
        QTest::addColumn<QJsonValue>("data");
        QTest::addRow("JSON with charset") << ScriptedReply::json(200, R"({"result":"sent"})")
                                           << QJsonValue(QJsonObject{{"result", "sent"}});
        ScriptedReply text;
        text.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("text/plain;charset=UTF-8")));
        text.body = R"({"looks":"like json"})";
        QTest::addRow("text stays text") << text << QJsonValue(QStringLiteral(R"({"looks":"like json"})"));
        ScriptedReply empty;
        empty.status = 204;
        QTest::addRow("no content") << empty << QJsonValue(QJsonValue::Null);
    }

    void functionRepliesAreReadByContentType() {
        QFETCH(ScriptedReply, reply);
        ClientFixture f;
        f.server.setHandler([reply](const RecordedRequest&) { return reply; });

        const auto outcome =
            run(f.client->functions().invoke("send-group-invite", QJsonObject{{"memberId", "m1"}}));

        QVERIFY(outcome.value);
        QTEST(outcome.value->data, "data");
        const auto request = f.server.requests().first();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.path(), QByteArray("/functions/v1/send-group-invite"));
        QCOMPARE(request.header("content-type"), QByteArray("application/json"));
        QCOMPARE(request.body, QByteArray(R"({"memberId":"m1"})"));
    }

    // A function's own error has no code field, so the code is empty and the message comes from
    // error. The gateway sends a numeric code, which becomes the text "401". The x-relay-error
    // header turns even a 200 into a failure of kind Http, with httpStatus still 200 and a fixed
    // code and message.
    void functionFailuresKeepTheBody_data() {
        QTest::addColumn<ScriptedReply>("reply");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        QTest::addRow("function's own error")
            << ScriptedReply::json(429, R"({"error":"reminder_too_soon","retryAfter":3600})") << 429 << ""
            << "reminder_too_soon";
        QTest::addRow("gateway JWT check")
            << ScriptedReply::json(401, R"({"code":401,"message":"Invalid JWT"})") << 401 << "401"
            << "Invalid JWT";
        ScriptedReply relay = ScriptedReply::json(200, R"({"ok":true})");
        relay.headers.append(qMakePair(QByteArray("x-relay-error"), QByteArray("true")));
        QTest::addRow("relay error") << relay << 200 << "relay_error"
                                     << "Relay error invoking the function";
    }

    void functionFailuresKeepTheBody() {
        QFETCH(ScriptedReply, reply);
        ClientFixture f;
        f.server.setHandler([reply](const RecordedRequest&) { return reply; });

        const auto error =
            run(f.client->functions().invoke("send-request-reminder", QJsonObject{})).backendError();

        QVERIFY(error);
        QCOMPARE(error->kind(), BackendError::Kind::Http);
        QCOMPARE(error->service(), backend::Service::Functions);
        QTEST(error->httpStatus(), "status");
        QTEST(error->code(), "code");
        QTEST(error->message(), "message");
        // The body is kept byte for byte, so a caller can still read fields such as retryAfter,
        // which the error itself does not break out.
        QCOMPARE(error->body(), reply.body);
    }

    // Signed out, only a legacy key in the three-part JWT form doubles as a bearer token; an
    // opaque publishable key goes in apikey alone. This differs from table requests, where
    // session_test.cpp expects the publishable key as bearer too. Once signed in, the user's token
    // is sent whichever way the key would have been treated.
    void functionAuthorization_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QByteArray>("authorization");
        QTest::addRow("opaque key, signed out: none") << "sb_publishable_abc" << false << QByteArray();
        QTest::addRow("legacy key, signed out: the key")
            << "eyJhbGciOiJIUzI1NiJ9.eyJyb2xlIjoiYW5vbiJ9.c2ln" << false
            << QByteArray("Bearer eyJhbGciOiJIUzI1NiJ9.eyJyb2xlIjoiYW5vbiJ9.c2ln");
        QTest::addRow("signed in: the user's token")
            << "sb_publishable_abc" << true << QByteArray("Bearer user-token");
    }

    void functionAuthorization() {
        QFETCH(QString, key);
        QFETCH(bool, signedIn);
        ClientFixture f(key);
        if (signedIn) {
            f.startWithSession("user-token", "r", secondsFromNow(3600));
        }
        f.server.setHandler([](const RecordedRequest&) { return ScriptedReply::json(200, "{}"); });

        QVERIFY(run(f.client->functions().invoke("delete-account")).value);

        const auto request = f.server.requests().first();
        QTEST(request.header("authorization"), "authorization");
        QCOMPARE(request.header("apikey"), key.toLatin1());
        // The call passed no body, so no content type may be announced.
        QVERIFY(!request.hasHeader("content-type"));
    }
};

// Runs the slots under a QCoreApplication, which gives the network code an event loop without
// needing a display. The moc include that follows is needed because the Q_OBJECT class is defined
// in a source file.
QTEST_GUILESS_MAIN(StorageFunctionsTest)
#include "storage_functions_test.moc"
