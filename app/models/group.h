#pragma once

#include <QList>
#include <QString>

#include <optional>

// One member slot of a group: a name, and the user who claimed it once someone has.
struct Member {
    QString id;
    QString name;
    std::optional<QString> claimedByUserId;
    std::optional<QString> inviteEmail;
    // Status of the slot's e-mail invitation ("pending", "opened", "claimed"), with its id.
    std::optional<QString> inviteStatus;
    std::optional<QString> inviteId;

    [[nodiscard]] QByteArray toJson() const;
};

// A group with its member slots. The state store appends slots and sets the icon in place.
struct Group {
    QString id;
    QString name;
    QString ownerId;
    QList<Member> members;
    // Storage path of the photo shown as the group's icon.
    std::optional<QString> iconPath;

    [[nodiscard]] std::optional<Member> memberById(QStringView memberId) const;
    // The user's own slot in this group.
    [[nodiscard]] std::optional<Member> memberForUser(QStringView userId) const;
    [[nodiscard]] bool ownedBy(QStringView userId) const { return ownerId == userId; }
    // Visible to the user without being joined: not owned, and no slot claimed.
    [[nodiscard]] bool invitePendingFor(QStringView userId) const;

    [[nodiscard]] QByteArray toJson() const;
};

// A slot to create with a new group: a name, and the address to invite when one is given.
struct Participant {
    QString name;
    std::optional<QString> email;
};

// A group as an invitation shows it before joining, with the slot the invitation is for.
struct InvitePreview {
    Group group;
    QString targetMemberId;
};
