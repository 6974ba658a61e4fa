#include "display_text.h"

#include "models/photo_request.h"
#include "norwegian_dates.h"

#include <cmath>

QString formatTimeCriterion(const QDateTime& start, const QDateTime& end)
{
    static constexpr auto dayFormat = u"EEEE d. MMMM";
    static constexpr auto timeFormat = u"HH:mm";
    const QString startDay = formatNb(start, dayFormat);
    if (start.date() != end.date()) {
        return startDay + QStringLiteral(" – ") + formatNb(end, dayFormat);
    }
    const bool wholeDay = start.time().hour() == 0 && start.time().minute() == 0 && end.time().hour() == 23
                          && end.time().minute() == 59;
    if (wholeDay) {
        return startDay;
    }
    return startDay + u' ' + formatNb(start, timeFormat) + u'–' + formatNb(end, timeFormat);
}

QString uploadSuccessText(int count)
{
    if (count <= 0) {
        return QStringLiteral("Ingenting lastet opp");
    }
    return QString::number(count) + (count == 1 ? QStringLiteral(" bilde") : QStringLiteral(" bilder"))
           + QStringLiteral(" lastet opp");
}

QString shortTakenText(const QDateTime& taken, const QDate& today)
{
    return formatNb(taken, taken.date().year() == today.year() ? u"d. MMM HH:mm" : u"d. MMM y, HH:mm");
}

QString goneRequestTitle()
{
    return QStringLiteral("Fant ikke forespørselen");
}

QString goneRequestText()
{
    return QStringLiteral("Den kan være slettet.");
}

QString closedRequestText()
{
    return QStringLiteral("Forespørselen er lukket");
}

QString placeChipText(const GeoCriterion& place)
{
    // std::round rounds halves away from zero, as the chip should (2.5 km reads 3).
    const auto km = static_cast<long long>(std::round(place.radiusKm));
    return place.name + QStringLiteral(" (") + QString::number(km) + QStringLiteral(" km)");
}

QString avatarLetter(const QString& name)
{
    if (name.isEmpty()) {
        return QStringLiteral("?");
    }
    // A character outside the basic plane takes two UTF-16 units; keep the pair together.
    const qsizetype length = name.size() > 1 && name.front().isHighSurrogate() ? 2 : 1;
    return name.first(length).toUpper();
}

QList<CriteriaChip> criteriaChips(const PhotoRequest& request, const std::optional<QStringList>& targetNames)
{
    QList<CriteriaChip> chips;
    if (request.timeStart && request.timeEnd) {
        chips.append({QStringLiteral("schedule"), formatTimeCriterion(*request.timeStart, *request.timeEnd)});
    }
    if (request.location) {
        chips.append({QStringLiteral("place"), placeChipText(*request.location)});
    }
    if (targetNames) {
        chips.append({QStringLiteral("person_outline"), targetNames->join(QStringLiteral(", "))});
    }
    return chips;
}
