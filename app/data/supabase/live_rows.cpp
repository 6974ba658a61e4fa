#include "live_rows.h"

#include "row_parsing.h"

#include <QJsonArray>
#include <QJsonDocument>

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

// One row of a live change, read by the snapshot's own reader so that both agree on every
// column: the row as a list of one in its table's place, the other tables empty.
AppData readOne(QByteArray SnapshotText::*table, const QJsonObject& row)
{
    SnapshotText text{"[]", "[]", "[]", "[]", "[]"};
    text.*table = QJsonDocument(QJsonArray{row}).toJson(QJsonDocument::Compact);
    return parseSnapshotText(text);
}

template <class T> T onlyRow(QList<T> rows, const char* table)
{
    if (rows.size() != 1) {
        throw RowError(std::string(table) + ": not one row");
    }
    return rows.takeFirst();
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
            change.group = onlyRow(readOne(&SnapshotText::groups, row).groups, "groups");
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
            change.request = onlyRow(readOne(&SnapshotText::requests, row).requests, "requests");
        }
    } else if (table == u"responses") {
        change.table = LiveChange::Table::responses;
        change.id = requiredText(keyRow, "responses", "request_id");
        change.memberId = requiredText(keyRow, "responses", "member_id");
        if (!removed) {
            change.response = onlyRow(readOne(&SnapshotText::responses, row).responses, "responses");
        }
    } else if (table == u"photo_meta") {
        change.table = LiveChange::Table::photoMeta;
        change.id = requiredText(keyRow, "photo_meta", "storage_path");
        if (!removed) {
            change.meta = parsePhotoMetaText(QJsonDocument(QJsonArray{row}).toJson(QJsonDocument::Compact)).value(change.id);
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
