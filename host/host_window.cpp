#include "host_window.h"

QRect scaledWindowRect(QPoint origin, QSize size, int dpi)
{
    const double scale = double(dpi) / 96.0;
    return {int(origin.x() * scale), int(origin.y() * scale), int(size.width() * scale),
            int(size.height() * scale)};
}

std::optional<bool> darkTitleBarFor(std::optional<quint32> appsUseLightTheme)
{
    if (!appsUseLightTheme) {
        return std::nullopt;
    }
    return *appsUseLightTheme == 0;
}
