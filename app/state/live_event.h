#pragma once

#include <QList>
#include <QMetaType>
#include <QString>

// Something another member did that the user may want to hear about, found while the store
// applied a batch of live changes. The user's own actions never become one.
struct LiveEvent {
    enum class Kind {
        // A new request asks one of the user's slots.
        requestForMe,
        // Someone shared items in answer to a request the user made.
        answerToMyRequest,
        // Someone claimed a slot in a group the user owns.
        joinedMyGroup,
    };

    Kind kind = Kind::requestForMe;
    QString groupId;
    QString groupName;
    // The request asked or answered.
    QString requestId;
    QString requestTitle;
    // The slot that answered or was claimed.
    QString memberName;
    // Items newly shared in the answer.
    int count = 0;

    friend bool operator==(const LiveEvent&, const LiveEvent&) = default;
};

Q_DECLARE_METATYPE(LiveEvent)
Q_DECLARE_METATYPE(QList<LiveEvent>)
