#pragma once

#include <QCoroTask>
#include <QJsonArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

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
