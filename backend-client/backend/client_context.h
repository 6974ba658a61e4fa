#pragma once

#include "backend/backend_error.h"
#include "backend/http_transport.h"
#include "backend/realtime_client.h"

#include <QString>
#include <QUrl>
#include <chrono>
#include <optional>

class QNetworkAccessManager;

namespace backend {

class AuthClient;

//! What the creator of a Client decides. Only the project address and key are required.
struct ClientOptions {
    //! Project address, e.g. https://<ref>.supabase.co or http://127.0.0.1:54321.
    QUrl projectUrl;
    //! Publishable (or legacy anon) key of the project; sent as `apikey` on every request.
    QString publishableKey;
    //! Value of the X-Client-Info header.
    QString clientInfo = QStringLiteral("pictally-backend-client/1.0");
    //! A transfer that makes no progress for this long fails with a Timeout error.
    std::chrono::milliseconds timeout{30000};
    //! Whether the client refreshes the session on a regular tick.
    bool autoRefresh = true;
    //! Interval of that tick.
    std::chrono::milliseconds refreshTick{30000};
    //! Store key of the session; empty means "sb-<first label of the host>-auth-token".
    QString storageKey;
    //! Database schema of REST requests.
    QString schema = QStringLiteral("public");
    //! Heartbeat and retry timing of the realtime connection.
    RealtimeOptions realtime;
};

//! Shared by the service clients of one Client: options, transport, URL building and headers.
//! Owned by the Client; the service clients and query builders hold a pointer to it.
class ClientContext {
public:
    //! Context for one project, sending through `manager`.
    ClientContext(ClientOptions options, QNetworkAccessManager* manager);

    //! The options of the client.
    [[nodiscard]] const ClientOptions& options() const { return m_options; }
    //! The transport all requests go through.
    [[nodiscard]] const HttpTransport& transport() const { return m_transport; }
    //! The network manager of the transport (its proxy applies to the realtime socket too).
    [[nodiscard]] QNetworkAccessManager* manager() const { return m_manager; }
    //! The auth client, set once by the Client.
    [[nodiscard]] AuthClient* auth() const { return m_auth; }
    //! Sets the auth client (done once by the Client).
    void setAuth(AuthClient* auth) { m_auth = auth; }

    //! Base address of a service: <project>/auth/v1, /rest/v1, /storage/v1, /functions/v1.
    [[nodiscard]] QString serviceBase(Service service) const;
    //! Address of `encodedPath` (already percent-encoded, starting with '/') under a service.
    [[nodiscard]] QUrl serviceUrl(Service service, const QString& encodedPath,
                                  const QString& encodedQuery = {}) const;
    //! Request with apikey, X-Client-Info and `Authorization: Bearer <bearer>` when given.
    [[nodiscard]] HttpRequest newRequest(QByteArray method, QUrl url,
                                         const std::optional<QString>& bearer) const;
    //! Whether the key is one of the new opaque keys (never sent as a bearer to functions).
    [[nodiscard]] bool hasOpaqueKey() const;
    //! The session store key derived from the project address unless set in the options.
    [[nodiscard]] QString storageKey() const;

private:
    ClientOptions m_options;
    QNetworkAccessManager* m_manager;
    HttpTransport m_transport;
    AuthClient* m_auth = nullptr;
};

//! Percent-encodes one path segment or query value; only unreserved characters stay as they are.
[[nodiscard]] QString encodeComponent(const QString& text);

} // namespace backend
