#include "backend/backend_error.h"

#include "backend/http_transport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace backend {

using namespace Qt::StringLiterals;

namespace {

QString serviceName(Service service) {
    switch (service) {
    case Service::Auth:
        return u"auth"_s;
    case Service::Rest:
        return u"rest"_s;
    case Service::Storage:
        return u"storage"_s;
    case Service::Functions:
        return u"functions"_s;
    }
    return {};
}

QJsonObject bodyObject(const QByteArray& body) {
    const auto document = QJsonDocument::fromJson(body);
    return document.isObject() ? document.object() : QJsonObject{};
}

// First member that holds a string, in the given order.
QString firstString(const QJsonObject& object, std::initializer_list<const char*> keys) {
    for (const char* key : keys) {
        const auto value = object.value(QLatin1String(key));
        if (value.isString()) {
            return value.toString();
        }
    }
    return {};
}

// A text member that may also arrive as a number or a JSON value (details, statusCode).
QString looseText(const QJsonValue& value) {
    if (value.isString()) {
        return value.toString();
    }
    if (value.isDouble()) {
        return QString::number(value.toDouble());
    }
    if (value.isObject()) {
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    }
    if (value.isArray()) {
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    }
    return {};
}

// Message for a reply whose body said nothing readable: the start of the body, or the status.
QString fallbackMessage(const HttpResponse& reply) {
    const auto text = QString::fromUtf8(reply.body.left(200)).trimmed();
    return text.isEmpty() ? u"HTTP %1"_s.arg(reply.status) : text;
}

} // namespace

BackendError::BackendError(Kind kind, Service service, int httpStatus, QString code, QString message)
    : m_kind(kind)
    , m_service(service)
    , m_httpStatus(httpStatus)
    , m_code(std::move(code))
    , m_message(std::move(message)) {
    updateWhat();
}

int BackendError::effectiveStatus() const {
    bool ok = false;
    const int status = m_statusCode.toInt(&ok);
    return ok ? status : m_httpStatus;
}

bool BackendError::isRetryable() const {
    if (m_kind == Kind::Network || m_kind == Kind::Timeout) {
        return true;
    }
    return m_kind == Kind::Http &&
           ((m_httpStatus >= 500 && m_httpStatus <= 504) || (m_httpStatus >= 520 && m_httpStatus <= 530));
}

void BackendError::setDetails(QString details, QString hint) {
    m_details = std::move(details);
    m_hint = std::move(hint);
}

void BackendError::setStatusCode(QString statusCode) {
    m_statusCode = std::move(statusCode);
}

void BackendError::setBody(QByteArray body) {
    m_body = std::move(body);
}

void BackendError::updateWhat() {
    m_what = u"%1 %2 %3: %4"_s.arg(serviceName(m_service))
                 .arg(m_httpStatus)
                 .arg(m_code.isEmpty() ? u"-"_s : m_code, m_message)
                 .toUtf8();
}

BackendError BackendError::fromAuthReply(const HttpResponse& reply) {
    const auto body = bodyObject(reply.body);
    // The versioned envelope {code, message} is only trusted when the server says it used it;
    // the older one carries a numeric `code` and the string in `error_code`.
    const bool versioned = reply.header("x-supabase-api-version") >= QByteArray("2024-01-01");
    QString code;
    if (versioned && body.value(QLatin1String("code")).isString()) {
        code = body.value(QLatin1String("code")).toString();
    } else if (body.value(QLatin1String("error_code")).isString()) {
        code = body.value(QLatin1String("error_code")).toString();
    } else {
        code = firstString(body, {"code", "error"});
    }
    QString message = firstString(body, {"msg", "message", "error_description", "error"});
    if (message.isEmpty()) {
        message = fallbackMessage(reply);
    }
    return {Kind::Http, Service::Auth, reply.status, code, message};
}

BackendError BackendError::fromRestReply(const HttpResponse& reply) {
    const auto body = bodyObject(reply.body);
    QString message = firstString(body, {"message"});
    if (message.isEmpty()) {
        message = fallbackMessage(reply);
    }
    BackendError error(Kind::Http, Service::Rest, reply.status, looseText(body.value(QLatin1String("code"))),
                       message);
    error.setDetails(looseText(body.value(QLatin1String("details"))),
                     looseText(body.value(QLatin1String("hint"))));
    return error;
}

BackendError BackendError::fromStorageReply(const HttpResponse& reply) {
    const auto body = bodyObject(reply.body);
    QString message = firstString(body, {"message", "msg", "error"});
    if (message.isEmpty()) {
        message = fallbackMessage(reply);
    }
    BackendError error(Kind::Http, Service::Storage, reply.status, firstString(body, {"code", "error"}),
                       message);
    error.setStatusCode(looseText(body.value(QLatin1String("statusCode"))));
    return error;
}

BackendError BackendError::fromFunctionsReply(const HttpResponse& reply) {
    const auto body = bodyObject(reply.body);
    QString code = looseText(body.value(QLatin1String("code")));
    if (code.isEmpty()) {
        code = firstString(body, {"error_code"});
    }
    QString message = firstString(body, {"message", "msg", "error"});
    if (reply.header("x-relay-error") == "true") {
        code = u"relay_error"_s;
        message = u"Relay error invoking the function"_s;
    }
    if (message.isEmpty()) {
        message = u"Function returned HTTP %1"_s.arg(reply.status);
    }
    BackendError error(Kind::Http, Service::Functions, reply.status, code, message);
    error.setBody(reply.body);
    return error;
}

BackendError BackendError::invalidReply(Service service, int httpStatus, const QString& what) {
    return {Kind::InvalidReply, service, httpStatus, u"invalid_reply"_s, what};
}

BackendError BackendError::rejected(Service service, QString code, QString message) {
    return {Kind::Rejected, service, 0, std::move(code), std::move(message)};
}

} // namespace backend
