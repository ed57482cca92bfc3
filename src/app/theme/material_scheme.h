#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>
#include <QtGlobal>

#include <optional>

namespace corvane::theme {

// Every colour role of the app's theme, each an opaque 0xFFRRGGBB.
// Role names (roleNames(), color()) are the member names.
struct MaterialScheme
{
    quint32 primary = 0;
    quint32 onPrimary = 0;
    quint32 primaryContainer = 0;
    quint32 onPrimaryContainer = 0;
    quint32 secondary = 0;
    quint32 onSecondary = 0;
    quint32 secondaryContainer = 0;
    quint32 onSecondaryContainer = 0;
    quint32 tertiary = 0;
    quint32 onTertiary = 0;
    quint32 tertiaryContainer = 0;
    quint32 onTertiaryContainer = 0;
    quint32 error = 0;
    quint32 onError = 0;
    quint32 errorContainer = 0;
    quint32 onErrorContainer = 0;
    quint32 background = 0;
    quint32 onBackground = 0;
    quint32 surface = 0;
    quint32 onSurface = 0;
    quint32 surfaceVariant = 0;
    quint32 onSurfaceVariant = 0;
    quint32 outline = 0;
    quint32 outlineVariant = 0;
    quint32 shadow = 0;
    quint32 scrim = 0;
    quint32 inverseSurface = 0;
    quint32 inverseOnSurface = 0;
    quint32 inversePrimary = 0;
    quint32 surfaceTint = 0;
    quint32 surfaceDim = 0;
    quint32 surfaceBright = 0;
    quint32 surfaceContainerLowest = 0;
    quint32 surfaceContainerLow = 0;
    quint32 surfaceContainer = 0;
    quint32 surfaceContainerHigh = 0;
    quint32 surfaceContainerHighest = 0;

    // The colour of a role by name ("onPrimary", "surfaceContainerHigh", ...);
    // nullopt for a name that is not a role.
    std::optional<quint32> color(QStringView role) const;

    // All role names, in declaration order.
    static const QStringList &roleNames();
};

// The "tonal spot" scheme for an accent colour: calm, mostly the accent's hue
// at moderate chroma, with a tertiary hue 60 degrees on. Only the accent's hue
// matters; its chroma and tone do not.
MaterialScheme tonalSpot(quint32 seedArgb, bool dark);

} // namespace corvane::theme
