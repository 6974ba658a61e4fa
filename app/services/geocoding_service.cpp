#include "geocoding_service.h"

#include <QCoro/QCoroNetworkReply>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUrl>

#include <memory>

namespace {

// application/x-www-form-urlencoded: unreserved characters stay, a space becomes "+",
// everything else is percent-encoded as UTF-8.
QByteArray formEncoded(const QString& text)
{
    return QUrl::toPercentEncoding(text).replace("%20", "+");
}

std::optional<double> decimal(const QJsonValue& value)
{
    if (!value.isString()) {
        return std::nullopt;
    }
    bool ok = false;
    const double number = value.toString().trimmed().toDouble(&ok);
    return ok ? std::optional(number) : std::nullopt;
}

} // namespace

GeocodingService::GeocodingService(QNetworkAccessManager& network, QString scheme, QString host,
                                   QString userAgent, std::chrono::milliseconds limit)
    : m_network(network)
    , m_scheme(std::move(scheme))
    , m_host(std::move(host))
    , m_userAgent(std::move(userAgent))
    , m_limit(limit)
{
}

PlaceServiceAddress placeServiceFor(const QString& scheme, const QString& host, const QUrl& builtBackend,
                                    const QUrl& backendInUse)
{
    const QUrl built(scheme + QStringLiteral("://") + host);
    const bool isBuiltBackend = built.isValid() && built.scheme() == builtBackend.scheme()
                                && built.host() == builtBackend.host() && built.port() == builtBackend.port();
    if (!isBuiltBackend || !backendInUse.isValid() || backendInUse.host().isEmpty()) {
        return {scheme, host};
    }
    return {backendInUse.scheme(), backendInUse.authority()};
}

QUrl GeocodingService::searchUrl(const QString& query) const
{
    const QByteArray encodedQuery = "q=" + formEncoded(query) + "&format=json&limit=1";
    return QUrl::fromEncoded(m_scheme.toUtf8() + "://" + m_host.toUtf8() + "/search?" + encodedQuery);
}

QCoro::Task<std::optional<GeocodeResult>> GeocodingService::lookup(const QString& query) const
{
    if (query.trimmed().toUcs4().size() < minimumQueryLength) {
        co_return std::nullopt;
    }
    QNetworkRequest request(searchUrl(query));
    request.setHeader(QNetworkRequest::UserAgentHeader, m_userAgent);
    const std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(
        m_network.get(request), [](QNetworkReply* r) { r->deleteLater(); });
    const bool finished = co_await qCoro(reply.get()).waitForFinished(m_limit);
    if (!finished) {
        reply->abort();
        co_return std::nullopt;
    }
    if (reply->error() != QNetworkReply::NoError
        || reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200) {
        co_return std::nullopt;
    }
    co_return parseReply(reply->readAll());
}

std::optional<GeocodeResult> GeocodingService::parseReply(const QByteArray& body)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (!document.isArray() || document.array().isEmpty() || !document.array().first().isObject()) {
        return std::nullopt;
    }
    const QJsonObject place = document.array().first().toObject();
    const auto lat = decimal(place.value(QLatin1String("lat")));
    const auto lng = decimal(place.value(QLatin1String("lon")));
    const QJsonValue displayName = place.value(QLatin1String("display_name"));
    if (!lat || !lng || !displayName.isString()) {
        return std::nullopt;
    }
    return GeocodeResult{*lat, *lng, displayName.toString().section(u',', 0, 0).trimmed()};
}
