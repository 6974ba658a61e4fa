#include "home_sections.h"

#include "state/app_state.h"

namespace {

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
    const auto card = [&](const Group& group) {
        return HomeRow{.kind = HomeRow::Kind::card,
                       .groupId = group.id,
                       .name = group.name,
                       .subtitle = groupCountsText(group.members.size(), state.photoCountForGroup(group.id)),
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
