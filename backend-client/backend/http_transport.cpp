#include "backend/http_transport.h"

#include "backend/logging.h"

#include <QCoroFuture>
#include <QCoroNetworkReply>
#include <QIODevice>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cctype>
#include <memory>

namespace backend {

using namespace Qt::StringLiterals;

void HttpRequest::setHeader(const QByteArray& name, const QByteArray& value) {
    for (auto& header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0) {
            header.second = value;
            return;
        }
    }
    headers.append({name, value});
}

QByteArray HttpResponse::header(const QByteArray& name) const {
    for (const auto& header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0) {
            return header.second;
        }
    }
    return {};
}

QByteArray HttpResponse::mediaType() const {
    const auto value = header("content-type");
    const auto semicolon = value.indexOf(';');
    return (semicolon < 0 ? value : value.left(semicolon)).trimmed().toLower();
}

HttpTransport::HttpTransport(QNetworkAccessManager* manager, std::chrono::milliseconds timeout)
    : m_manager(manager)
    , m_timeout(timeout) {
}

QCoro::Task<HttpResponse> HttpTransport::send(HttpRequest request, Service service) const {
    QNetworkRequest networkRequest(request.url);
    for (const auto& [name, value] : std::as_const(request.headers)) {
        networkRequest.setRawHeader(name, value);
    }
    // An inactivity time-out rather than a deadline: a large upload that keeps moving is fine.
#if QT_VERSION >= QT_VERSION_CHECK(6, 7, 0)
    networkRequest.setTransferTimeout(m_timeout);
#else
    networkRequest.setTransferTimeout(static_cast<int>(m_timeout.count()));
#endif
    if (request.device != nullptr) {
        networkRequest.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
    }

    const QString path = request.url.path();
    const auto timeoutMs = m_timeout.count();
    qCDebug(lcBackend) << request.method.constData() << path;

    QNetworkReply* rawReply = nullptr;
    if (request.method == "GET") {
        rawReply = m_manager->get(networkRequest);
    } else if (request.method == "HEAD") {
        rawReply = m_manager->head(networkRequest);
    } else if (request.device != nullptr) {
        rawReply = m_manager->sendCustomRequest(networkRequest, request.method, request.device);
    } else {
        rawReply = m_manager->sendCustomRequest(networkRequest, request.method, request.body);
    }
    const std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(
        rawReply, [](QNetworkReply* r) { r->deleteLater(); });

    co_await reply.get();

    const auto error = reply->error();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Errors below 200 are transport and proxy failures; a status that came with one of them
    // belongs to a reply that was cut short, so its body cannot be trusted.
    const bool transportFailed =
        status == 0 || (error > QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied) ||
        error == QNetworkReply::ProtocolFailure || error == QNetworkReply::ProtocolUnknownError;
    if (transportFailed) {
        const bool timedOut =
            error == QNetworkReply::TimeoutError || error == QNetworkReply::OperationCanceledError;
        qCWarning(lcBackend) << request.method.constData() << path << "failed:" << reply->errorString();
        if (timedOut) {
            throw BackendError(BackendError::Kind::Timeout, service, status, u"timeout"_s,
                               u"No progress within %1 ms"_s.arg(timeoutMs));
        }
        throw BackendError(BackendError::Kind::Network, service, status, u"network_error"_s,
                           reply->errorString());
    }

    HttpResponse response;
    response.status = status;
    response.body = reply->readAll();
    for (const auto& pair : reply->rawHeaderPairs()) {
        response.headers.append(pair);
    }
    if (!response.isSuccess()) {
        qCInfo(lcBackend) << request.method.constData() << path << "answered" << status;
    }
    co_return response;
}

std::optional<QJsonValue> parseJsonValue(const QByteArray& text) {
    // QJsonDocument accepts only objects and arrays at the top; wrapping admits scalars too.
    // An array or object is parsed as it stands, without copying a large reply.
    const auto first = std::find_if_not(text.cbegin(), text.cend(), [](char c) { return std::isspace(uchar(c)); });
    const bool container = first != text.cend() && (*first == '[' || *first == '{');
    QJsonParseError error{};
    const auto document = QJsonDocument::fromJson(container ? text : "[" + text + "]", &error);
    if (error.error != QJsonParseError::NoError) {
        return std::nullopt;
    }
    if (container) {
        return document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object());
    }
    if (!document.isArray() || document.array().size() != 1) {
        return std::nullopt;
    }
    return document.array().first();
}

QCoro::Task<std::optional<QJsonValue>> parseJsonValueAsync(QByteArray text) {
    // Below this a thread hop costs more than it spares the caller.
    constexpr qsizetype offThreadBytes = 256 * 1024;
    if (text.size() < offThreadBytes) {
        co_return parseJsonValue(text);
    }
    // Awaited by name: g++ 12 destroys the captures of an awaited temporary twice.
    auto parsing = QtConcurrent::run([text] { return parseJsonValue(text); });
    std::optional<QJsonValue> value = co_await parsing;
    co_return value;
}

} // namespace backend
