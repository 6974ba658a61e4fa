/*
 * Runs a PickerController over real files and a fake repository, and checks what it selects,
 * stores, reports and where it leaves the router. Around each test init() builds new state,
 * router, messenger and profile objects and registers them with provide(), and cleanup() takes
 * them out again. Files enter the selection by a drop, by paths or from a folder scan, and their
 * thumbnails are finished later through the event loop. Tests that go on to upload therefore
 * mostly wait for pendingThumbnails() to reach zero first. Results are then read from the picker,
 * from AppState's stored answer, from the router's depth and from a spy on the messenger.
 */
#include "../support/exif_fixture.h"
#include "../support/fake_repository.h"
#include "../support/heif_fixture.h"
#include "../support/task_wait.h"
#include "main/providers.h"
#include "ui/picker/picker_controller.h"
#include "ui/picker/picker_files.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QImage>
#include <QRegularExpression>
#include <QSettings>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

// The response picker over real files in a temporary folder: what a drop or the dialog
// adds, the thumbnails made on workers, and both answers with their outcomes.
class PickerControllerTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs init() and cleanup() around each test function, and around each data row of a
    // data-driven one, so a test can change the repository or the router without putting it back.
    void init();
    void cleanup();
    void dropsKeepOnlyNewImageFiles();
    void dialogChoicesAreAddedUnfiltered();
    void dialogFiltersIgnoreCase_data();
    void dialogFiltersIgnoreCase();
    void thumbnailsFillInAndUndecodableFilesKeepThePlaceholder();
    void removingAFileDropsItsPendingThumbnail();
    void uploadReportsProgressNamesAssetsAndLeaves();
    void failedUploadKeepsTheSelectionForAnotherTry();
    void screenCannotBeLeftWhileItsUploadRuns();
    void closedRequestIsSaidToBeClosedAndNothingIsStored();
    void nothingToShareIsStoredAndLeaves();
    void goneRequestOffersNothingToUpload();
    void suggestionsAreThePhotosOfTheWindowAndPlace();
    void suggestionsAreAddedOnceAndTheFolderIsRemembered();

private:
    // The returned path can go straight to addPaths(), or through url() to addDropped().
    QString writeJpeg(const QString& name, QSize size = {800, 600});
    QString writeFile(const QString& name, const QByteArray& bytes);
    [[nodiscard]] QStringList names(const PickerController& picker) const;
    static QUrl url(const QString& path) { return QUrl::fromLocalFile(path); }

    // One folder serves the whole run, so files from earlier tests are still there in later ones.
    // Only prefs.ini is removed between tests. A test that needs a file to be absent must use a
    // name that no other test writes.
    QTemporaryDir m_dir;
    // Tests change this object after AppState has been built on it, and the state sees the change
    // at its next call. It is declared before m_state so that it is destroyed after it.
    FakeRepository m_repository;
    std::unique_ptr<AppState> m_state;
    std::unique_ptr<Router> m_router;
    std::unique_ptr<Messenger> m_messenger;
    // Declared before m_profile, which is given a raw pointer to it. Members are destroyed in
    // reverse order, so the settings outlive the controller that uses them.
    std::unique_ptr<QSettings> m_preferences;
    std::unique_ptr<ProfileController> m_profile;
};

void PickerControllerTest::init()
{
    // Assigned in place, which also clears the failures, holds and recorded calls of the previous
    // test.
    m_repository = FakeRepository();
    m_repository.userId = "me";
    AppData data;
    // The signed-in user "me" holds slot m1, so the tests look up the picker's answers under
    // request r1 and member m1.
    data.groups = {Group{.id = "g1", .name = "Hytta", .ownerId = "me",
                         .members = {Member{.id = "m1", .name = "Kari", .claimedByUserId = "me"}}}};
    data.requests = {PhotoRequest{.id = "r1", .groupId = "g1", .title = "Lørdag", .createdByMemberId = "m1",
                                  .createdAt = QDateTime::currentDateTime()}};
    m_repository.snapshot = data;
    m_state = std::make_unique<AppState>(m_repository);
    // Starting on the answer screen still leaves something below it in the stack:
    // nothingToShareIsStoredAndLeaves() pushes nothing and yet expects the depth to drop by one.
    m_router = std::make_unique<Router>(QStringLiteral("/r/r1/svar"));
    m_messenger = std::make_unique<Messenger>();
    provide(m_state.get());
    provide(m_router.get());
    provide(m_messenger.get());
    // The old QSettings has to go before its file is removed. Its destructor writes unsaved
    // changes, which could otherwise bring the file back with values from the previous test.
    m_preferences.reset();
    QFile::remove(m_dir.filePath("prefs.ini"));
    m_preferences = std::make_unique<QSettings>(m_dir.filePath("prefs.ini"), QSettings::IniFormat);
    m_profile = std::make_unique<ProfileController>(m_preferences.get());
    provide(m_profile.get());
    // Runs the event loop until the snapshot is in. The tests create their pickers after this, so
    // r1 can be found as soon as setRequestId() is called.
    QCoro::waitFor(m_state->load());
}

void PickerControllerTest::cleanup()
{
    // The type must be spelled out because nullptr alone gives the template nothing to deduce it
    // from. The objects themselves live on until the next init() replaces them.
    provide<AppState>(nullptr);
    provide<Router>(nullptr);
    provide<Messenger>(nullptr);
    provide<ProfileController>(nullptr);
}

QString PickerControllerTest::writeJpeg(const QString& name, QSize size)
{
    // One flat colour is enough, since the tests look at whether an image decodes and at its size,
    // not at its content.
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    const QString path = m_dir.filePath(name);
    // The format is named explicitly, so the content is JPEG whatever suffix the name has.
    image.save(path, "JPEG");
    return path;
}

QString PickerControllerTest::writeFile(const QString& name, const QByteArray& bytes)
{
    // Name and content are independent here, which lets a test make a file that looks like an
    // image by name but cannot be decoded. An existing file is truncated, and QFile closes it on
    // return, so the bytes are written before the caller uses the path.
    const QString path = m_dir.filePath(name);
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
    return path;
}

QStringList PickerControllerTest::names(const PickerController& picker) const
{
    // Keeps the order of the selection, so comparing against a list checks the order as well as
    // the content.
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
    // Stays attached for the rest of the test and reports a failure if the model's rows and
    // signals ever disagree while files are added.
    QAbstractItemModelTester tester(picker.files());
    // A folder with an image suffix: the name alone must not let it in.
    QDir(m_dir.path()).mkdir("Ferie.jpg");
    const QString folder = m_dir.filePath("Ferie.jpg");
    const QString video = writeFile("film.mp4", "not an image");
    const QString text = writeFile("notat.txt", "hei");
    const QString upper = writeJpeg("IMG_0001.JPG");

    picker.setDragging(true);
    // Four refusals of different kinds in one drop: a folder, a video, a text file, and an address
    // with an image name that is not a local file.
    picker.addDropped({url(folder), url(video), url(text), QUrl("https://example.org/a.jpg")});
    // The drop ends the dragging state even when nothing in it was accepted.
    QVERIFY(!picker.dragging());
    QCOMPARE(picker.fileCount(), 0);
    QCOMPARE(picker.uploadLabel(), QStringLiteral("Last opp (0)"));

    // Once, even when the same file comes twice in one drop and again later.
    picker.addDropped({url(upper), url(upper)});
    picker.addDropped({url(upper)});
    // The upper-case suffix is accepted, and three offers of the same path leave one entry.
    QCOMPARE(names(picker), QStringList{"IMG_0001.JPG"});
    QCOMPARE(picker.uploadLabel(), QStringLiteral("Last opp (1)"));
    // Compared with formatSize() on the real file size, because the number of bytes depends on the
    // JPEG encoder.
    QCOMPARE(picker.files()->data(picker.files()->index(0), PickerFileModel::SizeTextRole).toString(),
             formatSize(QFileInfo(upper).size()));
}

void PickerControllerTest::dialogChoicesAreAddedUnfiltered()
{
    PickerController picker;
    picker.setRequestId("r1");
    // This suffix and content pass here because a path from the dialog is the user's own choice.
    // The path that does not exist is skipped without disturbing the other one.
    const QString raw = writeFile("IMG_0002.dng", "raw bytes");
    picker.addPaths({raw, m_dir.filePath("missing.jpg")});
    QCOMPARE(names(picker), QStringList{"IMG_0002.dng"});
}

void PickerControllerTest::dialogFiltersIgnoreCase_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("filter"); // which filter lets it through; -1 none
    // The number is the index into nameFilters(): 0 is the image filter and 1 the one for video.
    // The names mix upper, lower and mixed case because matching is by case in the test below.
    QTest::addRow("camera JPEG") << "DSC_0007.JPG" << 0;
    QTest::addRow("iPhone HEIC") << "IMG_0042.HEIC" << 0;
    QTest::addRow("lower-case JPEG") << "IMG_001.jpg" << 0;
    QTest::addRow("mixed-case TIFF") << "Scan.Tiff" << 0;
    QTest::addRow("HEIF") << "bilde.heif" << 0;
    QTest::addRow("iPhone video") << "CLIP.MOV" << 1;
    QTest::addRow("Android video") << "VID_20260613.mp4" << 1;
    QTest::addRow("text") << "notes.txt" << -1;
    // A pattern has to match the whole name, so a .JPG in the middle does not count when the name
    // ends in .txt.
    QTest::addRow("JPEG's name inside another") << "IMG_0042.JPG.txt" << -1;
}

// The patterns are matched as the Linux dialogs (GTK's, and the one Qt Quick draws) match
// them: as globs, case by case.
void PickerControllerTest::dialogFiltersIgnoreCase()
{
    QFETCH(QString, name);
    QFETCH(int, filter);
    const QStringList filters = PickerController::nameFilters();
    QCOMPARE(filters.size(), 2);
    // The data rows rely on this order, with images first.
    QVERIFY(filters[0].startsWith("Images ("));
    int matched = -1;
    for (int i = 0; i < filters.size(); ++i) {
        const QString& text = filters[i];
        const qsizetype open = text.indexOf(u'(');
        QVERIFY(open > 0 && text.endsWith(u')'));
        // Takes what stands between the brackets. For "Images (*.a *.b)" the bracket is at 7 and
        // the length is 16, so mid(8, 7) gives "*.a *.b", which splits into two patterns.
        for (const QString& pattern : text.mid(open + 1, text.size() - open - 2).split(u' ')) {
            // The expression is anchored at both ends and has no case-insensitive option, so a
            // name such as Scan.Tiff matches only if the patterns themselves cover its spelling.
            const QRegularExpression glob(QRegularExpression::wildcardToRegularExpression(pattern));
            QVERIFY2(glob.isValid(), qPrintable(pattern));
            if (glob.match(name).hasMatch()) {
                // Several patterns of one filter may match the same name, but a match in the other
                // filter as well is an error.
                QVERIFY2(matched == -1 || matched == i, qPrintable(name + " is in both filters"));
                matched = i;
            }
        }
    }
    // Still -1 when no pattern matched, which is what the text rows expect.
    QCOMPARE(matched, filter);
}

void PickerControllerTest::thumbnailsFillInAndUndecodableFilesKeepThePlaceholder()
{
    PickerController picker;
    picker.setRequestId("r1");
    const QString big = writeJpeg("stor.jpg", {1600, 1200});
    // The name says HEIC, but the content is one byte repeated 4096 times, so there is nothing to
    // decode.
    const QString heic = writeFile("IMG_0003.HEIC", QByteArray(4096, '\x42'));

    picker.addPaths({big, heic});
    // Retries while the event loop runs, so the workers' results can be delivered. Reaching zero
    // also shows that the file that fails is counted off and does not stay pending for good.
    QTRY_COMPARE(picker.pendingThumbnails(), 0);
    const auto& files = picker.selection();
    QCOMPARE(files.size(), 2);
    QVERIFY(!files[0].thumbnailPending);
    QVERIFY(files[0].thumbnail);
    // 1600x1200 scaled by 0.375 is 600x450, so the proportions are kept.
    QCOMPARE(QImage::fromData(*files[0].thumbnail).size(), QSize(600, 450));
    QVERIFY(picker.files()->data(picker.files()->index(0), PickerFileModel::ThumbnailRole)
                .toString()
                .startsWith("data:image/jpeg;base64,"));
    QVERIFY(!files[1].thumbnailPending);
    QVERIFY(!files[1].thumbnail);
    // With no thumbnail the role gives an empty string instead of a data URL.
    QCOMPARE(picker.files()->data(picker.files()->index(1), PickerFileModel::ThumbnailRole).toString(), QString());

    // A file without a thumbnail goes up without one.
    testsupport::wait(picker.uploadSelection());
    const auto answer = m_state->responseFor("r1", "m1");
    QVERIFY(answer);
    // The thumbnail paths run parallel to the files. The second file keeps its entry as an empty
    // string; leaving it out would shift the paths of the files after it.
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
    // The last row goes first. Removing row 0 first would move the old row 5 to 4, and removeAt(5)
    // would then point past the end.
    picker.removeAt(5);
    picker.removeAt(0);
    // The four files left now sit one row lower than when their thumbnails were started. Each must
    // still get its own result, and the two removed files must not keep the count above zero.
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
    // Read after both pushes, so leaving the picker once means depth - 1.
    const int depth = m_router->depth();
    PickerController picker;
    picker.setRequestId("r1");
    picker.addPaths({writeJpeg("a.jpg"), writeJpeg("b.jpg"), writeJpeg("c.jpg")});
    QTRY_COMPARE(picker.pendingThumbnails(), 0);

    QStringList progress;
    QList<QStringList> fileStates;
    // Must be connected before the upload starts, or the first state, with 0 of 3 done, would be
    // missed.
    connect(&picker, &PickerController::progressChanged, &picker, [&] {
        // Signals sent when no upload is running are left out, so last() is the final state of the
        // upload itself and not of anything reset afterwards.
        if (picker.uploading()) {
            progress.append(picker.progressText());
            QStringList states;
            for (const auto& row : picker.uploadFiles()) {
                states.append(row.toMap().value("name").toString() + ": " +
                              row.toMap().value("state").toString());
            }
            // One whole list for each signal, so first() and last() show all three files at the
            // same moment.
            fileStates.append(states);
        }
    });
    QSignalSpy messages(m_messenger.get(), &Messenger::messageRequested);
    testsupport::wait(picker.uploadSelection());

    QCOMPARE(progress.first(), QStringLiteral("Laster opp 0 av 3 …"));
    QCOMPARE(progress.last(), QStringLiteral("Laster opp 3 av 3 …"));
    // Under the bar, every file of the upload with its own state.
    QCOMPARE(fileStates.first(), (QStringList{"a.jpg: waiting", "b.jpg: waiting", "c.jpg: waiting"}));
    QCOMPARE(fileStates.last(), (QStringList{"a.jpg: done", "b.jpg: done", "c.jpg: done"}));
    const auto answer = m_state->responseFor("r1", "m1");
    QVERIFY(answer);
    // The id joins the position in the upload, counted from 0, with the file name, so two files of
    // the same name in different folders still get different ids.
    QCOMPARE(answer->assetIds, (QStringList{"desktop-0-a.jpg", "desktop-1-b.jpg", "desktop-2-c.jpg"}));
    // Exactly one step back: to the screen the picker was opened from, not to the start.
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
    // After a failure the picker is ready for use again: the busy state is over, both files are
    // still selected, the screen is still open and one message has been shown.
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

void PickerControllerTest::screenCannotBeLeftWhileItsUploadRuns()
{
    // Gives the picker a screen to go back to when the upload is done.
    m_router->push("/r/r1/svar");
    const int depth = m_router->depth();
    PickerController picker;
    picker.setRequestId("r1");
    picker.addPaths({writeJpeg("a.jpg")});
    QTRY_COMPARE(picker.pendingThumbnails(), 0);
    // While this name is in the set, the fake keeps the upload unfinished, which gives the test
    // time to act in the middle of it.
    m_repository.holding.insert("uploadPhotos");
    // Started without waiting. Waiting for uploadSelection() here would not return, since the
    // repository holds the call.
    picker.upload();
    // The checks below are about an upload that has reached the repository, so the test waits for
    // the recorded call first.
    QTRY_VERIFY(m_repository.calls.contains("uploadPhotos"));
    QVERIFY(picker.uploading());

    // Back (Alt+Left, Esc) and a new stack are refused while the files are on their way.
    QVERIFY(m_router->held());
    m_router->pop();
    m_router->go("/");
    QCOMPARE(m_router->depth(), depth);

    // Once stored, the picker leaves as usual.
    m_repository.holding.clear();
    // The upload finishes through the event loop, so this has to be retried. One step down means
    // that the picker's own exit gets through, and that the refused pop() and go() were dropped
    // and not saved for later.
    QTRY_COMPARE(m_router->depth(), depth - 1);
    QVERIFY(!m_router->held());
    QVERIFY(m_state->responseFor("r1", "m1"));
}

void PickerControllerTest::closedRequestIsSaidToBeClosedAndNothingIsStored()
{
    const int depth = m_router->depth();
    PickerController picker;
    picker.setRequestId("r1");
    picker.addPaths({writeJpeg("a.jpg")});
    QTRY_COMPARE(picker.pendingThumbnails(), 0);
    // Closed by its creator while the picker was open.
    m_repository.snapshot.requests[0].closed = true;
    // Brings the closed flag into AppState while the picker keeps its selection. The picker must
    // look at the request when it answers, not rely on how it was when the screen opened.
    QCoro::waitFor(m_state->refresh());
    QSignalSpy messages(m_messenger.get(), &Messenger::messageRequested);

    testsupport::wait(picker.uploadSelection());
    testsupport::wait(picker.storeNothingToShare());
    // Both ways of answering are refused, with one message each.
    QCOMPARE(messages.size(), 2);
    QCOMPARE(messages[0][0].toString(), QStringLiteral("Forespørselen er lukket"));
    QCOMPARE(messages[1][0].toString(), QStringLiteral("Forespørselen er lukket"));
    // The recorded calls show that the refusal comes before the repository is asked at all.
    QVERIFY(!m_repository.calls.contains("uploadPhotos"));
    QVERIFY(!m_repository.calls.contains("submitResponse"));
    QVERIFY(!picker.uploading());
    QCOMPARE(picker.fileCount(), 1);
    QCOMPARE(m_router->depth(), depth);
}

void PickerControllerTest::nothingToShareIsStoredAndLeaves()
{
    const int depth = m_router->depth();
    PickerController picker;
    picker.setRequestId("r1");

    // The first try is made to fail, so the same picker can show both outcomes.
    m_repository.failing.insert("submitResponse");
    QSignalSpy messages(m_messenger.get(), &Messenger::messageRequested);
    testsupport::wait(picker.storeNothingToShare());
    // The busy flag must be cleared after a failure too, or the second try would have no chance.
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
    // Only the upload is checked here: it must end before reaching the repository when no request
    // has this id.
    picker.addPaths({writeJpeg("a.jpg")});
    testsupport::wait(picker.uploadSelection());
    QVERIFY(!m_repository.calls.contains("uploadPhotos"));
}

namespace {

// Saturday 13 June 2026, 14:00–23:00, within 5 km of Hafjell (tests run in Europe/Oslo).
PhotoRequest weekendRequest()
{
    // The end has 59 seconds so that the whole minute 23:00 is inside the window. It is the form
    // the new-request screen sends its end time in.
    return PhotoRequest{.id = "r-weekend", .groupId = "g1", .title = "Helgen", .createdByMemberId = "m1",
                        .createdAt = QDateTime::currentDateTime(),
                        .timeStart = QDateTime(QDate(2026, 6, 13), QTime(14, 0)),
                        .timeEnd = QDateTime(QDate(2026, 6, 13), QTime(23, 0, 59)),
                        .location = GeoCriterion{.name = "Hafjell", .lat = 61.234, .lng = 10.449, .radiusKm = 5}};
}

} // namespace

void PickerControllerTest::suggestionsAreThePhotosOfTheWindowAndPlace()
{
    using exiffixture::Exif;
    // The snapshot is extended and refreshed, so r1 from init() stays beside the new request.
    AppData data = m_repository.snapshot;
    data.requests.append(weekendRequest());
    m_repository.snapshot = data;
    QCoro::waitFor(m_state->refresh());

    // A folder of its own, because the scan would also pick up what other tests have left in
    // m_dir.
    QTemporaryDir photos;
    // One photo lies two levels down, so the scan has to go into subfolders.
    QDir(photos.path()).mkpath("2026/juni");
    const QDateTime insideWindow(QDate(2026, 6, 13), QTime(20, 0));
    const QDateTime outsideWindow(QDate(2026, 6, 20), QTime(12, 0));
    // Most rows give the file a time that contradicts the expected answer, so a scan that
    // preferred the file's time to the EXIF time would get them wrong. An Exif holds time, offset,
    // latitude and longitude. The far place is about 1.3 degrees of latitude away, some 147 km
    // against a radius of 5.
    const struct {
        const char* name;
        std::optional<Exif> exif;
        QDateTime modified;
        bool heic = false; // the JPEG turned into HEIC by heif-enc, its EXIF kept
    } files[] = {
        {"IMG_0042.HEIC", Exif{"2026:06:13 16:30:00", {}, 61.23, 10.45}, outsideWindow, true},
        // Dated inside by the file, so only its Exif item's place keeps it out.
        {"IMG_0043.HEIC", Exif{"2026:06:13 16:00:00", {}, 59.91, 10.75}, insideWindow, true},
        {"DSC_0007.JPG", Exif{"2026:06:13 17:00:00", {}, 61.235, 10.45}, outsideWindow},
        {"inne.jpg", Exif{"2026:06:13 15:00:00", {}, 61.24, 10.46}, outsideWindow},
        {"2026/juni/dypt.jpg", Exif{"2026:06:13 22:59:30", {}, 61.22, 10.43}, outsideWindow},
        {"for-tidlig.jpg", Exif{"2026:06:13 13:59:59", {}, 61.24, 10.46}, insideWindow},
        {"langt-unna.jpg", Exif{"2026:06:13 16:00:00", {}, 59.91, 10.75}, insideWindow},
        // 12:30 in UTC is 14:30 in Oslo's summer time: inside only when the offset is read.
        {"med-offset.jpg", Exif{"2026:06:13 12:30:00", "+00:00", 61.24, 10.46}, outsideWindow},
        // No EXIF time: the file's own time counts, and without GPS the place cannot rule it out.
        {"uten-exif.jpg", std::nullopt, insideWindow},
        {"uten-gps.jpg", Exif{"2026:06:13 18:00:00", {}, {}, {}}, outsideWindow},
    };
    for (const auto& file : files) {
        const QString path = photos.filePath(file.name);
        QByteArray bytes = exiffixture::jpegWithExif(file.exif);
        if (file.heic) {
            bytes = heiffixture::heicFromJpeg(bytes);
            QVERIFY2(!bytes.isEmpty(), "heif-enc (libheif-examples) could not make the HEIC fixture");
        }
        // Written before the time is set, since writing would move the modification time to now.
        QVERIFY(exiffixture::write(path, bytes));
        QFile handle(path);
        // setFileTime() needs an open file, and ReadWrite opens it without truncating it.
        QVERIFY(handle.open(QIODevice::ReadWrite));
        QVERIFY(handle.setFileTime(file.modified, QFileDevice::FileModificationTime));
    }
    // Cut off inside its EXIF segment: unreadable as EXIF, dated by the file, outside.
    const QByteArray whole = exiffixture::jpegWithExif(Exif{"2026:06:13 15:00:00", {}, 61.24, 10.46});
    QVERIFY(exiffixture::write(photos.filePath("avkuttet.jpg"), whole.left(40)));
    QFile cut(photos.filePath("avkuttet.jpg"));
    QVERIFY(cut.open(QIODevice::ReadWrite) && cut.setFileTime(outsideWindow, QFileDevice::FileModificationTime));
    // The text is a time inside the window, but the file is not an image and must not be
    // suggested.
    QVERIFY(exiffixture::write(photos.filePath("notat.txt"), "2026:06:13 15:00:00"));

    PickerController picker;
    picker.setRequestId("r-weekend");
    QCOMPARE(picker.suggestLabel(), QStringLiteral("Finn bilder fra tidsrommet"));
    picker.findSuggestions(QUrl::fromLocalFile(photos.path()));
    // The call returns while the scan is still running, so the result has to be waited for.
    QVERIFY(picker.scanning());
    QTRY_VERIFY(!picker.scanning());
    QVERIFY(picker.scanned());

    QStringList found;
    // The expected order follows the time used for each photo: 14:30, 15:00, 16:30, 17:00, 18:00,
    // then 20:00 from the file itself, and 22:59:30. Relative paths keep the temporary folder's
    // name out of the comparison.
    for (const auto& row : picker.suggestions()->rows()) {
        found.append(QDir(photos.path()).relativeFilePath(row.path));
    }
    // Oldest first.
    QCOMPARE(found, (QStringList{"med-offset.jpg", "inne.jpg", "IMG_0042.HEIC", "DSC_0007.JPG",
                                 "uten-gps.jpg", "uten-exif.jpg", "2026/juni/dypt.jpg"}));
    // 12:30 at offset +00:00 is shown as 14:30 local time, two hours ahead in June.
    QCOMPARE(picker.suggestions()->rows()[0].takenAt, QDateTime(QDate(2026, 6, 13), QTime(14, 30)));
}

void PickerControllerTest::suggestionsAreAddedOnceAndTheFolderIsRemembered()
{
    AppData data = m_repository.snapshot;
    data.requests.append(weekendRequest());
    m_repository.snapshot = data;
    QCoro::waitFor(m_state->refresh());
    QTemporaryDir photos;
    for (const char* name : {"a.jpg", "b.jpg"}) {
        // Without a position the place cannot exclude these photos, so the time alone makes both
        // of them suggestions.
        QVERIFY(exiffixture::write(photos.filePath(name),
                                   exiffixture::jpegWithExif(exiffixture::Exif{"2026:06:13 15:00:00", {}, {}, {}})));
    }

    {
        // The inner scope destroys this picker before the next one is made, so the folder can only
        // be remembered outside it.
        PickerController picker;
        picker.setRequestId("r-weekend");
        // init() starts from empty settings, so there is no folder yet.
        QCOMPARE(picker.suggestionFolder(), QString());
        picker.findSuggestions(QUrl::fromLocalFile(photos.path()));
        QTRY_VERIFY(picker.scanned());
        QCOMPARE(picker.suggestionCount(), 2);
        picker.addSuggestion(0);
        QCOMPARE(picker.fileCount(), 1);
        // An added suggestion stays in the list and is marked; it is not taken out.
        QVERIFY(picker.suggestions()->rows()[0].added);
        picker.addAllSuggestions();
        // Row 0 was already in, so adding all of them brings in one more file: 2, not 3.
        QCOMPARE(picker.fileCount(), 2);
        QTRY_COMPARE(picker.pendingThumbnails(), 0);
    }

    // The next picker looks in the same folder without asking.
    PickerController next;
    next.setRequestId("r-weekend");
    QCOMPARE(next.suggestionFolder(), photos.path());
    // Called without a folder, it scans the remembered one.
    next.findSuggestions();
    QTRY_VERIFY(next.scanned());
    QCOMPARE(next.suggestionCount(), 2);
}

// The .moc include below is needed because the Q_OBJECT class is defined in this .cpp, so the
// generated code has to be compiled together with it.
QTEST_MAIN(PickerControllerTest)
#include "picker_controller_test.moc"
