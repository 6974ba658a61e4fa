#include "backend/client_context.h"

namespace backend {

using namespace Qt::StringLiterals;

ClientContext::ClientContext(ClientOptions options, QNetworkAccessManager* manager)
    : m_options(std::move(options))
    , m_manager(manager)
    , m_transport(manager, m_options.timeout) {
}

QString ClientContext::serviceBase(Service service) const {
    QString base = m_options.projectUrl.toString(QUrl::FullyEncoded);
    while (base.endsWith(QLatin1Char('/'))) {
        base.chop(1);
    }
    switch (service) {
    case Service::Auth:
        return base + u"/auth/v1"_s;
    case Service::Rest:
        return base + u"/rest/v1"_s;
    case Service::Storage:
        return base + u"/storage/v1"_s;
    case Service::Functions:
        return base + u"/functions/v1"_s;
    }
    return base;
}

QUrl ClientContext::serviceUrl(Service service, const QString& encodedPath,
                               const QString& encodedQuery) const {
    QString text = serviceBase(service) + encodedPath;
    if (!encodedQuery.isEmpty()) {
        text += QLatin1Char('?') + encodedQuery;
    }
    return QUrl::fromEncoded(text.toUtf8(), QUrl::StrictMode);
}

HttpRequest ClientContext::newRequest(QByteArray method, QUrl url,
                                      const std::optional<QString>& bearer) const {
    HttpRequest request;
    request.method = std::move(method);
    request.url = std::move(url);
    request.setHeader("apikey", m_options.publishableKey.toUtf8());
    if (bearer) {
        request.setHeader("Authorization", "Bearer " + bearer->toUtf8());
    }
    request.setHeader("X-Client-Info", m_options.clientInfo.toUtf8());
    return request;
}

bool ClientContext::hasOpaqueKey() const {
    return m_options.publishableKey.startsWith(QLatin1String("sb_"));
}

QString ClientContext::storageKey() const {
    if (!m_options.storageKey.isEmpty()) {
        return m_options.storageKey;
    }
    const QString host = m_options.projectUrl.host();
    return u"sb-%1-auth-token"_s.arg(host.section(QLatin1Char('.'), 0, 0));
}

QString encodeComponent(const QString& text) {
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

} // namespace backend
