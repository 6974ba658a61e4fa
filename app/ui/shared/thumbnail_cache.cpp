#include "thumbnail_cache.h"

#include "models/group_photo.h"
#include "state/app_state.h"

#include <QBuffer>
#include <QCoro/QCoroFuture>
#include <QCoro/QCoroNetworkReply>
#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImageReader>
#include <QLoggingCategory>
#include <QMediaPlayer>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QQuickTextureFactory>
#include <QSaveFile>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>
#include <QVideoFrame>
#include <QVideoSink>
#include <QtConcurrent/QtConcurrentRun>

#include <memory>

Q_LOGGING_CATEGORY(lcThumbs, "pictally.thumbs")

namespace {

// Tiles kept decoded in memory, in kilobytes: about 400 tiles of 280 × 280.
constexpr int memoryBudgetKb = 128 * 1024;
constexpr int fetchTimeoutMs = 30'000;
// Tiles are drawn with rounded corners of 6 logical pixels at 140; they are cut into the
// image once here rather than masked by the view for every tile on every frame.
constexpr int cornerRadius = ThumbnailCache::tileSide * 6 / 140;

QImage roundedTile(const QImage& image, int side)
{
    QImage tile = squareTile(image, side);
    if (tile.isNull()) {
        return tile;
    }
    QImage rounded(tile.size(), QImage::Format_ARGB32_Premultiplied);
    rounded.fill(Qt::transparent);
    QPainter painter(&rounded);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QBrush(tile));
    painter.drawRoundedRect(QRectF(rounded.rect()), cornerRadius, cornerRadius);
    return rounded;
}

// Decodes `device` scaled down as it is read, so that it just covers the tile.
QImage decodeScaled(QIODevice& device, int side)
{
    QImageReader reader(&device);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    if (size.isValid() && size.width() > 0 && size.height() > 0) {
        const double factor = double(side) / std::min(size.width(), size.height());
        if (factor < 1.0) {
            reader.setScaledSize(QSize(std::max(side, int(size.width() * factor + 0.5)),
                                       std::max(side, int(size.height() * factor + 0.5))));
        }
    }
    return reader.read();
}

QImage decodeTile(QIODevice& device, int side)
{
    return roundedTile(decodeScaled(device, side), side);
}

QImage decodeFile(const QString& path, int side)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    // Used now: the disk cache lets the tiles used longest ago go first.
    file.setFileTime(QDateTime::currentDateTimeUtc(), QFileDevice::FileModificationTime);
    return decodeTile(file, side);
}

QByteArray jpegOf(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 85);
    return bytes;
}

// Writes a tile file under `root` for the user's eyes only: folders 0700, the file 0600 from
// before its first byte. Gives the bytes written, -1 on failure.
qint64 writePrivately(const QString& root, const QString& path, const QByteArray& bytes)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder)) {
        return -1;
    }
    const auto ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    QFile::setPermissions(root, ownerOnly);
    QFile::setPermissions(folder, ownerOnly);
    QSaveFile file(path);
    const bool written = file.open(QIODevice::WriteOnly)
                         && file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
                         && file.write(bytes) == bytes.size() && file.commit();
    return written ? bytes.size() : -1;
}

// Counts the files under `folder` and, when they take more than `limit`, removes the ones
// used longest ago until they take at most nine tenths of it (so that not every tile written
// next starts another count). Gives the bytes left.
qint64 trimFolder(const QString& folder, qint64 limit)
{
    struct Entry {
        QDateTime used;
        qint64 size;
        QString path;
    };
    QList<Entry> entries;
    qint64 total = 0;
    QDirIterator files(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        files.next();
        const QFileInfo info = files.fileInfo();
        entries.append({info.lastModified(), info.size(), info.filePath()});
        total += info.size();
    }
    if (total <= limit) {
        return total;
    }
    std::ranges::sort(entries, {}, &Entry::used);
    const qint64 target = limit / 10 * 9;
    for (const auto& entry : entries) {
        if (total <= target) {
            break;
        }
        if (QFile::remove(entry.path)) {
            total -= entry.size;
        }
    }
    return total;
}

// Where a tile goes once the UI thread has it: to the engine's response, unless the
// engine has dropped that response meanwhile.
struct Delivery {
    QMutex mutex;
    QQuickImageResponse* response = nullptr;
};

class ThumbnailResponse : public QQuickImageResponse {
public:
    ThumbnailResponse()
        : m_delivery(std::make_shared<Delivery>())
    {
        m_delivery->response = this;
    }

    ~ThumbnailResponse() override
    {
        const QMutexLocker lock(&m_delivery->mutex);
        m_delivery->response = nullptr;
    }

    [[nodiscard]] std::shared_ptr<Delivery> delivery() const { return m_delivery; }

    // On the response's own thread.
    void complete(const QImage& image)
    {
        m_image = image;
        Q_EMIT finished();
    }

    QQuickTextureFactory* textureFactory() const override
    {
        return QQuickTextureFactory::textureFactoryForImage(m_image);
    }

    QString errorString() const override
    {
        return m_image.isNull() ? QStringLiteral("no thumbnail") : QString();
    }

private:
    std::shared_ptr<Delivery> m_delivery;
    QImage m_image;
};

void deliver(const std::shared_ptr<Delivery>& delivery, const QImage& image)
{
    const QMutexLocker lock(&delivery->mutex);
    if (auto* response = static_cast<ThumbnailResponse*>(delivery->response)) {
        QMetaObject::invokeMethod(response, [response, image] { response->complete(image); }, Qt::QueuedConnection);
    }
}

// Ends a poster attempt: the first frame that converts to an image, a player error, or
// the time limit.
class PosterProbe : public QObject {
    Q_OBJECT

public:
    QImage frame;
    bool over = false;

    void end()
    {
        if (!over) {
            over = true;
            Q_EMIT ended();
        }
    }

Q_SIGNALS:
    void ended();
};

} // namespace

QImage squareTile(const QImage& image, int side)
{
    if (image.isNull()) {
        return {};
    }
    const QImage scaled =
        image.scaled(side, side, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    const QImage square =
        scaled.copy((scaled.width() - side) / 2, (scaled.height() - side) / 2, side, side);
    return square.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

QCoro::Task<QImage> videoPosterFrame(QString url, int side, int timeoutMs)
{
    if (url.isEmpty()) {
        co_return QImage();
    }
    // Heap objects, released with deleteLater: the probe ends inside their own signals.
    auto* probe = new PosterProbe;
    auto* player = new QMediaPlayer(probe);
    auto* sink = new QVideoSink(probe);
    player->setVideoSink(sink);
    QObject::connect(sink, &QVideoSink::videoFrameChanged, probe, [probe](const QVideoFrame& frame) {
        if (probe->over || !frame.isValid()) {
            return;
        }
        // A deep copy: the converted image may still point into the player's buffer,
        // which goes with the player.
        QImage image = frame.toImage().copy();
        if (!image.isNull()) {
            probe->frame = std::move(image);
            probe->end();
        }
    });
    QObject::connect(player, &QMediaPlayer::errorOccurred, probe, [probe] { probe->end(); });
    QObject::connect(player, &QMediaPlayer::mediaStatusChanged, probe, [probe](QMediaPlayer::MediaStatus status) {
        if (status == QMediaPlayer::EndOfMedia || status == QMediaPlayer::InvalidMedia) {
            probe->end();
        }
    });
    QTimer::singleShot(timeoutMs, probe, [probe] { probe->end(); });
    player->setSource(QUrl(url));
    player->play();
    // The player may have given up already, inside setSource() or play(): then the end
    // has been signalled before anyone waited for it.
    if (!probe->over) {
        co_await qCoro(probe, &PosterProbe::ended);
    }
    player->stop();
    const QImage frame = probe->frame;
    probe->deleteLater();
    if (frame.isNull()) {
        co_return QImage();
    }
    // Awaited by name: g++ 12 destroys the captures of an awaited temporary twice.
    auto work = QtConcurrent::run([frame, side] { return squareTile(frame, side); });
    QImage tile = co_await work;
    co_return tile;
}

ThumbnailCache::ThumbnailCache(AppState& state, QString folder, QNetworkAccessManager* network, QObject* parent)
    : QObject(parent)
    , m_state(state)
    , m_folder(std::move(folder))
    , m_network(network)
    , m_memory(memoryBudgetKb)
{
    if (!m_network) {
        m_ownNetwork = std::make_unique<QNetworkAccessManager>();
        m_network = m_ownNetwork.get();
    }
    connect(&m_state, &AppState::changed, this, [this] { m_failed.clear(); });
    // The tiles were the ended identity's to see.
    connect(&m_state, &AppState::identityEnded, this, [this] { QCoro::connect(clear(), this, [] {}); });
}

ThumbnailCache::~ThumbnailCache() = default;

QString ThumbnailCache::defaultFolder()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::CacheLocation)).filePath(QStringLiteral("thumbs"));
}

QString ThumbnailCache::sourceFor(const QString& storagePath)
{
    return QStringLiteral("image://thumbs/") + QString::fromLatin1(QUrl::toPercentEncoding(storagePath));
}

QString ThumbnailCache::tileKey(const GroupPhoto& photo)
{
    return photo.thumbPath.isEmpty() ? photo.storagePath : photo.thumbPath;
}

QString ThumbnailCache::pathOfId(const QString& id)
{
    return QUrl::fromPercentEncoding(id.toUtf8());
}

QString ThumbnailCache::diskPathFor(const QString& storagePath) const
{
    const QByteArray hash = QCryptographicHash::hash(storagePath.toUtf8(), QCryptographicHash::Sha1).toHex();
    // Two levels keep folders small in large groups.
    return QDir(m_folder).filePath(QString::fromLatin1(hash.left(2)) + u'/' + QString::fromLatin1(hash));
}

void ThumbnailCache::request(const QString& storagePath, std::function<void(const QImage&)> done)
{
    if (const QImage* image = m_memory.object(storagePath)) {
        done(*image);
        return;
    }
    if (storagePath.isEmpty() || m_failed.contains(storagePath)) {
        done(QImage());
        return;
    }
    auto waiting = m_waiting.find(storagePath);
    if (waiting != m_waiting.end()) {
        waiting->append(std::move(done));
        return;
    }
    m_waiting.insert(storagePath, {std::move(done)});
    QCoro::connect(load(storagePath), this, [] {});
}

QCoro::Task<QImage> ThumbnailCache::tile(QString storagePath)
{
    auto* signal = new PosterProbe;
    QImage result;
    request(storagePath, [signal, &result](const QImage& image) {
        result = image;
        signal->end();
    });
    if (!signal->over) {
        co_await qCoro(signal, &PosterProbe::ended);
    }
    signal->deleteLater();
    co_return result;
}

QCoro::Task<> ThumbnailCache::load(QString storagePath)
{
    QPointer<ThumbnailCache> self(this);
    const quint64 generation = m_generation;
    const QString file = diskPathFor(storagePath);
    QImage image;
    if (QFile::exists(file)) {
        auto work = QtConcurrent::run([file] { return decodeFile(file, tileSide); });
        image = co_await work;
    }
    if (!self) {
        co_return;
    }
    if (image.isNull()) {
        // (Not a conditional expression: g++ 12 runs both awaits of one.)
        if (GroupPhoto{.storagePath = storagePath}.isVideo()) {
            image = co_await poster(storagePath);
        } else {
            image = co_await fetch(storagePath);
        }
    }
    if (self) {
        finish(storagePath, image, generation == m_generation);
    }
}

QCoro::Task<QImage> ThumbnailCache::fetch(QString storagePath)
{
    QPointer<ThumbnailCache> self(this);
    // Tiles asked for in one turn (a screenful as the grid scrolls) are signed together.
    const QString url = co_await m_state.signedUrl(storagePath);
    if (!self || url.isEmpty()) {
        co_return QImage();
    }
    ++m_networkFetches;
    QNetworkRequest request{QUrl(url)};
    request.setTransferTimeout(fetchTimeoutMs);
    // The reply belongs to the network manager, which may go (with the cache, or on its
    // own when it is not ours) while the reply runs or its bytes decode: only a reply that
    // still lives is read or let go.
    const QString file = diskPathFor(storagePath);
    const QPointer<QNetworkReply> reply = m_network->get(request);
    const auto release = qScopeGuard([reply] {
        if (reply) {
            reply->deleteLater();
        }
    });
    co_await qCoro(reply.data()).waitForFinished(std::chrono::milliseconds(fetchTimeoutMs + 1000));
    if (!reply) {
        co_return QImage();
    }
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Files on disk (fixtures, the screenshots) answer without an HTTP status.
    const bool ok = reply->error() == QNetworkReply::NoError && (status == 200 || !reply->url().scheme().startsWith(u"http"));
    if (!ok) {
        // The status only: the reply's own error text holds the signed address and its token.
        qCDebug(lcThumbs) << "thumbnail not fetched:" << status << reply->error();
        co_return QImage();
    }
    const QByteArray bytes = reply->readAll();
    const QString root = m_folder;
    const quint64 generation = m_generation;
    auto work = QtConcurrent::run([bytes, file, root] {
        QBuffer buffer;
        buffer.setData(bytes);
        buffer.open(QIODevice::ReadOnly);
        const QImage scaled = decodeScaled(buffer, tileSide);
        // Only what decodes is kept: a broken object is asked for again next time.
        if (scaled.isNull()) {
            return std::pair<QImage, qint64>(QImage(), -1);
        }
        const qint64 written =
            writePrivately(root, file, bytes.size() <= maxKeptBytes ? bytes : jpegOf(squareTile(scaled, tileSide)));
        return std::pair(roundedTile(scaled, tileSide), written);
    });
    const auto [image, written] = co_await work;
    if (self && written >= 0) {
        noteWritten(file, written, generation);
    }
    co_return image;
}

QCoro::Task<QImage> ThumbnailCache::poster(QString storagePath)
{
    QPointer<ThumbnailCache> self(this);
    while (m_posterBusy) {
        co_await QCoro::sleepFor(std::chrono::milliseconds(50));
        if (!self) {
            co_return QImage();
        }
    }
    m_posterBusy = true;
    const QString url = co_await m_state.signedUrl(storagePath);
    if (!self) {
        co_return QImage();
    }
    if (url.isEmpty()) {
        m_posterBusy = false;
        co_return QImage();
    }
    ++m_postersMade;
    const quint64 generation = m_generation;
    const QImage frame = co_await videoPosterFrame(url, tileSide);
    if (!self) {
        co_return QImage();
    }
    m_posterBusy = false;
    if (frame.isNull()) {
        co_return frame;
    }
    const QString file = diskPathFor(storagePath);
    const QString root = m_folder;
    auto work = QtConcurrent::run([frame, file, root] {
        const qint64 written = writePrivately(root, file, jpegOf(frame));
        return std::pair(roundedTile(frame, tileSide), written);
    });
    const auto [tile, written] = co_await work;
    if (self && written >= 0) {
        noteWritten(file, written, generation);
    }
    co_return tile;
}

void ThumbnailCache::noteWritten(const QString& file, qint64 bytes, quint64 generation)
{
    if (generation != m_generation) {
        // Fetched for an identity that has ended since.
        QFile::remove(file);
        return;
    }
    if (m_diskBytes >= 0) {
        m_diskBytes += bytes;
    }
    if (m_diskBytes < 0 || m_diskBytes > m_diskLimit) {
        QCoro::connect(trimDisk(), this, [] {});
    }
}

QCoro::Task<> ThumbnailCache::trimDisk()
{
    if (m_trimming) {
        co_return;
    }
    m_trimming = true;
    QPointer<ThumbnailCache> self(this);
    const QString folder = m_folder;
    const qint64 limit = m_diskLimit;
    const quint64 generation = m_generation;
    auto work = QtConcurrent::run([folder, limit] { return trimFolder(folder, limit); });
    const qint64 total = co_await work;
    if (!self) {
        co_return;
    }
    m_trimming = false;
    if (generation == m_generation) {
        m_diskBytes = total;
    }
}

QCoro::Task<> ThumbnailCache::clear()
{
    ++m_generation;
    m_memory.clear();
    m_failed.clear();
    m_diskBytes = 0;
    const QString folder = m_folder;
    auto work = QtConcurrent::run([folder] {
        if (!QDir(folder).removeRecursively()) {
            qCWarning(lcThumbs) << "the tile cache could not be emptied";
        }
    });
    co_await work;
}

void ThumbnailCache::finish(const QString& storagePath, const QImage& image, bool keep)
{
    if (!keep) {
        // Cleared meanwhile: the waiting views get the tile, the memory does not keep it.
    } else if (image.isNull()) {
        m_failed.insert(storagePath);
    } else {
        m_memory.insert(storagePath, new QImage(image), std::max<qsizetype>(1, image.sizeInBytes() / 1024));
    }
    const auto waiting = m_waiting.take(storagePath);
    for (const auto& done : waiting) {
        done(image);
    }
}

ThumbnailImageProvider::ThumbnailImageProvider(ThumbnailCache* cache)
    : m_cache(cache)
{
}

QQuickImageResponse* ThumbnailImageProvider::requestImageResponse(const QString& id, const QSize&)
{
    auto* response = new ThumbnailResponse;
    const auto delivery = response->delivery();
    const QString path = ThumbnailCache::pathOfId(id);
    ThumbnailCache* cache = m_cache.data();
    if (!cache) {
        deliver(delivery, {});
        return response;
    }
    // The cache lives on the UI thread; a cache gone by then drops the call, and the
    // engine drops its responses with it.
    QMetaObject::invokeMethod(
        cache, [cache, path, delivery] { cache->request(path, [delivery](const QImage& image) { deliver(delivery, image); }); },
        Qt::QueuedConnection);
    return response;
}

#include "thumbnail_cache.moc"
