#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

// Metadata the backend extracted from one stored photo; the store keeps one per storage path.
struct PhotoMeta {
    std::optional<QDateTime> takenAt;
    std::optional<double> lat;
    std::optional<double> lng;
    std::optional<QString> place;

    friend bool operator==(const PhotoMeta&, const PhotoMeta&) = default;
};
