#include "backend/storage_client.h"

#include "backend/auth_client.h"
#include "backend/backend_error.h"
#include "backend/client_context.h"
#include "backend/http_transport.h"

#include <QCoro/QCoroTimer>
#include <QFile>
#include <QIODevice>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <optional>

namespace backend {

using namespace Qt::StringLiterals;

namespace {

// Named, because gcc 12 cannot keep a string literal alive across co_await.
const QByteArray MethodPost("POST");
const QByteArray MethodDelete("DELETE");
const QByteArray MethodHead("HEAD");
const QByteArray MethodPatch("PATCH");
const QByteArray TusVersion("1.0.0");

QString encodePath(const QString& path) {
    QStringList segments;
    for (const auto& segment : path.split(QLatin1Char('/'))) {
        segments << encodeComponent(segment);
    }
    return segments.join(QLatin1Char('/'));
}

QString checkedBucket(const QString& bucket) {
    if (bucket.isEmpty() || bucket.contains(QLatin1Char('/')) || bucket == QLatin1String(".") ||
        bucket == QLatin1String("..")) {
        throw BackendError::rejected(Service::Storage, u"invalid_bucket"_s, u"Invalid bucket name"_s);
    }
    return bucket;
}

QCoro::Task<HttpRequest> storageRequest(const ClientContext* context, QByteArray method,
                                        QString encodedPath) {
    const auto token = co_await context->auth()->accessToken();
    co_return context->newRequest(std::move(method), context->serviceUrl(Service::Storage, encodedPath),
                                  token.value_or(context->options().publishableKey));
}

QCoro::Task<QJsonValue> sendJson(const ClientContext* context, HttpRequest request) {
    const auto reply = co_await context->transport().send(std::move(request), Service::Storage);
    if (!reply.isSuccess()) {
        throw BackendError::fromStorageReply(reply);
    }
    auto value = co_await parseJsonValueAsync(reply.body);
    if (!value) {
        throw BackendError::invalidReply(Service::Storage, reply.status, u"reply is not JSON"_s);
    }
    co_return *value;
}

// A window [start, start + length) of another device, read through in place: what a chunk
// of a resumable upload sends, without a copy of it. Reports how far it was read.
class ChunkDevice : public QIODevice {
public:
    ChunkDevice(QIODevice* source, qint64 start, qint64 length, std::function<void(qint64)> onRead)
        : m_source(source)
        , m_start(start)
        , m_length(length)
        , m_onRead(std::move(onRead)) {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }

    [[nodiscard]] bool isSequential() const override { return false; }
    [[nodiscard]] qint64 size() const override { return m_length; }

protected:
    qint64 readData(char* data, qint64 maxSize) override {
        const qint64 at = pos();
        const qint64 left = m_length - at;
        if (left <= 0) {
            return 0;
        }
        if (!m_source->seek(m_start + at)) {
            return -1;
        }
        const qint64 n = m_source->read(data, std::min(maxSize, left));
        if (n > 0 && at + n > m_furthest) {
            m_furthest = at + n;
            if (m_onRead) {
                m_onRead(m_furthest);
            }
        }
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QIODevice* m_source;
    qint64 m_start;
    qint64 m_length;
    qint64 m_furthest = 0;
    std::function<void(qint64)> m_onRead;
};

QCoro::Task<HttpRequest> requestTo(const ClientContext* context, QByteArray method, QUrl url) {
    const auto token = co_await context->auth()->accessToken();
    auto request = context->newRequest(std::move(method), std::move(url),
                                       token.value_or(context->options().publishableKey));
    request.setHeader("Tus-Resumable", TusVersion);
    co_return request;
}

QCoro::Task<HttpResponse> sendStorage(const ClientContext* context, HttpRequest request) {
    auto reply = co_await context->transport().send(std::move(request), Service::Storage);
    if (!reply.isSuccess()) {
        throw BackendError::fromStorageReply(reply);
    }
    co_return reply;
}

// The number in a header of a resumable upload's reply.
qint64 offsetHeader(const HttpResponse& reply, const QByteArray& name) {
    bool ok = false;
    const qint64 value = reply.header(name).trimmed().toLongLong(&ok);
    if (!ok || value < 0) {
        throw BackendError::invalidReply(
            Service::Storage, reply.status,
            u"resumable upload reply holds no %1"_s.arg(QString::fromLatin1(name)));
    }
    return value;
}

// Whether a failed step of a resumable upload is worth another try from the server's offset.
bool worthRetrying(const BackendError& error) {
    if (error.isRetryable()) {
        return true;
    }
    // The server holds another offset than the chunk assumed (an earlier try got through), or
    // another request holds the upload for a moment.
    const bool duplicate = error.code() == u"KeyAlreadyExists"_s || error.code() == u"Duplicate"_s;
    return error.kind() == BackendError::Kind::Http &&
           ((error.httpStatus() == 409 && !duplicate) || error.httpStatus() == 423);
}

} // namespace

StorageClient::StorageClient(const ClientContext* context)
    : m_context(context) {
}

QString StorageClient::cleanPath(const QString& path) {
    QStringList segments;
    for (const auto& segment : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        const bool control =
            std::any_of(segment.cbegin(), segment.cend(), [](QChar c) { return c.unicode() < 0x20; });
        if (segment == QLatin1String(".") || segment == QLatin1String("..") || control) {
            throw BackendError::rejected(Service::Storage, u"invalid_path"_s, u"Invalid object path"_s);
        }
        segments << segment;
    }
    if (segments.isEmpty()) {
        throw BackendError::rejected(Service::Storage, u"invalid_path"_s, u"Empty object path"_s);
    }
    return segments.join(QLatin1Char('/'));
}

QCoro::Task<UploadResult> StorageClient::upload(QString bucket, QString path, QIODevice* data,
                                                UploadOptions options) const {
    const QString cleaned = cleanPath(path);
    if (data == nullptr || !data->isReadable()) {
        throw BackendError::rejected(Service::Storage, u"invalid_source"_s,
                                     u"Upload source is not open for reading"_s);
    }
    const QString encodedPath =
        u"/object/%1/%2"_s.arg(encodeComponent(checkedBucket(bucket)), encodePath(cleaned));
    auto request = co_await storageRequest(m_context, MethodPost, encodedPath);
    request.setHeader("Content-Type", options.contentType.toUtf8());
    request.setHeader("cache-control", "max-age=" + QByteArray::number(options.cacheControlSeconds));
    request.setHeader("x-upsert", options.upsert ? "true" : "false");
    if (!data->isSequential()) {
        request.setHeader("Content-Length", QByteArray::number(data->size() - data->pos()));
    }
    request.device = data;
    const auto reply = co_await sendJson(m_context, std::move(request));
    const auto object = reply.toObject();
    if (!object.value(QLatin1String("Key")).isString()) {
        throw BackendError::invalidReply(Service::Storage, 200, u"upload reply holds no Key"_s);
    }
    co_return UploadResult{object.value(QLatin1String("Id")).toString(), cleaned,
                           object.value(QLatin1String("Key")).toString()};
}

QCoro::Task<UploadResult> StorageClient::uploadResumable(QString bucket, QString path, QString filePath,
                                                         UploadOptions options,
                                                         ResumableOptions resumable) const {
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly)) {
        throw BackendError::rejected(Service::Storage, u"invalid_source"_s,
                                     u"Cannot read %1: %2"_s.arg(filePath, file.errorString()));
    }
    auto result = co_await uploadResumable(std::move(bucket), std::move(path), &file, std::move(options),
                                           std::move(resumable));
    co_return result;
}

QCoro::Task<UploadResult> StorageClient::uploadResumable(QString bucket, QString path, QIODevice* data,
                                                         UploadOptions options,
                                                         ResumableOptions resumable) const {
    const QString cleaned = cleanPath(path);
    const QString checked = checkedBucket(bucket);
    if (data == nullptr || !data->isReadable() || data->isSequential()) {
        throw BackendError::rejected(Service::Storage, u"invalid_source"_s,
                                     u"Resumable upload source is not open for reading or cannot seek"_s);
    }
    if (resumable.chunkSize <= 0) {
        throw BackendError::rejected(Service::Storage, u"invalid_chunk_size"_s,
                                     u"Chunk size must be positive"_s);
    }
    const qint64 start = data->pos();
    const qint64 total = data->size() - start;
    const auto report = [&resumable, total](qint64 sent) {
        if (resumable.progress) {
            resumable.progress(sent, total);
        }
    };
    const QUrl endpoint = m_context->serviceUrl(Service::Storage, u"/upload/resumable"_s);

    QUrl uploadUrl; // the upload's own address, once created
    qint64 offset = 0;
    bool askOffset = false;
    qsizetype failures = 0; // in a row, without a chunk taken
    while (true) {
        std::optional<std::chrono::milliseconds> wait;
        try {
            if (uploadUrl.isEmpty()) {
                auto request = co_await requestTo(m_context, MethodPost, endpoint);
                const auto meta = [](const QString& key, const QString& value) {
                    return key.toUtf8() + ' ' + value.toUtf8().toBase64();
                };
                request.setHeader("Upload-Length", QByteArray::number(total));
                request.setHeader("Upload-Metadata",
                                  meta(u"bucketName"_s, checked) + ',' + meta(u"objectName"_s, cleaned) +
                                      ',' + meta(u"contentType"_s, options.contentType) + ',' +
                                      meta(u"cacheControl"_s, QString::number(options.cacheControlSeconds)));
                request.setHeader("x-upsert", options.upsert ? "true" : "false");
                const auto reply = co_await sendStorage(m_context, std::move(request));
                const QUrl location = endpoint.resolved(QUrl::fromEncoded(reply.header("location")));
                // The upload's address gets the caller's token: it must be the same service.
                if (reply.header("location").isEmpty() || location.scheme() != endpoint.scheme() ||
                    location.host() != endpoint.host() || location.port() != endpoint.port() ||
                    !location.path().startsWith(endpoint.path() + u'/')) {
                    throw BackendError::invalidReply(
                        Service::Storage, reply.status,
                        u"resumable upload created elsewhere than its service"_s);
                }
                uploadUrl = location;
                offset = 0;
                askOffset = false;
            } else if (askOffset) {
                auto request = co_await requestTo(m_context, MethodHead, uploadUrl);
                const auto reply = co_await sendStorage(m_context, std::move(request));
                offset = offsetHeader(reply, "Upload-Offset");
                if (offset > total) {
                    throw BackendError::invalidReply(Service::Storage, reply.status,
                                                     u"server holds more than the file"_s);
                }
                askOffset = false;
                report(offset);
            }
            if (offset >= total) {
                break;
            }
            const qint64 length = std::min(resumable.chunkSize, total - offset);
            const qint64 chunkStart = offset;
            ChunkDevice chunk(data, start + chunkStart, length,
                              [&report, chunkStart](qint64 read) { report(chunkStart + read); });
            auto request = co_await requestTo(m_context, MethodPatch, uploadUrl);
            request.setHeader("Content-Type", "application/offset+octet-stream");
            request.setHeader("Upload-Offset", QByteArray::number(chunkStart));
            request.setHeader("Content-Length", QByteArray::number(length));
            request.device = &chunk;
            const auto reply = co_await sendStorage(m_context, std::move(request));
            const qint64 now = offsetHeader(reply, "Upload-Offset");
            if (now <= chunkStart || now > total) {
                throw BackendError::invalidReply(Service::Storage, reply.status,
                                                 u"resumable upload did not move on"_s);
            }
            offset = now;
            failures = 0;
            report(offset);
        } catch (const BackendError& error) {
            if (!worthRetrying(error) || failures >= resumable.retryDelays.size()) {
                throw;
            }
            wait = resumable.retryDelays.at(failures++);
        }
        if (wait) {
            // Outside the handler: a coroutine cannot wait inside one.
            const auto delay = *wait;
            co_await QCoro::sleepFor(delay);
            askOffset = !uploadUrl.isEmpty();
        }
    }
    report(total);
    co_return UploadResult{QString(), cleaned, checked + u'/' + cleaned};
}

QCoro::Task<QJsonArray> StorageClient::remove(QString bucket, QStringList paths) const {
    if (paths.isEmpty()) {
        co_return QJsonArray{};
    }
    const QString encodedPath = u"/object/%1"_s.arg(encodeComponent(checkedBucket(bucket)));
    auto request = co_await storageRequest(m_context, MethodDelete, encodedPath);
    request.setHeader("Content-Type", "application/json");
    request.body = QJsonDocument(QJsonObject{{u"prefixes"_s, QJsonArray::fromStringList(paths)}})
                       .toJson(QJsonDocument::Compact);
    const auto reply = co_await sendJson(m_context, std::move(request));
    if (!reply.isArray()) {
        throw BackendError::invalidReply(Service::Storage, 200, u"removal reply is not a list"_s);
    }
    co_return reply.toArray();
}

QCoro::Task<QList<SignedUrl>> StorageClient::createSignedUrls(QString bucket, QStringList paths,
                                                              int expiresInSeconds) const {
    if (paths.isEmpty()) {
        co_return QList<SignedUrl>{};
    }
    const QString encodedPath = u"/object/sign/%1"_s.arg(encodeComponent(checkedBucket(bucket)));
    auto request = co_await storageRequest(m_context, MethodPost, encodedPath);
    request.setHeader("Content-Type", "application/json");
    request.body = QJsonDocument(QJsonObject{{u"expiresIn"_s, expiresInSeconds},
                                             {u"paths"_s, QJsonArray::fromStringList(paths)}})
                       .toJson(QJsonDocument::Compact);
    const QString base = m_context->serviceBase(Service::Storage);
    const auto reply = co_await sendJson(m_context, std::move(request));
    co_return SignedUrl::fromReply(reply, paths, base);
}

} // namespace backend
