#pragma once

#include <QDateTime>
#include <QString>

// Dates and times written in Norwegian Bokmål ("nb"), whatever the system language is.
//
// Patterns use the CLDR letters the screens are designed with: "EEEE d. MMMM",
// "EEE d. MMM", "d. MMM HH:mm", "d. MMMM y, HH:mm", "HH:mm". Supported letters: E (weekday;
// 1-3 short, 4 full), d/dd, M..MMMM, y (full year), yy, H/HH, m/mm, s/ss; text in single
// quotes and every other character are copied as they stand.
[[nodiscard]] QString formatNb(const QDateTime& time, QStringView pattern);

// The same pattern in the notation QLocale::toString understands.
[[nodiscard]] QString qtDateFormat(QStringView cldrPattern);
