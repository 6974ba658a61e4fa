#include "norwegian_dates.h"

#include <QLocale>

#include <algorithm>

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

// Literal text joins the Qt format as it stands, quoted only when it holds letters (which Qt
// would read as fields) or quotes. Adjacent pieces must be flushed as one: "'a''b'" is Qt's
// spelling of "a'b", not of "ab".
void flushLiteral(QString& out, QString& literal)
{
    if (literal.isEmpty()) {
        return;
    }
    const bool needsQuotes =
        std::ranges::any_of(literal, [](QChar c) { return c.isLetter() || c == u'\''; });
    if (needsQuotes) {
        literal.replace(u'\'', QStringLiteral("''"));
        out += u'\'' + literal + u'\'';
    } else {
        out += literal;
    }
    literal.clear();
}

} // namespace

QString qtDateFormat(QStringView cldrPattern)
{
    QString out;
    QString literal;
    qsizetype i = 0;
    while (i < cldrPattern.size()) {
        const QChar c = cldrPattern[i];
        if (c == u'\'') {
            const qsizetype end = cldrPattern.indexOf(u'\'', i + 1);
            const qsizetype stop = end < 0 ? cldrPattern.size() : end;
            literal += cldrPattern.mid(i + 1, stop - i - 1);
            i = stop + 1;
            continue;
        }
        qsizetype run = 1;
        while (i + run < cldrPattern.size() && cldrPattern[i + run] == c) {
            ++run;
        }
        const QString field = qtFieldFor(c, run);
        if (field.isEmpty()) {
            literal += cldrPattern.mid(i, run);
        } else {
            flushLiteral(out, literal);
            out += field;
        }
        i += run;
    }
    flushLiteral(out, literal);
    return out;
}

QString formatNb(const QDateTime& time, QStringView pattern)
{
    static const QLocale norwegian(QLocale::NorwegianBokmal, QLocale::Norway);
    return norwegian.toString(time, qtDateFormat(pattern));
}
