#pragma once

#include "backend/backend_error.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QPair>
#include <QTcpServer>
#include <QUrl>
#include <exception>
#include <functional>
#include <optional>

class QTcpSocket;

namespace testing {

//! A request as the fake server received it.
struct RecordedRequest {
    QByteArray method;
    //! Request target as sent: encoded path and query.
    QByteArray target;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    [[nodiscard]] QByteArray path() const;
    //! Encoded query string, without '?'.
    [[nodiscard]] QByteArray query() const;
    [[nodiscard]] QByteArray header(const QByteArray& name) const;
    [[nodiscard]] bool hasHeader(const QByteArray& name) const;
    [[nodiscard]] QJsonValue json() const;
};

//! What the fake server answers to one request.
struct ScriptedReply {
    enum class Mode {
        Complete, //!< the whole reply
        CutShort, //!< announces more body than it sends, then closes the connection
        Silent,   //!< never answers
    };
    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    Mode mode = Mode::Complete;
    int delayMs = 0;

    static ScriptedReply json(int status, const QByteArray& body);
};

//! A small HTTP/1.1 server on a free loopback port that records every request and answers
//! from a handler, always later on the event loop, never from inside the request.
class FakeServer : public QObject {
    Q_OBJECT

public:
    using Handler = std::function<ScriptedReply(const RecordedRequest&)>;

    FakeServer();

    //! Address of the server, e.g. http://127.0.0.1:PORT.
    [[nodiscard]] QUrl url() const;
    void setHandler(Handler handler) { m_handler = std::move(handler); }
    //! Every request received, in order.
    [[nodiscard]] const QList<RecordedRequest>& requests() const { return m_requests; }
    //! Requests whose path ends with `pathSuffix`.
    [[nodiscard]] QList<RecordedRequest> requestsTo(const QByteArray& pathSuffix) const;

private:
    void onConnection();
    void onReadable(QTcpSocket* socket);
    void answer(QTcpSocket* socket, const ScriptedReply& reply);

    QTcpServer m_server;
    Handler m_handler;
    QList<RecordedRequest> m_requests;
};

//! Result of running a task to its end: its value or the exception it threw.
template <typename T> struct Outcome {
    std::optional<T> value;
    std::exception_ptr error;
    bool finished = false;

    //! The BackendError the task threw, if it threw one.
    [[nodiscard]] std::optional<backend::BackendError> backendError() const {
        if (!error) {
            return std::nullopt;
        }
        try {
            std::rethrow_exception(error);
        } catch (const backend::BackendError& e) {
            return e;
        } catch (...) {
            return std::nullopt;
        }
    }
};

struct Done {};

template <typename T> QCoro::Task<> capture(QCoro::Task<T> task, Outcome<T>* outcome) {
    try {
        outcome->value = co_await task;
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->finished = true;
}

inline QCoro::Task<> captureVoid(QCoro::Task<> task, Outcome<Done>* outcome) {
    try {
        co_await task;
        outcome->value = Done{};
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->finished = true;
}

inline void spinUntil(const std::function<bool()>& condition, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!condition() && timer.elapsed() < timeoutMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
}

//! Runs the task on the event loop until it ends (or `timeoutMs` passes).
template <typename T> Outcome<T> run(QCoro::Task<T> task, int timeoutMs = 5000) {
    Outcome<T> outcome;
    [[maybe_unused]] auto runner = capture<T>(std::move(task), &outcome);
    spinUntil([&] { return outcome.finished; }, timeoutMs);
    return outcome;
}

inline Outcome<Done> run(QCoro::Task<> task, int timeoutMs = 5000) {
    Outcome<Done> outcome;
    [[maybe_unused]] auto runner = captureVoid(std::move(task), &outcome);
    spinUntil([&] { return outcome.finished; }, timeoutMs);
    return outcome;
}

//! Text of a fixture file beside the tests.
[[nodiscard]] QByteArray fixture(const QString& name);

} // namespace testing
