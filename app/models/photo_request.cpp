#include "photo_request.h"

#include "ordered_json.h"

QByteArray GeoCriterion::toJson() const
{
    using namespace orderedjson;
    return object({
        {"name", string(name)},
        {"lat", number(lat)},
        {"lng", number(lng)},
        {"radiusKm", number(radiusKm)},
    });
}

bool PhotoRequest::targets(const QString& memberId) const
{
    return !targetMemberIds || targetMemberIds->contains(memberId);
}

QByteArray PhotoRequest::toJson() const
{
    using namespace orderedjson;
    return object({
        {"id", string(id)},
        {"groupId", string(groupId)},
        {"title", string(title)},
        {"createdByMemberId", string(createdByMemberId)},
        {"createdAt", dateTime(createdAt)},
        {"timeStart", dateTime(timeStart)},
        {"timeEnd", dateTime(timeEnd)},
        {"location", location ? location->toJson() : null()},
        {"targetMemberIds", targetMemberIds ? strings(*targetMemberIds) : null()},
        {"closed", boolean(closed)},
        {"isShare", boolean(isShare)},
    });
}
