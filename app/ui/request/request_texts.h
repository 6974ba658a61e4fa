#pragma once

#include "models/request_response.h"

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTime>

#include <optional>
#include <utility>

struct Group;
struct PhotoRequest;

// The texts and values of the request screens that depend on data, kept apart from the
// controllers so each rule can be checked on its own.

// The days a new request covers, as the date picker gives them (start and end of the range).
struct DayRange {
    QDateTime start;
    QDateTime end;
};

// The date button: "Velg datoer" without a range; one "EEE d. MMM" date for a range within
// one day or shorter than 24 hours; "start – end" otherwise.
[[nodiscard]] QString dateButtonLabel(const std::optional<DayRange>& range);

// "Fra 08:00" / "Til 22:00"; "Fra 00:00" and "Til 23:59" while the time is not set.
[[nodiscard]] QString fromTimeLabel(const std::optional<QTime>& time);
[[nodiscard]] QString toTimeLabel(const std::optional<QTime>& time);

// A new request's time window: the first day from `from` (00:00 when none) at second 0
// to the last day until `to` (23:59 when none) at second 59, in local time. None without
// a range.
[[nodiscard]] std::optional<std::pair<QDateTime, QDateTime>>
requestWindow(const std::optional<DayRange>& range, const std::optional<QTime>& from, const std::optional<QTime>& to);

// "Radius 10 km": the radius in whole kilometres.
[[nodiscard]] QString radiusLabel(double radiusKm);

// A member's line under "Status": "Venter", "Delte ingenting", "Delte 1 fil", "Delte 3 filer".
[[nodiscard]] QString statusSubtitle(ResponseType status, int photoCount);

// A request card's second line: the creator's name ("?" when the slot is gone), " · ", the
// creation time as "d. MMM HH:mm", and " · Lukket" for a closed request.
[[nodiscard]] QString requestCardSubtitle(const Group& group, const PhotoRequest& request);
