#pragma once

#include "models/app_data.h"
#include "models/photo_meta.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>

#include <stdexcept>

// Turning the snapshot's replies into the app's records, read straight from their JSON text
// column by column, without a document tree in between (the tree of a busy account's 11 MB
// costs more than the records themselves). A required value that is missing or of the wrong
// type, an optional one of the wrong type, an unknown response type, an unreadable time or
// text that is not a list of rows fails the whole parse: the app never works on part of a
// snapshot.

class RowError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The columns the snapshot's reads ask for: what the records hold, nothing more.
namespace snapshotColumns {
inline const QString groups = QStringLiteral("id,name,owner_user_id,icon_path");
inline const QString members = QStringLiteral("id,group_id,name,claimed_by_user_id,invite_email");
inline const QString requests =
    QStringLiteral("id,group_id,title,created_by_member_id,created_at,time_start,time_end,location_name,"
                   "location_lat,location_lng,location_radius_km,target_member_ids,closed,is_share");
inline const QString responses =
    QStringLiteral("request_id,member_id,type,asset_ids,storage_paths,thumb_paths,photo_count,responded_at");
} // namespace snapshotColumns

// The bodies of the five snapshot reads, as the backend sent them.
struct SnapshotText {
    QByteArray groups;
    QByteArray members;
    QByteArray requests;
    QByteArray responses;
    // "id, member_id, status, sent_at", non-revoked, newest sent first, unsent last.
    QByteArray invitations;
};

[[nodiscard]] AppData parseSnapshotText(const SnapshotText& text);
// "storage_path, taken_at, lat, lng, place" rows; a later row for a path replaces an earlier.
[[nodiscard]] QHash<QString, PhotoMeta> parsePhotoMetaText(QByteArrayView json);
