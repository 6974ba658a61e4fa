#include "../support/fake_repository.h"
#include "../support/task_wait.h"
#include "fake_server.h"
#include "main/providers.h"
#include "ui/group/photos_tab_controller.h"
#include "ui/request/request_controller.h"
#include "ui/shared/download_flow.h"
#include "ui/shared/format.h"
#include "ui/shared/photo_viewer_controller.h"
#include "ui/shared/thumbnail_cache.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using testing::FakeServer;
using testing::ScriptedReply;

// The photos tab, the viewer and the download flow over a fixture group: tiles and labels,
// who may share and delete, the metadata rows, stepping, and the downloads' outcomes.
class PhotosControllersTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void dialogsOpenInTheProfilesLastFolder();
    void tabShowsEveryItemOfTheGroupInOrder();
    void tileFollowsAThumbnailStoredLater();
    void shareButtonOnlyForSlotHolders_data();
    void shareButtonOnlyForSlotHolders();
    void viewerFindsTheItemFromEveryScreenThatOpensIt_data();
    void viewerFindsTheItemFromEveryScreenThatOpensIt();
    void requestScreenTilesComeFromTheThumbnailCache();
    void menuOffersDeletionOnlyForOwnItems_data();
    void menuOffersDeletionOnlyForOwnItems();
    void metadataRows_data();
    void metadataRows();
    void arrowsStepInTheTabsOrder();
    void groupIconIsSetFromTheViewer();
    void deletingOwnItemClosesTheViewerAndFailureKeepsIt();
    void singleDownloadReportsEachOutcome_data();
    void singleDownloadReportsEachOutcome();
    void groupDownloadShowsProgressAndSummary();
    void requestDownloadSavesItsAnsweredFilesAndSumsUp();
    void viewClosedMidDownloadStopsAndLeavesNoPiece();
    void cancelledGroupDownloadReportsWhatWasDone();

private:
    void load(const QString& userId = QStringLiteral("me"));
    [[nodiscard]] QStringList messages() const;

    FakeRepository m_repository;
    std::unique_ptr<AppState> m_state;
    std::unique_ptr<Router> m_router;
    std::unique_ptr<Messenger> m_messenger;
    std::unique_ptr<QSignalSpy> m_shown;
    std::unique_ptr<FakeServer> m_server;
    QNetworkAccessManager m_network;
    std::unique_ptr<QTemporaryDir> m_dir;
};

namespace {

const QString olaPhoto = "g1/r1/m2/1-0-IMG_1.jpg";
const QString olaVideo = "g1/r1/m2/1-1-VID_2.mp4";
const QString myPhoto = "g1/r2/m1/2-0-IMG_3.jpg";
const QString myVideo = "g1/r2/m1/2-1-VID_4.mov";

Member slot(const QString& id, const QString& name, std::optional<QString> user = std::nullopt)
{
    return Member{.id = id, .name = name, .claimedByUserId = std::move(user)};
}

// "me" holds slot m1 of g1, which "owner" owns and holds m3 in; "me" owns g2 without a
// slot there. r2 is newer than r1, so its items come first.
AppData fixture()
{
    AppData data;
    data.groups = {
        Group{.id = "g1", .name = "Hytta", .ownerId = "owner",
              .members = {slot("m1", "Kari", "me"), slot("m2", "Ola", "u2"), slot("m3", "Eier", "owner")}},
        Group{.id = "g2", .name = "Tom", .ownerId = "me", .members = {slot("n1", "Per")}},
    };
    data.requests = {
        PhotoRequest{.id = "r1", .groupId = "g1", .title = "Fredag", .createdByMemberId = "m2",
                     .createdAt = QDateTime(QDate(2026, 2, 13), QTime(10, 0))},
        PhotoRequest{.id = "r2", .groupId = "g1", .title = "Lørdag: topp/tur?", .createdByMemberId = "m1",
                     .createdAt = QDateTime(QDate(2026, 2, 14), QTime(10, 0))},
    };
    data.responses = {
        RequestResponse("r1", "m2", ResponseType::photos, {"a1", "a2"}, {olaPhoto, olaVideo},
                        {"g1/r1/m2/1-0-thumb.jpg", ""}),
        RequestResponse("r2", "m1", ResponseType::photos, {"a3", "a4"}, {myPhoto, myVideo},
                        {"g1/r2/m1/2-0-thumb.jpg"}),
    };
    return data;
}

} // namespace

void PhotosControllersTest::init()
{
    m_network.setProxy(QNetworkProxy::NoProxy);
    m_dir = std::make_unique<QTemporaryDir>();
    m_server = std::make_unique<FakeServer>();
    // /files/<name> answers with the name as body; "missing…" gives 404.
    m_server->setHandler([](const testing::RecordedRequest& request) {
        const QByteArray name = request.path().mid(request.path().lastIndexOf('/') + 1);
        if (name.startsWith("missing")) {
            return ScriptedReply::json(404, R"({"error":"not found"})");
        }
        ScriptedReply reply;
        reply.body = "body of " + name;
        return reply;
    });
    m_repository = FakeRepository();
    const QString base = m_server->url().toString() + "/files/";
    m_repository.urls = {{olaPhoto, base + "ola-photo"}, {olaVideo, base + "missing-video"},
                         {myPhoto, base + "my-photo"}, {myVideo, base + "my-video"},
                         {"g1/r1/m2/1-0-thumb.jpg", base + "t1"}, {"g1/r2/m1/2-0-thumb.jpg", base + "t3"}};
    m_repository.meta = {
        {olaPhoto, PhotoMeta{.takenAt = QDateTime(QDate(2026, 2, 14), QTime(15, 42)), .lat = 61.1, .lng = 10.4,
                             .place = "Hafjell"}},
        {myPhoto, PhotoMeta{.takenAt = std::nullopt, .lat = 59.91391, .lng = 10.75225, .place = std::nullopt}},
    };
    m_state = std::make_unique<AppState>(m_repository);
    m_router = std::make_unique<Router>();
    m_messenger = std::make_unique<Messenger>();
    m_shown = std::make_unique<QSignalSpy>(m_messenger.get(), &Messenger::messageRequested);
    provide(m_state.get());
    provide(m_router.get());
    provide(m_messenger.get());
}

void PhotosControllersTest::cleanup()
{
    provide<AppState>(nullptr);
    provide<Router>(nullptr);
    provide<Messenger>(nullptr);
    provide<ProfileController>(nullptr);
}

void PhotosControllersTest::dialogsOpenInTheProfilesLastFolder()
{
    load();
    const QStringList standard{m_dir->filePath("Nedlastinger"), m_dir->filePath("Bilder"), m_dir->path()};
    QVERIFY(QDir(m_dir->path()).mkpath("Bilder"));
    // The user's own folders, never the program's working folder: Downloads, else Pictures.
    QCOMPARE(DownloadFlow::startFolderFrom("", standard), m_dir->filePath("Bilder"));
    QVERIFY(QDir(m_dir->path()).mkpath("Nedlastinger"));
    QCOMPARE(DownloadFlow::startFolderFrom("", standard), m_dir->filePath("Nedlastinger"));
    QCOMPARE(DownloadFlow::startFolderFrom(m_dir->filePath("borte"), standard), m_dir->filePath("Nedlastinger"));
    QCOMPARE(DownloadFlow::startFolderFrom(m_dir->filePath("Bilder"), standard), m_dir->filePath("Bilder"));

    QSettings profileA(m_dir->filePath("a.ini"), QSettings::IniFormat);
    QSettings profileB(m_dir->filePath("b.ini"), QSettings::IniFormat);
    ProfileController a(&profileA);
    ProfileController b(&profileB);
    provide(&a);
    DownloadFlow flow;
    flow.setNetwork(&m_network);
    QList<QUrl> opened;
    const QString chosen = m_dir->filePath("Tur");
    QVERIFY(QDir(m_dir->path()).mkpath("Tur/ett"));
    connect(&flow, &DownloadFlow::folderRequested, &flow, [&](const QString&, const QUrl& folder) {
        opened.append(folder);
        flow.folderChosen(QUrl::fromLocalFile(chosen));
    });
    connect(&flow, &DownloadFlow::saveRequested, &flow, [&](const QString&, const QString&, const QUrl& folder) {
        opened.append(folder);
        flow.saveChosen(QUrl::fromLocalFile(m_dir->filePath("Tur/ett/bilde.jpg")));
    });
    const QUrl first = QUrl::fromLocalFile(DownloadFlow::startFolder());
    testsupport::wait(flow.run(m_state->photosForRequest("r1"), {{"r1", "Fredag"}}));
    QCOMPARE(opened.size(), 1);
    QCOMPARE(opened[0], first);
    QVERIFY(!opened[0].toLocalFile().isEmpty());
    QVERIFY(opened[0].toLocalFile() != QDir::currentPath() || QDir::currentPath() == QDir::homePath());

    // The next dialog of the profile opens where the last one was answered; a save
    // remembers the folder of its file. Another profile keeps its own.
    QCOMPARE(testsupport::wait(flow.saveOriginal(m_state->photosForRequest("r1").first())),
             DownloadFlow::SaveOutcome::saved);
    QCOMPARE(opened[1], QUrl::fromLocalFile(chosen));
    QCOMPARE(a.downloadFolder(), m_dir->filePath("Tur/ett"));
    testsupport::wait(flow.run(m_state->photosForRequest("r1"), {{"r1", "Fredag"}}));
    QCOMPARE(opened[2], QUrl::fromLocalFile(m_dir->filePath("Tur/ett")));
    provide(&b);
    testsupport::wait(flow.run(m_state->photosForRequest("r1"), {{"r1", "Fredag"}}));
    QCOMPARE(opened[3], first);
    QCOMPARE(b.downloadFolder(), chosen);
}

void PhotosControllersTest::load(const QString& userId)
{
    m_repository.userId = userId;
    m_repository.snapshot = fixture();
    QCoro::waitFor(m_state->load());
    QVERIFY(m_state->loaded());
}

QStringList PhotosControllersTest::messages() const
{
    QStringList texts;
    for (const auto& call : *m_shown) {
        texts.append(call.at(0).toString());
    }
    return texts;
}

void PhotosControllersTest::tabShowsEveryItemOfTheGroupInOrder()
{
    load();
    PhotosTabController tab;
    QAbstractItemModelTester tester(tab.model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    tab.setGroupId("g1");

    QCOMPARE(tab.count(), 4);
    QCOMPARE(tab.downloadAllLabel(), "Last ned alle bilder og video (4)");
    const auto& tiles = tab.model()->tiles();
    QCOMPARE(tiles.at(0), (PhotoTile{myPhoto, ThumbnailCache::sourceFor("g1/r2/m1/2-0-thumb.jpg"), false}));
    QCOMPARE(tiles.at(1), (PhotoTile{myVideo, ThumbnailCache::sourceFor(myVideo), true}));
    QCOMPARE(tiles.at(2), (PhotoTile{olaPhoto, ThumbnailCache::sourceFor("g1/r1/m2/1-0-thumb.jpg"), false}));
    // A video without thumbnail is keyed by its own path: its tile is a frame of it.
    QCOMPARE(tiles.at(3), (PhotoTile{olaVideo, ThumbnailCache::sourceFor(olaVideo), true}));
    QCOMPARE(ThumbnailCache::pathOfId(tiles.at(3).thumbSource.mid(QStringLiteral("image://thumbs/").size())), olaVideo);

    // A refresh that changes nothing resets nothing; a deletion removes one tile.
    QSignalSpy reset(tab.model(), &QAbstractItemModel::modelReset);
    QSignalSpy removed(tab.model(), &QAbstractItemModel::rowsRemoved);
    testsupport::wait(m_state->refresh());
    QCOMPARE(removed.size(), 0);
    testsupport::wait(m_state->deletePhoto(m_state->photosForGroup("g1").at(1)));
    QCOMPARE(reset.size(), 0);
    QCOMPARE(removed.size(), 1);
    QCOMPARE(tab.downloadAllLabel(), "Last ned alle bilder og video (3)");
}

void PhotosControllersTest::tileFollowsAThumbnailStoredLater()
{
    load();
    PhotosTabController tab;
    tab.setGroupId("g1");
    QCOMPARE(tab.model()->tiles().at(3).thumbSource, ThumbnailCache::sourceFor(olaVideo));

    // The same items in the same places, but the video has a thumbnail of its own now.
    m_repository.snapshot.responses[0] = RequestResponse("r1", "m2", ResponseType::photos, {"a1", "a2"},
                                                         {olaPhoto, olaVideo},
                                                         {"g1/r1/m2/1-0-thumb.jpg", "g1/r1/m2/1-1-thumb.jpg"});
    testsupport::wait(m_state->refresh());
    const auto& tiles = tab.model()->tiles();
    QCOMPARE(tiles.at(2).thumbSource, ThumbnailCache::sourceFor("g1/r1/m2/1-0-thumb.jpg"));
    QCOMPARE(tiles.at(3), (PhotoTile{olaVideo, ThumbnailCache::sourceFor("g1/r1/m2/1-1-thumb.jpg"), true}));
}

void PhotosControllersTest::shareButtonOnlyForSlotHolders_data()
{
    QTest::addColumn<QString>("groupId");
    QTest::addColumn<bool>("canShare");
    QTest::addRow("member with a slot") << "g1" << true;
    QTest::addRow("owner without a slot, no items") << "g2" << false;
}

void PhotosControllersTest::shareButtonOnlyForSlotHolders()
{
    QFETCH(QString, groupId);
    QFETCH(bool, canShare);
    load();
    PhotosTabController tab;
    tab.setGroupId(groupId);
    QCOMPARE(tab.canShare(), canShare);
}

void PhotosControllersTest::viewerFindsTheItemFromEveryScreenThatOpensIt_data()
{
    QTest::addColumn<QString>("screen");
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("item");
    QTest::addRow("photos tab") << "photos" << 2 << olaPhoto;
    QTest::addRow("photos tab, a video") << "photos" << 3 << olaVideo;
    QTest::addRow("request screen") << "request" << 0 << olaPhoto;
    QTest::addRow("request screen, a video") << "request" << 1 << olaVideo;
}

void PhotosControllersTest::viewerFindsTheItemFromEveryScreenThatOpensIt()
{
    QFETCH(QString, screen);
    QFETCH(int, index);
    QFETCH(QString, item);
    load();
    if (screen == "photos") {
        PhotosTabController tab;
        tab.setGroupId("g1");
        tab.open(index);
    } else {
        RequestController request;
        request.setRequestId("r1");
        request.openPhoto(index);
    }
    const RouteEntry top = m_router->stack().constLast();
    QCOMPARE(top.screenName(), "PhotoViewerPage");
    QCOMPARE(top.extra.toList(), (QVariantList{item, "Hytta", "g1"}));

    // The viewer shows that item, with its address and its actions.
    PhotoViewerController viewer;
    viewer.setExtra(top.extra);
    QVERIFY(viewer.exists());
    QCOMPARE(viewer.storagePath(), item);
    // The original is signed when the viewer shows it.
    QTRY_COMPARE(viewer.url(), m_repository.urls.value(item));
    QVERIFY(!viewer.menuItems().isEmpty());
}

void PhotosControllersTest::requestScreenTilesComeFromTheThumbnailCache()
{
    load();
    RequestController request;
    request.setRequestId("r1");
    QStringList sources;
    for (const auto& photo : request.photos()) {
        sources.append(photo.toMap().value("thumbSource").toString());
    }
    // As on the photos tab: the thumbnail, and for a video without one a frame of it,
    // never the video's own address.
    const QString photoThumb = ThumbnailCache::sourceFor("g1/r1/m2/1-0-thumb.jpg");
    QCOMPARE(sources, (QStringList{photoThumb, ThumbnailCache::sourceFor(olaVideo)}));
}

void PhotosControllersTest::menuOffersDeletionOnlyForOwnItems_data()
{
    QTest::addColumn<QString>("userId");
    QTest::addColumn<QString>("item");
    QTest::addColumn<QStringList>("entries");
    const QString icon = "icon:Bruk som gruppeikon";
    QTest::addRow("own photo") << "me" << myPhoto << QStringList{icon, "delete:Slett bildet"};
    QTest::addRow("own video") << "me" << myVideo << QStringList{icon, "delete:Slett videoen"};
    QTest::addRow("another member's photo") << "me" << olaPhoto << QStringList{icon};
    QTest::addRow("another member's item, viewed by the owner") << "owner" << olaVideo << QStringList{icon};
}

void PhotosControllersTest::menuOffersDeletionOnlyForOwnItems()
{
    QFETCH(QString, userId);
    QFETCH(QString, item);
    QFETCH(QStringList, entries);
    load(userId);
    PhotoViewerController viewer;
    viewer.setExtra(viewerExtra(item, "Hytta", "g1"));
    QStringList shown;
    for (const auto& entry : viewer.menuItems()) {
        shown.append(entry.toMap().value("value").toString() + ':' + entry.toMap().value("text").toString());
    }
    QCOMPARE(shown, entries);
}

void PhotosControllersTest::metadataRows_data()
{
    QTest::addColumn<QString>("item");
    QTest::addColumn<QStringList>("values");
    QTest::addRow("place and time") << olaPhoto << QStringList{"Ola", "14. februar 2026, 15:42", "Hafjell"};
    QTest::addRow("coordinates without place") << myPhoto << QStringList{"Kari", "Ukjent", "59.9139, 10.7523"};
    QTest::addRow("no metadata") << olaVideo << QStringList{"Ola", "Ukjent", "Ukjent"};
}

void PhotosControllersTest::metadataRows()
{
    QFETCH(QString, item);
    QFETCH(QStringList, values);
    load();
    PhotoViewerController viewer;
    viewer.setExtra(viewerExtra(item, "Hytta", "g1"));
    QStringList labels;
    QStringList shown;
    for (const auto& row : viewer.metaRows()) {
        labels.append(row.toMap().value("label").toString());
        shown.append(row.toMap().value("value").toString());
    }
    QCOMPARE(labels, (QStringList{"Delt av", "Tatt", "Sted"}));
    QCOMPARE(shown, values);
}

void PhotosControllersTest::arrowsStepInTheTabsOrder()
{
    load();
    PhotoViewerController viewer;
    viewer.setExtra(viewerExtra(myPhoto, "Hytta", "g1"));
    QVERIFY(!viewer.hasPrevious());
    QStringList seen{viewer.storagePath()};
    while (viewer.hasNext()) {
        viewer.next();
        seen.append(viewer.storagePath());
    }
    QCOMPARE(seen, (QStringList{myPhoto, myVideo, olaPhoto, olaVideo}));
    viewer.next();
    QCOMPARE(viewer.storagePath(), olaVideo);
    viewer.previous();
    QCOMPARE(viewer.storagePath(), olaPhoto);
    // The viewer signs the original it shows (and its neighbours') when it opens it.
    QVERIFY(!viewer.isVideo());
    QTRY_VERIFY(viewer.url().endsWith("ola-photo"));
}

void PhotosControllersTest::groupIconIsSetFromTheViewer()
{
    load();
    PhotoViewerController viewer;
    viewer.setExtra(viewerExtra(olaPhoto, "Hytta", "g1"));
    testsupport::wait(viewer.runUseAsGroupIcon());
    QCOMPARE(m_repository.iconCalls.constLast().second, std::optional<QString>("g1/r1/m2/1-0-thumb.jpg"));
    QCOMPARE(messages(), QStringList{"Gruppeikon oppdatert"});
    QVERIFY(!viewer.acting());

    m_repository.failing.insert("setGroupIcon");
    QVERIFY_THROWS_EXCEPTION(std::exception, testsupport::wait(viewer.runUseAsGroupIcon()));
    QVERIFY(!viewer.acting());
    QCOMPARE(messages().constLast(), "Kunne ikke endre gruppeikonet – prøv igjen");
}

void PhotosControllersTest::deletingOwnItemClosesTheViewerAndFailureKeepsIt()
{
    load();
    m_router->push("/foto", viewerExtra(myVideo, "Hytta", "g1"));
    PhotoViewerController viewer;
    viewer.setExtra(viewerExtra(myVideo, "Hytta", "g1"));

    m_repository.failing.insert("submitResponse");
    QVERIFY_THROWS_EXCEPTION(std::exception, testsupport::wait(viewer.runDelete()));
    QCOMPARE(m_router->depth(), 2);
    QCOMPARE(messages(), QStringList{"Kunne ikke slette videoen – prøv igjen"});
    QCOMPARE(m_state->photosForGroup("g1").size(), 4);

    m_repository.failing.clear();
    testsupport::wait(viewer.runDelete());
    QCOMPARE(m_router->depth(), 1);
    QCOMPARE(m_state->photosForGroup("g1").size(), 3);
    QCOMPARE(m_repository.deleted.constLast(), QStringList{myVideo});
}

void PhotosControllersTest::singleDownloadReportsEachOutcome_data()
{
    QTest::addColumn<QString>("item");
    QTest::addColumn<bool>("choose");
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<QByteArray>("saved");
    QTest::addRow("photo saved") << myPhoto << true << QStringList{"Bildet er lastet ned"} << QByteArray("body of my-photo");
    QTest::addRow("video saved") << myVideo << true << QStringList{"Videoen er lastet ned"} << QByteArray("body of my-video");
    QTest::addRow("answer 404") << olaVideo << true << QStringList{"Nedlastingen feilet – prøv igjen"} << QByteArray();
    QTest::addRow("save dialog cancelled") << myPhoto << false << QStringList{} << QByteArray();
}

void PhotosControllersTest::singleDownloadReportsEachOutcome()
{
    QFETCH(QString, item);
    QFETCH(bool, choose);
    QFETCH(QStringList, shown);
    QFETCH(QByteArray, saved);
    load();
    DownloadFlow flow;
    flow.setNetwork(&m_network);
    const QString target = m_dir->filePath("saved");
    QStringList suggested;
    connect(&flow, &DownloadFlow::saveRequested, &flow, [&](const QString& title, const QString& name) {
        QCOMPARE(title, "Lagre fil");
        suggested.append(name);
        flow.saveChosen(choose ? QUrl::fromLocalFile(target) : QUrl());
    });
    PhotoViewerController viewer;
    viewer.setDownloadFlow(&flow);
    viewer.setExtra(viewerExtra(item, "Hytta", "g1"));

    QSignalSpy busy(&viewer, &PhotoViewerController::changed);
    testsupport::wait(viewer.runDownload());
    QVERIFY(!viewer.downloading());
    QVERIFY(busy.size() >= 2);
    QCOMPARE(suggested, QStringList{item.section('-', 2)});
    QCOMPARE(messages(), shown);
    QFile file(target);
    QCOMPARE(file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray(), saved);
}

void PhotosControllersTest::groupDownloadShowsProgressAndSummary()
{
    load();
    DownloadFlow flow;
    flow.setNetwork(&m_network);
    QStringList seen;
    connect(&flow, &DownloadFlow::folderRequested, &flow, [&](const QString& title) {
        seen.append(title + (flow.dialogOpen() ? " over progress" : ""));
        flow.folderChosen(QUrl::fromLocalFile(m_dir->path()));
    });
    connect(&flow, &DownloadFlow::progressChanged, &flow, [&] { seen.append(flow.countText()); });
    QHash<QString, QString> titles;
    for (const auto& request : m_state->requestsForGroup("g1")) {
        titles.insert(request.id, request.title);
    }
    const DownloadCounts counts = testsupport::wait(flow.run(m_state->photosForGroup("g1"), titles));

    QCOMPARE(counts, (DownloadCounts{.failed = 1, .ok = 3}));
    QVERIFY(!flow.dialogOpen() && !flow.running());
    QCOMPARE(seen.first(), "0 av 4");
    QCOMPARE(seen.at(1), "Velg mappe for nedlasting over progress");
    QVERIFY(seen.contains("4 av 4"));
    QCOMPARE(messages(), QStringList{"3 lastet ned · 1 feilet"});
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot), (QStringList{"Fredag", "Lørdag topp tur"}));
    QCOMPARE(QDir(m_dir->filePath("Lørdag topp tur")).entryList(QDir::Files), (QStringList{"IMG_3.jpg", "VID_4.mov"}));
    QVERIFY(flow.bytesText() != Format::formatSize(0));
}

void PhotosControllersTest::requestDownloadSavesItsAnsweredFilesAndSumsUp()
{
    load();
    DownloadFlow flow;
    flow.setNetwork(&m_network);
    connect(&flow, &DownloadFlow::folderRequested, &flow,
            [&] { flow.folderChosen(QUrl::fromLocalFile(m_dir->path())); });

    // The request screen's button: r1's photo is there, its video answers 404.
    flow.downloadRequest("r1");
    QVERIFY(flow.running());
    QCOMPARE(flow.total(), 2);
    QVERIFY(QTest::qWaitFor([&] { return !flow.running(); }, 10000));
    QCOMPARE(flow.done(), 2);
    QCOMPARE(messages(), QStringList{"1 lastet ned · 1 feilet"});
    // Only the request's own files, in the folder named after its title.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList{"Fredag"});
    QCOMPARE(QDir(m_dir->filePath("Fredag")).entryList(QDir::Files), QStringList{"IMG_1.jpg"});
    QFile saved(m_dir->filePath("Fredag/IMG_1.jpg"));
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll(), "body of ola-photo");
}

void PhotosControllersTest::viewClosedMidDownloadStopsAndLeavesNoPiece()
{
    load();
    // Every answer comes late, so the view closes while the items are on their way.
    m_server->setHandler([](const testing::RecordedRequest& request) {
        ScriptedReply reply;
        reply.body = "body of " + request.path().mid(request.path().lastIndexOf('/') + 1);
        reply.delayMs = 300;
        return reply;
    });
    // Its own network, as in the views.
    auto flow = std::make_unique<DownloadFlow>();
    connect(flow.get(), &DownloadFlow::folderRequested, flow.get(),
            [&] { flow->folderChosen(QUrl::fromLocalFile(m_dir->path())); });
    auto run = flow->run(m_state->photosForRequest("r2"), {{"r2", "Lørdag"}});
    QTRY_VERIFY(!m_server->requests().isEmpty());
    flow.reset();

    // Nobody watches the run any more: what is under way stops, and nothing of it stays.
    const DownloadCounts counts = testsupport::wait(std::move(run));
    QCOMPARE(counts, DownloadCounts{});
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{});
    QVERIFY(messages().isEmpty());
}

void PhotosControllersTest::cancelledGroupDownloadReportsWhatWasDone()
{
    load();
    DownloadFlow flow;
    flow.setNetwork(&m_network);
    connect(&flow, &DownloadFlow::folderRequested, &flow,
            [&] { flow.folderChosen(QUrl::fromLocalFile(m_dir->path())); });
    connect(&flow, &DownloadFlow::progressChanged, &flow, [&] {
        if (flow.done() == 1) {
            flow.cancel();
        }
    });
    const DownloadCounts counts = testsupport::wait(flow.run(m_state->photosForGroup("g1"), {}));
    QCOMPARE(counts, (DownloadCounts{.failed = 0, .ok = 1}));
    QCOMPARE(messages(), QStringList{"1 lastet ned"});
    // No titles: the request id names the folder.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList{"r2"});
}

QTEST_MAIN(PhotosControllersTest)
#include "photos_controllers_test.moc"
