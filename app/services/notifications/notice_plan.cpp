#include "notice_plan.h"

#include <QSet>

namespace {

QString locationOf(const LiveEvent& event)
{
    switch (event.kind) {
    case LiveEvent::Kind::requestForMe:
    case LiveEvent::Kind::answerToMyRequest:
        return u"/r/"_qs + event.requestId;
    case LiveEvent::Kind::joinedMyGroup:
        break;
    }
    return u"/g/"_qs + event.groupId;
}

// The slot's name, or a word for someone whose slot has none.
QString nameOf(const LiveEvent& event)
{
    const QString name = event.memberName.trimmed();
    return name.isEmpty() ? u"Noen"_qs : name;
}

bool inFront(const LiveEvent& event, const NoticeContext& context)
{
    if (!context.windowActive) {
        return false;
    }
    return (!context.frontGroupId.isEmpty() && context.frontGroupId == event.groupId)
           || (!context.frontRequestId.isEmpty() && context.frontRequestId == event.requestId);
}

} // namespace

DesktopNotice noticeFor(const LiveEvent& event)
{
    QString text;
    switch (event.kind) {
    case LiveEvent::Kind::requestForMe:
        text = u"Ny forespørsel i %1: %2"_qs.arg(event.groupName, event.requestTitle);
        break;
    case LiveEvent::Kind::answerToMyRequest:
        text = event.count == 1 ? u"%1 delte 1 bilde"_qs.arg(nameOf(event))
                                : u"%1 delte %2 bilder"_qs.arg(nameOf(event), QString::number(event.count));
        break;
    case LiveEvent::Kind::joinedMyGroup:
        text = u"%1 ble med i %2"_qs.arg(nameOf(event), event.groupName);
        break;
    }
    return DesktopNotice{.text = text, .location = locationOf(event)};
}

QList<DesktopNotice> planNotices(const QList<LiveEvent>& events, const NoticeContext& context)
{
    if (!context.enabled) {
        return {};
    }
    QList<LiveEvent> shown;
    for (const auto& event : events) {
        if (!inFront(event, context)) {
            shown.append(event);
        }
    }
    if (shown.size() <= noticeSummaryAbove) {
        QList<DesktopNotice> notices;
        for (const auto& event : shown) {
            notices.append(noticeFor(event));
        }
        return notices;
    }
    QSet<QString> groups;
    for (const auto& event : shown) {
        groups.insert(event.groupId);
    }
    if (groups.size() == 1) {
        const LiveEvent& first = shown.constFirst();
        return {DesktopNotice{.text = u"%1 nye hendelser i %2"_qs.arg(QString::number(shown.size()), first.groupName),
                              .location = u"/g/"_qs + first.groupId}};
    }
    return {DesktopNotice{.text = u"%1 nye hendelser i gruppene dine"_qs.arg(shown.size()), .location = u"/"_qs}};
}

QString fitNoticeText(const QString& text, qsizetype maxUnits)
{
    if (text.size() <= maxUnits) {
        return text;
    }
    if (maxUnits <= 0) {
        return {};
    }
    qsizetype keep = maxUnits - 1;
    if (keep > 0 && text.at(keep - 1).isHighSurrogate()) {
        --keep;
    }
    return text.left(keep) + QChar(0x2026);
}
