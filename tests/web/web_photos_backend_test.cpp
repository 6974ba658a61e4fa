/*
 * Drives the desktop store and a browser script against one test backend, with the script's
 * standard streams as the handshake between them. The store makes a group, a request and an invite
 * code, and these go to the script in environment variables with the paths of the files it needs.
 * The script prints "ready", the test then submits photos and writes "answered", and the script
 * prints "deleted" and exits. The store's live feed must have resumed before any of this, since
 * the closing checks read its snapshot without reloading it.
 */
#include "../app-backend/backend_session.h"
#include "../support/exif_fixture.h"
#include "../support/task_wait.h"
#include "data/supabase/supabase_repository.h"
#include "data/supabase/upload_source_io.h"
#include "state/app_state.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using testsupport::wait;

// A phone's browser on the group's photos view while the owner shares from the desktop app's
// store: her answer appears on the phone live; the phone saves an original and the request's
// ZIP (photos_flow.mjs checks those bytes) and deletes its own photo, which leaves the
// desktop store's snapshot live.
class WebPhotosBackendTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void thePhonesPhotosViewFollowsTheDesktop();
};

namespace {

// Throws rather than returning an empty path, so a photo that could not be written ends the test
// at its cause and not later in the browser.
QString writePhoto(const QTemporaryDir& dir, const QString& name, const exiffixture::Exif& exif) {
    QImage image(1600, 1200, QImage::Format_RGB32);
    image.fill(QColor(40, 90, 200));
    const QString path = dir.filePath(name);
    if (!exiffixture::write(path, exiffixture::jpegWithExif(image, exif))) {
        throw std::runtime_error("the test photo was not written");
    }
    return path;
}

} // namespace

void WebPhotosBackendTest::thePhonesPhotosViewFollowsTheDesktop() {
    QNetworkAccessManager network;
    network.setProxy(QNetworkProxy::NoProxy);
    backend::MemorySessionStore sessions;
    backend::ClientOptions options;
    options.projectUrl = QUrl(apptest::fixtureSetting("PICTALLY_TEST_BACKEND_URL"));
    options.publishableKey = apptest::fixtureSetting("PICTALLY_TEST_PUBLISHABLE_KEY");
    options.autoRefresh = false;
    backend::Client client(options, &network, &sessions);
    SupabaseRepository repository(client);
    AppState kari(repository);
    // The spy is connected before followLiveChanges, so a feed that resumes quickly is still
    // counted.
    QSignalSpy resumed(repository.liveFeed(), &LiveFeed::resumed);
    wait(client.start());
    wait(kari.load());
    kari.followLiveChanges();
    QVERIFY(QTest::qWaitFor([&] { return !resumed.isEmpty(); }, 10000));

    const Group group = wait(kari.createGroup("Påsketur Lofoten", "Kari", {Participant{.name = "Ola"}}));
    const QString olaSlot = group.members.at(1).id;
    const PhotoRequest trip = wait(kari.createRequest(group.id, std::nullopt, "Bilder fra turen"));
    const QString code = wait(kari.inviteCodeFor(group.id));

    QTemporaryDir dir;
    const QStringList theirs{
        writePhoto(dir, "IMG_0001.JPG",
                   {.taken = "2026:04:04 10:15:00", .latitude = 68.23, .longitude = 14.56}),
        writePhoto(dir, "IMG_0002.JPG", {.taken = "2026:04:05 13:40:00"}),
        dir.filePath("turen.mp4"),
    };
    // The list above only names the clip; it has to exist on disk before the photos are submitted.
    QVERIFY(QFile::copy(QStringLiteral(PICTALLY_WEB_FIXTURES "/clip.mp4"), theirs.last()));
    const QString own = writePhoto(dir, "IMG_0900.JPG", {.taken = "2026:04:04 12:00:00"});

    QProcess browser;
    // Only the error channel is forwarded: standard output must stay readable here, since the
    // handshake words arrive on it.
    browser.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PICTALLY_WEB_CODE", code);
    env.insert("PICTALLY_WEB_SLOT", "Ola");
    env.insert("PICTALLY_WEB_GROUP", group.id);
    env.insert("PICTALLY_WEB_REQUEST_TITLE", trip.title);
    env.insert("PICTALLY_WEB_OWN", own);
    QStringList quoted;
    for (const QString& path : theirs) {
        quoted << u'"' + path + u'"';
    }
    env.insert("PICTALLY_WEB_THEIRS", u'[' + quoted.join(u',') + u']');
    browser.setProcessEnvironment(env);
    browser.start(QStringLiteral(PICTALLY_NODE), {QStringLiteral(PICTALLY_WEB_CHECKS "/photos_flow.mjs")});
    QByteArray said;
    // Output piles up in `said` across calls, and a word counts only with its newline, so half a
    // line is no match. An exited process ends the wait early; the second check then decides
    // whether the word came, and `said` becomes the failure message.
    const auto waitForWord = [&](const QByteArray& word, int ms) {
        return QTest::qWaitFor(
                   [&] {
                       said += browser.readAllStandardOutput();
                       return said.contains(word + '\n') || browser.state() == QProcess::NotRunning;
                   },
                   ms) &&
               said.contains(word + '\n');
    };

    // Ola's own share is in, and Kari's store has it, before she answers.
    QVERIFY2(waitForWord("ready", 180000), said.constData());
    // Looks for any share in the group that Ola's slot has answered. The same test is used twice:
    // it must turn true before Kari answers and false after the deletion.
    const auto olaShared = [&] {
        for (const PhotoRequest& request : kari.requestsForGroup(group.id)) {
            if (request.isShare && kari.responseFor(request.id, olaSlot).has_value()) {
                return true;
            }
        }
        return false;
    };
    QVERIFY(QTest::qWaitFor(olaShared, 10000));
    QList<SelectedPhoto> photos;
    for (const QString& path : theirs) {
        photos.append(SelectedPhoto::fromFile(QFileInfo(path).completeBaseName(), path, std::nullopt));
    }
    wait(kari.submitPhotos(kari.requestById(trip.id), photos, {}));
    // Written after submitPhotos has finished, so the script hears of the answer once it is
    // complete.
    browser.write("answered\n");

    QVERIFY2(waitForWord("deleted", 180000), said.constData());
    QVERIFY(QTest::qWaitFor([&] { return browser.state() == QProcess::NotRunning; }, 30000));
    QCOMPARE(browser.exitStatus(), QProcess::NormalExit);
    QCOMPARE(browser.exitCode(), 0);

    // Ola's only file is gone, so is his answer: the desktop's snapshot follows without a refresh.
    QVERIFY(QTest::qWaitFor([&] { return !olaShared(); }, 5000));
    // Kari's two photos and the clip, three files, are still there; Ola's photo belonged to a
    // share, which is another request.
    QCOMPARE(kari.photosForRequest(trip.id).size(), theirs.size());
}

QTEST_GUILESS_MAIN(WebPhotosBackendTest)
#include "web_photos_backend_test.moc"
