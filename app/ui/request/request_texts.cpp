/*
 * Formats the request screens' labels and computes the time window of a new request. The functions
 * keep no state and work from their arguments alone, with dates written through formatNb(). The
 * time labels and requestWindow() each fill in a missing time, and those defaults have to agree
 * for the buttons to show what is sent.
 */
#include "request_texts.h"

#include "models/group.h"
#include "models/photo_request.h"
#include "ui/shared/norwegian_dates.h"

#include <cmath>

namespace {

constexpr auto dayPattern = u"EEE d. MMM";
constexpr qint64 secondsPerDay = 24 * 60 * 60;

QString timeText(const QTime& time)
{
    return time.toString(QStringLiteral("HH:mm"));
}

// Seconds between two local times as the clock on the wall shows them: a range over the
// night the clocks change still spans its whole days.
qint64 wallClockSeconds(const QDateTime& from, const QDateTime& to)
{
    // From 22:00 to 06:00 the next day: one day is 86400, the clock times differ by -57600, and
    // the sum is 28800 seconds, or 8 hours.
    return from.date().daysTo(to.date()) * secondsPerDay + from.time().secsTo(to.time());
}

} // namespace

QString dateButtonLabel(const std::optional<DayRange>& range)
{
    if (!range) {
        return QStringLiteral("Velg datoer");
    }
    const QString start = formatNb(range->start, dayPattern);
    // The second test catches a short range over midnight, such as 22:00 to 06:00, which shows its
    // first day only. Midnight to the next midnight is exactly 86400 seconds, not less, so both
    // dates appear.
    if (range->start.date() == range->end.date() || wallClockSeconds(range->start, range->end) < secondsPerDay) {
        return start;
    }
    return start + QStringLiteral(" – ") + formatNb(range->end, dayPattern);
}

QString fromTimeLabel(const std::optional<QTime>& time)
{
    return QStringLiteral("Fra ") + (time ? timeText(*time) : QStringLiteral("00:00"));
}

QString toTimeLabel(const std::optional<QTime>& time)
{
    return QStringLiteral("Til ") + (time ? timeText(*time) : QStringLiteral("23:59"));
}

std::optional<std::pair<QDateTime, QDateTime>>
requestWindow(const std::optional<DayRange>& range, const std::optional<QTime>& from, const std::optional<QTime>& to)
{
    if (!range) {
        return std::nullopt;
    }
    const QTime fromTime = from.value_or(QTime(0, 0));
    // Keep these defaults equal to the ones written in fromTimeLabel() and toTimeLabel().
    const QTime toTime = to.value_or(QTime(23, 59));
    // Only the dates of the range count; its own clock times are ignored. Second 59 includes the
    // whole last minute: 22:00 ends at 22:00:59.
    return std::pair{QDateTime(range->start.date(), QTime(fromTime.hour(), fromTime.minute(), 0)),
                     QDateTime(range->end.date(), QTime(toTime.hour(), toTime.minute(), 59))};
}

QString radiusLabel(double radiusKm)
{
    // Halves round away from zero, so 2.5 shows as 3. The cast makes the number print as a plain
    // integer.
    return QStringLiteral("Radius ") + QString::number(static_cast<long long>(std::round(radiusKm)))
           + QStringLiteral(" km");
}

QString statusSubtitle(ResponseType status, int photoCount)
{
    switch (status) {
    case ResponseType::pending: return QStringLiteral("Venter");
    case ResponseType::noPhotos: return QStringLiteral("Delte ingenting");
    case ResponseType::photos: break;
    }
    // Only exactly 1 takes the singular; 0 gives "Delte 0 filer".
    return QStringLiteral("Delte ") + QString::number(photoCount)
           + (photoCount == 1 ? QStringLiteral(" fil") : QStringLiteral(" filer"));
}

QString requestCardSubtitle(const Group& group, const PhotoRequest& request)
{
    const auto creator = group.memberById(request.createdByMemberId);
    QString text = (creator ? creator->name : QStringLiteral("?")) + QStringLiteral(" · ")
                   + formatNb(request.createdAt.toLocalTime(), u"d. MMM HH:mm");
    if (request.closed) {
        text += QStringLiteral(" · Lukket");
    }
    return text;
}
