#include "iso_time.h"


namespace {

// Reads the text left to right; every reader returns false where the text does not continue
// as the format says. Written by hand: a snapshot reads tens of thousands of times, and a
// regular expression per time was most of the cost of reading them.
class Cursor {
public:
    explicit Cursor(QStringView text)
        : m_text(text)
    {
    }

    [[nodiscard]] bool atEnd() const { return m_at == m_text.size(); }
    [[nodiscard]] bool peekDigit() const { return !atEnd() && isDigit(m_text[m_at]); }

    // Exactly `count` ASCII digits.
    bool digits(qsizetype count, int& value)
    {
        value = 0;
        for (qsizetype i = 0; i < count; ++i, ++m_at) {
            if (atEnd() || !isDigit(m_text[m_at])) {
                return false;
            }
            value = value * 10 + (m_text[m_at].unicode() - u'0');
        }
        return true;
    }

    bool skip(char16_t c)
    {
        if (!atEnd() && m_text[m_at] == c) {
            ++m_at;
            return true;
        }
        return false;
    }

    // A space that starts the time of day, not one before a zone designator.
    bool skipSpaceBeforeDigit()
    {
        if (m_at + 1 < m_text.size() && m_text[m_at] == u' ' && isDigit(m_text[m_at + 1])) {
            ++m_at;
            return true;
        }
        return false;
    }

    bool skipAnyOf(QStringView set, char16_t& which)
    {
        if (!atEnd() && set.contains(m_text[m_at])) {
            which = m_text[m_at++].unicode();
            return true;
        }
        return false;
    }

    void skipSpaces()
    {
        while (!atEnd() && m_text[m_at].isSpace()) {
            ++m_at;
        }
    }

    // A fraction of a second of any length, kept to the millisecond: "5" is 500 ms, "123456" 123 ms.
    bool milliseconds(int& value)
    {
        value = 0;
        qsizetype count = 0;
        for (; peekDigit(); ++m_at, ++count) {
            if (count < 3) {
                value = value * 10 + (m_text[m_at].unicode() - u'0');
            }
        }
        for (qsizetype i = count; i < 3; ++i) {
            value *= 10;
        }
        return count > 0;
    }

private:
    static bool isDigit(QChar c) { return c.unicode() >= u'0' && c.unicode() <= u'9'; }

    QStringView m_text;
    qsizetype m_at = 0;
};

} // namespace

std::optional<QDateTime> parseIsoDateTime(QStringView text)
{
    Cursor in(text.trimmed());
    int year = 0;
    int month = 0;
    int day = 0;
    if (!in.digits(4, year) || !in.skip(u'-') || !in.digits(2, month) || !in.skip(u'-') || !in.digits(2, day)) {
        return std::nullopt;
    }
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
    char16_t separator = 0;
    if (in.skip(u'T') || in.skipSpaceBeforeDigit()) {
        if (!in.digits(2, hour) || !in.skip(u':') || !in.digits(2, minute)) {
            return std::nullopt;
        }
        if (in.skip(u':')) {
            if (!in.digits(2, second)) {
                return std::nullopt;
            }
            if (in.skipAnyOf(u".,", separator) && !in.milliseconds(millisecond)) {
                return std::nullopt;
            }
        }
    }
    const QDate date(year, month, day);
    const QTime time(hour, minute, second, millisecond);
    if (!date.isValid() || !time.isValid()) {
        return std::nullopt;
    }
    in.skipSpaces();
    if (in.atEnd()) {
        return QDateTime(date, time);
    }
    char16_t sign = 0;
    int offsetSeconds = 0;
    if (in.skipAnyOf(u"Zz", sign)) {
        sign = 0;
    } else if (in.skipAnyOf(u"+-", sign)) {
        int hours = 0;
        int minutes = 0;
        if (!in.digits(2, hours)) {
            return std::nullopt;
        }
        if ((in.skip(u':') || in.peekDigit()) && !in.digits(2, minutes)) {
            return std::nullopt;
        }
        if (hours > 23 || minutes > 59) {
            return std::nullopt;
        }
        offsetSeconds = (sign == u'-' ? -1 : 1) * (hours * 3600 + minutes * 60);
    } else {
        return std::nullopt;
    }
    if (!in.atEnd()) {
        return std::nullopt;
    }
    constexpr qint64 unixEpochJulianDay = 2440588;
    const qint64 msecsSinceEpoch = (date.toJulianDay() - unixEpochJulianDay) * 86'400'000 +
                                   time.msecsSinceStartOfDay() - qint64(offsetSeconds) * 1000;
    return QDateTime::fromMSecsSinceEpoch(msecsSinceEpoch); // local time
}

QString formatLocalIso(const QDateTime& time)
{
    return time.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}
