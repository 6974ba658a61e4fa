#pragma once

#include "backend/backend_error.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QPair>
#include <QUrl>
#include <chrono>
#include <optional>

class QIODevice;
class QNetworkAccessManager;

namespace backend {

//! One HTTP request as the service clients describe it.
struct HttpRequest {
    QByteArray method = "GET";
    QUrl url;
    QList<QPair<QByteArray, QByteArray>> headers;
    //! Body sent when `device` is null.
    QByteArray body;
    //! Streamed body; must stay open and alive until the request finishes.
    QIODevice* device = nullptr;

    //! Sets a header, replacing one of the same name (case-insensitive).
    void setHeader(const QByteArray& name, const QByteArray& value);
};

//! A complete HTTP reply, whatever its status.
struct HttpResponse {
    int status = 0;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;

    //! Value of a header (case-insensitive name), empty when absent.
    [[nodiscard]] QByteArray header(const QByteArray& name) const;
    //! Media type of the body, lower-cased and without parameters.
    [[nodiscard]] QByteArray mediaType() const;
    [[nodiscard]] bool isSuccess() const { return status >= 200 && status < 300; }
};

//! Sends requests through the injected network manager and turns the outcome into an
//! HttpResponse, or a BackendError when no complete reply arrived. It is the one place where
//! transfers are timed out and logged. Owned by the client context; never owns the manager.
class HttpTransport {
public:
    //! Sends through `manager`; a transfer idle for `timeout` fails.
    HttpTransport(QNetworkAccessManager* manager, std::chrono::milliseconds timeout);

    //! Sends the request; throws BackendError (Network or Timeout) when no complete reply came.
    [[nodiscard]] QCoro::Task<HttpResponse> send(HttpRequest request, Service service) const;

private:
    QNetworkAccessManager* m_manager;
    std::chrono::milliseconds m_timeout;
};

//! Parses any JSON text, including a bare scalar at the top level; none when it is not JSON.
[[nodiscard]] std::optional<QJsonValue> parseJsonValue(const QByteArray& text);

//! The same, on a worker thread for a large text, so that the caller's thread (the UI's)
//! stays free while a reply of megabytes is parsed.
QCoro::Task<std::optional<QJsonValue>> parseJsonValueAsync(QByteArray text);

} // namespace backend
