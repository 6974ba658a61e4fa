#include "../app-backend/backend_session.h"
#include "../support/exif_fixture.h"
#include "../support/task_wait.h"
#include "data/supabase/supabase_repository.h"
#include "state/app_state.h"

#include <QFile>
#include <QImage>
#include <QNetworkReply>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <cxxabi.h>

using testsupport::wait;

// A guest answers from a phone's browser while the group's owner watches in the desktop
// app's store: the group and its requests are made by that store, the web app claims a slot
// through the join link and answers with three camera photos (two inside the request's
// window and radius, one outside) and a video, then answers a second request with nothing.
// The owner's store sees both answers arrive live, with the desktop's object names,
// thumbnails and photo details, without a refresh.
class WebAnswerBackendTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aWebAnswerReachesTheDesktopStoreLive();

private:
    void answerAndWatch();
};

namespace {

struct Owner {
    QNetworkAccessManager network;
    backend::MemorySessionStore store;
    std::unique_ptr<backend::Client> client;
    std::unique_ptr<SupabaseRepository> repository;
    std::unique_ptr<AppState> state;
    std::unique_ptr<QSignalSpy> resumed;

    Owner() {
        network.setProxy(QNetworkProxy::NoProxy);
        backend::ClientOptions options;
        options.projectUrl = QUrl(apptest::fixtureSetting("PICTALLY_TEST_BACKEND_URL"));
        options.publishableKey = apptest::fixtureSetting("PICTALLY_TEST_PUBLISHABLE_KEY");
        options.autoRefresh = false;
        client = std::make_unique<backend::Client>(options, &network, &store);
        repository = std::make_unique<SupabaseRepository>(*client);
        state = std::make_unique<AppState>(*repository);
        resumed = std::make_unique<QSignalSpy>(repository->liveFeed(), &LiveFeed::resumed);
        wait(client->start());
        wait(state->load());
        state->followLiveChanges();
    }
};

QString writePhoto(const QTemporaryDir& dir, const QString& name, const exiffixture::Exif& exif) {
    QImage image(1600, 1200, QImage::Format_RGB32);
    image.fill(QColor(200, 90, 40));
    const QString path = dir.filePath(name);
    if (!exiffixture::write(path, exiffixture::jpegWithExif(image, exif))) {
        throw std::runtime_error("the test photo was not written");
    }
    return path;
}

QString jsonList(const QStringList& paths) {
    QStringList quoted;
    for (const QString& path : paths) {
        quoted << u'"' + path + u'"';
    }
    return u'[' + quoted.join(u',') + u']';
}

QImage fetchImage(QNetworkAccessManager& network, const QString& url) {
    std::unique_ptr<QNetworkReply> reply(network.get(QNetworkRequest(QUrl(url))));
    if (!QTest::qWaitFor([&] { return reply->isFinished(); }, 10000)) {
        return {};
    }
    return QImage::fromData(reply->readAll());
}

} // namespace

void WebAnswerBackendTest::aWebAnswerReachesTheDesktopStoreLive() {
    Owner kari;
    // Following, and the refresh after joining the feed has run.
    QVERIFY(QTest::qWaitFor([&] { return !kari.resumed->isEmpty(); }, 10000));
    QTest::qWait(300);

    const Group group =
        wait(kari.state->createGroup("Påsketur Lofoten", "Kari", {Participant{.name = "Ola"}}));
    const QString olaSlot = group.members.at(1).id;
    RequestCriteria criteria;
    criteria.timeStart = QDateTime(QDate(2026, 4, 3), QTime(8, 0));
    criteria.timeEnd = QDateTime(QDate(2026, 4, 6), QTime(20, 0));
    criteria.location = GeoCriterion{.name = "Svolvær", .lat = 68.2343, .lng = 14.5636, .radiusKm = 30};
    const PhotoRequest trip =
        wait(kari.state->createRequest(group.id, std::nullopt, "Bilder fra turen", criteria));
    const PhotoRequest cabin = wait(kari.state->createRequest(group.id, std::nullopt, "Noe fra hytta?"));
    const QString code = wait(kari.state->inviteCodeFor(group.id));

    QTemporaryDir dir;
    const QStringList matching{
        writePhoto(dir, "IMG_0001.JPG",
                   {.taken = "2026:04:04 10:15:00", .latitude = 68.23, .longitude = 14.56}),
        writePhoto(dir, "IMG_0002.JPG",
                   {.taken = "2026:04:05 13:40:00", .latitude = 68.15, .longitude = 14.20}),
    };
    const QString outside = writePhoto(
        dir, "IMG_0003.JPG", {.taken = "2026:03:20 09:00:00", .latitude = 59.91, .longitude = 10.75});
    const QString clip = dir.filePath("turen.mp4");
    QVERIFY(QFile::copy(QStringLiteral(PICTALLY_WEB_FIXTURES "/clip.mp4"), clip));

    QProcess browser;
    browser.setProcessChannelMode(QProcess::ForwardedChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PICTALLY_WEB_CODE", code);
    env.insert("PICTALLY_WEB_SLOT", "Ola");
    env.insert("PICTALLY_WEB_REQUEST", trip.id);
    env.insert("PICTALLY_WEB_SECOND_REQUEST", cabin.id);
    env.insert("PICTALLY_WEB_MATCHING", jsonList(matching));
    env.insert("PICTALLY_WEB_OTHERS", jsonList({outside, clip}));
    browser.setProcessEnvironment(env);
    browser.start(QStringLiteral(PICTALLY_NODE), {QStringLiteral(PICTALLY_WEB_CHECKS "/answer_flow.mjs")});
    // The event loop runs meanwhile, so the live feed keeps delivering.
    QVERIFY(QTest::qWaitFor([&] { return browser.state() == QProcess::NotRunning; }, 240000));
    QCOMPARE(browser.exitStatus(), QProcess::NormalExit);
    QCOMPARE(browser.exitCode(), 0);

    // Both answers reach the store through its live feed: this test never asks for a refresh.
    QVERIFY(QTest::qWaitFor([&] { return kari.state->responseFor(cabin.id, olaSlot).has_value(); }, 10000));
    const auto answer = kari.state->responseFor(trip.id, olaSlot);
    QVERIFY(answer.has_value());
    QCOMPARE(answer->type, ResponseType::photos);
    QCOMPARE(kari.state->responseFor(cabin.id, olaSlot)->type, ResponseType::noPhotos);
    QCOMPARE(answer->photoCount(), 4);
    QCOMPARE(answer->assetIds, QStringList({"desktop-0-IMG_0001.JPG", "desktop-1-IMG_0002.JPG",
                                            "desktop-2-IMG_0003.JPG", "desktop-3-turen.mp4"}));
    const QString prefix = group.id + u'/' + trip.id + u'/' + olaSlot + u'/';
    const QStringList names{"IMG_0001.JPG", "IMG_0002.JPG", "IMG_0003.JPG", "turen.mp4"};
    QCOMPARE(answer->storagePaths.size(), 4);
    QCOMPARE(answer->thumbPaths.size(), 4);
    const QString stamp = answer->storagePaths.first().mid(prefix.size()).section(u'-', 0, 0);
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(answer->storagePaths[i], prefix + stamp + u'-' + QString::number(i) + u'-' + names[i]);
        QCOMPARE(answer->thumbPaths[i],
                 i < 3 ? prefix + stamp + u'-' + QString::number(i) + "-thumb.jpg" : QString());
    }

    // The thumbnails are the desktop's: 600 pixels on the longer side.
    const auto urls = wait(kari.repository->signedPhotoUrls({answer->thumbPaths.first()}));
    QCOMPARE(fetchImage(kari.network, urls.value(answer->thumbPaths.first())).size(), QSize(600, 450));

    // The photo details the server read from the originals reach the store live too.
    QVERIFY(QTest::qWaitFor([&] { return kari.state->photoMeta().contains(answer->storagePaths.first()); },
                            15000));
    const PhotoMeta meta = kari.state->photoMeta().value(answer->storagePaths.first());
    QVERIFY(meta.takenAt.has_value());
    QCOMPARE(meta.takenAt->date(), QDate(2026, 4, 4));
    QVERIFY(meta.lat.has_value());
    QCOMPARE(qRound(*meta.lat * 100), 6823);

    // The share left without a file is gone again; the one with a file stays, addressed to
    // the sharer alone, with its answer.
    QList<PhotoRequest> shares;
    QVERIFY(QTest::qWaitFor(
        [&] {
            shares.clear();
            for (const PhotoRequest& request : kari.state->requestsForGroup(group.id)) {
                if (request.isShare) {
                    shares.append(request);
                }
            }
            return shares.size() == 1 && kari.state->responseFor(shares.first().id, olaSlot).has_value();
        },
        10000));
    QCOMPARE(shares.first().title, QStringLiteral("Delte bilder fra Ola"));
    QCOMPARE(shares.first().targetMemberIds, std::optional<QStringList>(QStringList{olaSlot}));
    QCOMPARE(kari.state->responseFor(shares.first().id, olaSlot)->photoCount(), 1);

    // The first answer with files gave the group its icon: the first thumbnail.
    QVERIFY(QTest::qWaitFor(
        [&] { return kari.state->groupById(group.id).iconPath == answer->thumbPaths.first(); }, 10000));
}

QTEST_GUILESS_MAIN(WebAnswerBackendTest)
#include "web_answer_backend_test.moc"
