#include "../support/fake_repository.h"
#include "../support/task_wait.h"
#include "main/providers.h"
#include "ui/picker/picker_controller.h"
#include "ui/picker/picker_files.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

// The response picker over real files in a temporary folder: what a drop or the dialog
// adds, the thumbnails made on workers, and both answers with their outcomes.
class PickerControllerTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void dropsKeepOnlyNewImageFiles();
    void dialogChoicesAreAddedUnfiltered();
    void thumbnailsFillInAndUndecodableFilesKeepThePlaceholder();
    void removingAFileDropsItsPendingThumbnail();
    void uploadReportsProgressNamesAssetsAndLeaves();
    void failedUploadKeepsTheSelectionForAnotherTry();
    void nothingToShareIsStoredAndLeaves();
    void goneRequestOffersNothingToUpload();

private:
    QString writeJpeg(const QString& name, QSize size = {800, 600});
    QString writeFile(const QString& name, const QByteArray& bytes);
    [[nodiscard]] QStringList names(const PickerController& picker) const;
    static QUrl url(const QString& path) { return QUrl::fromLocalFile(path); }

    QTemporaryDir m_dir;
    FakeRepository m_repository;
    std::unique_ptr<AppState> m_state;
    std::unique_ptr<Router> m_router;
    std::unique_ptr<Messenger> m_messenger;
};

void PickerControllerTest::init()
{
    m_repository = FakeRepository();
    m_repository.userId = "me";
    AppData data;
    data.groups = {Group{.id = "g1", .name = "Hytta", .ownerId = "me",
                         .members = {Member{.id = "m1", .name = "Kari", .claimedByUserId = "me"}}}};
    data.requests = {PhotoRequest{.id = "r1", .groupId = "g1", .title = "Lørdag", .createdByMemberId = "m1",
                                  .createdAt = QDateTime::currentDateTime()}};
    m_repository.snapshot = data;
    m_state = std::make_unique<AppState>(m_repository);
    m_router = std::make_unique<Router>(QStringLiteral("/r/r1/svar"));
    m_messenger = std::make_unique<Messenger>();
    provide(m_state.get());
    provide(m_router.get());
    provide(m_messenger.get());
    QCoro::waitFor(m_state->load());
}

void PickerControllerTest::cleanup()
{
    provide<AppState>(nullptr);
    provide<Router>(nullptr);
    provide<Messenger>(nullptr);
}

QString PickerControllerTest::writeJpeg(const QString& name, QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    const QString path = m_dir.filePath(name);
    image.save(path, "JPEG");
    return path;
}

QString PickerControllerTest::writeFile(const QString& name, const QByteArray& bytes)
{
    const QString path = m_dir.filePath(name);
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
    return path;
}

QStringList PickerControllerTest::names(const PickerController& picker) const
{
    QStringList list;
    for (const auto& file : picker.selection()) {
        list.append(file.name);
    }
    return list;
}

void PickerControllerTest::dropsKeepOnlyNewImageFiles()
{
    PickerController picker;
    picker.setRequestId("r1");
    QAbstractItemModelTester tester(picker.files());
    QDir(m_dir.path()).mkdir("Ferie.jpg");
    const QString folder = m_dir.filePath("Ferie.jpg");
    const QString video = writeFile("film.mp4", "not an image");
    const QString text = writeFile("notat.txt", "hei");
    const QString upper = writeJpeg("IMG_0001.JPG");

    picker.setDragging(true);
    picker.addDropped({url(folder), url(video), url(text), QUrl("https://example.org/a.jpg")});
    QVERIFY(!picker.dragging());
    QCOMPARE(picker.fileCount(), 0);
    QCOMPARE(picker.uploadLabel(), QStringLiteral("Last opp (0)"));

    // Once, even when the same file comes twice in one drop and again later.
    picker.addDropped({url(upper), url(upper)});
    picker.addDropped({url(upper)});
    QCOMPARE(names(picker), QStringList{"IMG_0001.JPG"});
    QCOMPARE(picker.uploadLabel(), QStringLiteral("Last opp (1)"));
    QCOMPARE(picker.files()->data(picker.files()->index(0), PickerFileModel::SizeTextRole).toString(),
             formatSize(QFileInfo(upper).size()));
}

void PickerControllerTest::dialogChoicesAreAddedUnfiltered()
{
    PickerController picker;
    picker.setRequestId("r1");
    const QString raw = writeFile("IMG_0002.dng", "raw bytes");
    picker.addPaths({raw, m_dir.filePath("missing.jpg")});
    QCOMPARE(names(picker), QStringList{"IMG_0002.dng"});
}

void PickerControllerTest::thumbnailsFillInAndUndecodableFilesKeepThePlaceholder()
{
    PickerController picker;
    picker.setRequestId("r1");
    const QString big = writeJpeg("stor.jpg", {1600, 1200});
    const QString heic = writeFile("IMG_0003.HEIC", QByteArray(4096, '\x42'));

    picker.addPaths({big, heic});
    QTRY_COMPARE(picker.pendingThumbnails(), 0);
    const auto& files = picker.selection();
    QCOMPARE(files.size(), 2);
    QVERIFY(!files[0].thumbnailPending);
    QVERIFY(files[0].thumbnail);
    QCOMPARE(QImage::fromData(*files[0].thumbnail).size(), QSize(600, 450));
    QVERIFY(picker.files()->data(picker.files()->index(0), PickerFileModel::ThumbnailRole)
                .toString()
                .startsWith("data:image/jpeg;base64,"));
    QVERIFY(!files[1].thumbnailPending);
    QVERIFY(!files[1].thumbnail);
    QCOMPARE(picker.files()->data(picker.files()->index(1), PickerFileModel::ThumbnailRole).toString(), QString());

    // A file without a thumbnail goes up without one.
    testsupport::wait(picker.uploadSelection());
    const auto answer = m_state->responseFor("r1", "m1");
    QVERIFY(answer);
    QCOMPARE(answer->thumbPaths.size(), 2);
    QVERIFY(!answer->thumbPaths[0].isEmpty());
    QVERIFY(answer->thumbPaths[1].isEmpty());
}

void PickerControllerTest::removingAFileDropsItsPendingThumbnail()
{
    PickerController picker;
    picker.setRequestId("r1");
    QStringList paths;
    for (int i = 0; i < 6; ++i) {
        paths.append(writeJpeg(QStringLiteral("b%1.jpg").arg(i), {2000, 1500}));
    }
    picker.addPaths(paths);
    // Every tile shows at once, before any thumbnail is done.
    QCOMPARE(picker.fileCount(), 6);
    picker.removeAt(5);
    picker.removeAt(0);
    QTRY_COMPARE(picker.pendingThumbnails(), 0);
    QCOMPARE(names(picker), (QStringList{"b1.jpg", "b2.jpg", "b3.jpg", "b4.jpg"}));
    for (const auto& file : picker.selection()) {
        QVERIFY(file.thumbnail);
    }
}

void PickerControllerTest::uploadReportsProgressNamesAssetsAndLeaves()
{
    m_router->push("/konto"); // something to leave back to besides the picker's parent
    m_router->push("/r/r1/svar");
    const int depth = m_router->depth();
    PickerController picker;
    picker.setRequestId("r1");
    picker.addPaths({writeJpeg("a.jpg"), writeJpeg("b.jpg"), writeJpeg("c.jpg")});
    QTRY_COMPARE(picker.pendingThumbnails(), 0);

    QStringList progress;
    connect(&picker, &PickerController::progressChanged, &picker, [&] {
        if (picker.uploading()) {
            progress.append(picker.progressText());
        }
    });
    QSignalSpy messages(m_messenger.get(), &Messenger::messageRequested);
    testsupport::wait(picker.uploadSelection());

    QCOMPARE(progress.first(), QStringLiteral("Laster opp 0 av 3 …"));
    QCOMPARE(progress.last(), QStringLiteral("Laster opp 3 av 3 …"));
    const auto answer = m_state->responseFor("r1", "m1");
    QVERIFY(answer);
    QCOMPARE(answer->assetIds, (QStringList{"desktop-0-a.jpg", "desktop-1-b.jpg", "desktop-2-c.jpg"}));
    QCOMPARE(m_router->depth(), depth - 1);
    QCOMPARE(messages.size(), 1);
    QCOMPARE(messages[0][0].toString(), QStringLiteral("3 bilder lastet opp"));
}

void PickerControllerTest::failedUploadKeepsTheSelectionForAnotherTry()
{
    const int depth = m_router->depth();
    PickerController picker;
    picker.setRequestId("r1");
    picker.addPaths({writeJpeg("a.jpg"), writeJpeg("b.jpg")});
    QTRY_COMPARE(picker.pendingThumbnails(), 0);
    m_repository.failUploadAt = 1;
    QSignalSpy messages(m_messenger.get(), &Messenger::messageRequested);

    testsupport::wait(picker.uploadSelection());
    QVERIFY(!picker.uploading());
    QCOMPARE(picker.fileCount(), 2);
    QCOMPARE(m_router->depth(), depth);
    QCOMPARE(messages.size(), 1);
    QCOMPARE(messages[0][0].toString(), QStringLiteral("Opplastingen feilet – prøv igjen"));

    // The next try sends every file again.
    m_repository.failUploadAt.reset();
    testsupport::wait(picker.uploadSelection());
    QCOMPARE(m_state->responseFor("r1", "m1")->storagePaths.size(), 2);
}

void PickerControllerTest::nothingToShareIsStoredAndLeaves()
{
    const int depth = m_router->depth();
    PickerController picker;
    picker.setRequestId("r1");

    m_repository.failing.insert("submitResponse");
    QSignalSpy messages(m_messenger.get(), &Messenger::messageRequested);
    testsupport::wait(picker.storeNothingToShare());
    QVERIFY(!picker.answeringNothing());
    QCOMPARE(m_router->depth(), depth);
    QCOMPARE(messages.size(), 1);

    m_repository.failing.clear();
    testsupport::wait(picker.storeNothingToShare());
    QCOMPARE(m_state->statusFor("r1", "m1"), ResponseType::noPhotos);
    QCOMPARE(m_router->depth(), depth - 1);
}

void PickerControllerTest::goneRequestOffersNothingToUpload()
{
    PickerController picker;
    picker.setRequestId("gone");
    QVERIFY(!picker.exists());
    QVERIFY(picker.chips().isEmpty());
    picker.addPaths({writeJpeg("a.jpg")});
    testsupport::wait(picker.uploadSelection());
    QVERIFY(!m_repository.calls.contains("uploadPhotos"));
}

QTEST_MAIN(PickerControllerTest)
#include "picker_controller_test.moc"
