#include "row_parsing.h"

#include "models/iso_time.h"

#include <QJsonObject>

namespace {

// One row with typed access by column; every failure names the table and column.
class Row {
public:
    Row(const QJsonValue& value, const char* table)
        : m_table(table)
    {
        if (!value.isObject()) {
            throw RowError(std::string(table) + ": row is not an object");
        }
        m_object = value.toObject();
    }

    [[nodiscard]] QString text(const char* column) const
    {
        const auto value = optionalText(column);
        if (!value) {
            fail(column, "missing text");
        }
        return *value;
    }

    [[nodiscard]] std::optional<QString> optionalText(const char* column) const
    {
        const QJsonValue value = field(column);
        if (isAbsent(value)) {
            return std::nullopt;
        }
        if (!value.isString()) {
            fail(column, "not a text");
        }
        return value.toString();
    }

    [[nodiscard]] bool boolean(const char* column) const
    {
        const auto value = optionalBoolean(column);
        if (!value) {
            fail(column, "missing boolean");
        }
        return *value;
    }

    [[nodiscard]] std::optional<bool> optionalBoolean(const char* column) const
    {
        const QJsonValue value = field(column);
        if (isAbsent(value)) {
            return std::nullopt;
        }
        if (!value.isBool()) {
            fail(column, "not a boolean");
        }
        return value.toBool();
    }

    // Integers are numbers too: a whole-number column arrives as 59 as well as 59.0.
    [[nodiscard]] std::optional<double> optionalNumber(const char* column) const
    {
        const QJsonValue value = field(column);
        if (isAbsent(value)) {
            return std::nullopt;
        }
        if (!value.isDouble()) {
            fail(column, "not a number");
        }
        return value.toDouble();
    }

    [[nodiscard]] std::optional<int> optionalInteger(const char* column) const
    {
        const auto number = optionalNumber(column);
        if (number && (*number != double(int(*number)))) {
            fail(column, "not an integer");
        }
        return number ? std::optional(int(*number)) : std::nullopt;
    }

    [[nodiscard]] std::optional<QStringList> optionalTexts(const char* column) const
    {
        const QJsonValue value = field(column);
        if (isAbsent(value)) {
            return std::nullopt;
        }
        if (!value.isArray()) {
            fail(column, "not an array");
        }
        QStringList texts;
        for (const auto& element : value.toArray()) {
            if (!element.isString()) {
                fail(column, "holds a value that is not a text");
            }
            texts.append(element.toString());
        }
        return texts;
    }

    [[nodiscard]] QDateTime time(const char* column) const
    {
        const auto value = optionalTime(column);
        if (!value) {
            fail(column, "missing time");
        }
        return *value;
    }

    [[nodiscard]] std::optional<QDateTime> optionalTime(const char* column) const
    {
        const auto text = optionalText(column);
        if (!text) {
            return std::nullopt;
        }
        const auto time = parseIsoDateTime(*text);
        if (!time) {
            fail(column, "not an ISO-8601 time");
        }
        return time;
    }

private:
    [[nodiscard]] QJsonValue field(const char* column) const { return m_object.value(QLatin1StringView(column)); }
    static bool isAbsent(const QJsonValue& value) { return value.isUndefined() || value.isNull(); }

    [[noreturn]] void fail(const char* column, const char* problem) const
    {
        throw RowError(std::string(m_table) + '.' + column + ": " + problem);
    }

    const char* m_table;
    QJsonObject m_object;
};

struct Invitation {
    std::optional<QString> id;
    std::optional<QString> status;
};

// The invitation that counts for each slot: the last of its rows in the order received.
QHash<QString, Invitation> invitationsBySlot(const QJsonArray& rows)
{
    QHash<QString, Invitation> bySlot;
    for (const auto& value : rows) {
        const Row row(value, "group_invitations");
        bySlot.insert(row.text("member_id"), Invitation{row.optionalText("id"), row.optionalText("status")});
    }
    return bySlot;
}

QHash<QString, QList<Member>> slotsByGroup(const QJsonArray& rows, const QHash<QString, Invitation>& invitations)
{
    QHash<QString, QList<Member>> byGroup;
    for (const auto& value : rows) {
        const Row row(value, "members");
        Member member{
            .id = row.text("id"),
            .name = row.text("name"),
            .claimedByUserId = row.optionalText("claimed_by_user_id"),
            .inviteEmail = row.optionalText("invite_email"),
        };
        const auto invitation = invitations.constFind(member.id);
        if (invitation != invitations.cend()) {
            member.inviteStatus = invitation->status;
            member.inviteId = invitation->id;
        }
        byGroup[row.text("group_id")].append(std::move(member));
    }
    return byGroup;
}

} // namespace

Group parseGroupRow(const QJsonValue& value, QList<Member> members)
{
    const Row row(value, "groups");
    return Group{
        .id = row.text("id"),
        .name = row.text("name"),
        .ownerId = row.text("owner_user_id"),
        .members = std::move(members),
        .iconPath = row.optionalText("icon_path"),
    };
}

PhotoRequest parseRequestRow(const QJsonValue& value)
{
    const Row row(value, "requests");
    PhotoRequest request{
        .id = row.text("id"),
        .groupId = row.text("group_id"),
        .title = row.text("title"),
        .createdByMemberId = row.text("created_by_member_id"),
        .createdAt = row.time("created_at"),
        .timeStart = row.optionalTime("time_start"),
        .timeEnd = row.optionalTime("time_end"),
        .targetMemberIds = row.optionalTexts("target_member_ids"),
        .closed = row.boolean("closed"),
        .isShare = row.optionalBoolean("is_share").value_or(false),
    };
    const auto name = row.optionalText("location_name");
    const auto lat = row.optionalNumber("location_lat");
    const auto lng = row.optionalNumber("location_lng");
    const auto radius = row.optionalNumber("location_radius_km");
    if (name && lat && lng && radius) {
        request.location = GeoCriterion{.name = *name, .lat = *lat, .lng = *lng, .radiusKm = *radius};
    }
    return request;
}

RequestResponse parseResponseRow(const QJsonValue& value)
{
    const Row row(value, "responses");
    const QString typeName = row.text("type");
    const auto type = enumFromName<ResponseType>(typeName);
    if (!type) {
        throw RowError("responses.type: unknown response type \"" + typeName.toStdString() + '"');
    }
    return RequestResponse(row.text("request_id"), row.text("member_id"), *type,
                           row.optionalTexts("asset_ids").value_or(QStringList()),
                           row.optionalTexts("storage_paths").value_or(QStringList()),
                           row.optionalTexts("thumb_paths").value_or(QStringList()),
                           row.optionalInteger("photo_count"), row.optionalTime("responded_at"));
}

AppData parseSnapshot(const SnapshotRows& rows)
{
    auto membersByGroup = slotsByGroup(rows.members, invitationsBySlot(rows.invitations));
    AppData data;
    data.groups.reserve(rows.groups.size());
    for (const auto& value : rows.groups) {
        const QString id = Row(value, "groups").text("id");
        data.groups.append(parseGroupRow(value, membersByGroup.value(id)));
    }
    data.requests.reserve(rows.requests.size());
    for (const auto& value : rows.requests) {
        data.requests.append(parseRequestRow(value));
    }
    data.responses.reserve(rows.responses.size());
    for (const auto& value : rows.responses) {
        data.responses.append(parseResponseRow(value));
    }
    return data;
}

QHash<QString, PhotoMeta> parsePhotoMeta(const QJsonArray& rows)
{
    QHash<QString, PhotoMeta> meta;
    for (const auto& value : rows) {
        const Row row(value, "photo_meta");
        meta.insert(row.text("storage_path"), PhotoMeta{
                                                  .takenAt = row.optionalTime("taken_at"),
                                                  .lat = row.optionalNumber("lat"),
                                                  .lng = row.optionalNumber("lng"),
                                                  .place = row.optionalText("place"),
                                              });
    }
    return meta;
}
