#include "ordered_json.h"

#include "iso_time.h"

#include <cmath>

namespace orderedjson {

QByteArray null()
{
    return QByteArrayLiteral("null");
}

QByteArray string(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    QByteArray out;
    out.reserve(utf8.size() + 2);
    out.append('"');
    for (const char c : utf8) {
        switch (c) {
        case '"': out.append("\\\""); break;
        case '\\': out.append("\\\\"); break;
        case '\b': out.append("\\b"); break;
        case '\f': out.append("\\f"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        case '\t': out.append("\\t"); break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                out.append(QByteArray("\\u00") + QByteArray::number(static_cast<unsigned char>(c), 16)
                                                      .rightJustified(2, '0'));
            } else {
                out.append(c);
            }
        }
    }
    out.append('"');
    return out;
}

QByteArray string(const std::optional<QString>& text)
{
    return text ? string(*text) : null();
}

QByteArray number(double value)
{
    if (!std::isfinite(value)) {
        return null();
    }
    return QString::number(value, 'g', QLocale::FloatingPointShortest).toLatin1();
}

QByteArray number(const std::optional<double>& value)
{
    return value ? number(*value) : null();
}

QByteArray integer(const std::optional<int>& value)
{
    return value ? QByteArray::number(*value) : null();
}

QByteArray boolean(bool value)
{
    return value ? QByteArrayLiteral("true") : QByteArrayLiteral("false");
}

QByteArray dateTime(const QDateTime& time)
{
    return string(formatLocalIso(time));
}

QByteArray dateTime(const std::optional<QDateTime>& time)
{
    return time ? dateTime(*time) : null();
}

QByteArray strings(const QStringList& texts)
{
    QList<QByteArray> values;
    values.reserve(texts.size());
    for (const auto& text : texts) {
        values.append(string(text));
    }
    return array(values);
}

QByteArray array(const QList<QByteArray>& values)
{
    return '[' + values.join(',') + ']';
}

QByteArray object(std::initializer_list<std::pair<const char*, QByteArray>> members)
{
    return object(QList<std::pair<const char*, QByteArray>>(members));
}

QByteArray object(const QList<std::pair<const char*, QByteArray>>& members)
{
    QByteArray out("{");
    bool first = true;
    for (const auto& [key, value] : members) {
        if (!first) {
            out.append(',');
        }
        first = false;
        out.append(string(QString::fromLatin1(key)));
        out.append(':');
        out.append(value);
    }
    out.append('}');
    return out;
}

} // namespace orderedjson
