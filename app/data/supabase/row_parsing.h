#pragma once

#include "models/app_data.h"
#include "models/photo_meta.h"

#include <QHash>
#include <QJsonArray>

#include <stdexcept>

// Turning backend rows (JSON objects keyed by column name) into the app's records.
// A required value that is missing or of the wrong type, an optional one of the wrong
// type, an unknown response type or an unreadable time fails the whole parse: the app
// never works on part of a snapshot.

class RowError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The rows of the five snapshot reads, in the order the backend returned them.
struct SnapshotRows {
    QJsonArray groups;
    QJsonArray members;
    QJsonArray requests;
    QJsonArray responses;
    // "id, member_id, status, sent_at", non-revoked, newest sent first, unsent last.
    QJsonArray invitations;
};

[[nodiscard]] AppData parseSnapshot(const SnapshotRows& rows);

// "storage_path, taken_at, lat, lng, place" rows; a later row for a path replaces an earlier.
[[nodiscard]] QHash<QString, PhotoMeta> parsePhotoMeta(const QJsonArray& rows);

// Row builders shared with the operations that get single rows back.
[[nodiscard]] Group parseGroupRow(const QJsonValue& row, QList<Member> members);
[[nodiscard]] PhotoRequest parseRequestRow(const QJsonValue& row);
[[nodiscard]] RequestResponse parseResponseRow(const QJsonValue& row);
