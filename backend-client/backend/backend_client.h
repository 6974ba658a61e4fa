#pragma once

#include "backend/auth_client.h"
#include "backend/backend_error.h"
#include "backend/client_context.h"
#include "backend/functions_client.h"
#include "backend/query_builder.h"
#include "backend/realtime_client.h"
#include "backend/session_store.h"
#include "backend/storage_client.h"

#include <QObject>
#include <memory>

class QNetworkAccessManager;

namespace backend {

//! Entry point of the library: one client per backend project. Built by its creator from the
//! project's address and key, a network manager and a session store, which the creator owns
//! and keeps alive for the client's lifetime. All requests run as coroutines on the thread
//! that owns the client; none blocks it.
class Client : public QObject {
    Q_OBJECT

public:
    //! A client of the project in `options`; `manager` and `store` stay owned by the caller.
    Client(ClientOptions options, QNetworkAccessManager* manager, SessionStore* store,
           QObject* parent = nullptr);
    ~Client() override;

    //! Restores the stored session and starts the refresh tick (when enabled in the options).
    QCoro::Task<> start();

    //! The auth service and the current session.
    [[nodiscard]] AuthClient& auth() { return *m_auth; }
    //! A query on `table` (REST).
    [[nodiscard]] QueryBuilder from(const QString& table) const;
    //! A call of the server function `name` with named arguments (REST).
    [[nodiscard]] QueryBuilder rpc(const QString& name, const QJsonObject& namedArgs = {}) const;
    //! The storage service.
    [[nodiscard]] const StorageClient& storage() const { return m_storage; }
    //! The functions service.
    [[nodiscard]] const FunctionsClient& functions() const { return m_functions; }
    //! The realtime service: row changes pushed over a WebSocket (opened on first subscribe).
    [[nodiscard]] RealtimeClient& realtime() { return *m_realtime; }
    //! Completes a sign-in when `url` is a sign-in callback; wire the app's link source here.
    QCoro::Task<bool> handleLink(QUrl url);
    //! The options the client was built with.
    [[nodiscard]] const ClientOptions& options() const { return m_context.options(); }

private:
    ClientContext m_context;
    std::unique_ptr<AuthClient> m_auth;
    StorageClient m_storage;
    FunctionsClient m_functions;
    std::unique_ptr<RealtimeClient> m_realtime;
};

} // namespace backend
