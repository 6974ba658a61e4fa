#pragma once

#include <QCoroTask>
#include <QJsonArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <chrono>
#include <functional>

class QIODevice;

namespace backend {

class ClientContext;

//! How an object is uploaded.
struct UploadOptions {
    QString contentType = QStringLiteral("application/octet-stream");
    //! Seconds a cache may keep the object (sent as `cache-control: max-age=<n>`).
    int cacheControlSeconds = 3600;
    //! Replace an existing object instead of failing with a duplicate error.
    bool upsert = false;
};

//! How a resumable upload moves.
struct ResumableOptions {
    //! Bytes per request; the hosted service takes chunks of 6 MiB.
    qint64 chunkSize = 6 * 1024 * 1024;
    //! The waits before the retries after a request that failed on the way (a cut connection,
    //! a time-out, a server error): one per retry, so their number is how many failures in a
    //! row are tried again. A retry asks the server for its offset and goes on from there;
    //! each chunk the server takes starts the count again.
    QList<std::chrono::milliseconds> retryDelays = {std::chrono::milliseconds(500), std::chrono::seconds(1),
                                                    std::chrono::seconds(3), std::chrono::seconds(5),
                                                    std::chrono::seconds(10)};
    //! Bytes sent of the total: what the server holds plus what left of the chunk on its way
    //! (falls back to the server's offset after a cut).
    std::function<void(qint64 sent, qint64 total)> progress;
};

//! The stored object that an upload created.
struct UploadResult {
    QString id;
    //! Path inside the bucket.
    QString path;
    //! "<bucket>/<path>" as the service names it.
    QString fullPath;
};

//! One path of a batch signing, in the order it was asked for.
struct SignedUrl {
    QString path;
    //! Full address with its token, percent-encoded; empty when the path could not be signed.
    QString url;
    //! Why the path could not be signed; empty on success.
    QString error;

    [[nodiscard]] bool ok() const { return error.isEmpty() && !url.isEmpty(); }

    //! Reads the service's answer to signing `paths`, whose addresses are relative to `base`;
    //! throws BackendError (InvalidReply) when it does not answer each path.
    [[nodiscard]] static QList<SignedUrl> fromReply(const QJsonValue& reply, const QStringList& paths,
                                                    const QString& base);
};

//! The storage service: upload, removal and signed addresses of objects in a bucket.
//! Owned by the Client.
class StorageClient {
public:
    //! Storage of the project that `context` describes.
    explicit StorageClient(const ClientContext* context);

    //! Uploads `data` (open for reading, kept alive by the caller until done) to `path` in
    //! `bucket`, streaming it; fails with a duplicate error (storage code 409) when the object
    //! exists and `options.upsert` is off.
    QCoro::Task<UploadResult> upload(QString bucket, QString path, QIODevice* data,
                                     UploadOptions options = {}) const;
    //! Uploads the rest of `data` (from its position; open for reading, able to seek, kept
    //! alive by the caller until done) to `path` in `bucket` through the storage service's
    //! resumable upload protocol (TUS 1.0.0), in chunks of `resumable.chunkSize`, never holding
    //! more than a piece of a chunk in memory. A cut connection is resumed from the server's
    //! offset, with the waits of `resumable.retryDelays`. The object appears once every byte
    //! is there; the result has no `id` (the protocol does not tell it). Fails as `upload` does
    //! for a refused or duplicate object.
    QCoro::Task<UploadResult> uploadResumable(QString bucket, QString path, QIODevice* data,
                                              UploadOptions options = {},
                                              ResumableOptions resumable = {}) const;
    //! The same for the file at `filePath`.
    QCoro::Task<UploadResult> uploadResumable(QString bucket, QString path, QString filePath,
                                              UploadOptions options = {},
                                              ResumableOptions resumable = {}) const;
    //! Removes the objects at `paths`; returns the rows of the objects that were removed.
    QCoro::Task<QJsonArray> remove(QString bucket, QStringList paths) const;
    //! Signs `paths` for `expiresInSeconds`, one entry per path in the order asked.
    QCoro::Task<QList<SignedUrl>> createSignedUrls(QString bucket, QStringList paths,
                                                   int expiresInSeconds) const;

    //! Object path cleaned as the service expects ("a//b/" → "a/b"); throws BackendError
    //! (Rejected) for empty paths and for "." or ".." segments.
    [[nodiscard]] static QString cleanPath(const QString& path);

private:
    const ClientContext* m_context;
};

} // namespace backend
