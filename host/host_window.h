#pragma once

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <optional>

// Pure rules of the program's window, kept apart from the platform calls so every platform
// tests them.

inline constexpr QPoint hostWindowOrigin{10, 10};
inline constexpr QSize hostWindowSize{1280, 720};

// The window rectangle in device pixels on a monitor of `dpi` (96 is 100 %): origin and
// size scaled by dpi / 96, each truncated to whole pixels.
[[nodiscard]] QRect scaledWindowRect(QPoint origin, QSize size, int dpi);

// Where the program puts its window, in Qt's device-independent units: the frame (title bar
// and borders included) goes where scaledWindowRect() puts it on a monitor of
// `devicePixelRatio` (1.5 at 150 %), and the inner area is what the frame leaves inside its
// `frameMargins`, so the title bar never starts above the screen.
struct HostWindowPlacement {
    QPoint framePosition;
    QSize innerSize;
    friend bool operator==(const HostWindowPlacement&, const HostWindowPlacement&) = default;
};
[[nodiscard]] HostWindowPlacement hostWindowPlacement(double devicePixelRatio, QMargins frameMargins);

// Whether the title bar should be dark, from the registry value "AppsUseLightTheme"
// (0 means dark); none when the value could not be read, leaving the title bar alone.
[[nodiscard]] std::optional<bool> darkTitleBarFor(std::optional<quint32> appsUseLightTheme);
