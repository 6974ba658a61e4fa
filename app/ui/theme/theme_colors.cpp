#include "theme_colors.h"

QColor lerpColor(const QColor& a, const QColor& b, double t)
{
    const auto mix = [t](double x, double y) { return x + (y - x) * t; };
    return QColor::fromRgbF(float(mix(a.redF(), b.redF())), float(mix(a.greenF(), b.greenF())),
                            float(mix(a.blueF(), b.blueF())), float(mix(a.alphaF(), b.alphaF())));
}

ThemeColors ThemeColors::fromScheme(const SchemeColors& s)
{
    return {
        QColor::fromRgba(s.primary),
        QColor::fromRgba(s.onPrimary),
        QColor::fromRgba(s.primaryContainer),
        QColor::fromRgba(s.onPrimaryContainer),
        QColor::fromRgba(s.inversePrimary),
        QColor::fromRgba(s.secondary),
        QColor::fromRgba(s.onSecondary),
        QColor::fromRgba(s.secondaryContainer),
        QColor::fromRgba(s.onSecondaryContainer),
        QColor::fromRgba(s.tertiary),
        QColor::fromRgba(s.onTertiary),
        QColor::fromRgba(s.tertiaryContainer),
        QColor::fromRgba(s.onTertiaryContainer),
        QColor::fromRgba(s.error),
        QColor::fromRgba(s.onError),
        QColor::fromRgba(s.errorContainer),
        QColor::fromRgba(s.onErrorContainer),
        QColor::fromRgba(s.surface),
        QColor::fromRgba(s.onSurface),
        QColor::fromRgba(s.surfaceVariant),
        QColor::fromRgba(s.onSurfaceVariant),
        QColor::fromRgba(s.surfaceDim),
        QColor::fromRgba(s.surfaceBright),
        QColor::fromRgba(s.surfaceContainerLowest),
        QColor::fromRgba(s.surfaceContainerLow),
        QColor::fromRgba(s.surfaceContainer),
        QColor::fromRgba(s.surfaceContainerHigh),
        QColor::fromRgba(s.surfaceContainerHighest),
        QColor::fromRgba(s.inverseSurface),
        QColor::fromRgba(s.inverseOnSurface),
        QColor::fromRgba(s.outline),
        QColor::fromRgba(s.outlineVariant),
        QColor::fromRgba(s.shadow),
        QColor::fromRgba(s.scrim),
        QColor::fromRgba(s.surfaceTint),
        QColor::fromRgba(s.outlineVariant),
        QColor::fromRgba(s.outline),
    };
}

ThemeColors ThemeColors::lerp(const ThemeColors& a, const ThemeColors& b, double t)
{
    return {
        lerpColor(a.primary, b.primary, t),
        lerpColor(a.onPrimary, b.onPrimary, t),
        lerpColor(a.primaryContainer, b.primaryContainer, t),
        lerpColor(a.onPrimaryContainer, b.onPrimaryContainer, t),
        lerpColor(a.inversePrimary, b.inversePrimary, t),
        lerpColor(a.secondary, b.secondary, t),
        lerpColor(a.onSecondary, b.onSecondary, t),
        lerpColor(a.secondaryContainer, b.secondaryContainer, t),
        lerpColor(a.onSecondaryContainer, b.onSecondaryContainer, t),
        lerpColor(a.tertiary, b.tertiary, t),
        lerpColor(a.onTertiary, b.onTertiary, t),
        lerpColor(a.tertiaryContainer, b.tertiaryContainer, t),
        lerpColor(a.onTertiaryContainer, b.onTertiaryContainer, t),
        lerpColor(a.error, b.error, t),
        lerpColor(a.onError, b.onError, t),
        lerpColor(a.errorContainer, b.errorContainer, t),
        lerpColor(a.onErrorContainer, b.onErrorContainer, t),
        lerpColor(a.surface, b.surface, t),
        lerpColor(a.onSurface, b.onSurface, t),
        lerpColor(a.surfaceVariant, b.surfaceVariant, t),
        lerpColor(a.onSurfaceVariant, b.onSurfaceVariant, t),
        lerpColor(a.surfaceDim, b.surfaceDim, t),
        lerpColor(a.surfaceBright, b.surfaceBright, t),
        lerpColor(a.surfaceContainerLowest, b.surfaceContainerLowest, t),
        lerpColor(a.surfaceContainerLow, b.surfaceContainerLow, t),
        lerpColor(a.surfaceContainer, b.surfaceContainer, t),
        lerpColor(a.surfaceContainerHigh, b.surfaceContainerHigh, t),
        lerpColor(a.surfaceContainerHighest, b.surfaceContainerHighest, t),
        lerpColor(a.inverseSurface, b.inverseSurface, t),
        lerpColor(a.inverseOnSurface, b.inverseOnSurface, t),
        lerpColor(a.outline, b.outline, t),
        lerpColor(a.outlineVariant, b.outlineVariant, t),
        lerpColor(a.shadow, b.shadow, t),
        lerpColor(a.scrim, b.scrim, t),
        lerpColor(a.surfaceTint, b.surfaceTint, t),
        lerpColor(a.cardOutline, b.cardOutline, t),
        lerpColor(a.disabledContent, b.disabledContent, t),
    };
}
