#include "host_window.h"

#include <QRectF>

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

HostWindowPlacement hostWindowPlacement(double devicePixelRatio, QMargins frameMargins)
{
    const double ratio = devicePixelRatio > 0 ? devicePixelRatio : 1.0;
    const QRect frameInPixels = scaledWindowRect(hostWindowOrigin, hostWindowSize, qRound(96.0 * ratio));
    // Qt scales its units by the ratio itself; back to them, to the nearest whole unit.
    const QRect frame =
        QRectF(frameInPixels.x() / ratio, frameInPixels.y() / ratio, frameInPixels.width() / ratio,
               frameInPixels.height() / ratio)
            .toRect();
    return {.framePosition = frame.topLeft(), .innerSize = frame.marginsRemoved(frameMargins).size()};
}
