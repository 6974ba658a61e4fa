#include "iso_time.h"

#include <QRegularExpression>
#include <QTimeZone>

namespace {

const QRegularExpression& isoPattern()
{
    static const QRegularExpression pattern(QStringLiteral(
        R"(^(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2})(?::(\d{2})(?:[.,](\d+))?)?)?)"
        R"(\s*(?:(Z|z)|([+-])(\d{2})(?::?(\d{2}))?)?$)"));
    return pattern;
}

int capturedInt(const QRegularExpressionMatch& match, int group)
{
    return match.capturedView(group).toInt();
}

int millisecondsOf(QStringView fraction)
{
    // "5" is 500 ms, "123456" is 123 ms: only the first three digits count.
    QString digits = fraction.left(3).toString();
    while (digits.size() < 3) {
        digits.append(u'0');
    }
    return digits.toInt();
}

} // namespace

std::optional<QDateTime> parseIsoDateTime(QStringView text)
{
    const auto match = isoPattern().match(text.trimmed().toString());
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    const QDate date(capturedInt(match, 1), capturedInt(match, 2), capturedInt(match, 3));
    const QTime time(capturedInt(match, 4), capturedInt(match, 5), capturedInt(match, 6),
                     match.hasCaptured(7) ? millisecondsOf(match.capturedView(7)) : 0);
    if (!date.isValid() || !time.isValid()) {
        return std::nullopt;
    }
    if (match.hasCaptured(8)) {
        return QDateTime(date, time, QTimeZone::utc()).toLocalTime();
    }
    if (match.hasCaptured(9)) {
        const int hours = capturedInt(match, 10);
        const int minutes = match.hasCaptured(11) ? capturedInt(match, 11) : 0;
        if (hours > 23 || minutes > 59) {
            return std::nullopt;
        }
        const int sign = match.capturedView(9) == u"-" ? -1 : 1;
        const QTimeZone zone(sign * (hours * 3600 + minutes * 60));
        return QDateTime(date, time, zone).toLocalTime();
    }
    return QDateTime(date, time);
}

QString formatLocalIso(const QDateTime& time)
{
    return time.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}
