#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>

#include <chrono>
#include <optional>

class QNetworkAccessManager;

// A place found by name: its coordinates and the first part of its display name.
struct GeocodeResult {
    double lat = 0;
    double lng = 0;
    QString name;
    friend bool operator==(const GeocodeResult&, const GeocodeResult&) = default;
};

// Where the place lookup goes: the scheme and host (with its port) of the service.
struct PlaceServiceAddress {
    QString scheme;
    QString host;
    friend bool operator==(const PlaceServiceAddress&, const PlaceServiceAddress&) = default;
};

// A build whose place service is its own backend (the build took the backend's scheme and
// host for it) looks places up at the backend the program was pointed at when it started,
// `backendInUse`; any other service stays as built.
[[nodiscard]] PlaceServiceAddress placeServiceFor(const QString& scheme, const QString& host, const QUrl& builtBackend,
                                                  const QUrl& backendInUse);

// Looks up a place name with the OpenStreetMap Nominatim search service. Holds no state;
// the new-request screen makes one per lookup.
class GeocodingService {
public:
    static constexpr std::chrono::seconds exchangeLimit{10};
    // Shorter names are not looked up: they match too much to mean one place, and our own
    // backend refuses them.
    static constexpr qsizetype minimumQueryLength = 2;

    // `network` is not owned. Scheme, host and User-Agent come from the build settings;
    // tests point them at a local server.
    GeocodingService(QNetworkAccessManager& network, QString scheme, QString host, QString userAgent,
                     std::chrono::milliseconds limit = exchangeLimit);

    // The first match for `query`, or none: for an unknown place, a name shorter than
    // minimumQueryLength (not sent at all), and for any failure on the way (network,
    // time-out, a status other than 200, an unexpected reply).
    QCoro::Task<std::optional<GeocodeResult>> lookup(const QString& query) const;

    // The search address for `query`: q, format=json, limit=1, form-encoded.
    [[nodiscard]] QUrl searchUrl(const QString& query) const;

    // Reads a 200 reply's body; none when it is not what the service answers.
    [[nodiscard]] static std::optional<GeocodeResult> parseReply(const QByteArray& body);

private:
    QNetworkAccessManager& m_network;
    QString m_scheme;
    QString m_host;
    QString m_userAgent;
    std::chrono::milliseconds m_limit;
};
