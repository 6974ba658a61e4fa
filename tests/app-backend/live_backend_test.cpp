#include "../support/exif_fixture.h"
#include "../support/fake_notification_service.h"
#include "../support/task_wait.h"
#include "backend_session.h"
#include "cutting_proxy.h"
#include "data/supabase/supabase_repository.h"
#include "router/router.h"
#include "services/notifications/dbus_notifier.h"
#include "services/notifications/desktop_notifications.h"
#include "state/app_state.h"
#include "state/profile_controller.h"

#include <QCoro/QCoroTimer>
#include <QDBusConnection>
#include <QMap>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using testsupport::FakeNotificationService;
using testsupport::wait;

// Two people's stores against one backend, each following the live feed: what one does
// reaches the other's snapshot without a refresh, and as a desktop notice on a notification
// service played by the test on a private session bus; a cut connection and a restarted
// server each heal with one refresh that brings what was missed.
class LiveBackendTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void othersChangesArriveInPlaceAndAsNotices();
    void aCutConnectionResumesAndRefreshesOnce();
    void aRestartedServerIsFollowedAgainAfterOneRefresh();
    void aChangeDuringASlowRefreshIsInTheSnapshotAfterIt();

private:
    QDBusConnection m_serviceBus{QString()};
};

namespace {

// The gateway, with reads of the snapshot that can be held after their rows were read (a
// slow network on the way back).
struct SlowableRepository : SupabaseRepository {
    using SupabaseRepository::SupabaseRepository;
    bool holdReads = false;
    int readsHeld = 0;

    QCoro::Task<AppData> loadAll() override
    {
        AppData rows = co_await SupabaseRepository::loadAll();
        if (holdReads) {
            ++readsHeld;
        }
        while (holdReads) {
            co_await QCoro::sleepFor(std::chrono::milliseconds(20));
        }
        co_return rows;
    }
};

// One person on one device, reaching the backend at `url`, its store loaded and following.
struct User {
    QNetworkAccessManager network;
    backend::MemorySessionStore store;
    std::unique_ptr<backend::Client> client;
    std::unique_ptr<SlowableRepository> repository;
    std::unique_ptr<AppState> state;
    std::unique_ptr<QSignalSpy> resumed;

    explicit User(const QUrl& url = QUrl(apptest::fixtureSetting("PICTALLY_TEST_BACKEND_URL")))
    {
        network.setProxy(QNetworkProxy::NoProxy);
        backend::ClientOptions options;
        options.projectUrl = url;
        options.publishableKey = apptest::fixtureSetting("PICTALLY_TEST_PUBLISHABLE_KEY");
        options.autoRefresh = false;
        options.realtime.retryDelayFirst = std::chrono::milliseconds(200);
        options.realtime.retryDelayCap = std::chrono::milliseconds(1000);
        client = std::make_unique<backend::Client>(options, &network, &store);
        repository = std::make_unique<SlowableRepository>(*client);
        state = std::make_unique<AppState>(*repository);
        resumed = std::make_unique<QSignalSpy>(repository->liveFeed(), &LiveFeed::resumed);
        wait(client->start());
        wait(state->load());
        if (!state->loaded()) {
            throw std::runtime_error("the first load failed");
        }
        state->followLiveChanges();
    }

    // Waits until the feed has joined (and the refresh after that gap has run).
    bool following(int resumes = 1)
    {
        return QTest::qWaitFor([&] { return resumed->size() >= resumes; }, 10000) && (QTest::qWait(300), true);
    }
};

QList<SelectedPhoto> photosWithExif(const QTemporaryDir& dir)
{
    const QString path = dir.filePath("IMG_1.jpg");
    const exiffixture::Exif exif{.taken = "2026:06:13 14:05:09", .offset = "+02:00"};
    if (!exiffixture::write(path, exiffixture::jpegWithExif(exif))) {
        throw std::runtime_error("the test photo was not written");
    }
    return {SelectedPhoto::fromFile("IMG_1", path, std::nullopt)};
}

// Runs `script` with psql against the fixture's database, straight past the server, with
// `variables` set (the script quotes them as :'name'); gives its output, or fails with its
// errors.
QString psql(const QByteArray& script, const QMap<QString, QString>& variables)
{
    QStringList arguments{QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-A"),
                          QStringLiteral("-t"), QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1")};
    for (auto it = variables.cbegin(); it != variables.cend(); ++it) {
        arguments << QStringLiteral("-v") << it.key() + '=' + it.value();
    }
    arguments << apptest::fixtureSetting("PICTALLY_TEST_DATABASE");
    QProcess process;
    process.start(QStringLiteral("psql"), arguments);
    process.write(script);
    process.closeWriteChannel();
    if (!process.waitForFinished(10000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        throw std::runtime_error("psql failed: " + process.readAllStandardError().toStdString());
    }
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

} // namespace

void LiveBackendTest::initTestCase()
{
    if (!QDBusConnection::sessionBus().isConnected()) {
        QFAIL("no session bus: the test runs under dbus-run-session");
    }
    m_serviceBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("notification-service"));
    QVERIFY(m_serviceBus.isConnected());
}

void LiveBackendTest::othersChangesArriveInPlaceAndAsNotices()
{
    FakeNotificationService service;
    QVERIFY(service.registerOn(m_serviceBus));

    User kari;
    User ola;
    QVERIFY(kari.following());
    QVERIFY(ola.following());

    QTemporaryDir dir;
    QSettings preferences(dir.filePath("prefs.ini"), QSettings::IniFormat);
    ProfileController profile(&preferences);
    Router router;
    DbusNotifier notifier(QDBusConnection::sessionBus(), "no.pictally.Pictally", "no.pictally.Pictally");
    DesktopNotifications notifications(*kari.state, router, profile, notifier, [] { return nullptr; });

    const Group group = wait(kari.state->createGroup("Hytta", "Kari", {Participant{.name = "Ola"}}));
    const QString olaSlot = group.members.value(1).id;
    const QString code = wait(kari.state->inviteCodeFor(group.id));

    // Ola claims his slot: Kari's open store shows it, and the desktop says so.
    QVERIFY(wait(ola.state->claimInvite(code, olaSlot)));
    QTRY_COMPARE_WITH_TIMEOUT(kari.state->groupById(group.id).memberById(olaSlot)->claimedByUserId,
                              std::optional<QString>(ola.state->userId()), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(service.calls.size(), 1, 5000);
    QCOMPARE(service.calls.first().summary, QStringLiteral("Ola ble med i Hytta"));

    // Clicking the notice opens the group in the running window.
    Q_EMIT service.ActionInvoked(service.calls.first().id, "default");
    QTRY_COMPARE_WITH_TIMEOUT(router.stack().constLast().location, "/g/" + group.id, 5000);

    // Ola asks for photos: the request arrives, and so does a notice.
    const PhotoRequest asked = wait(ola.state->createRequest(group.id, std::nullopt, "Bilder fra kvelden"));
    QTRY_VERIFY_WITH_TIMEOUT(!kari.state->requestsForGroup(group.id).isEmpty(), 5000);
    QCOMPARE(kari.state->requestById(asked.id).title, QStringLiteral("Bilder fra kvelden"));
    QTRY_COMPARE_WITH_TIMEOUT(service.calls.size(), 2, 5000);
    QCOMPARE(service.calls.last().summary, QStringLiteral("Ny forespørsel i Hytta: Bilder fra kvelden"));

    // Kari asks; Ola answers with a photo. Its details, which the backend reads after the
    // answer, follow on their own.
    const PhotoRequest mine = wait(kari.state->createRequest(group.id, std::nullopt, "Lørdag"));
    QTRY_VERIFY_WITH_TIMEOUT(ola.state->requestsForGroup(group.id).size() == 2, 5000);
    wait(ola.state->submitPhotos(ola.state->requestById(mine.id), photosWithExif(dir), {}));
    QTRY_COMPARE_WITH_TIMEOUT(kari.state->photosForRequest(mine.id).size(), 1, 5000);
    const QString path = kari.state->photosForRequest(mine.id).first().storagePath;
    // A new file is signed when a screen shows it.
    QVERIFY(!wait(kari.state->signedUrl(path)).isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(service.calls.size(), 3, 5000);
    QCOMPARE(service.calls.last().summary, QStringLiteral("Ola delte 1 bilde"));
    QTRY_VERIFY_WITH_TIMEOUT(kari.state->photoMeta().value(path).takenAt.has_value(), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(ola.state->photoMeta().value(path).takenAt.has_value(), 5000);

    // Closing and deleting reach the other side too.
    wait(ola.state->setRequestClosed(ola.state->requestById(asked.id), true));
    QTRY_VERIFY_WITH_TIMEOUT(kari.state->requestById(asked.id).closed, 5000);
    wait(kari.state->deleteRequest(kari.state->requestById(mine.id)));
    QTRY_COMPARE_WITH_TIMEOUT(ola.state->requestsForGroup(group.id).size(), 1, 5000);
    QVERIFY(ola.state->photosForRequest(mine.id).isEmpty());

    // Nothing here needed a refresh after the gap at start, and Kari's own actions made no notice.
    QCOMPARE(kari.resumed->size(), 1);
    QCOMPARE(ola.resumed->size(), 1);
    QCOMPARE(service.calls.size(), 3);
    service.unregisterFrom(m_serviceBus);
}

void LiveBackendTest::aCutConnectionResumesAndRefreshesOnce()
{
    apptest::CuttingProxy proxy(QUrl(apptest::fixtureSetting("PICTALLY_TEST_BACKEND_URL")));
    User kari(proxy.url());
    User ola;
    QVERIFY(kari.following());

    const Group group = wait(kari.state->createGroup("Tur", "Kari", {Participant{.name = "Ola"}}));
    QVERIFY(wait(ola.state->claimInvite(wait(kari.state->inviteCodeFor(group.id)), group.members.value(1).id)));
    QTRY_VERIFY_WITH_TIMEOUT(kari.state->groupById(group.id).memberById(group.members.value(1).id)->claimedByUserId,
                             5000);

    // The connection drops (as when the server goes away); what Ola does meanwhile is lost
    // on the way.
    proxy.cutDownloadsAfter(0);
    const PhotoRequest missed = wait(ola.state->createRequest(group.id, std::nullopt, "Mens du var borte"));
    QTRY_VERIFY_WITH_TIMEOUT(proxy.cuts() > 0, 10000);
    QTest::qWait(500);
    QVERIFY(kari.state->requestsForGroup(group.id).isEmpty());

    // Back again: the channel joins anew and one refresh brings the missed request.
    proxy.stopCutting();
    QVERIFY(kari.following(2));
    QTRY_COMPARE_WITH_TIMEOUT(kari.state->requestsForGroup(group.id).size(), 1, 10000);
    QCOMPARE(kari.state->requestById(missed.id).title, QStringLiteral("Mens du var borte"));
    QCOMPARE(kari.resumed->size(), 2);

    // And it follows live again.
    wait(ola.state->setRequestClosed(ola.state->requestById(missed.id), true));
    QTRY_VERIFY_WITH_TIMEOUT(kari.state->requestById(missed.id).closed, 5000);
}

void LiveBackendTest::aRestartedServerIsFollowedAgainAfterOneRefresh()
{
    User kari;
    User ola;
    QVERIFY(kari.following());

    const Group group = wait(kari.state->createGroup("Fjellet", "Kari", {Participant{.name = "Ola"}}));
    const QString olaSlot = group.members.value(1).id;
    QVERIFY(wait(ola.state->claimInvite(wait(kari.state->inviteCodeFor(group.id)), olaSlot)));
    QTRY_VERIFY_WITH_TIMEOUT(kari.state->groupById(group.id).memberById(olaSlot)->claimedByUserId, 5000);

    // The server stops under the subscribed app. A request is written meanwhile, straight into
    // the database, as no server takes writes: its change notice finds no server listening, so
    // nothing can bring it to Kari as a live change, and the restarted server does not replay
    // it. Only the refresh after the gap can.
    QVERIFY(apptest::setServerRunning(false));
    const QString missedId = psql("insert into public.requests (group_id, title, created_by_member_id)\n"
                                  "values (:'group', 'Mens serveren var nede', :'member') returning id;\n",
                                  {{"group", group.id}, {"member", olaSlot}});
    QVERIFY(!missedId.isEmpty());
    // Long enough for a few failed reconnection attempts.
    QTest::qWait(1500);
    QVERIFY(kari.state->requestsForGroup(group.id).isEmpty());
    QCOMPARE(kari.resumed->size(), 1);

    // Back on the same port with the same data: the feed reconnects on its own, joins anew and
    // one refresh brings the request.
    QVERIFY(apptest::setServerRunning(true));
    QVERIFY(kari.following(2));
    QTRY_COMPARE_WITH_TIMEOUT(kari.state->requestsForGroup(group.id).size(), 1, 10000);
    QCOMPARE(kari.state->requestById(missedId).title, QStringLiteral("Mens serveren var nede"));
    QCOMPARE(kari.resumed->size(), 2);

    // And live changes flow again, without another refresh.
    const PhotoRequest live = wait(ola.state->createRequest(group.id, std::nullopt, "Etter omstarten"));
    QTRY_COMPARE_WITH_TIMEOUT(kari.state->requestsForGroup(group.id).size(), 2, 5000);
    QCOMPARE(kari.state->requestById(live.id).title, QStringLiteral("Etter omstarten"));
    QCOMPARE(kari.resumed->size(), 2);
}

void LiveBackendTest::aChangeDuringASlowRefreshIsInTheSnapshotAfterIt()
{
    User kari;
    User ola;
    QVERIFY(kari.following());
    QVERIFY(ola.following());
    const Group group = wait(kari.state->createGroup("Sjøen", "Kari", {Participant{.name = "Ola"}}));
    const QString olaSlot = group.members.value(1).id;
    QVERIFY(wait(ola.state->claimInvite(wait(kari.state->inviteCodeFor(group.id)), olaSlot)));
    const PhotoRequest asked = wait(kari.state->createRequest(group.id, std::nullopt, "Badet"));
    QTRY_COMPARE_WITH_TIMEOUT(ola.state->requestsForGroup(group.id).size(), 1, 5000);

    // Kari presses F5; the rows are read, and slow to come back. Ola answers meanwhile, and
    // his answer reaches Kari live before the refresh's rows do.
    kari.repository->holdReads = true;
    auto refreshing = kari.state->refresh();
    QTRY_COMPARE_WITH_TIMEOUT(kari.repository->readsHeld, 1, 5000);
    wait(ola.state->submitNoPhotos(ola.state->requestById(asked.id)));
    QTest::qWait(1000);
    kari.repository->holdReads = false;
    wait(std::move(refreshing));
    QTest::qWait(int(AppState::liveBatchWindow.count()) + 100);
    QCOMPARE(kari.state->statusFor(asked.id, olaSlot), ResponseType::noPhotos);
    QCOMPARE(kari.resumed->size(), 1);
}

QTEST_GUILESS_MAIN(LiveBackendTest)
#include "live_backend_test.moc"
