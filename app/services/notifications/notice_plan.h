#pragma once

#include "state/live_event.h"

#include <QList>
#include <QString>

// One desktop notification: its text, and the location a click on it opens.
struct DesktopNotice {
    QString text;
    QString location;

    friend bool operator==(const DesktopNotice&, const DesktopNotice&) = default;
};

// What decides whether a batch's events are worth a notification.
struct NoticeContext {
    // The user's switch on the account screen.
    bool enabled = true;
    // The program's window is the active one; only then is a screen "in front".
    bool windowActive = false;
    // The group or request whose screen is in front, when one is.
    QString frontGroupId;
    QString frontRequestId;
};

// More events than this in one batch become one summary.
inline constexpr qsizetype noticeSummaryAbove = 2;

// The notice of one event: "Ny forespørsel i <gruppe>: <tittel>", "<navn> delte N bilder",
// "<navn> ble med i <gruppe>", each opening the request or the group.
[[nodiscard]] DesktopNotice noticeFor(const LiveEvent& event);

// The notices for one batch of events: none while switched off, none for an event whose group
// or request screen is in front of an active window, and one summary instead of many.
[[nodiscard]] QList<DesktopNotice> planNotices(const QList<LiveEvent>& events, const NoticeContext& context);

// `text` cut to at most `maxUnits` UTF-16 units, ending in "…" when cut, never inside a
// surrogate pair (the notification area's balloon has fixed-size text fields).
[[nodiscard]] QString fitNoticeText(const QString& text, qsizetype maxUnits);
