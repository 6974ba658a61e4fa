#include "backend/functions_client.h"

#include "backend/auth_client.h"
#include "backend/backend_error.h"
#include "backend/client_context.h"
#include "backend/http_transport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace backend {

using namespace Qt::StringLiterals;

FunctionsClient::FunctionsClient(const ClientContext* context)
    : m_context(context) {
}

QCoro::Task<FunctionResponse> FunctionsClient::invoke(QString name, QJsonValue body) const {
    static const QRegularExpression validName(u"^[A-Za-z0-9_-]+$"_s);
    if (!validName.match(name).hasMatch()) {
        throw BackendError::rejected(Service::Functions, u"invalid_function"_s, u"Invalid function name"_s);
    }
    const ClientContext* context = m_context;
    std::optional<QString> bearer = co_await context->auth()->accessToken();
    // Opaque keys are refused as bearer tokens by the functions gateway; legacy JWT keys are not.
    if (!bearer && !context->hasOpaqueKey()) {
        bearer = context->options().publishableKey;
    }
    auto request =
        context->newRequest("POST", context->serviceUrl(Service::Functions, QLatin1Char('/') + name), bearer);
    if (!body.isUndefined()) {
        request.setHeader("Content-Type", "application/json");
        request.body = body.isArray() ? QJsonDocument(body.toArray()).toJson(QJsonDocument::Compact)
                       : body.isObject()
                           ? QJsonDocument(body.toObject()).toJson(QJsonDocument::Compact)
                           : QJsonDocument(QJsonArray{body}).toJson(QJsonDocument::Compact).mid(1).chopped(1);
    }
    const auto reply = co_await context->transport().send(std::move(request), Service::Functions);
    if (!reply.isSuccess() || reply.header("x-relay-error") == "true") {
        throw BackendError::fromFunctionsReply(reply);
    }
    FunctionResponse response{reply.status, reply.mediaType(), reply.body, QJsonValue(QJsonValue::Null)};
    if (reply.body.isEmpty()) {
        co_return response;
    }
    if (response.mediaType == "application/json") {
        auto value = parseJsonValue(reply.body);
        if (!value) {
            throw BackendError::invalidReply(Service::Functions, reply.status, u"reply is not JSON"_s);
        }
        response.data = *value;
    } else {
        response.data = QString::fromUtf8(reply.body);
    }
    co_return response;
}

} // namespace backend
