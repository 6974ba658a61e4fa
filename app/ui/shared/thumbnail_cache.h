#pragma once

#include <QCache>
#include <QCoro/QCoroTask>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QQuickAsyncImageProvider>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>

class AppState;
struct GroupPhoto;
class QNetworkAccessManager;

// Square tiles for the galleries, keyed by storage path. A stored object never changes
// under its path, so what was fetched once is good for ever, whatever signed address
// pointed at it: the memory holds the most recently used tiles, the disk holds the tiles
// fetched before (up to a size limit, the ones used longest ago going first), and only a
// tile that is in neither goes to the network, at the address the store holds for the path
// right now. Videos have no thumbnail; their tile is a frame taken from the video, made once
// and kept like any other. An item without a thumbnail is kept as its tile, never as the
// whole original.
//
// The disk cache belongs to one profile's identity: its folder and files are the user's
// only (0700/0600), and it is emptied when the identity ends (signed out or deleted).
//
// Lives on the UI thread; decoding and scaling run on workers. Created with the root and
// handed to the QML engine through ThumbnailImageProvider ("image://thumbs/<path>").
class ThumbnailCache : public QObject {
    Q_OBJECT

public:
    // Side of the square tiles in pixels: two device pixels for each of the 140 logical
    // pixels of the largest tile.
    static constexpr int tileSide = 280;
    // The disk cache's size limit in bytes: some ten thousand tiles.
    static constexpr qint64 defaultDiskLimit = 256LL * 1024 * 1024;
    // Fetched bytes up to this size are kept as they came; larger ones (an original shown for
    // want of a thumbnail) are kept as their tile.
    static constexpr qint64 maxKeptBytes = 256 * 1024;

    // `state` is not owned and must outlive the cache. `folder` holds the disk cache;
    // `network` is not owned (the cache makes its own when none is given).
    ThumbnailCache(AppState& state, QString folder, QNetworkAccessManager* network = nullptr,
                   QObject* parent = nullptr);
    ~ThumbnailCache() override;

    // The default disk folder, in the user's cache location.
    [[nodiscard]] static QString defaultFolder();

    // The image source that shows the tile of `storagePath` in QML.
    [[nodiscard]] static QString sourceFor(const QString& storagePath);
    // What a gallery shows for an item: its thumbnail, else (a video without one) a frame
    // taken from the item itself; never the whole original fetched as a picture.
    [[nodiscard]] static QString tileKey(const GroupPhoto& photo);
    // The storage path of an image id of the provider; inverse of sourceFor.
    [[nodiscard]] static QString pathOfId(const QString& id);

    // Calls `done` on the UI thread with the tile for `storagePath`, or a null image when
    // it cannot be had (no address, a failed fetch, undecodable bytes, a video without a
    // frame). Requests for the same path while one runs share its result.
    void request(const QString& storagePath, std::function<void(const QImage&)> done);
    // The same as a task.
    QCoro::Task<QImage> tile(QString storagePath);

    // How many fetches went to the network, and how many posters were made (for tests and
    // the benchmark).
    [[nodiscard]] int networkFetches() const { return m_networkFetches; }
    [[nodiscard]] int postersMade() const { return m_postersMade; }
    // Forgets the tiles held in memory; the disk keeps them.
    void clearMemory() { m_memory.clear(); }
    // Forgets every tile, in memory and on disk; a fetch under way is not kept either.
    QCoro::Task<> clear();
    // Changes the disk cache's size limit (the next tile written keeps to it).
    void setDiskLimit(qint64 bytes) { m_diskLimit = bytes; }
    // The disk cache's size as last counted; -1 before the first count.
    [[nodiscard]] qint64 diskBytes() const { return m_diskBytes; }

private:
    QCoro::Task<> load(QString storagePath);
    QCoro::Task<QImage> fetch(QString storagePath);
    QCoro::Task<QImage> poster(QString storagePath);
    void finish(const QString& storagePath, const QImage& image, bool keep);
    [[nodiscard]] QString diskPathFor(const QString& storagePath) const;
    // A tile file of `bytes` was written for the identity of `generation`.
    void noteWritten(const QString& file, qint64 bytes, quint64 generation);
    QCoro::Task<> trimDisk();

    AppState& m_state;
    QString m_folder;
    QPointer<QNetworkAccessManager> m_network;
    std::unique_ptr<QNetworkAccessManager> m_ownNetwork;
    QCache<QString, QImage> m_memory;
    QHash<QString, QList<std::function<void(const QImage&)>>> m_waiting;
    // Paths that gave no tile since the store last changed; asked again after a change,
    // when a new address may work.
    QSet<QString> m_failed;
    // Posters are made one at a time; each holds a player.
    bool m_posterBusy = false;
    // Bumped when the tiles are cleared: what an earlier fetch brings is not kept.
    quint64 m_generation = 0;
    qint64 m_diskLimit = defaultDiskLimit;
    qint64 m_diskBytes = -1;
    bool m_trimming = false;
    int m_networkFetches = 0;
    int m_postersMade = 0;
};

// The engine's side of the cache: "image://thumbs/<encoded storage path>". The engine asks
// on its image thread; the request goes to the cache on the UI thread and the tile comes
// back without blocking either.
class ThumbnailImageProvider : public QQuickAsyncImageProvider {
public:
    // `cache` is not owned; a cache that is gone answers every request with no image.
    explicit ThumbnailImageProvider(ThumbnailCache* cache);

    QQuickImageResponse* requestImageResponse(const QString& id, const QSize& requestedSize) override;

private:
    QPointer<ThumbnailCache> m_cache;
};

// A still frame from the video at `url`, scaled and cropped to a square of `side`; a null
// image when no frame decodes within `timeoutMs`. Plays the video muted until the first
// frame arrives, then releases the player.
QCoro::Task<QImage> videoPosterFrame(QString url, int side, int timeoutMs = 20000);

// `image` scaled to cover a square of `side` and cropped to its centre.
[[nodiscard]] QImage squareTile(const QImage& image, int side);
