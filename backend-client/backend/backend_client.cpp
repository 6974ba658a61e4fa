#include "backend/backend_client.h"

namespace backend {

using namespace Qt::StringLiterals;

Client::Client(ClientOptions options, QNetworkAccessManager* manager, SessionStore* store, QObject* parent)
    : QObject(parent)
    , m_context(std::move(options), manager)
    , m_auth(std::make_unique<AuthClient>(&m_context, store))
    , m_storage(&m_context)
    , m_functions(&m_context)
    , m_realtime(std::make_unique<RealtimeClient>(&m_context, m_auth.get(), m_context.options().realtime)) {
    m_context.setAuth(m_auth.get());
}

Client::~Client() = default;

QCoro::Task<> Client::start() {
    co_await m_auth->restoreSession();
    if (m_context.options().autoRefresh) {
        m_auth->startAutoRefresh();
    }
}

QueryBuilder Client::from(const QString& table) const {
    return {&m_context, table};
}

QueryBuilder Client::rpc(const QString& name, const QJsonObject& namedArgs) const {
    QueryBuilder query(&m_context, u"rpc/"_s + name);
    query.m_path = u"/rpc/"_s + encodeComponent(name);
    query.m_method = "POST";
    query.setBody(namedArgs);
    return query;
}

QCoro::Task<bool> Client::handleLink(QUrl url) {
    co_return co_await m_auth->handleLink(std::move(url));
}

} // namespace backend
