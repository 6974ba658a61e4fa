#include "norwegian_dates.h"

#include <QLocale>

namespace {

QString qtFieldFor(QChar letter, qsizetype count)
{
    switch (letter.unicode()) {
    case u'E': return count >= 4 ? QStringLiteral("dddd") : QStringLiteral("ddd");
    case u'y': return count == 2 ? QStringLiteral("yy") : QStringLiteral("yyyy");
    case u'd':
    case u'M':
    case u'H':
    case u'm':
    case u's': return QString(std::min<qsizetype>(count, letter == u'M' ? 4 : 2), letter);
    default: return {};
    }
}

void appendLiteral(QString& out, QStringView text)
{
    if (text.isEmpty()) {
        return;
    }
    QString quoted = text.toString();
    quoted.replace(u'\'', QStringLiteral("''"));
    out += u'\'' + quoted + u'\'';
}

} // namespace

QString qtDateFormat(QStringView cldrPattern)
{
    QString out;
    qsizetype i = 0;
    while (i < cldrPattern.size()) {
        const QChar c = cldrPattern[i];
        if (c == u'\'') {
            const qsizetype end = cldrPattern.indexOf(u'\'', i + 1);
            const qsizetype stop = end < 0 ? cldrPattern.size() : end;
            appendLiteral(out, cldrPattern.mid(i + 1, stop - i - 1));
            i = stop + 1;
            continue;
        }
        qsizetype run = 1;
        while (i + run < cldrPattern.size() && cldrPattern[i + run] == c) {
            ++run;
        }
        const QString field = qtFieldFor(c, run);
        if (!field.isEmpty()) {
            out += field;
        } else {
            appendLiteral(out, cldrPattern.mid(i, run));
        }
        i += run;
    }
    return out;
}

QString formatNb(const QDateTime& time, QStringView pattern)
{
    static const QLocale norwegian(QLocale::NorwegianBokmal, QLocale::Norway);
    return norwegian.toString(time, qtDateFormat(pattern));
}
