#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

// The one ISO-8601 reader and writer for times exchanged with the backend.
//
// Reading: "2026-05-01T08:00:00.123456+02:00", a space instead of "T", a "Z", an offset
// with or without its colon, or no designator at all. A text with a designator or offset
// is converted to local time; one without is taken as local time as it stands. Fractions
// are kept to the millisecond, which is all QDateTime holds.
[[nodiscard]] std::optional<QDateTime> parseIsoDateTime(QStringView text);

// Writing: the local wall-clock time without zone designator, to the millisecond
// ("2026-05-01T08:00:00.000"). A time held in another zone is converted to local first.
[[nodiscard]] QString formatLocalIso(const QDateTime& time);
