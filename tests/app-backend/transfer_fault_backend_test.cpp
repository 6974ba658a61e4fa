#include "../support/task_wait.h"
#include "backend_session.h"
#include "cutting_proxy.h"
#include "data/supabase/supabase_repository.h"
#include "data/supabase/upload_source_io.h"
#include "services/downloads/download_support.h"
#include "state/app_state.h"

#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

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
// mid-body as a dying server or network does. An upload batch cut after its first file
// leaves objects no answer names, which the server's sweep (2-second grace period here)
// removes, while a complete batch stays; a download cut mid-file is reported and leaves the
// file it would have replaced as it was, with no piece of the new one beside it. Last, the
// server itself is killed (SIGKILL) mid-download, with the same outcome for the download.
class TransferFaultBackendTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void uploadCutMidBatchIsSweptAndACompleteBatchStays();
    void downloadCutMidFileLeavesNoPartialFile();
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

    // The first file and its thumbnail get through; the second is cut 64 KiB in.
    bool failed = false;
    try {
        wait(m_state->submitPhotos(request, batch, [this](int done, int) {
            if (done == 1) {
                m_proxy->cutUploadsAfter(64 * 1024);
            }
        }));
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
    const int cutsBefore = m_proxy->cuts();
    m_proxy->cutDownloadsAfter(256 * 1024);
    const bool cutResult = wait(downloader.fetchToFile(QUrl(original.url), target));
    m_proxy->stopCutting();
    QVERIFY(!cutResult);
    QVERIFY(m_proxy->cuts() > cutsBefore);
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
