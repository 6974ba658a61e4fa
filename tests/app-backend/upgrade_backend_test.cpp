#include "../support/task_wait.h"
#include "backend_session.h"
#include "data/supabase/supabase_repository.h"
#include "state/app_state.h"

#include <QCoro/QCoroNetworkReply>
#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QTest>
#include <QThread>

using apptest::Device;
using testsupport::wait;

// The app's store against a server that opened a database and storage made by an earlier
// release (tests/backend/upgrade_check.sh restores them and starts today's server): the
// fixture's user signs in again by e-mail code and the first load shows what the earlier
// release stored, every photo's bytes among it.
class UpgradeBackendTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void storeLoadsWhatTheEarlierReleaseStored();
};

namespace {

QCoro::Task<std::pair<int, QByteArray>> get(QUrl url) {
    QNetworkAccessManager network;
    network.setProxy(QNetworkProxy::NoProxy);
    std::unique_ptr<QNetworkReply> reply(co_await network.get(QNetworkRequest(url)));
    co_return std::pair(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll());
}

// The code of the newest sign-in mail to `to` in the local mailbox.
QString newestCodeTo(const QString& to) {
    const QUrl mailbox(apptest::fixtureSetting("PICTALLY_TEST_BACKEND_URL") + QStringLiteral("/_dev/mail"));
    for (int attempt = 0; attempt < 50; ++attempt) {
        const auto [status, body] = wait(get(mailbox));
        const QJsonArray mails = QJsonDocument::fromJson(body).array();
        for (qsizetype i = mails.size() - 1; status == 200 && i >= 0; --i) {
            if (mails[i].toObject().value("to").toString() == to) {
                return mails[i].toObject().value("code").toString();
            }
        }
        QThread::msleep(50);
    }
    return {};
}

} // namespace

void UpgradeBackendTest::storeLoadsWhatTheEarlierReleaseStored() {
    QFile file(apptest::fixtureSetting("PICTALLY_UPGRADE_EXPECTED"));
    QVERIFY2(file.open(QIODevice::ReadOnly), "run through tests/backend/upgrade_check.sh");
    const QJsonObject expected = QJsonDocument::fromJson(file.readAll()).object();
    const QString email = expected.value("email").toString();

    Device device;
    wait(device.client->start());
    wait(device.client->auth().signInWithOtp(email, {}, false));
    const QString code = newestCodeTo(email);
    QVERIFY2(!code.isEmpty(), "the fixture's user gets a sign-in code");
    wait(device.client->auth().verifyEmailCode(email, code));

    SupabaseRepository repository(*device.client);
    AppState state(repository);
    wait(state.load());
    QVERIFY(state.loaded());

    const QJsonObject group = expected.value("group").toObject();
    const QString groupId = group.value("id").toString();
    const Group loaded = state.groupById(groupId);
    QCOMPARE(loaded.name, group.value("name").toString());
    QCOMPARE(loaded.iconPath.value_or(QString()), group.value("icon").toString());
    QStringList slotNames;
    for (const auto& member : loaded.members) {
        slotNames.append(member.name);
    }
    slotNames.sort();
    QStringList expectedSlots;
    for (const auto& name : group.value("slots").toArray()) {
        expectedSlots.append(name.toString());
    }
    QCOMPARE(slotNames, expectedSlots);
    QStringList titles;
    for (const auto& request : state.requestsForGroup(groupId)) {
        titles.append(request.title);
    }
    titles.sort();
    QStringList expectedTitles;
    for (const auto& title : group.value("requests").toArray()) {
        expectedTitles.append(title.toString());
    }
    QCOMPARE(titles, expectedTitles);

    // Every original and thumbnail the earlier release stored, byte for byte.
    const QJsonObject objects = expected.value("objects").toObject();
    const auto photos = state.photosForGroup(groupId);
    QCOMPARE(photos.size(), group.value("photos").toInt());
    QStringList paths;
    for (const auto& photo : photos) {
        // The place and time the earlier release read from each photo's EXIF.
        QVERIFY2(photo.meta && photo.meta->takenAt && photo.meta->lat, qPrintable(photo.storagePath));
        QCOMPARE(photo.meta->takenAt->toUTC(), QDateTime(QDate(2026, 7, 14), QTime(12, 30), Qt::UTC));
        QCOMPARE(qRound(*photo.meta->lat * 1000), 60534);
        paths.append(photo.storagePath);
        if (!photo.thumbPath.isEmpty()) {
            paths.append(photo.thumbPath);
        }
    }
    QCOMPARE(paths.size(), objects.size());
    const auto urls = wait(state.signedUrls(paths));
    for (const auto& path : paths) {
        QVERIFY2(objects.contains(path), qPrintable(path));
        QVERIFY2(!urls.value(path).isEmpty(), qPrintable(path));
        const auto [status, body] = wait(get(QUrl(urls.value(path))));
        QCOMPARE(status, 200);
        QCOMPARE(QString::fromLatin1(QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex()),
                 objects.value(path).toString());
    }
}

QTEST_GUILESS_MAIN(UpgradeBackendTest)
#include "upgrade_backend_test.moc"
