#pragma once

#include <QDateTime>
#include <QString>

struct GeoCriterion;

// Texts that several screens show the same way.

// One line for a request's time window: a whole day as the day alone, a window within one
// day as the day with both times, a window over several days as the two days.
[[nodiscard]] QString formatTimeCriterion(const QDateTime& start, const QDateTime& end);

// The confirmation after an upload of `count` files, photos and videos alike.
[[nodiscard]] QString uploadSuccessText(int count);

// The place chip: the name and the radius in whole kilometres ("Oslo (3 km)").
[[nodiscard]] QString placeChipText(const GeoCriterion& place);

// The letter in a member's avatar: the name's first character in upper case, "?" when empty.
[[nodiscard]] QString avatarLetter(const QString& name);

// Windows at least this wide (logical pixels) get the two-pane layouts.
inline constexpr double wideLayoutMinWidth = 900;

[[nodiscard]] constexpr bool isWideLayout(double windowWidth)
{
    return windowWidth >= wideLayoutMinWidth;
}
