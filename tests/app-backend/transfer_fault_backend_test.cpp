#include "../support/task_wait.h"
#include "backend_session.h"
#include "cutting_proxy.h"
#include "data/supabase/supabase_repository.h"
#include "data/supabase/upload_source_io.h"
#include "services/downloads/download_support.h"
#include "state/app_state.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <csignal>
#include <sys/types.h>

using apptest::CuttingProxy;
using testsupport::wait;

namespace {

// No dialogs: the test calls the downloader's transfer directly.
class NoDialogs : public FileDialogs {
public:
    QCoro::Task<std::optional<QString>> saveFile(QString, QString) override { co_return std::nullopt; }
    QCoro::Task<std::optional<QString>> chooseFolder(QString) override { co_return std::nullopt; }
};

// Dialogs that choose one folder.
class FolderDialogs : public FileDialogs {
public:
    explicit FolderDialogs(QString folder)
        : m_folder(std::move(folder))
    {
    }
    QCoro::Task<std::optional<QString>> saveFile(QString, QString) override { co_return std::nullopt; }
    QCoro::Task<std::optional<QString>> chooseFolder(QString) override
    {
        co_return std::optional<QString>(m_folder);
    }

private:
    QString m_folder;
};

QByteArray sampleBytes(int size)
{
    QByteArray out(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i) {
        out[i] = char((i * 7 + i / 251) & 0xff);
    }
    return out;
}

// Object rows as the database holds them, and object files as the storage folder does.
int objectRows()
{
    QProcess psql;
    psql.start(QStringLiteral("psql"), {apptest::fixtureSetting("PICTALLY_TEST_DATABASE"), QStringLiteral("-Atc"),
                                        QStringLiteral("select count(*) from storage.objects")});
    if (!psql.waitForFinished(10000) || psql.exitCode() != 0) {
        return -1;
    }
    return psql.readAllStandardOutput().trimmed().toInt();
}

int filesIn(const char* folder)
{
    const QDir dir(apptest::fixtureSetting("PICTALLY_TEST_DATA_DIR") + QStringLiteral("/storage/") +
                   QLatin1String(folder));
    return int(dir.entryList(QDir::Files).size());
}

} // namespace

// Transfers of the app cut off half-way, through a relay that drops its connections
// mid-body as a dying server or network does. An upload batch cut mid-way leaves objects no
// answer names, which the server's sweep (2-second grace period here) removes, while a
// complete batch stays; a batch with four files in flight lands whole and in order; a
// download cut on every try is reported and leaves the file it would have replaced as it
// was, with no piece of the new one beside it, while one cut once resumes where it broke;
// "Avbryt" amid parallel downloads leaves only whole files. Last, the server itself is
// killed (SIGKILL) mid-download, with the same outcome for the download.
// A large file, which goes up resumably, cut mid-way continues from the server's offset by
// itself and is stored whole.
class TransferFaultBackendTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void uploadCutMidBatchIsSweptAndACompleteBatchStays();
    void downloadCutMidFileLeavesNoPartialFile();
    void batchWithFourInFlightLandsWholeAndInOrder();
    void downloadCutOnceMidFileResumesByteIdentical();
    void cancelDuringParallelDownloadsLeavesOnlyCompleteFiles();
    void largeUploadCutMidFileResumesFromTheServersOffset();
    // Last: the server does not come back.
    void downloadFromAServerKilledMidFileLeavesNoPartialFile();

private:
    QUrl m_backendUrl;
    std::unique_ptr<CuttingProxy> m_proxy;
    std::unique_ptr<apptest::Device> m_device;
    std::unique_ptr<SupabaseRepository> m_repository;
    std::unique_ptr<AppState> m_state;
    QString m_groupId;
    QTemporaryDir m_dir;
    QByteArray m_big = sampleBytes(2 * 1024 * 1024);
};

void TransferFaultBackendTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_backendUrl = QUrl(apptest::fixtureSetting("PICTALLY_TEST_BACKEND_URL"));
    m_proxy = std::make_unique<CuttingProxy>(m_backendUrl);
    qputenv("PICTALLY_TEST_BACKEND_URL", m_proxy->url().toString().toUtf8());
    m_device = std::make_unique<apptest::Device>();
    m_repository = std::make_unique<SupabaseRepository>(*m_device->client);
    m_state = std::make_unique<AppState>(*m_repository);
    wait(m_device->client->start());
    wait(m_state->load());
    QVERIFY(m_state->loaded());
    m_groupId = wait(m_state->createGroup("Hytta", "Kari", {})).id;
}

void TransferFaultBackendTest::uploadCutMidBatchIsSweptAndACompleteBatchStays()
{
    const PhotoRequest request = wait(m_state->createRequest(m_groupId, std::nullopt, "Helgen"));
    QFile small(m_dir.filePath("small.jpg"));
    QVERIFY(small.open(QIODevice::WriteOnly) && small.write(sampleBytes(5000)) == 5000);
    small.close();
    QFile big(m_dir.filePath("big.jpg"));
    QVERIFY(big.open(QIODevice::WriteOnly) && big.write(m_big) == m_big.size());
    big.close();
    const QList<SelectedPhoto> batch{
        SelectedPhoto::fromFile("a1", small.fileName(), sampleBytes(300)),
        SelectedPhoto::fromFile("a2", big.fileName(), std::nullopt),
        SelectedPhoto::fromFile("a3", small.fileName(), std::nullopt)};

    // The batch goes up several files at once; the connections are cut 256 KiB in, which
    // only the large file reaches.
    bool failed = false;
    m_proxy->cutUploadsAfter(256 * 1024);
    try {
        wait(m_state->submitPhotos(request, batch, {}));
    } catch (const std::exception&) {
        failed = true;
    }
    m_proxy->stopCutting();
    QVERIFY(failed);
    QVERIFY(m_proxy->cuts() > 0);
    const auto slot = m_state->myMemberIdIn(m_groupId);
    QVERIFY(slot);
    QVERIFY(!m_state->responseFor(request.id, *slot));
    // What the cut batch stored is removed by the sweep: rows, files and pieces alike.
    // The sweep commits the removal of the rows before it removes their files.
    QTRY_COMPARE_WITH_TIMEOUT(objectRows(), 0, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(filesIn("objects"), 0, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(filesIn("incoming"), 0, 5000);

    // The same batch again, whole: its answer names every object, and the sweep keeps them.
    wait(m_state->submitPhotos(request, batch, {}));
    QVERIFY(m_state->responseFor(request.id, *slot));
    QCOMPARE(objectRows(), 4); // three originals and one thumbnail
    QTest::qWait(4000);        // past the grace period and more than one sweep
    QCOMPARE(objectRows(), 4);
    QCOMPARE(filesIn("objects"), 4);
}

void TransferFaultBackendTest::downloadCutMidFileLeavesNoPartialFile()
{
    GroupPhoto original;
    for (const auto& photo : m_state->photosForGroup(m_groupId)) {
        if (photo.storagePath.endsWith(QLatin1String("big.jpg"))) {
            original = photo;
        }
    }
    QVERIFY2(!original.storagePath.isEmpty(), "the complete batch of the upload test is stored");
    original.url = wait(m_state->signedUrl(original.storagePath));
    QVERIFY(!original.url.isEmpty());
    QTemporaryDir folder;
    const QString target = folder.filePath("big.jpg");
    QFile earlier(target);
    QVERIFY(earlier.open(QIODevice::WriteOnly) && earlier.write("an earlier file") > 0);
    earlier.close();

    NoDialogs dialogs;
    Downloader downloader(m_device->network, dialogs);
    // Every try is cut again: the download gives up after its few.
    downloader.setResumePolicy(2, 50);
    const int cutsBefore = m_proxy->cuts();
    m_proxy->cutDownloadsAfter(256 * 1024);
    const bool cutResult = wait(downloader.fetchToFile(QUrl(original.url), target));
    m_proxy->stopCutting();
    QVERIFY(!cutResult);
    // The first try and two more, each cut (the network layer may resend a request once
    // by itself when its connection closes before any answer).
    QVERIFY(m_proxy->cuts() >= cutsBefore + 3);
    QFile kept(target);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), QByteArray("an earlier file"));
    kept.close();
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"big.jpg"});

    // Uncut, the same address gives the whole file under the name.
    QVERIFY(wait(downloader.fetchToFile(QUrl(original.url), target)));
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QVERIFY(kept.readAll() == m_big);
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"big.jpg"});
}

void TransferFaultBackendTest::batchWithFourInFlightLandsWholeAndInOrder()
{
    QCOMPARE(m_repository->uploadsInFlight(), SupabaseRepository::defaultUploadsInFlight);
    m_repository->setUploadsInFlight(4);
    const PhotoRequest request = wait(m_state->createRequest(m_groupId, std::nullopt, "Mange"));
    // Files of different sizes, so they finish out of order; every other one with a thumbnail.
    QList<SelectedPhoto> batch;
    QList<QByteArray> contents;
    for (int i = 0; i < 10; ++i) {
        QByteArray content = sampleBytes((i % 3 == 0 ? 900 : 40) * 1024 + i);
        content[0] = char(i);
        QFile file(m_dir.filePath(QStringLiteral("many-%1.jpg").arg(i)));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(content) == content.size());
        file.close();
        batch.append(SelectedPhoto::fromFile(QStringLiteral("m%1").arg(i), file.fileName(),
                                             i % 2 == 0 ? std::optional(sampleBytes(100 + i)) : std::nullopt));
        contents.append(content);
    }
    m_proxy->resetMostOpen();
    QList<int> filesDone;
    TransferProgress last;
    wait(m_state->submitPhotos(request, batch, [&](const TransferProgress& now) {
        if (now.filesDone != last.filesDone) {
            filesDone.append(now.filesDone);
        }
        last = now;
    }));
    QVERIFY2(m_proxy->mostOpen() >= 4, "four files on their own connections at once");
    QCOMPARE(filesDone, (QList<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    QCOMPARE(last.bytesDone, last.bytesTotal);

    // The answer names the files in the selection's order, each with its own content.
    const auto slot = m_state->myMemberIdIn(m_groupId);
    const auto answer = m_state->responseFor(request.id, *slot);
    QVERIFY(answer);
    QCOMPARE(answer->storagePaths.size(), 10);
    NoDialogs dialogs;
    Downloader downloader(m_device->network, dialogs);
    QTemporaryDir folder;
    for (int i = 0; i < 10; ++i) {
        QVERIFY(answer->storagePaths[i].endsWith(QStringLiteral("-%1-many-%1.jpg").arg(i)));
        QCOMPARE(answer->thumbPaths[i].isEmpty(), i % 2 != 0);
        const QString target = folder.filePath(QString::number(i));
        QVERIFY(wait(downloader.fetchToFile(QUrl(wait(m_state->signedUrl(answer->storagePaths[i]))), target)));
        QFile saved(target);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QVERIFY2(saved.readAll() == contents[i], qPrintable(answer->storagePaths[i]));
    }
}

void TransferFaultBackendTest::downloadCutOnceMidFileResumesByteIdentical()
{
    GroupPhoto original;
    for (const auto& photo : m_state->photosForGroup(m_groupId)) {
        if (photo.storagePath.endsWith(QLatin1String("big.jpg"))) {
            original = photo;
        }
    }
    QVERIFY(!original.storagePath.isEmpty());
    const QUrl url(wait(m_state->signedUrl(original.storagePath)));
    QTemporaryDir folder;
    const QString target = folder.filePath("big.jpg");
    NoDialogs dialogs;
    Downloader downloader(m_device->network, dialogs);
    downloader.setResumePolicy(3, 50);
    qint64 written = 0;
    downloader.setOnBytesWritten([&](qint64 bytes) { written += bytes; });
    const int cutsBefore = m_proxy->cuts();
    m_proxy->cutDownloadsOnceAfter(700 * 1024);
    const bool saved = wait(downloader.fetchToFile(url, target));
    m_proxy->stopCutting();
    QVERIFY(saved);
    QCOMPARE(m_proxy->cuts(), cutsBefore + 1);
    // The rest came by a range request: nothing was fetched twice.
    QCOMPARE(written, m_big.size());
    QFile kept(target);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QVERIFY(kept.readAll() == m_big);
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"big.jpg"});
}

void TransferFaultBackendTest::cancelDuringParallelDownloadsLeavesOnlyCompleteFiles()
{
    const PhotoRequest request = wait(m_state->createRequest(m_groupId, std::nullopt, "Avbrutt"));
    QList<SelectedPhoto> batch;
    QHash<QString, QByteArray> contentByName;
    for (int i = 0; i < 8; ++i) {
        QByteArray content = m_big;
        content[0] = char(i);
        const QString name = QStringLiteral("cancel-%1.jpg").arg(i);
        QFile file(m_dir.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(content) == content.size());
        file.close();
        batch.append(SelectedPhoto::fromFile(QStringLiteral("c%1").arg(i), file.fileName(), std::nullopt));
        contentByName.insert(name, content);
    }
    wait(m_state->submitPhotos(request, batch, {}));
    QList<GroupPhoto> items = m_state->photosForRequest(request.id);
    QCOMPARE(items.size(), 8);
    for (auto& item : items) {
        item.url = wait(m_state->signedUrl(item.storagePath));
    }

    QTemporaryDir root;
    FolderDialogs dialogs(root.path());
    Downloader downloader(m_device->network, dialogs);
    downloader.setDownloadsInFlight(4);
    // "Avbryt" once one and a half files' worth is in: the files under way are part-written.
    qint64 written = 0;
    bool cancelled = false;
    downloader.setOnBytesWritten([&](qint64 bytes) {
        written += bytes;
        cancelled = cancelled || written >= m_big.size() * 3 / 2;
    });
    const DownloadCounts counts =
        wait(downloader.downloadAll([&] { return cancelled; }, [](int, int) {}, items, {{request.id, "Avbrutt"}}));
    QVERIFY(cancelled);
    QCOMPARE(counts.failed, 0);
    QVERIFY(counts.ok < 8);
    // Only whole files under their own names; no piece of the stopped ones anywhere.
    QCOMPARE(QDir(root.path()).entryList(QDir::Files | QDir::Hidden), QStringList{});
    const QDir folder(root.filePath("Avbrutt"));
    const QStringList names = folder.entryList(QDir::Files | QDir::Hidden);
    QCOMPARE(names.size(), counts.ok);
    for (const auto& name : names) {
        QFile file(folder.filePath(name));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY2(contentByName.contains(name) && file.readAll() == contentByName.value(name), qPrintable(name));
    }
}

void TransferFaultBackendTest::largeUploadCutMidFileResumesFromTheServersOffset() {
    // Small sizes for a fast test: files above 512 KiB go up resumably in chunks of 256 KiB.
    constexpr qint64 chunk = 256 * 1024;
    LargeFileUpload large;
    large.threshold = 512 * 1024;
    large.options.chunkSize = chunk;
    large.options.retryDelays = {std::chrono::milliseconds(100), std::chrono::milliseconds(300),
                                 std::chrono::milliseconds(500), std::chrono::milliseconds(1000)};
    m_repository->setLargeFileUpload(large);
    const QByteArray bytes = sampleBytes(1536 * 1024 + 77);
    QFile file(m_dir.filePath("large.mp4"));
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
    file.close();
    const PhotoRequest request = wait(m_state->createRequest(m_groupId, std::nullopt, "Film"));

    // Cut in the third chunk, and the link down for a moment after (every connection that
    // sends is cut, the client's own retries too); then the retry finds the first two chunks
    // at the server.
    const int cutsBefore = m_proxy->cuts();
    const qint64 sentBefore = m_proxy->bytesUp();
    m_proxy->cutUploadsAfter(2 * chunk + 100 * 1024);
    QTimer linkBack;
    linkBack.setInterval(10);
    QObject::connect(&linkBack, &QTimer::timeout, this, [&] {
        if (m_proxy->cuts() > cutsBefore) {
            linkBack.stop();
            QTimer::singleShot(300, this, [this] { m_proxy->stopCutting(); });
        }
    });
    linkBack.start();
    wait(m_state->submitPhotos(request, {SelectedPhoto::fromFile("v1", file.fileName(), std::nullopt)}, {}));
    m_repository->setLargeFileUpload({});
    QVERIFY(m_proxy->cuts() > cutsBefore);
    // A fresh start would send the two chunks again; going on from the offset sends at most the
    // cut chunk's part once more (and the requests' headers).
    const qint64 sent = m_proxy->bytesUp() - sentBefore;
    QVERIFY2(sent < bytes.size() + chunk, qPrintable(QString::number(sent)));

    const auto photos = m_state->photosForRequest(request.id);
    QCOMPARE(photos.size(), 1);
    const QString url = wait(m_state->signedUrl(photos.first().storagePath));
    QTemporaryDir folder;
    const QString target = folder.filePath("large.mp4");
    NoDialogs dialogs;
    Downloader downloader(m_device->network, dialogs);
    QVERIFY(wait(downloader.fetchToFile(QUrl(url), target)));
    QFile stored(target);
    QVERIFY(stored.open(QIODevice::ReadOnly));
    QVERIFY(stored.readAll() == bytes);
    QDir parts(apptest::fixtureSetting("PICTALLY_TEST_DATA_DIR") + QStringLiteral("/storage/resumable"));
    QCOMPARE(parts.entryList({QStringLiteral("*.part")}, QDir::Files), QStringList{});
}

void TransferFaultBackendTest::downloadFromAServerKilledMidFileLeavesNoPartialFile()
{
    // Larger than what the loopback connection's buffers hold, so the kill lands mid-body.
    const QByteArray huge = sampleBytes(24 * 1024 * 1024);
    QFile source(m_dir.filePath("huge.jpg"));
    QVERIFY(source.open(QIODevice::WriteOnly) && source.write(huge) == huge.size());
    source.close();
    const PhotoRequest request = wait(m_state->createRequest(m_groupId, std::nullopt, "Stor"));
    wait(m_state->submitPhotos(request, {SelectedPhoto::fromFile("h1", source.fileName(), std::nullopt)}, {}));
    const auto photos = m_state->photosForRequest(request.id);
    QCOMPARE(photos.size(), 1);

    QTemporaryDir folder;
    const QString target = folder.filePath("huge.jpg");
    NoDialogs dialogs;
    Downloader downloader(m_device->network, dialogs);
    downloader.setResumePolicy(1, 50);
    const QDir dataDir(apptest::fixtureSetting("PICTALLY_TEST_DATA_DIR"));
    QFile marker(QFileInfo(dataDir.absolutePath()).dir().filePath("server-killed"));
    QVERIFY(marker.open(QIODevice::WriteOnly));
    marker.close();
    const auto server = pid_t(apptest::fixtureSetting("PICTALLY_TEST_SERVER_PID").toInt());
    bool killed = false;
    downloader.setOnBytesWritten([&](qint64) {
        if (!killed) {
            killed = ::kill(server, SIGKILL) == 0;
        }
    });
    QUrl direct(wait(m_state->signedUrl(photos.first().storagePath))); // from the server itself, not the relay
    direct.setPort(m_backendUrl.port());
    const bool result = wait(downloader.fetchToFile(direct, target));
    QVERIFY(killed);
    QVERIFY(!result);
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{});
}

QTEST_GUILESS_MAIN(TransferFaultBackendTest)
#include "transfer_fault_backend_test.moc"
