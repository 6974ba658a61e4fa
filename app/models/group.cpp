#include "group.h"

#include "ordered_json.h"

#include <algorithm>

QByteArray Member::toJson() const
{
    using namespace orderedjson;
    return object({
        {"id", string(id)},
        {"name", string(name)},
        {"claimedByUserId", string(claimedByUserId)},
        {"inviteEmail", string(inviteEmail)},
        {"inviteStatus", string(inviteStatus)},
        {"inviteId", string(inviteId)},
    });
}

std::optional<Member> Group::memberById(QStringView memberId) const
{
    const auto it = std::ranges::find_if(members, [&](const Member& m) { return m.id == memberId; });
    return it == members.end() ? std::nullopt : std::optional(*it);
}

std::optional<Member> Group::memberForUser(QStringView userId) const
{
    const auto it = std::ranges::find_if(members, [&](const Member& m) {
        return m.claimedByUserId && *m.claimedByUserId == userId;
    });
    return it == members.end() ? std::nullopt : std::optional(*it);
}

bool Group::invitePendingFor(QStringView userId) const
{
    return !ownedBy(userId) && !memberForUser(userId);
}

QByteArray Group::toJson() const
{
    using namespace orderedjson;
    return object({
        {"id", string(id)},
        {"name", string(name)},
        {"ownerId", string(ownerId)},
        {"members", arrayOf(members)},
        {"iconPath", string(iconPath)},
    });
}
