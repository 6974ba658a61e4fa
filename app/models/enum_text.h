#pragma once

#include <QString>

#include <array>
#include <optional>
#include <string_view>

// Names of enumeration values as the records render them: a value's own name ("noPhotos")
// and its full text, the enumeration's name, a point and the value's name
// ("ResponseType.noPhotos"). Each enumeration provides a specialisation of EnumNames with
// `type` and `values`, listed in declaration order.
template <typename E>
struct EnumNames;

template <typename E>
[[nodiscard]] QString enumName(E value)
{
    const auto index = static_cast<std::size_t>(value);
    return QString::fromLatin1(EnumNames<E>::values.at(index));
}

template <typename E>
[[nodiscard]] QString enumText(E value)
{
    return QString::fromLatin1(EnumNames<E>::type) + u'.' + enumName(value);
}

// The value whose name is exactly `name`, or none.
template <typename E>
[[nodiscard]] std::optional<E> enumFromName(QStringView name)
{
    const auto& values = EnumNames<E>::values;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (name == QLatin1StringView(values[i])) {
            return static_cast<E>(i);
        }
    }
    return std::nullopt;
}
