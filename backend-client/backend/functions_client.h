#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QJsonValue>
#include <QString>

namespace backend {

class ClientContext;

//! Successful reply of a function.
struct FunctionResponse {
    int status = 0;
    //! Media type of the reply, lower-cased, without parameters.
    QByteArray mediaType;
    //! The body as it came.
    QByteArray body;
    //! Parsed JSON for application/json, the text for other types, null for an empty body.
    QJsonValue data;
};

//! The functions service: invokes functions by name. Owned by the Client.
class FunctionsClient {
public:
    //! Functions of the project that `context` describes.
    explicit FunctionsClient(const ClientContext* context);

    //! POSTs `body` as JSON to the function `name`; throws BackendError for non-2xx replies,
    //! with the reply's body kept in BackendError::body().
    QCoro::Task<FunctionResponse> invoke(QString name, QJsonValue body = QJsonValue::Undefined) const;

private:
    const ClientContext* m_context;
};

} // namespace backend
