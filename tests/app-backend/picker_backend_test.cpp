#include "../support/exif_fixture.h"
#include "../support/heif_fixture.h"
#include "../support/task_wait.h"
#include "backend_session.h"
#include "data/supabase/supabase_repository.h"
#include "main/providers.h"
#include "ui/picker/picker_controller.h"

#include <QFile>
#include <QImage>
#include <QNetworkReply>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

using apptest::Device;
using testsupport::wait;

// The response picker over the real store and a local backend: a member answers a request
// with three files and the answer, its files and their thumbnails are in the next snapshot.
class PickerBackendTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void threeFilesBecomeTheAnswerWithThumbnails();
    void phoneFilesTravelWholeAndTheirDetailsArrive();
};

namespace {

// A member on the picker of a request of their own group, with the store, router and
// messenger the picker reaches through the providers.
struct Answering {
    Answering()
    {
        wait(device.client->start());
        wait(state.load());
        provide(&state);
        provide(&router);
        provide(&messenger);
        group = wait(state.createGroup("Hyttetur", "Kari", {}));
        request = wait(state.createRequest(group.id, std::nullopt, "Lørdag"));
        router.push(QStringLiteral("/r/%1").arg(request.id));
        router.push(QStringLiteral("/r/%1/svar").arg(request.id));
    }
    ~Answering()
    {
        provide<AppState>(nullptr);
        provide<Router>(nullptr);
        provide<Messenger>(nullptr);
    }
    Answering(const Answering&) = delete;
    Answering& operator=(const Answering&) = delete;

    Device device;
    SupabaseRepository repository{*device.client};
    AppState state{repository};
    Router router{QStringLiteral("/")};
    Messenger messenger;
    Group group;
    PhotoRequest request;
};

QByteArray fetch(QNetworkAccessManager& network, const QString& url)
{
    std::unique_ptr<QNetworkReply> reply(network.get(QNetworkRequest(QUrl(url))));
    QCoro::waitFor(qCoro(reply.get()).waitForFinished());
    return reply->error() == QNetworkReply::NoError ? reply->readAll() : QByteArray();
}

} // namespace

void PickerBackendTest::threeFilesBecomeTheAnswerWithThumbnails()
{
    Answering scene;
    QVERIFY(scene.state.loaded());
    AppState& state = scene.state;
    Router& router = scene.router;
    Device& device = scene.device;
    const Group& group = scene.group;
    const PhotoRequest& request = scene.request;

    QTemporaryDir dir;
    QStringList paths;
    for (int i = 0; i < 3; ++i) {
        QImage image(1200 + i * 100, 900, QImage::Format_RGB32);
        image.fill(QColor::fromHsv(i * 90, 200, 200));
        paths.append(dir.filePath(QStringLiteral("IMG_%1.jpg").arg(i)));
        QVERIFY(image.save(paths.last(), "JPEG"));
    }

    PickerController picker;
    picker.setRequestId(request.id);
    picker.addDropped({QUrl::fromLocalFile(paths[0]), QUrl::fromLocalFile(paths[1])});
    picker.addChosen({QUrl::fromLocalFile(paths[2])});
    QTRY_COMPARE(picker.pendingThumbnails(), 0);
    wait(picker.uploadSelection());
    QCOMPARE(router.depth(), 2); // back on the request screen

    wait(state.refresh());
    const auto memberId = state.myMemberIdIn(group.id);
    QVERIFY(memberId);
    const auto answer = state.responseFor(request.id, *memberId);
    QVERIFY(answer);
    QCOMPARE(answer->type, ResponseType::photos);
    QCOMPARE(answer->storagePaths.size(), 3);
    QCOMPARE(answer->thumbPaths.size(), 3);
    QCOMPARE(answer->assetIds, (QStringList{"desktop-0-IMG_0.jpg", "desktop-1-IMG_1.jpg", "desktop-2-IMG_2.jpg"}));
    // Every thumbnail is stored and signed, and what it serves is a 600-pixel picture.
    for (const QString& thumb : answer->thumbPaths) {
        QVERIFY(!thumb.isEmpty());
        const QString url = QCoro::waitFor(state.signedUrl(thumb));
        QVERIFY2(!url.isEmpty(), qPrintable(thumb));
        QNetworkReply* reply = device.network.get(QNetworkRequest(QUrl(url)));
        QTRY_VERIFY(reply->isFinished());
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QCOMPARE(QImage::fromData(reply->readAll()).width(), 600);
        reply->deleteLater();
    }
    QCOMPARE(state.photosForRequest(request.id).size(), 3);

}

// As a phone leaves them: a HEIC with its time and place in the Exif item, a newer HEIC that
// this libheif refuses, and an iPhone video named in capitals. Each original is stored byte
// for byte; only the decodable HEIC gets a thumbnail; the backend reads the HEIC's details.
void PickerBackendTest::phoneFilesTravelWholeAndTheirDetailsArrive() {
    Answering scene;
    QVERIFY(scene.state.loaded());
    AppState& state = scene.state;
    Router& router = scene.router;
    Device& device = scene.device;
    const Group& group = scene.group;
    const PhotoRequest& request = scene.request;

    QImage picture(1600, 1200, QImage::Format_RGB32);
    picture.fill(QColor(40, 120, 200));
    const QByteArray heic = heiffixture::heicFromJpeg(
        exiffixture::jpegWithExif(picture, exiffixture::Exif{"2026:06:13 16:30:00", "+02:00", 61.23, 10.45}));
    QVERIFY2(!heic.isEmpty(), "heif-enc (libheif-examples) could not make the HEIC fixture");
    const QByteArray refused = heiffixture::refusedHeic(heic);
    QFile clipFile(QStringLiteral(PICTALLY_FIXTURES "/clip.mov"));
    QVERIFY(clipFile.open(QIODevice::ReadOnly));
    const QByteArray clip = clipFile.readAll();

    QTemporaryDir dir;
    const QList<std::pair<QString, QByteArray>> files{{dir.filePath("IMG_0042.HEIC"), heic},
                                                      {dir.filePath("IMG_0099.HEIC"), refused},
                                                      {dir.filePath("CLIP.MOV"), clip}};
    QList<QUrl> urls;
    for (const auto& [path, bytes] : files) {
        QVERIFY(exiffixture::write(path, bytes));
        urls.append(QUrl::fromLocalFile(path));
    }

    PickerController picker;
    picker.setRequestId(request.id);
    picker.addChosen(urls);
    QTRY_COMPARE(picker.pendingThumbnails(), 0);
    QCOMPARE(picker.files()->data(picker.files()->index(1), PickerFileModel::FormatRole).toString(), "HEIC");
    wait(picker.uploadSelection());
    QCOMPARE(router.depth(), 2);

    wait(state.refresh());
    const auto answer = state.responseFor(request.id, *state.myMemberIdIn(group.id));
    QVERIFY(answer);
    QCOMPARE(answer->storagePaths.size(), 3);
    QVERIFY(!answer->thumbPaths[0].isEmpty());
    QCOMPARE(answer->thumbPaths[1], QString());
    QCOMPARE(answer->thumbPaths[2], QString());
    for (qsizetype i = 0; i < files.size(); ++i) {
        const QString url = QCoro::waitFor(state.signedUrl(answer->storagePaths[i]));
        QVERIFY2(fetch(device.network, url) == files[i].second, qPrintable(answer->storagePaths[i]));
    }
    const QImage thumb =
        QImage::fromData(fetch(device.network, QCoro::waitFor(state.signedUrl(answer->thumbPaths[0]))));
    QCOMPARE(thumb.size(), QSize(600, 450));

    // The details are read by the backend after the answer is stored, without being awaited.
    const auto heicMeta = [&]() -> std::optional<PhotoMeta> {
        wait(state.refresh());
        for (const auto& photo : state.photosForRequest(request.id)) {
            if (photo.storagePath == answer->storagePaths[0]) {
                return photo.meta;
            }
        }
        return std::nullopt;
    };
    std::optional<PhotoMeta> meta;
    QTRY_VERIFY_WITH_TIMEOUT((meta = heicMeta()) && meta->takenAt, 20000);
    QCOMPARE(*meta->takenAt, QDateTime(QDate(2026, 6, 13), QTime(16, 30), QTimeZone(7200)));
    QVERIFY(meta->lat && std::abs(*meta->lat - 61.23) < 1e-3);
    QVERIFY(meta->lng && std::abs(*meta->lng - 10.45) < 1e-3);

}

QTEST_MAIN(PickerBackendTest)
#include "picker_backend_test.moc"
