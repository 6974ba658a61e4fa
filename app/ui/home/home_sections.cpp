#include "home_sections.h"

#include "state/app_state.h"

#include <QHash>

namespace {

// Photos and videos per group in one pass over requests and answers. Runs on every store
// change, so it hashes each request id once and each answer's request id at most once
// (answers of one request usually follow each other), and counts by the group's position.
QHash<QString, qsizetype> photoCountsByGroup(const AppData& data)
{
    QHash<QString, qsizetype> groupIndexById;
    groupIndexById.reserve(data.groups.size());
    for (qsizetype i = 0; i < data.groups.size(); ++i) {
        groupIndexById.insert(data.groups[i].id, i);
    }
    QHash<QString, qsizetype> groupIndexOfRequest;
    groupIndexOfRequest.reserve(data.requests.size());
    for (const auto& request : data.requests) {
        if (const auto group = groupIndexById.constFind(request.groupId); group != groupIndexById.cend()) {
            groupIndexOfRequest.insert(request.id, *group);
        }
    }
    QList<qsizetype> counts(data.groups.size(), 0);
    const QString* lastRequest = nullptr;
    qsizetype lastGroup = -1;
    for (const auto& response : data.responses) {
        if (!lastRequest || response.requestId != *lastRequest) {
            const auto group = groupIndexOfRequest.constFind(response.requestId);
            lastGroup = group == groupIndexOfRequest.cend() ? -1 : *group;
            lastRequest = &response.requestId;
        }
        if (lastGroup >= 0) {
            counts[lastGroup] += response.storagePaths.size();
        }
    }
    QHash<QString, qsizetype> countsById;
    countsById.reserve(data.groups.size());
    for (qsizetype i = 0; i < data.groups.size(); ++i) {
        countsById[data.groups[i].id] += counts[i];
    }
    return countsById;
}

HomeRow header(const QString& title)
{
    return {.kind = HomeRow::Kind::header, .title = title};
}

} // namespace

QVariantMap HomeRow::toVariant() const
{
    static const char* const kinds[] = {"header", "card", "emptyHint", "gap"};
    return {
        {QStringLiteral("kind"), QString::fromLatin1(kinds[int(kind)])},
        {QStringLiteral("title"), title},
        {QStringLiteral("groupId"), groupId},
        {QStringLiteral("name"), name},
        {QStringLiteral("subtitle"), subtitle},
        {QStringLiteral("iconUrl"), iconUrl},
        {QStringLiteral("invited"), invited},
        {QStringLiteral("selected"), selected},
    };
}

QString groupCountsText(qsizetype memberCount, qsizetype photoCount)
{
    return QString::number(memberCount) + (memberCount == 1 ? u" deltaker"_qs : u" deltakere"_qs) + u" · "_qs
           + QString::number(photoCount) + (photoCount == 1 ? u" bilde"_qs : u" bilder"_qs);
}

QList<HomeRow> homeRows(const AppState& state, const std::optional<QString>& selectedId)
{
    const auto photoCounts = photoCountsByGroup(state.data());
    const auto card = [&](const Group& group) {
        return HomeRow{.kind = HomeRow::Kind::card,
                       .groupId = group.id,
                       .name = group.name,
                       .subtitle = groupCountsText(group.members.size(), photoCounts.value(group.id)),
                       .iconUrl = state.groupIconUrl(group.id).value_or(QString()),
                       .selected = selectedId == group.id};
    };

    QList<HomeRow> rows;
    const auto invites = state.pendingInvites();
    if (!invites.isEmpty()) {
        rows.append(header(u"Invitasjoner"_qs));
        for (const auto& group : invites) {
            rows.append({.kind = HomeRow::Kind::card,
                         .groupId = group.id,
                         .name = group.name,
                         .subtitle = u"Du er invitert – trykk for å bli med"_qs,
                         .invited = true});
        }
        rows.append({.kind = HomeRow::Kind::gap});
    }
    rows.append(header(u"Mine grupper"_qs));
    const auto owned = state.ownedGroups();
    if (owned.isEmpty()) {
        rows.append({.kind = HomeRow::Kind::emptyHint});
    }
    for (const auto& group : owned) {
        rows.append(card(group));
    }
    const auto joined = state.memberGroups();
    if (!joined.isEmpty()) {
        rows.append({.kind = HomeRow::Kind::gap});
        rows.append(header(u"Deltar i"_qs));
        for (const auto& group : joined) {
            rows.append(card(group));
        }
    }
    return rows;
}
