#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

namespace backend {

struct HttpResponse;

//! The service a request went to.
enum class Service { Auth, Rest, Storage, Functions };

//! The one exception type of the backend client: a refused request, a failed transfer or a reply
//! that could not be read. Carries what the service said (status, code, message and, for REST,
//! details and hint; for storage the body's own status string; for functions the raw body).
class BackendError : public std::exception {
public:
    //! How the request failed.
    enum class Kind {
        Http,         //!< the service answered with an error status
        Network,      //!< no complete reply: connection refused, reset or cut short
        Timeout,      //!< no progress within the configured time-out
        InvalidReply, //!< a success status with a body that is not what the service sends
        Rejected,     //!< refused by the client before (or instead of) a request
    };

    //! An error of `kind` from `service`; `httpStatus` is 0 when no reply came.
    BackendError(Kind kind, Service service, int httpStatus, QString code, QString message);

    [[nodiscard]] Kind kind() const { return m_kind; }
    [[nodiscard]] Service service() const { return m_service; }
    //! HTTP status of the reply, 0 when there was none.
    [[nodiscard]] int httpStatus() const { return m_httpStatus; }
    //! Machine-readable error code (auth `code`/`error_code`, PostgREST `code`, storage `code`).
    [[nodiscard]] const QString& code() const { return m_code; }
    //! Human-readable message as the service wrote it.
    [[nodiscard]] const QString& message() const { return m_message; }
    //! PostgREST `details` (empty when absent).
    [[nodiscard]] const QString& details() const { return m_details; }
    //! PostgREST `hint` (empty when absent).
    [[nodiscard]] const QString& hint() const { return m_hint; }
    //! Storage's `statusCode` string, the status the storage service meant (HTTP is mostly 400).
    [[nodiscard]] const QString& statusCode() const { return m_statusCode; }
    //! Raw body of the error reply, kept for function callers.
    [[nodiscard]] const QByteArray& body() const { return m_body; }
    //! Storage's `statusCode` as a number when present, otherwise the HTTP status.
    [[nodiscard]] int effectiveStatus() const;
    //! Whether trying again later may succeed: no reply, time-out, or a 5xx/52x status.
    [[nodiscard]] bool isRetryable() const;

    [[nodiscard]] const char* what() const noexcept override { return m_what.constData(); }

    //! Sets PostgREST's `details` and `hint`.
    void setDetails(QString details, QString hint);
    //! Sets storage's `statusCode` string.
    void setStatusCode(QString statusCode);
    //! Keeps the raw body of the reply.
    void setBody(QByteArray body);

    //! Error from an auth reply, accepting both error envelopes and the OAuth-style one.
    [[nodiscard]] static BackendError fromAuthReply(const HttpResponse& reply);
    //! Error from a PostgREST reply (`code`, `message`, `details`, `hint`).
    [[nodiscard]] static BackendError fromRestReply(const HttpResponse& reply);
    //! Error from a storage reply (`statusCode` string, `code`, `error`, `message`).
    [[nodiscard]] static BackendError fromStorageReply(const HttpResponse& reply);
    //! Error for a function's non-2xx reply; the body is kept as it came.
    [[nodiscard]] static BackendError fromFunctionsReply(const HttpResponse& reply);
    //! Error for a success reply whose body could not be read.
    [[nodiscard]] static BackendError invalidReply(Service service, int httpStatus, const QString& what);
    //! Error for a request the client refuses to make.
    [[nodiscard]] static BackendError rejected(Service service, QString code, QString message);

private:
    void updateWhat();

    Kind m_kind;
    Service m_service;
    int m_httpStatus;
    QString m_code;
    QString m_message;
    QString m_details;
    QString m_hint;
    QString m_statusCode;
    QByteArray m_body;
    QByteArray m_what;
};

} // namespace backend
