#pragma once

#include <QtGlobal>

// The Material 3 colour roles of one brightness, as 32-bit ARGB values.
struct SchemeColors {
    quint32 primary;
    quint32 onPrimary;
    quint32 primaryContainer;
    quint32 onPrimaryContainer;
    quint32 inversePrimary;
    quint32 secondary;
    quint32 onSecondary;
    quint32 secondaryContainer;
    quint32 onSecondaryContainer;
    quint32 tertiary;
    quint32 onTertiary;
    quint32 tertiaryContainer;
    quint32 onTertiaryContainer;
    quint32 error;
    quint32 onError;
    quint32 errorContainer;
    quint32 onErrorContainer;
    quint32 surface;
    quint32 onSurface;
    quint32 surfaceVariant;
    quint32 onSurfaceVariant;
    quint32 surfaceDim;
    quint32 surfaceBright;
    quint32 surfaceContainerLowest;
    quint32 surfaceContainerLow;
    quint32 surfaceContainer;
    quint32 surfaceContainerHigh;
    quint32 surfaceContainerHighest;
    quint32 inverseSurface;
    quint32 inverseOnSurface;
    quint32 outline;
    quint32 outlineVariant;
    quint32 shadow;
    quint32 scrim;
    quint32 surfaceTint;
};
