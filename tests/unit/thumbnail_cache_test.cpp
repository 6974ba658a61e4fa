#include "../support/fake_repository.h"
#include "../support/task_wait.h"
#include "fake_server.h"
#include "state/app_state.h"
#include "ui/shared/thumbnail_cache.h"

#include <QBuffer>
#include <QDirIterator>
#include <QFile>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QTimer>

#include <optional>

using testing::FakeServer;
using testing::ScriptedReply;

namespace {

QByteArray jpegOf(const QColor& color, QSize size = {400, 300})
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 90);
    return bytes;
}

QColor centreOf(const QImage& image)
{
    return image.pixelColor(image.width() / 2, image.height() / 2);
}

} // namespace

// Gallery tiles by storage path: fetched once, then served from memory or disk whatever
// address the store holds, and a frame for videos.
class ThumbnailCacheTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void unchangedThumbnailUnderNewAddressComesFromCache();
    void missingOrBrokenThumbnailGivesNoImage();
    void networkGoneWhileTheTileDecodesStillGivesTheTile();
    void videoTileIsAFrameMadeOnce();
    void videoWithoutFrameGivesNoImage();
    void diskCacheKeepsToItsLimitLongestUnusedFirst();
    void diskCacheIsPrivateAndHoldsNoOriginals();
    void endedIdentityTakesItsTilesAlong();
    void failedFetchLogsNoToken();
    void playerFailingAtOnceDoesNotStallLaterPosters();

private:
    void loadWith(const QHash<QString, QString>& urls);

    FakeRepository m_repository;
    std::unique_ptr<AppState> m_state;
    std::unique_ptr<FakeServer> m_server;
    QNetworkAccessManager m_network;
    std::unique_ptr<QTemporaryDir> m_dir;
};

void ThumbnailCacheTest::init()
{
    m_network.setProxy(QNetworkProxy::NoProxy);
    m_dir = std::make_unique<QTemporaryDir>();
    m_server = std::make_unique<FakeServer>();
    // /<colour>?sig=… answers a JPEG of that colour; "missing" is 404, "garbage" is not an image.
    m_server->setHandler([](const testing::RecordedRequest& request) {
        const QByteArray name = request.path().mid(1);
        if (name == "missing") {
            return ScriptedReply::json(404, R"({"error":"not found"})");
        }
        ScriptedReply reply;
        reply.body = name == "garbage" ? QByteArray("not an image") : jpegOf(QColor(QString::fromLatin1(name)));
        return reply;
    });
    m_repository = FakeRepository();
    m_state = std::make_unique<AppState>(m_repository);
}

void ThumbnailCacheTest::loadWith(const QHash<QString, QString>& urls)
{
    m_repository.urls = urls;
    RequestResponse answer("r1", "m1", ResponseType::photos, {}, urls.keys());
    m_repository.snapshot.responses = {answer};
    testsupport::wait(m_state->loaded() ? m_state->refresh() : m_state->load());
}

void ThumbnailCacheTest::unchangedThumbnailUnderNewAddressComesFromCache()
{
    const QString path = "g1/r1/m1/1-0-thumb.jpg";
    const QString base = m_server->url().toString();
    loadWith({{path, base + "/red?sig=first"}});
    ThumbnailCache cache(*m_state, m_dir->path(), &m_network);

    const QImage first = testsupport::wait(cache.tile(path));
    QCOMPARE(first.size(), QSize(ThumbnailCache::tileSide, ThumbnailCache::tileSide));
    QVERIFY(qAbs(centreOf(first).red() - 255) < 8 && centreOf(first).green() < 8);
    QCOMPARE(cache.networkFetches(), 1);

    // A refresh signs the path anew; the address changes, the object does not.
    loadWith({{path, base + "/red?sig=second"}});
    QVERIFY(!testsupport::wait(cache.tile(path)).isNull());
    cache.clearMemory();
    QCOMPARE(centreOf(testsupport::wait(cache.tile(path))), centreOf(first));
    QCOMPARE(cache.networkFetches(), 1);

    // After a restart the disk still has it.
    ThumbnailCache restarted(*m_state, m_dir->path(), &m_network);
    QCOMPARE(centreOf(testsupport::wait(restarted.tile(path))), centreOf(first));
    QCOMPARE(restarted.networkFetches(), 0);
    QCOMPARE(m_server->requests().size(), 1);
}

void ThumbnailCacheTest::missingOrBrokenThumbnailGivesNoImage()
{
    const QString base = m_server->url().toString();
    loadWith({{"g1/r1/m1/1-0-a.jpg", base + "/missing"}, {"g1/r1/m1/1-1-b.jpg", base + "/garbage"}});
    ThumbnailCache cache(*m_state, m_dir->path(), &m_network);

    QVERIFY(testsupport::wait(cache.tile("g1/r1/m1/1-0-a.jpg")).isNull());
    QVERIFY(testsupport::wait(cache.tile("g1/r1/m1/1-1-b.jpg")).isNull());
    // A path the store has no address for is not fetched at all.
    QVERIFY(testsupport::wait(cache.tile("g1/r1/m1/1-2-unknown.jpg")).isNull());
    QCOMPARE(cache.networkFetches(), 2);
    // Nothing broken is kept: the disk holds no file for either.
    QVERIFY(QDir(m_dir->path()).entryList(QDir::Files | QDir::NoDotAndDotDot).isEmpty());
    QVERIFY(QDir(m_dir->path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());
}

void ThumbnailCacheTest::networkGoneWhileTheTileDecodesStillGivesTheTile()
{
    const QString path = "g1/r1/m1/1-0-thumb.jpg";
    loadWith({{path, m_server->url().toString() + "/blue"}});
    auto network = std::make_unique<QNetworkAccessManager>();
    network->setProxy(QNetworkProxy::NoProxy);
    ThumbnailCache cache(*m_state, m_dir->path(), network.get());

    // The workers are held busy, so the answered bytes wait to be decoded; meanwhile the
    // network goes, and every reply it made with it, as when the cache's owner is torn
    // down mid-fetch. Then the workers are let go.
    QThreadPool& workers = *QThreadPool::globalInstance();
    const int threads = workers.maxThreadCount();
    workers.setMaxThreadCount(1);
    QSemaphore gate;
    workers.start([&gate] { gate.acquire(); });
    connect(network.get(), &QNetworkAccessManager::finished, this, [&network, &gate] {
        QTimer::singleShot(100, [&network, &gate] {
            network.reset();
            gate.release();
        });
    });

    const QImage tile = testsupport::wait(cache.tile(path));
    workers.setMaxThreadCount(threads);
    QVERIFY(!network);
    QVERIFY(centreOf(tile).blue() > 240 && centreOf(tile).red() < 8);
}

void ThumbnailCacheTest::videoTileIsAFrameMadeOnce()
{
    const QString video = "g1/r1/m1/1-0-VID_0001.mp4";
    loadWith({{video, QUrl::fromLocalFile(QStringLiteral(PICTALLY_FIXTURES "/clip.mp4")).toString()}});
    ThumbnailCache cache(*m_state, m_dir->path(), &m_network);

    const QImage poster = testsupport::wait(cache.tile(video));
    QCOMPARE(poster.size(), QSize(ThumbnailCache::tileSide, ThumbnailCache::tileSide));
    QCOMPARE(cache.postersMade(), 1);

    ThumbnailCache restarted(*m_state, m_dir->path(), &m_network);
    QVERIFY(!testsupport::wait(restarted.tile(video)).isNull());
    QCOMPARE(restarted.postersMade(), 0);
}

void ThumbnailCacheTest::videoWithoutFrameGivesNoImage()
{
    const QString file = m_dir->filePath("broken.mp4");
    QFile broken(file);
    QVERIFY(broken.open(QIODevice::WriteOnly));
    broken.write(QByteArray(4096, '\x07'));
    broken.close();
    const QString video = "g1/r1/m1/1-0-broken.mp4";
    loadWith({{video, QUrl::fromLocalFile(file).toString()}});
    ThumbnailCache cache(*m_state, m_dir->filePath("cache"), &m_network);

    QVERIFY(testsupport::wait(cache.tile(video)).isNull());
    QCOMPARE(cache.postersMade(), 1);
}

void ThumbnailCacheTest::diskCacheKeepsToItsLimitLongestUnusedFirst()
{
    const QString base = m_server->url().toString();
    const QStringList paths{"g1/r1/m1/1-0-a.jpg", "g1/r1/m1/1-1-b.jpg", "g1/r1/m1/1-2-c.jpg", "g1/r1/m1/1-3-d.jpg"};
    const QStringList colours{"red", "green", "blue", "yellow"};
    QHash<QString, QString> urls;
    for (qsizetype i = 0; i < paths.size(); ++i) {
        urls.insert(paths[i], base + '/' + colours[i]);
    }
    loadWith(urls);
    ThumbnailCache cache(*m_state, m_dir->path(), &m_network);
    const auto fetch = [&](const QString& path) {
        QVERIFY(!testsupport::wait(cache.tile(path)).isNull());
        QTest::qWait(20); // distinct times of use
    };
    for (const auto& path : paths.first(3)) {
        fetch(path);
    }
    QTRY_VERIFY(cache.diskBytes() > 0);
    const qint64 three = cache.diskBytes();
    // Room for the three; "a" is used again, so "b" is the one used longest ago.
    cache.setDiskLimit(three + three / 6);
    cache.clearMemory();
    fetch(paths[0]);
    QCOMPARE(cache.networkFetches(), 3);
    fetch(paths[3]);
    QTRY_VERIFY(cache.diskBytes() <= three + three / 6);

    cache.clearMemory();
    QVERIFY(!testsupport::wait(cache.tile(paths[0])).isNull());
    QVERIFY(!testsupport::wait(cache.tile(paths[3])).isNull());
    QCOMPARE(cache.networkFetches(), 4);
    QVERIFY(!testsupport::wait(cache.tile(paths[1])).isNull());
    QCOMPARE(cache.networkFetches(), 5);
}

void ThumbnailCacheTest::diskCacheIsPrivateAndHoldsNoOriginals()
{
    // An item without a thumbnail shows its original: a large photo, kept only as its tile.
    QImage noise(2400, 1800, QImage::Format_RGB32);
    for (int y = 0; y < noise.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(noise.scanLine(y));
        for (int x = 0; x < noise.width(); ++x) {
            line[x] = qRgb((x * 7 + y * 13) % 256, (x * y) % 256, (x ^ y) % 256);
        }
    }
    QByteArray original;
    QBuffer buffer(&original);
    buffer.open(QIODevice::WriteOnly);
    noise.save(&buffer, "JPEG", 95);
    QVERIFY(original.size() > ThumbnailCache::maxKeptBytes);
    m_server->setHandler([original](const testing::RecordedRequest&) {
        ScriptedReply reply;
        reply.body = original;
        return reply;
    });
    const QString path = "g1/r1/m1/1-0-IMG_0001.jpg";
    loadWith({{path, m_server->url().toString() + "/original"}});
    const QString folder = m_dir->filePath("thumbs");
    ThumbnailCache cache(*m_state, folder, &m_network);

    QCOMPARE(testsupport::wait(cache.tile(path)).size(), QSize(ThumbnailCache::tileSide, ThumbnailCache::tileSide));
    QDirIterator files(folder, QDir::Files, QDirIterator::Subdirectories);
    QVERIFY(files.hasNext());
    const QFileInfo kept(files.next());
    QVERIFY2(kept.size() < original.size() / 4, qPrintable(QString::number(kept.size())));
    QImageReader reader(kept.filePath());
    QCOMPARE(reader.size(), QSize(ThumbnailCache::tileSide, ThumbnailCache::tileSide));

    const auto others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
                        | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    QCOMPARE(QFile::permissions(kept.filePath()) & others, QFileDevice::Permissions());
    QCOMPARE(QFile::permissions(kept.absolutePath()) & others, QFileDevice::Permissions());
    QCOMPARE(QFile::permissions(folder) & others, QFileDevice::Permissions());
}

void ThumbnailCacheTest::endedIdentityTakesItsTilesAlong()
{
    const QString path = "g1/r1/m1/1-0-thumb.jpg";
    loadWith({{path, m_server->url().toString() + "/red"}});
    const QString folder = m_dir->filePath("thumbs");
    ThumbnailCache cache(*m_state, folder, &m_network);
    QVERIFY(!testsupport::wait(cache.tile(path)).isNull());
    QVERIFY(QDir(folder).exists());

    testsupport::wait(m_state->signOut());
    QTRY_VERIFY(!QDir(folder).exists());
    // Nothing of it is kept in memory either: the tile is fetched again.
    loadWith({{path, m_server->url().toString() + "/red"}});
    QVERIFY(!testsupport::wait(cache.tile(path)).isNull());
    QCOMPARE(cache.networkFetches(), 2);
}

void ThumbnailCacheTest::failedFetchLogsNoToken()
{
    static QStringList logged;
    logged.clear();
    const auto previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& message) {
        logged.append(message);
    });
    const QString path = "g1/r1/m1/1-0-a.jpg";
    loadWith({{path, m_server->url().toString() + "/missing?token=s3cr3t-t0ken"}});
    ThumbnailCache cache(*m_state, m_dir->path(), &m_network);
    QVERIFY(testsupport::wait(cache.tile(path)).isNull());
    qInstallMessageHandler(previous);
    QVERIFY(!logged.isEmpty());
    for (const auto& message : std::as_const(logged)) {
        QVERIFY2(!message.contains("s3cr3t"), qPrintable(message));
    }
}

void ThumbnailCacheTest::playerFailingAtOnceDoesNotStallLaterPosters()
{
    // A resource that is not there: the player gives up inside setSource(), before anyone
    // waits for it.
    const QString gone = "g1/r1/m1/1-0-gone.mp4";
    const QString video = "g1/r1/m1/1-1-VID_0001.mp4";
    loadWith({{gone, QStringLiteral("qrc:/no/such/video.mp4")},
              {video, QUrl::fromLocalFile(QStringLiteral(PICTALLY_FIXTURES "/clip.mp4")).toString()}});
    ThumbnailCache cache(*m_state, m_dir->filePath("cache"), &m_network);

    std::optional<QImage> first;
    std::optional<QImage> second;
    cache.request(gone, [&first](const QImage& image) { first = image; });
    cache.request(video, [&second](const QImage& image) { second = image; });
    // Well within the poster's own time limit, which a stalled wait would never reach.
    QTRY_VERIFY_WITH_TIMEOUT(first && second, 10000);
    QVERIFY(first->isNull());
    QVERIFY(!second->isNull());
}

QTEST_MAIN(ThumbnailCacheTest)
#include "thumbnail_cache_test.moc"
