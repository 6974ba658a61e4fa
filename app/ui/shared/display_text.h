#pragma once

#include <QDateTime>
#include <QString>

#include <QList>
#include <QStringList>

#include <optional>

struct GeoCriterion;
struct PhotoRequest;

// Texts that several screens show the same way.

// One line for a request's time window: a whole day as the day alone, a window within one
// day as the day with both times, a window over several days as the two days.
[[nodiscard]] QString formatTimeCriterion(const QDateTime& start, const QDateTime& end);

// The confirmation after an upload of `count` files, photos and videos alike.
[[nodiscard]] QString uploadSuccessText(int count);

// When a photo was taken, short: "22. okt. 16:28" in the year of `today`, else with the year
// ("22. okt. 2008, 16:28").
[[nodiscard]] QString shortTakenText(const QDateTime& taken, const QDate& today);

// What a screen says when the request it was opened for is no longer there (deleted, or
// out of sight), and when the request is closed, so no answer can be stored.
[[nodiscard]] QString goneRequestTitle();
[[nodiscard]] QString goneRequestText();
[[nodiscard]] QString closedRequestText();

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

// One chip of a request's criteria: a Material icon name and one line of text.
struct CriteriaChip {
    QString icon;
    QString text;
    friend bool operator==(const CriteriaChip&, const CriteriaChip&) = default;
};

// A request's criteria as chips, in this order and each only when it applies: the time
// window (when both ends are set), the place with its radius, and the asked members'
// names (when `targetNames` is given: the request asks only some members).
[[nodiscard]] QList<CriteriaChip> criteriaChips(const PhotoRequest& request,
                                                const std::optional<QStringList>& targetNames);
