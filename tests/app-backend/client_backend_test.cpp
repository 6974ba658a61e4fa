#include "../support/task_wait.h"
#include "backend/backend_error.h"
#include "backend_session.h"

#include <QCoro/QCoroNetworkReply>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QUrlQuery>
#include <QUuid>

using apptest::Device;
using testsupport::wait;

// The backend client library on its own (no app classes) against a real local backend:
// sessions, e-mail sign-in through the mailbox, PKCE links, refresh and streamed uploads.
class ClientBackendTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void anonymousSessionSurvivesARestart();
    void emailCodeFromTheMailbox();
    void magicLinkCompletesThePkceFlow();
    void refreshRotatesTheTokens();
    void largeUploadStreamsWithBoundedMemory();
};

namespace {

QString unique(const char* prefix)
{
    return QString::fromLatin1(prefix) + QUuid::createUuid().toString(QUuid::Id128).left(8);
}

QUrl backendUrl(const QString& path)
{
    return QUrl(apptest::fixtureSetting("PICTALLY_TEST_BACKEND_URL") + path);
}

struct Reply {
    int status = 0;
    QByteArray body;
    QByteArray location;
    QByteArray contentRange;
};

// A GET that does not follow redirects, with the secret key when asked.
QCoro::Task<Reply> get(QUrl url, bool withSecretKey = false, QByteArray range = {})
{
    QNetworkAccessManager network;
    network.setProxy(QNetworkProxy::NoProxy);
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    if (withSecretKey) {
        const QByteArray secret = apptest::fixtureSetting("PICTALLY_TEST_SECRET_KEY").toUtf8();
        request.setRawHeader("apikey", secret);
        request.setRawHeader("Authorization", "Bearer " + secret);
    }
    if (!range.isEmpty()) {
        request.setRawHeader("Range", range);
    }
    std::unique_ptr<QNetworkReply> reply(co_await network.get(request));
    Reply result;
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.body = reply->readAll();
    result.location = reply->rawHeader("Location");
    result.contentRange = reply->rawHeader("Content-Range");
    co_return result;
}

// The newest mail to `to` in the mailbox listing.
QJsonObject mailTo(const QString& to)
{
    for (int attempt = 0; attempt < 50; ++attempt) {
        const Reply listing = wait(get(backendUrl("/_dev/mail")));
        if (listing.status != 200) {
            throw std::runtime_error("mailbox listing refused");
        }
        const QJsonArray mails = QJsonDocument::fromJson(listing.body).array();
        for (qsizetype i = mails.size() - 1; i >= 0; --i) {
            if (mails[i].toObject().value("to").toString() == to) {
                return mails[i].toObject();
            }
        }
        QThread::msleep(50);
    }
    return {};
}

// Peak resident memory of this process so far, in KiB.
qint64 peakResidentKiB()
{
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly | QIODevice::Text)) {
        throw std::runtime_error("no /proc/self/status");
    }
    for (const auto& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:")) {
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
        }
    }
    throw std::runtime_error("no VmHWM");
}

// Whether the device's session works for a REST call as its user.
bool restWorks(Device& device)
{
    auto query = device.client->from("groups");
    query.select("id");
    return wait(query.execute()).isArray();
}

} // namespace

void ClientBackendTest::anonymousSessionSurvivesARestart()
{
    QString userId;
    QString accessToken;
    backend::MemorySessionStore store;
    {
        Device first(&store);
        wait(first.client->start());
        QVERIFY(!first.client->auth().session());
        const backend::Session session = wait(first.client->auth().signInAnonymously());
        userId = session.user.id;
        accessToken = session.accessToken;
        QVERIFY(!userId.isEmpty());
        QVERIFY(!store.items().isEmpty());
    }

    // The same device started again: signed in as the same user without asking anyone.
    Device again(&store);
    wait(again.client->start());
    QVERIFY(again.client->auth().session());
    QCOMPARE(again.client->auth().session()->user.id, userId);
    QCOMPARE(again.client->auth().session()->accessToken, accessToken);
    QVERIFY(restWorks(again));

    // Signed out, the store is empty and the next start has no session.
    wait(again.client->auth().signOut());
    QVERIFY(!again.client->auth().session());
    Device afterSignOut(&store);
    wait(afterSignOut.client->start());
    QVERIFY(!afterSignOut.client->auth().session());
}

void ClientBackendTest::emailCodeFromTheMailbox()
{
    Device device;
    wait(device.client->start());
    const QString email = unique("code-") + "@example.com";
    wait(device.client->auth().signInWithOtp(email, "pictally://auth-callback"));
    const QString code = mailTo(email).value("code").toString();
    QCOMPARE(code.size(), 6);

    // A wrong code is refused; the mailed one signs in as the address's user, once.
    QVERIFY_THROWS_EXCEPTION(backend::BackendError, wait(device.client->auth().verifyEmailCode(email, "000000")));
    QVERIFY(!device.client->auth().session());
    const backend::Session session = wait(device.client->auth().verifyEmailCode(email, code));
    QCOMPARE(session.user.email, email);
    QVERIFY(restWorks(device));
    Device other;
    wait(other.client->start());
    QVERIFY_THROWS_EXCEPTION(backend::BackendError, wait(other.client->auth().verifyEmailCode(email, code)));
}

void ClientBackendTest::magicLinkCompletesThePkceFlow()
{
    Device device;
    wait(device.client->start());
    const QString email = unique("link-") + "@example.com";
    wait(device.client->auth().signInWithOtp(email, "pictally://auth-callback"));
    const QUrl link(mailTo(email).value("link").toString());
    QVERIFY2(link.path().endsWith("/auth/v1/verify"), qPrintable(link.toString()));

    // Opening the link answers with a redirect to the app carrying a PKCE code.
    const Reply opened = wait(get(link));
    QVERIFY2(opened.status >= 300 && opened.status < 400, qPrintable(QString::number(opened.status)));
    const QUrl callback(QString::fromUtf8(opened.location));
    QCOMPARE(callback.scheme(), QString("pictally"));
    QVERIFY2(QUrlQuery(callback).hasQueryItem("code"), qPrintable(callback.toString()));

    // Only the device that asked holds the verifier: another device cannot exchange the code.
    Device thief;
    wait(thief.client->start());
    QVERIFY_THROWS_EXCEPTION(backend::BackendError,
                             wait(thief.client->auth().exchangeCodeForSession(QUrlQuery(callback).queryItemValue("code"))));

    QVERIFY(wait(device.client->handleLink(callback)));
    QVERIFY(device.client->auth().session());
    QCOMPARE(device.client->auth().session()->user.email, email);
    QVERIFY(restWorks(device));
    // A link that is no sign-in callback is left alone.
    QVERIFY(!wait(device.client->handleLink(QUrl("pictally://join/abc"))));
}

void ClientBackendTest::refreshRotatesTheTokens()
{
    Device device;
    wait(device.client->start());
    const backend::Session first = wait(device.client->auth().signInAnonymously());
    const backend::Session second = wait(device.client->auth().refreshSession());
    QVERIFY(second.refreshToken != first.refreshToken);
    QCOMPARE(second.user.id, first.user.id);
    // The store holds the rotated token, and the new token refreshes again.
    bool stored = false;
    for (const auto& value : device.store->items()) {
        stored = stored || (value.contains(second.refreshToken.toUtf8()) && !value.contains(first.refreshToken.toUtf8()));
    }
    QVERIFY(stored);
    const backend::Session third = wait(device.client->auth().refreshSession());
    QVERIFY(third.refreshToken != second.refreshToken && third.refreshToken != first.refreshToken);
    QVERIFY(restWorks(device));
}

void ClientBackendTest::largeUploadStreamsWithBoundedMemory()
{
    const QTemporaryDir dir;
    QVERIFY(dir.isValid());
    constexpr qint64 chunk = 1 << 20;
    constexpr qint64 size = 120 * chunk + 12345;
    QFile file(dir.filePath("big.bin"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QByteArray block(chunk, '\0');
    for (qint64 i = 0; i < chunk; ++i) {
        block[i] = char((i * 131) % 251);
    }
    for (qint64 written = 0; written < size;) {
        const qint64 part = std::min(chunk, size - written);
        QCOMPARE(file.write(block.constData(), part), part);
        written += part;
    }
    file.close();
    block.clear();
    block.squeeze();

    // The service role may write anywhere in the bucket; the memory is this process's.
    Device service(nullptr, true);
    wait(service.client->start());
    const QString path = "large/" + unique("upload-") + ".bin";
    QVERIFY(file.open(QIODevice::ReadOnly));
    const qint64 before = peakResidentKiB();
    const backend::UploadResult uploaded = wait(service.client->storage().upload("photos", path, &file), 240000);
    const qint64 growthKiB = peakResidentKiB() - before;
    file.close();
    QCOMPARE(uploaded.fullPath, "photos/" + path);
    QVERIFY2(growthKiB < 64 * 1024, qPrintable(QString("peak memory grew by %1 KiB").arg(growthKiB)));

    // All of it arrived: the stored object has the file's length and its last bytes.
    const QString paths = path;
    const auto signedUrls = wait(service.client->storage().createSignedUrls("photos", QStringList{paths}, 60));
    QCOMPARE(signedUrls.size(), 1);
    QVERIFY(signedUrls[0].ok());
    const QByteArray range = "bytes=" + QByteArray::number(size - 16) + '-' + QByteArray::number(size - 1);
    const Reply tail = wait(get(QUrl(signedUrls[0].url), false, range));
    QCOMPARE(tail.status, 206);
    QVERIFY2(tail.contentRange.endsWith('/' + QByteArray::number(size)), tail.contentRange.constData());
    QVERIFY(file.open(QIODevice::ReadOnly) && file.seek(size - 16));
    QCOMPARE(tail.body, file.read(16));
}

QTEST_GUILESS_MAIN(ClientBackendTest)
#include "client_backend_test.moc"
