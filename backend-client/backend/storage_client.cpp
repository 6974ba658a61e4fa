#include "backend/storage_client.h"

#include "backend/auth_client.h"
#include "backend/backend_error.h"
#include "backend/client_context.h"
#include "backend/http_transport.h"

#include <QIODevice>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace backend {

using namespace Qt::StringLiterals;

namespace {

// Named, because gcc 12 cannot keep a string literal alive across co_await.
const QByteArray MethodPost("POST");
const QByteArray MethodDelete("DELETE");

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

// Characters that a fully encoded address carries as they are.
bool plainInAddress(QChar c) {
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') ||
           QStringView(u"-._~/?=&:").contains(c);
}

// The service's relative answer made absolute and fully encoded. A busy account signs tens of
// thousands of addresses, and one made of plain characters only is already in its encoded form,
// so only the others go through QUrl's parser.
QString absoluteAddress(const QString& base, bool basePlain, const QString& relative) {
    if (basePlain && std::all_of(relative.cbegin(), relative.cend(), plainInAddress)) {
        return base + relative;
    }
    return QUrl(base + relative, QUrl::TolerantMode).toString(QUrl::FullyEncoded);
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
    auto request = co_await storageRequest(
        m_context, MethodPost,
        u"/object/%1/%2"_s.arg(encodeComponent(checkedBucket(bucket)), encodePath(cleaned)));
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

QCoro::Task<QJsonArray> StorageClient::remove(QString bucket, QStringList paths) const {
    if (paths.isEmpty()) {
        co_return QJsonArray{};
    }
    auto request = co_await storageRequest(m_context, MethodDelete,
                                           u"/object/%1"_s.arg(encodeComponent(checkedBucket(bucket))));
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
    auto request = co_await storageRequest(m_context, MethodPost,
                                           u"/object/sign/%1"_s.arg(encodeComponent(checkedBucket(bucket))));
    request.setHeader("Content-Type", "application/json");
    request.body = QJsonDocument(QJsonObject{{u"expiresIn"_s, expiresInSeconds},
                                             {u"paths"_s, QJsonArray::fromStringList(paths)}})
                       .toJson(QJsonDocument::Compact);
    const QString base = m_context->serviceBase(Service::Storage);
    const bool basePlain = QUrl(base).toString(QUrl::FullyEncoded) == base &&
                           std::all_of(base.cbegin(), base.cend(), plainInAddress);
    const auto reply = co_await sendJson(m_context, std::move(request));
    const auto items = reply.toArray();
    if (!reply.isArray() || items.size() != paths.size()) {
        throw BackendError::invalidReply(Service::Storage, 200,
                                         u"signing reply does not match the paths asked for"_s);
    }
    QList<SignedUrl> result;
    result.reserve(paths.size());
    for (qsizetype i = 0; i < paths.size(); ++i) {
        const auto item = items.at(i).toObject();
        SignedUrl signedUrl;
        const auto path = item.value(QLatin1String("path"));
        signedUrl.path = path.isString() ? path.toString() : paths.at(i);
        const auto relative = item.value(QLatin1String("signedURL")).toString();
        const auto error = item.value(QLatin1String("error"));
        if (error.isString()) {
            signedUrl.error = error.toString();
        } else if (!relative.startsWith(QLatin1Char('/'))) {
            signedUrl.error = u"No signed address in the reply"_s;
        } else {
            // The service answers relative to its base and leaves the path unencoded.
            signedUrl.url = absoluteAddress(base, basePlain, relative);
        }
        result.append(signedUrl);
    }
    co_return result;
}

} // namespace backend
