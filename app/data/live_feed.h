#pragma once

#include "models/group.h"
#include "models/photo_meta.h"
#include "models/photo_request.h"
#include "models/request_response.h"

#include <QObject>
#include <QString>

#include <optional>

// One row change of the snapshot that the backend announced while the app runs, already
// read into the app's records. A removal carries only the row's key.
struct LiveChange {
    enum class Table { groups, members, requests, responses, photoMeta, invitations };
    enum class Kind { inserted, updated, removed };

    Table table = Table::groups;
    Kind kind = Kind::inserted;
    // The key: the row's id (groups, members, requests, invitations), the storage path
    // (photo details), or the request's id with `memberId` (answers).
    QString id;
    // The slot of an answer or of an invitation.
    QString memberId;
    // The group of a slot.
    QString groupId;

    // The row itself, for an insert or update of its table. A group comes without slots.
    std::optional<Group> group;
    std::optional<Member> member;
    std::optional<PhotoRequest> request;
    std::optional<RequestResponse> response;
    std::optional<PhotoMeta> meta;
    // An invitation's status ("pending", "opened", "claimed", "revoked").
    std::optional<QString> inviteStatus;
};

Q_DECLARE_METATYPE(LiveChange)

// Where live changes come from. The repository owns it; the store listens to it. A feed
// that never connects (the fake in tests, until a test drives it) is a valid feed.
class LiveFeed : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // Starts listening for the signed-in user; repeated calls do nothing more.
    virtual void start() {}

Q_SIGNALS:
    void received(const LiveChange& change);
    // Listening (re)started after a gap: at start, after a reconnection or a wake from sleep.
    // Whatever changed during the gap was not announced.
    void resumed();
    void connectionChanged(bool connected);
};
