/*
 * Drives the photo viewer, the video player and the tile cache against a live local backend, with
 * one signed-in user whose group holds a JPEG and four clips. initTestCase uploads these five
 * files and registers the state, router and messenger with the providers, through which the viewer
 * controller reaches them. The tests share this setup and find their file with photoNamed, which
 * also signs its addresses. Qt Test runs slots in declaration order, so the video rows read the
 * full group before the last test deletes the JPEG.
 */
#include "../support/task_wait.h"
#include "backend_session.h"
#include "data/supabase/supabase_repository.h"
#include "data/supabase/upload_source_io.h"
#include "main/app_root.h"
#include "main/providers.h"
#include "state/app_state.h"
#include "ui/group/photos_tab_controller.h"
#include "ui/shared/photo_viewer_controller.h"
#include "ui/shared/thumbnail_cache.h"

#include <QBuffer>
#include <QCoro/QCoroNetworkReply>
#include <QImage>
#include <QNetworkReply>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlExtensionPlugin>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickView>
#include <QTemporaryDir>
#include <QTest>

// The plugin is linked statically, and nothing in C++ refers to it, so this reference makes
// "import Pictally" resolvable at run time.
Q_IMPORT_QML_PLUGIN(PictallyPlugin)

using apptest::Device;
using testsupport::wait;

// Shared media end to end against the local backend: videos stored by the app (phones' HEVC
// and H.264 among them) play in the viewer's player and give their tile a frame; the uploader deletes an own photo from the
// viewer and it is gone from the snapshot and from storage.
class PhotosBackendTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void uploadedVideosPlayAndGiveTheirTileAFrame_data();
    void uploadedVideosPlayAndGiveTheirTileAFrame();
    void ownPhotoDeletedFromTheViewerIsGoneEverywhere();

private:
    // Member order matters: repository holds on to the device's client and state to the
    // repository, so each is built after what it uses and destroyed before it.
    struct User {
        Device device;
        SupabaseRepository repository{*device.client};
        AppState state{repository};
    };

    [[nodiscard]] GroupPhoto photoNamed(const QString& ending) const;

    std::unique_ptr<User> m_owner;
    QString m_groupId;
    QTemporaryDir m_dir;
    Router m_router;
    Messenger m_messenger;
};

namespace {

// A two-second clip as phones record them, made with GStreamer's encoders: HEVC with AAC in
// QuickTime (an iPhone's .MOV), or H.264 in MP4 (Android). Whether it was written.
bool makePhoneVideo(const QString& path, bool hevc)
{
    const QString video = QStringLiteral("videotestsrc num-buffers=60 ! video/x-raw,width=320,height=240,framerate=30/1 "
                                         "! videoconvert ! ");
    // Member access binds tighter than +, so arg() fills %1 in the second literal alone. In the
    // HEVC case the muxer is named so that the separate audio branch can join it through "mux.".
    // The whole string is split at spaces into arguments, so path must contain none.
    const QString pipeline
        = hevc ? video
                     + QStringLiteral("x265enc speed-preset=ultrafast ! h265parse ! video/x-h265,stream-format=hvc1 "
                                      "! qtmux name=mux ! filesink location=%1 audiotestsrc num-buffers=90 "
                                      "! audioconvert ! avenc_aac ! aacparse ! mux.")
                           .arg(path)
               : video
                     + QStringLiteral("x264enc speed-preset=ultrafast ! video/x-h264,profile=high ! h264parse "
                                      "! mp4mux ! filesink location=%1")
                           .arg(path);
    QProcess process;
    process.start(QStringLiteral("gst-launch-1.0"), QProcess::splitCommand(QStringLiteral("-q ") + pipeline));
    // waitForFinished also returns false when the program can't be started or runs past 60
    // seconds. The size check turns down a missing or empty file even after exit code 0.
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0
           && QFileInfo(path).size() > 0;
}

} // namespace

void PhotosBackendTest::initTestCase()
{
    // The style has to be chosen before QML that imports Qt Quick Controls is loaded.
    QQuickStyle::setStyle(QStringLiteral("Material"));
    m_owner = std::make_unique<User>();
    wait(m_owner->device.client->start());
    wait(m_owner->state.load());
    QVERIFY(m_owner->state.loaded());
    m_groupId = wait(m_owner->state.createGroup("Hytta", "Kari", {})).id;
    const PhotoRequest request = wait(m_owner->state.createRequest(m_groupId, std::nullopt, "Helgen"));

    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QVERIFY(image.save(m_dir.filePath("IMG_1.jpg"), "JPEG"));
    // The JPEG goes up with a thumbnail of its own, which gives the deletion test a second stored
    // object to look for.
    QByteArray thumb;
    QBuffer buffer(&thumb);
    QVERIFY(buffer.open(QIODevice::WriteOnly) && image.scaled(16, 12).save(&buffer, "JPEG"));
    QVERIFY2(makePhoneVideo(m_dir.filePath("CLIP.MOV"), true), "gst-launch-1.0 (gstreamer1.0-tools) made no HEVC clip");
    QVERIFY2(makePhoneVideo(m_dir.filePath("VID_20260613.mp4"), false), "gst-launch-1.0 made no H.264 clip");
    // Videos go up as the picker sends them: no thumbnail.
    const QList<SelectedPhoto> files{
        SelectedPhoto::fromFile("a1", m_dir.filePath("IMG_1.jpg"), thumb),
        SelectedPhoto::fromFile("a2", QStringLiteral(PICTALLY_FIXTURES "/clip.mp4"), std::nullopt),
        SelectedPhoto::fromFile("a3", QStringLiteral(PICTALLY_FIXTURES "/clip.mov"), std::nullopt),
        SelectedPhoto::fromFile("a4", m_dir.filePath("CLIP.MOV"), std::nullopt),
        SelectedPhoto::fromFile("a5", m_dir.filePath("VID_20260613.mp4"), std::nullopt)};
    wait(m_owner->state.submitPhotos(request, files, {}));
    QCOMPARE(m_owner->state.photosForGroup(m_groupId).size(), 5);

    provide(&m_owner->state);
    provide(&m_router);
    provide(&m_messenger);
}

void PhotosBackendTest::cleanupTestCase()
{
    // The providers were given plain pointers to members of this object, so they are cleared
    // before those members are destroyed.
    provide<AppState>(nullptr);
    provide<Router>(nullptr);
    provide<Messenger>(nullptr);
}

GroupPhoto PhotosBackendTest::photoNamed(const QString& ending) const
{
    // Signed as the grid and the viewer would have them signed.
    QStringList paths;
    for (const auto& photo : m_owner->state.photosForGroup(m_groupId)) {
        paths << photo.storagePath << photo.thumbPath;
    }
    wait(m_owner->state.signedUrls(paths));
    // The list is fetched again because the copies read above were made before signing and need
    // not carry the addresses. If no path has the ending, the caller gets a default GroupPhoto,
    // which the checks on its address then reject.
    for (const auto& photo : m_owner->state.photosForGroup(m_groupId)) {
        if (photo.storagePath.endsWith(ending)) {
            return photo;
        }
    }
    return {};
}

// The endings are matched case-sensitively, so "clip.mov" and "CLIP.MOV" pick two different
// uploads.
void PhotosBackendTest::uploadedVideosPlayAndGiveTheirTileAFrame_data()
{
    QTest::addColumn<QString>("ending");
    QTest::addRow("MP4") << "clip.mp4";
    QTest::addRow("MOV") << "clip.mov";
    QTest::addRow("iPhone: HEVC and AAC in MOV") << "CLIP.MOV";
    QTest::addRow("Android: H.264 in MP4") << "VID_20260613.mp4";
}

void PhotosBackendTest::uploadedVideosPlayAndGiveTheirTileAFrame()
{
    QFETCH(QString, ending);
    const GroupPhoto video = photoNamed(ending);
    QVERIFY(video.isVideo());
    QVERIFY(video.url.startsWith("http"));

    QQuickView window;
    addModuleImportPath(*window.engine());
    QQmlComponent component(window.engine());
    component.setData("import Pictally\nVideoPlayerView { width: 320; height: 240 }", QUrl());
    // Declared after the window, the object is destroyed before the engine it belongs to. The
    // address is passed as an initial property, so it is set before the component completes.
    std::unique_ptr<QObject> object(component.createWithInitialProperties({{"url", video.url}}));
    auto* player = qobject_cast<QQuickItem*>(object.get());
    QVERIFY2(player, qPrintable(component.errorString()));
    // The item needs a visual parent in the window to be rendered; ownership stays with the
    // unique_ptr.
    player->setParentItem(window.contentItem());
    window.resize(320, 240);
    window.show();
    QTRY_VERIFY_WITH_TIMEOUT(player->property("framesShown").toInt() > 0, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(player->property("duration").toLongLong() > 0, 20000);
    QCOMPARE(player->property("errorString").toString(), QString());

    // The clip was uploaded without a thumbnail and the cache starts in an empty directory, so no
    // ready-made picture can stand in for the tile.
    QTemporaryDir cacheDir;
    ThumbnailCache cache(m_owner->state, cacheDir.path());
    const QImage tile = wait(cache.tile(video.storagePath));
    QCOMPARE(tile.size(), QSize(ThumbnailCache::tileSide, ThumbnailCache::tileSide));
}

void PhotosBackendTest::ownPhotoDeletedFromTheViewerIsGoneEverywhere()
{
    const GroupPhoto photo = photoNamed("IMG_1.jpg");
    QVERIFY(!photo.url.isEmpty());
    // This puts the viewer on top of the router's first entry, so a depth of 1 after runDelete
    // means that the viewer was left.
    m_router.push("/foto", viewerExtra(photo.storagePath, "Hytta", m_groupId));
    PhotoViewerController viewer;
    viewer.setExtra(viewerExtra(photo.storagePath, "Hytta", m_groupId));
    QCOMPARE(viewer.menuItems().size(), 2);

    wait(viewer.runDelete());
    QCOMPARE(m_router.depth(), 1);
    wait(m_owner->state.refresh());
    QStringList left;
    for (const auto& item : m_owner->state.photosForGroup(m_groupId)) {
        left.append(item.filename());
    }
    QCOMPARE(left, (QStringList{"clip.mp4", "clip.mov", "CLIP.MOV", "VID_20260613.mp4"}));

    // The stored original and its thumbnail are gone, whatever address pointed at them.
    QNetworkAccessManager network;
    network.setProxy(QNetworkProxy::NoProxy);
    // Gives 0 when no HTTP answer arrives, so an unreachable server fails the checks for 400 or
    // more instead of passing as a deleted file. The addresses come from the copy of the photo
    // taken before the deletion.
    const auto statusOf = [&](const QString& url) {
        std::unique_ptr<QNetworkReply> reply(network.get(QNetworkRequest{QUrl(url)}));
        wait(qCoro(reply.get()).waitForFinished());
        return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    };
    QVERIFY(statusOf(photo.url) >= 400);
    QVERIFY(statusOf(photo.thumbUrl) >= 400);
}

// The player test opens a window, so this needs the GUI application that QTEST_MAIN creates.
QTEST_MAIN(PhotosBackendTest)
#include "photos_backend_test.moc"
