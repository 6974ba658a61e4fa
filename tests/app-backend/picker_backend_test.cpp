#include "../support/task_wait.h"
#include "backend_session.h"
#include "data/supabase/supabase_repository.h"
#include "main/providers.h"
#include "ui/picker/picker_controller.h"

#include <QImage>
#include <QNetworkReply>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using apptest::Device;
using testsupport::wait;

// The response picker over the real store and a local backend: a member answers a request
// with three files and the answer, its files and their thumbnails are in the next snapshot.
class PickerBackendTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void threeFilesBecomeTheAnswerWithThumbnails();
};

void PickerBackendTest::threeFilesBecomeTheAnswerWithThumbnails()
{
    Device device;
    wait(device.client->start());
    SupabaseRepository repository(*device.client);
    AppState state(repository);
    wait(state.load());
    QVERIFY(state.loaded());
    Router router(QStringLiteral("/"));
    Messenger messenger;
    provide(&state);
    provide(&router);
    provide(&messenger);

    const Group group = wait(state.createGroup("Hyttetur", "Kari", {}));
    const PhotoRequest request = wait(state.createRequest(group.id, std::nullopt, "Lørdag"));
    router.push(QStringLiteral("/r/%1").arg(request.id));
    router.push(QStringLiteral("/r/%1/svar").arg(request.id));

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

    provide<AppState>(nullptr);
    provide<Router>(nullptr);
    provide<Messenger>(nullptr);
}

QTEST_MAIN(PickerBackendTest)
#include "picker_backend_test.moc"
