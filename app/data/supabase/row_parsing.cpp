#include "row_parsing.h"

#include "models/iso_time.h"

#include <QString>
#include <QStringList>

#include <charconv>
#include <optional>

namespace {

// Pulls the rows of a JSON array of objects one column at a time.
class RowReader {
public:
    // `json` must outlive the reader. `table` names the rows in failures.
    RowReader(QByteArrayView json, const char* table);

    // Steps into the next row; false after the last (and then the text must end).
    bool nextRow();
    // Steps to the next column of the row; false at the row's end.
    bool nextColumn();
    // The current column's name.
    [[nodiscard]] QByteArrayView column() const { return m_column; }

    // The current column's value, read once. Null is none; another type fails.
    std::optional<QString> text();
    std::optional<double> number();
    std::optional<bool> boolean();
    std::optional<QStringList> texts();
    // Steps over the current column's value, whatever it is.
    void skip();

    // Fails with the table, the column and `problem`.
    [[noreturn]] void fail(const char* problem) const;

private:
    void skipSpace();
    [[nodiscard]] char peek();
    void expect(char c);
    bool takeNull();
    QString readString();
    void skipString();

    QByteArrayView m_json;
    qsizetype m_at = 0;
    const char* m_table;
    QByteArrayView m_column;
    bool m_started = false;
    bool m_inRow = false;
    bool m_firstColumn = true;
};


RowReader::RowReader(QByteArrayView json, const char* table)
    : m_json(json)
    , m_table(table)
{
}

[[noreturn]] void RowReader::fail(const char* problem) const
{
    const std::string column(m_column.data(), std::size_t(m_column.size()));
    throw RowError(std::string(m_table) + (column.empty() ? std::string() : '.' + column) + ": " + problem);
}

void RowReader::skipSpace()
{
    while (m_at < m_json.size()) {
        const char c = m_json[m_at];
        if (c != ' ' && c != '\n' && c != '\r' && c != '\t') {
            return;
        }
        ++m_at;
    }
}

char RowReader::peek()
{
    skipSpace();
    if (m_at >= m_json.size()) {
        fail("the reply ends early");
    }
    return m_json[m_at];
}

void RowReader::expect(char c)
{
    if (peek() != c) {
        fail("the reply is not a list of rows");
    }
    ++m_at;
}

bool RowReader::nextRow()
{
    if (!m_started) {
        m_started = true;
        expect('[');
        if (peek() == ']') {
            ++m_at;
            skipSpace();
            if (m_at != m_json.size()) {
                fail("text after the rows");
            }
            return false;
        }
    } else {
        while (m_inRow && nextColumn()) {
            skip();
        }
        const char c = peek();
        ++m_at;
        if (c == ']') {
            skipSpace();
            if (m_at != m_json.size()) {
                fail("text after the rows");
            }
            return false;
        }
        if (c != ',') {
            fail("the reply is not a list of rows");
        }
    }
    m_column = {};
    if (peek() != '{') {
        fail("row is not an object");
    }
    ++m_at;
    m_inRow = true;
    m_firstColumn = true;
    return true;
}

bool RowReader::nextColumn()
{
    if (!m_inRow) {
        return false;
    }
    char c = peek();
    if (c == '}') {
        ++m_at;
        m_inRow = false;
        return false;
    }
    if (!m_firstColumn) {
        if (c != ',') {
            fail("malformed row");
        }
        ++m_at;
        c = peek();
    }
    m_firstColumn = false;
    if (c != '"') {
        fail("malformed row");
    }
    // Column names are plain identifiers; no escapes to undo.
    const qsizetype start = ++m_at;
    while (m_at < m_json.size() && m_json[m_at] != '"') {
        if (m_json[m_at] == '\\') {
            fail("escaped column name");
        }
        ++m_at;
    }
    if (m_at >= m_json.size()) {
        fail("the reply ends early");
    }
    m_column = m_json.sliced(start, m_at - start);
    ++m_at;
    expect(':');
    return true;
}

bool RowReader::takeNull()
{
    if (peek() == 'n') {
        if (m_json.sliced(m_at).startsWith("null")) {
            m_at += 4;
            return true;
        }
        fail("malformed value");
    }
    return false;
}

void RowReader::skipString()
{
    ++m_at; // the opening quote
    while (m_at < m_json.size()) {
        const char c = m_json[m_at++];
        if (c == '\\') {
            ++m_at;
        } else if (c == '"') {
            return;
        }
    }
    fail("the reply ends early");
}

QString RowReader::readString()
{
    const qsizetype start = ++m_at;
    qsizetype end = start;
    bool escaped = false;
    while (end < m_json.size() && m_json[end] != '"') {
        if (m_json[end] == '\\') {
            escaped = true;
            ++end;
        }
        ++end;
    }
    if (end >= m_json.size()) {
        fail("the reply ends early");
    }
    m_at = end + 1;
    const QByteArrayView raw = m_json.sliced(start, end - start);
    if (!escaped) {
        return QString::fromUtf8(raw);
    }
    // Escapes are rare (quotes or line breaks in a title): undone into UTF-8, then decoded.
    QByteArray bytes;
    bytes.reserve(raw.size());
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c != '\\') {
            bytes.append(c);
            continue;
        }
        const char e = raw[++i];
        switch (e) {
        case '"': bytes.append('"'); break;
        case '\\': bytes.append('\\'); break;
        case '/': bytes.append('/'); break;
        case 'b': bytes.append('\b'); break;
        case 'f': bytes.append('\f'); break;
        case 'n': bytes.append('\n'); break;
        case 'r': bytes.append('\r'); break;
        case 't': bytes.append('\t'); break;
        case 'u': {
            const auto hex = [&](qsizetype at) {
                bool ok = false;
                const uint value = at + 4 <= raw.size() ? raw.sliced(at, 4).toUInt(&ok, 16) : 0;
                if (!ok) {
                    fail("malformed escape");
                }
                return char32_t(value);
            };
            char32_t code = hex(i + 1);
            i += 4;
            if (code >= 0xD800 && code < 0xDC00 && raw.sliced(i + 1).startsWith("\\u")) {
                const char32_t low = hex(i + 3);
                if (low >= 0xDC00 && low < 0xE000) {
                    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                    i += 6;
                }
            }
            bytes.append(QString::fromUcs4(&code, 1).toUtf8());
            break;
        }
        default: fail("malformed escape");
        }
    }
    return QString::fromUtf8(bytes);
}

std::optional<QString> RowReader::text()
{
    if (takeNull()) {
        return std::nullopt;
    }
    if (peek() != '"') {
        fail("not a text");
    }
    return readString();
}

std::optional<double> RowReader::number()
{
    if (takeNull()) {
        return std::nullopt;
    }
    const char c = peek();
    if (c != '-' && (c < '0' || c > '9')) {
        fail("not a number");
    }
    double value = 0;
    const char* begin = m_json.data() + m_at;
    const auto [end, error] = std::from_chars(begin, m_json.data() + m_json.size(), value);
    if (error != std::errc()) {
        fail("not a number");
    }
    m_at += end - begin;
    return value;
}

std::optional<bool> RowReader::boolean()
{
    if (takeNull()) {
        return std::nullopt;
    }
    const QByteArrayView rest = m_json.sliced(m_at);
    if (rest.startsWith("true")) {
        m_at += 4;
        return true;
    }
    if (rest.startsWith("false")) {
        m_at += 5;
        return false;
    }
    fail("not a boolean");
}

std::optional<QStringList> RowReader::texts()
{
    if (takeNull()) {
        return std::nullopt;
    }
    if (peek() != '[') {
        fail("not an array");
    }
    ++m_at;
    QStringList list;
    if (peek() == ']') {
        ++m_at;
        return list;
    }
    while (true) {
        if (peek() != '"') {
            fail("holds a value that is not a text");
        }
        list.append(readString());
        const char c = peek();
        ++m_at;
        if (c == ']') {
            return list;
        }
        if (c != ',') {
            fail("malformed array");
        }
    }
}

void RowReader::skip()
{
    // Nested values are stepped over by counting brackets outside strings.
    int depth = 0;
    do {
        const char c = peek();
        if (c == '"') {
            skipString();
        } else if (c == '[' || c == '{') {
            ++depth;
            ++m_at;
        } else if (c == ']' || c == '}') {
            if (depth == 0) {
                fail("malformed value");
            }
            --depth;
            ++m_at;
        } else if (c == ',' || c == ':') {
            if (depth == 0) {
                fail("malformed value");
            }
            ++m_at;
        } else {
            // A number or a literal: up to the next delimiter.
            const qsizetype start = m_at;
            while (m_at < m_json.size() && !QByteArrayView(",]} \n\r\t:").contains(m_json[m_at])) {
                ++m_at;
            }
            if (m_at == start) {
                fail("malformed value");
            }
        }
    } while (depth > 0);
}

template <typename T>
T required(RowReader& reader, std::optional<T> value, const char* problem)
{
    if (!value) {
        reader.fail(problem);
    }
    return std::move(*value);
}

// A required column that never came: the failure names it as the tree-based parse does.
template <typename T>
T present(const std::optional<T>& value, const char* table, const char* column, const char* problem)
{
    if (!value) {
        throw RowError(std::string(table) + '.' + column + ": " + problem);
    }
    return *value;
}

std::optional<QDateTime> readTime(RowReader& reader)
{
    const auto text = reader.text();
    if (!text) {
        return std::nullopt;
    }
    const auto time = parseIsoDateTime(*text);
    if (!time) {
        reader.fail("not an ISO-8601 time");
    }
    return time;
}

std::optional<int> readInteger(RowReader& reader)
{
    const auto number = reader.number();
    if (number && *number != double(int(*number))) {
        reader.fail("not an integer");
    }
    return number ? std::optional(int(*number)) : std::nullopt;
}

struct Invitation {
    std::optional<QString> id;
    std::optional<QString> status;
};

} // namespace

AppData parseSnapshotText(const SnapshotText& text)
{
    // The invitation that counts for each slot: the last of its rows in the order received.
    QHash<QString, Invitation> invitations;
    {
        RowReader rows(text.invitations, "group_invitations");
        while (rows.nextRow()) {
            std::optional<QString> memberId;
            Invitation invitation;
            while (rows.nextColumn()) {
                const QByteArrayView c = rows.column();
                if (c == "member_id") {
                    memberId = required(rows, rows.text(), "missing text");
                } else if (c == "id") {
                    invitation.id = rows.text();
                } else if (c == "status") {
                    invitation.status = rows.text();
                } else {
                    rows.skip();
                }
            }
            invitations.insert(present(memberId, "group_invitations", "member_id", "missing text"), invitation);
        }
    }

    QHash<QString, QList<Member>> membersByGroup;
    {
        RowReader rows(text.members, "members");
        while (rows.nextRow()) {
            std::optional<QString> id;
            std::optional<QString> name;
            std::optional<QString> groupId;
            Member member;
            while (rows.nextColumn()) {
                const QByteArrayView c = rows.column();
                if (c == "id") {
                    id = required(rows, rows.text(), "missing text");
                } else if (c == "name") {
                    name = required(rows, rows.text(), "missing text");
                } else if (c == "group_id") {
                    groupId = required(rows, rows.text(), "missing text");
                } else if (c == "claimed_by_user_id") {
                    member.claimedByUserId = rows.text();
                } else if (c == "invite_email") {
                    member.inviteEmail = rows.text();
                } else {
                    rows.skip();
                }
            }
            member.id = present(id, "members", "id", "missing text");
            member.name = present(name, "members", "name", "missing text");
            const auto invitation = invitations.constFind(member.id);
            if (invitation != invitations.cend()) {
                member.inviteStatus = invitation->status;
                member.inviteId = invitation->id;
            }
            membersByGroup[present(groupId, "members", "group_id", "missing text")].append(std::move(member));
        }
    }

    AppData data;
    {
        RowReader rows(text.groups, "groups");
        while (rows.nextRow()) {
            std::optional<QString> id;
            std::optional<QString> name;
            std::optional<QString> owner;
            std::optional<QString> icon;
            while (rows.nextColumn()) {
                const QByteArrayView c = rows.column();
                if (c == "id") {
                    id = required(rows, rows.text(), "missing text");
                } else if (c == "name") {
                    name = required(rows, rows.text(), "missing text");
                } else if (c == "owner_user_id") {
                    owner = required(rows, rows.text(), "missing text");
                } else if (c == "icon_path") {
                    icon = rows.text();
                } else {
                    rows.skip();
                }
            }
            const QString groupId = present(id, "groups", "id", "missing text");
            data.groups.append(Group{.id = groupId,
                                     .name = present(name, "groups", "name", "missing text"),
                                     .ownerId = present(owner, "groups", "owner_user_id", "missing text"),
                                     .members = membersByGroup.value(groupId),
                                     .iconPath = icon});
        }
    }
    {
        RowReader rows(text.requests, "requests");
        while (rows.nextRow()) {
            std::optional<QString> id;
            std::optional<QString> groupId;
            std::optional<QString> title;
            std::optional<QString> creator;
            std::optional<QDateTime> createdAt;
            std::optional<bool> closed;
            std::optional<QString> placeName;
            std::optional<double> lat;
            std::optional<double> lng;
            std::optional<double> radius;
            PhotoRequest request;
            while (rows.nextColumn()) {
                const QByteArrayView c = rows.column();
                if (c == "id") {
                    id = required(rows, rows.text(), "missing text");
                } else if (c == "group_id") {
                    groupId = required(rows, rows.text(), "missing text");
                } else if (c == "title") {
                    title = required(rows, rows.text(), "missing text");
                } else if (c == "created_by_member_id") {
                    creator = required(rows, rows.text(), "missing text");
                } else if (c == "created_at") {
                    createdAt = required(rows, readTime(rows), "missing time");
                } else if (c == "time_start") {
                    request.timeStart = readTime(rows);
                } else if (c == "time_end") {
                    request.timeEnd = readTime(rows);
                } else if (c == "target_member_ids") {
                    request.targetMemberIds = rows.texts();
                } else if (c == "closed") {
                    closed = required(rows, rows.boolean(), "missing boolean");
                } else if (c == "is_share") {
                    request.isShare = rows.boolean().value_or(false);
                } else if (c == "location_name") {
                    placeName = rows.text();
                } else if (c == "location_lat") {
                    lat = rows.number();
                } else if (c == "location_lng") {
                    lng = rows.number();
                } else if (c == "location_radius_km") {
                    radius = rows.number();
                } else {
                    rows.skip();
                }
            }
            request.id = present(id, "requests", "id", "missing text");
            request.groupId = present(groupId, "requests", "group_id", "missing text");
            request.title = present(title, "requests", "title", "missing text");
            request.createdByMemberId = present(creator, "requests", "created_by_member_id", "missing text");
            request.createdAt = present(createdAt, "requests", "created_at", "missing time");
            request.closed = present(closed, "requests", "closed", "missing boolean");
            if (placeName && lat && lng && radius) {
                request.location = GeoCriterion{.name = *placeName, .lat = *lat, .lng = *lng, .radiusKm = *radius};
            }
            data.requests.append(std::move(request));
        }
    }
    {
        RowReader rows(text.responses, "responses");
        while (rows.nextRow()) {
            std::optional<QString> requestId;
            std::optional<QString> memberId;
            std::optional<QString> typeName;
            QStringList assetIds;
            QStringList storagePaths;
            QStringList thumbPaths;
            std::optional<int> photoCount;
            std::optional<QDateTime> respondedAt;
            while (rows.nextColumn()) {
                const QByteArrayView c = rows.column();
                if (c == "request_id") {
                    requestId = required(rows, rows.text(), "missing text");
                } else if (c == "member_id") {
                    memberId = required(rows, rows.text(), "missing text");
                } else if (c == "type") {
                    typeName = required(rows, rows.text(), "missing text");
                } else if (c == "asset_ids") {
                    assetIds = rows.texts().value_or(QStringList());
                } else if (c == "storage_paths") {
                    storagePaths = rows.texts().value_or(QStringList());
                } else if (c == "thumb_paths") {
                    thumbPaths = rows.texts().value_or(QStringList());
                } else if (c == "photo_count") {
                    photoCount = readInteger(rows);
                } else if (c == "responded_at") {
                    respondedAt = readTime(rows);
                } else {
                    rows.skip();
                }
            }
            const QString name = present(typeName, "responses", "type", "missing text");
            const auto type = enumFromName<ResponseType>(name);
            if (!type) {
                throw RowError("responses.type: unknown response type \"" + name.toStdString() + '"');
            }
            data.responses.append(RequestResponse(present(requestId, "responses", "request_id", "missing text"),
                                                  present(memberId, "responses", "member_id", "missing text"), *type,
                                                  std::move(assetIds), std::move(storagePaths), std::move(thumbPaths),
                                                  photoCount, respondedAt));
        }
    }
    return data;
}

QHash<QString, PhotoMeta> parsePhotoMetaText(QByteArrayView json)
{
    QHash<QString, PhotoMeta> meta;
    RowReader rows(json, "photo_meta");
    while (rows.nextRow()) {
        std::optional<QString> path;
        PhotoMeta row;
        while (rows.nextColumn()) {
            const QByteArrayView c = rows.column();
            if (c == "storage_path") {
                path = required(rows, rows.text(), "missing text");
            } else if (c == "taken_at") {
                row.takenAt = readTime(rows);
            } else if (c == "lat") {
                row.lat = rows.number();
            } else if (c == "lng") {
                row.lng = rows.number();
            } else if (c == "place") {
                row.place = rows.text();
            } else {
                rows.skip();
            }
        }
        meta.insert(present(path, "photo_meta", "storage_path", "missing text"), row);
    }
    return meta;
}
