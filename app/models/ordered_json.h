#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <initializer_list>
#include <optional>
#include <utility>

// A small writer for JSON text whose object keys keep the order they are given in.
// QJsonObject sorts its keys, which the records' serialised shape must not do.
// Every function returns the JSON text of one value.
namespace orderedjson {

[[nodiscard]] QByteArray null();
[[nodiscard]] QByteArray string(const QString& text);
[[nodiscard]] QByteArray string(const std::optional<QString>& text);
[[nodiscard]] QByteArray number(double value);
[[nodiscard]] QByteArray number(const std::optional<double>& value);
[[nodiscard]] QByteArray integer(const std::optional<int>& value);
[[nodiscard]] QByteArray boolean(bool value);
[[nodiscard]] QByteArray dateTime(const QDateTime& time);
[[nodiscard]] QByteArray dateTime(const std::optional<QDateTime>& time);
[[nodiscard]] QByteArray strings(const QStringList& texts);
[[nodiscard]] QByteArray array(const QList<QByteArray>& values);
[[nodiscard]] QByteArray object(std::initializer_list<std::pair<const char*, QByteArray>> members);
// For objects whose keys depend on the data.
[[nodiscard]] QByteArray object(const QList<std::pair<const char*, QByteArray>>& members);

// The JSON text of every element of `items`, rendered by their toJson(), as an array.
template <typename Items>
[[nodiscard]] QByteArray arrayOf(const Items& items)
{
    QList<QByteArray> values;
    values.reserve(items.size());
    for (const auto& item : items) {
        values.append(item.toJson());
    }
    return array(values);
}

} // namespace orderedjson
