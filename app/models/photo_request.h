#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

// A place the photos should be from: a named point and a radius around it.
struct GeoCriterion {
    QString name;
    double lat = 0;
    double lng = 0;
    double radiusKm = 0;

    [[nodiscard]] QByteArray toJson() const;
};

// A request for photos sent to a group, or a direct share of photos (isShare).
struct PhotoRequest {
    QString id;
    QString groupId;
    QString title;
    QString createdByMemberId;
    QDateTime createdAt;
    std::optional<QDateTime> timeStart;
    std::optional<QDateTime> timeEnd;
    std::optional<GeoCriterion> location;
    // Slots that are asked; none means every slot of the group.
    std::optional<QStringList> targetMemberIds;
    bool closed = false;
    bool isShare = false;

    [[nodiscard]] bool targets(const QString& memberId) const;

    [[nodiscard]] QByteArray toJson() const;
};
