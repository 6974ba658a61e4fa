#include "live_rows.h"

#include "row_parsing.h"

#include <QJsonArray>

namespace {

QString requiredText(const QJsonObject& row, const char* table, const char* column)
{
    const QJsonValue value = row.value(QLatin1StringView(column));
    if (!value.isString() || value.toString().isEmpty()) {
        throw RowError(std::string(table) + '.' + column + ": missing text");
    }
    return value.toString();
}

std::optional<QString> optionalText(const QJsonObject& row, const char* table, const char* column)
{
    const QJsonValue value = row.value(QLatin1StringView(column));
    if (value.isNull() || value.isUndefined()) {
        return std::nullopt;
    }
    if (!value.isString()) {
        throw RowError(std::string(table) + '.' + column + ": not a text");
    }
    return value.toString();
}

} // namespace

const QStringList& liveTables()
{
    static const QStringList tables{u"groups"_qs,    u"members"_qs,    u"requests"_qs,
                                    u"responses"_qs, u"photo_meta"_qs, u"group_invitations"_qs};
    return tables;
}

std::optional<LiveChange> readLiveChange(const QString& table, LiveChange::Kind kind, const QJsonObject& row,
                                         const QJsonObject& oldRow)
{
    const bool removed = kind == LiveChange::Kind::removed;
    const QJsonObject& keyRow = removed ? oldRow : row;
    LiveChange change{.kind = kind};
    if (table == u"groups") {
        change.table = LiveChange::Table::groups;
        change.id = requiredText(keyRow, "groups", "id");
        if (!removed) {
            change.group = parseGroupRow(row, {});
        }
    } else if (table == u"members") {
        change.table = LiveChange::Table::members;
        change.id = requiredText(keyRow, "members", "id");
        if (!removed) {
            change.groupId = requiredText(row, "members", "group_id");
            change.member = Member{
                .id = change.id,
                .name = requiredText(row, "members", "name"),
                .claimedByUserId = optionalText(row, "members", "claimed_by_user_id"),
                .inviteEmail = optionalText(row, "members", "invite_email"),
            };
        }
    } else if (table == u"requests") {
        change.table = LiveChange::Table::requests;
        change.id = requiredText(keyRow, "requests", "id");
        if (!removed) {
            change.request = parseRequestRow(row);
        }
    } else if (table == u"responses") {
        change.table = LiveChange::Table::responses;
        change.id = requiredText(keyRow, "responses", "request_id");
        change.memberId = requiredText(keyRow, "responses", "member_id");
        if (!removed) {
            change.response = parseResponseRow(row);
        }
    } else if (table == u"photo_meta") {
        change.table = LiveChange::Table::photoMeta;
        change.id = requiredText(keyRow, "photo_meta", "storage_path");
        if (!removed) {
            change.meta = parsePhotoMeta(QJsonArray{row}).value(change.id);
        }
    } else if (table == u"group_invitations") {
        change.table = LiveChange::Table::invitations;
        change.id = requiredText(keyRow, "group_invitations", "id");
        if (!removed) {
            change.memberId = requiredText(row, "group_invitations", "member_id");
            change.inviteStatus = optionalText(row, "group_invitations", "status");
        }
    } else {
        return std::nullopt;
    }
    return change;
}
